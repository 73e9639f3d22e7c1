// serial-log: the serial page's connection without a window. Opens a port, shows what the board
// prints, follows the port through board resets and unplugs (the same waiting and reattaching
// as a page) and writes one timestamped log file per connection.
//
//   serial-log PORT [--baud N] [--data-bits 5-8] [--parity none|odd|even|mark|space]
//              [--stop-bits 1|2] [--flow none|rtscts|xonxoff] [--log-dir DIR] [--no-timestamps]
//
// Logs go to DIR/logs/serial (default: the current folder); follow one with tail -f. Ctrl+C
// ends it. What happens to the port (open, lost, back) and each new file's name are printed.
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>

#include "app/terminal_session.h"
#include "terminal/terminal_buffer.h"
#include "transport/ssh_session.h"

namespace {

std::atomic<bool> g_stop{false};

// The program's one "GUI" thread: work posted by the session's threads runs here, in order.
class Loop {
 public:
  bool post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(work));
    cv_.notify_one();
    return true;
  }
  void run_once(std::chrono::milliseconds wait) {
    std::deque<std::function<void()>> now;
    {
      std::unique_lock lock(mutex_);
      cv_.wait_for(lock, wait, [&] { return !items_.empty(); });
      now.swap(items_);
    }
    for (auto& f : now) f();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> items_;
};

int usage() {
  std::fprintf(stderr,
               "usage: serial-log PORT [--baud N] [--data-bits N] [--parity P] [--stop-bits N] [--flow F]\n"
               "                  [--log-dir DIR] [--no-timestamps]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace korvanex;
  if (argc < 2) return usage();
  SessionConfig config;
  config.session_type = "SERIAL";
  config.host = argv[1];
  config.port = 115200;
  std::filesystem::path log_dir = ".";
  bool timestamps = true;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) std::exit(usage());
      return argv[++i];
    };
    if (a == "--baud") config.port = std::atoi(value().c_str());
    else if (a == "--data-bits") config.serial_data_bits = std::atoi(value().c_str());
    else if (a == "--parity") config.serial_parity = value();
    else if (a == "--stop-bits") config.serial_stop_bits = std::atoi(value().c_str());
    else if (a == "--flow") config.serial_flow = value();
    else if (a == "--log-dir") log_dir = value();
    else if (a == "--no-timestamps") timestamps = false;
    else return usage();
  }
  ::signal(SIGINT, [](int) { g_stop = true; });
  ::signal(SIGTERM, [](int) { g_stop = true; });

  Loop loop;
  TerminalBuffer buffer(120, 32, 100);
  TerminalSession session(
      buffer, config, [&](std::function<void()> work, std::function<void()>) { return loop.post(std::move(work)); },
      [](const SessionConfig& c, Cols cols, Rows rows) {
        return make_transport_for_kind(c, cols, rows, [] { return SshOptions{}; });
      });
  bool failed = false;
  session.events.connect_failed = [&](const std::string& message, ConnectFailure) {
    std::fprintf(stderr, "serial-log: %s\n", message.c_str());
    failed = true;
  };
  session.events.connected = [&] {
    std::string error = session.set_logging(true, timestamps, log_dir);
    if (!error.empty()) std::fprintf(stderr, "serial-log: %s\n", error.c_str());
    std::fprintf(stderr, "serial-log: %s open, logging to %s\n", config.host.c_str(), session.log_file().c_str());
  };
  session.events.waiting = [&] { std::fprintf(stderr, "serial-log: waiting for %s...\n", session.waiting_for().c_str()); };
  session.events.reattached = [&](const ReattachReport& r) {
    std::fprintf(stderr, "serial-log: %s, logging to %s\n", r.marker_line.c_str(), session.log_file().c_str());
  };
  session.events.pump_later = [&] { loop.post([&] { session.pump(); }); };
  if (!session.begin_connect(config, Cols{120}, Rows{32})) return 1;
  session.start_connect(Cols{120}, Rows{32});
  while (!g_stop && !failed) {
    loop.run_once(std::chrono::milliseconds(33));
    session.tick();
  }
  session.close();
  return failed ? 1 : 0;
}
