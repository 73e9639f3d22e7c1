// Measures how long the GUI thread goes without running its event loop: a 2 ms timer keeps the
// longest gap between two of its runs, and what the GUI thread did during that gap (its own CPU
// time, the waits and the pre-emptions), so a test can tell the window's own work from a loaded
// machine running something else.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <sys/resource.h>
#include <wx/timer.h>

namespace korvanex::testing {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

inline double thread_cpu_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

struct Switches {
  long voluntary = 0, involuntary = 0;
};
inline Switches thread_switches() {
  rusage u{};
  ::getrusage(RUSAGE_THREAD, &u);
  return {u.ru_nvcsw, u.ru_nivcsw};
}

// Runs every 2 ms on the GUI thread and keeps the longest gap between two runs, with what the
// GUI thread did during it.
class StallMeter : public wxTimer {
 public:
  void start() {
    last_ = Clock::now();
    last_cpu_ = thread_cpu_ms();
    last_sw_ = thread_switches();
    Start(2);
  }
  void Notify() override { sample(); }
  void sample() {
    const auto now = Clock::now();
    const double cpu = thread_cpu_ms();
    const Switches sw = thread_switches();
    const double gap = Ms(now - last_).count();
    busiest_ms = std::max(busiest_ms, cpu - last_cpu_);
    if (gap > worst_ms) {
      worst_ms = gap;
      worst_cpu_ms = cpu - last_cpu_;
      worst_voluntary = sw.voluntary - last_sw_.voluntary;
      worst_involuntary = sw.involuntary - last_sw_.involuntary;
    }
    last_ = now;
    last_cpu_ = cpu;
    last_sw_ = sw;
  }
  std::string report() const {
    char line[200];
    std::snprintf(line, sizeof line,
                  "longest stall %.1f ms (GUI thread busy %.1f ms of it, %ld waits, %ld preemptions); "
                  "busiest gap %.1f ms of the GUI thread's own work",
                  worst_ms, worst_cpu_ms, worst_voluntary, worst_involuntary, busiest_ms);
    return line;
  }
  double worst_ms = 0, worst_cpu_ms = 0;
  double busiest_ms = 0;  // the most CPU time the GUI thread spent between two runs of the timer
  long worst_voluntary = 0, worst_involuntary = 0;

 private:
  Clock::time_point last_;
  double last_cpu_ = 0;
  Switches last_sw_;
};

}  // namespace korvanex::testing
