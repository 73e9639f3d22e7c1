// Helpers shared by the serial and local-shell tests: draining a transport until something
// arrives, and looking at a named thread of this process from /proc.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "transport/session_transport.h"
#include "transport/text_codec.h"

namespace korvanex::testing {

using namespace std::chrono_literals;

// Drains `t` into `text` (UTF-8) until `done(text)` holds or `timeout` passes.
inline bool drain_until(SessionTransport& t, std::string& text, const std::function<bool(const std::string&)>& done,
                        std::chrono::milliseconds timeout = 5000ms) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    text += to_utf8(t.drain_text(16, 65536));
    if (done(text)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
}

inline bool drain_until_contains(SessionTransport& t, std::string& text, const std::string& needle,
                                 std::chrono::milliseconds timeout = 5000ms) {
  return drain_until(t, text, [&](const std::string& s) { return s.find(needle) != std::string::npos; }, timeout);
}

// Waits until `condition` holds; false on time-out.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// What the kernel counts for one thread: CPU time in clock ticks and how often it went to sleep
// (every wake-up of a thread that polls or sleeps in a loop costs one voluntary switch).
struct ThreadUsage {
  long cpu_ticks = 0;
  long voluntary_switches = 0;
};

// The id of this process's thread named `name`, if there is one.
inline std::optional<int> find_thread(const std::string& name) {
  DIR* dir = ::opendir("/proc/self/task");
  if (!dir) return std::nullopt;
  std::optional<int> found;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string line;
    std::getline(comm, line);
    if (line == name.substr(0, 15)) {  // the kernel keeps 15 characters of a thread name
      found = std::stoi(entry->d_name);
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// The thread named `name` once it has started and named itself.
inline std::optional<int> wait_for_thread(const std::string& name, std::chrono::milliseconds timeout = 2000ms) {
  std::optional<int> tid;
  eventually([&] { return (tid = find_thread(name)).has_value(); }, timeout);
  return tid;
}

inline ThreadUsage thread_usage(int tid) {
  ThreadUsage usage;
  const std::string base = "/proc/self/task/" + std::to_string(tid);
  std::ifstream stat(base + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name (which is in parentheses and may hold blanks).
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14 || i == 15) usage.cpu_ticks += std::stol(field);  // utime, stime
  }
  std::ifstream status(base + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) usage.voluntary_switches = std::stol(line.substr(24));
  }
  return usage;
}

}  // namespace korvanex::testing
