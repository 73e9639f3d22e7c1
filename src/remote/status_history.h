// The last minutes of board-status records, for the status panel's graphs: per core and for
// memory, the usage of each record in percent, oldest first, at most kSamples values (five
// minutes at one record a second). A core that a record no longer lists is dropped; the panel
// clears the history with the panel. One thread (the GUI thread) uses it.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "remote/status_probe.h"

namespace korvanex {

class StatusHistory {
 public:
  static constexpr std::size_t kSamples = 300;

  void add(const RemoteStatus& status) {
    std::vector<std::pair<std::string, std::deque<double>>> next;
    for (const auto& [name, usage] : status.cpu_cores) {
      std::deque<double> values;
      for (auto& [old_name, old_values] : _cores)
        if (old_name == name) values = std::move(old_values);
      push(values, usage);
      next.emplace_back(name, std::move(values));
    }
    _cores = std::move(next);
    push(_memory, status.memory_percent);
  }
  void clear() {
    _cores.clear();
    _memory.clear();
  }

  // Values of one core ("CPU0"), empty when unknown.
  const std::deque<double>& core(const std::string& name) const {
    for (const auto& [n, values] : _cores)
      if (n == name) return values;
    return _empty;
  }
  const std::deque<double>& memory() const { return _memory; }

 private:
  static void push(std::deque<double>& values, double v) {
    values.push_back(v);
    while (values.size() > kSamples) values.pop_front();
  }
  std::vector<std::pair<std::string, std::deque<double>>> _cores;
  std::deque<double> _memory;
  std::deque<double> _empty;
};

}  // namespace korvanex
