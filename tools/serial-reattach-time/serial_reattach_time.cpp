// How quickly a waiting serial session reads from its port again once the port is back.
//
// A socat pty pair plays the adapter: it is killed (the port vanishes) and started again at the
// same path N times. The board's side writes a line the moment its end exists; the figure is
// the time from the port's node appearing (seen by this program's own 1 ms look) to that line
// reaching the session's buffer. Also checks that the line arrived whole each time.
//
//   serial-reattach-time [N]     (default 20)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "app/terminal_session.h"
#include "terminal/screen_text.h"
#include "transport/ssh_session.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace korvanex;

namespace {

pid_t start_socat(const std::string& port, const std::string& board) {
  const std::string a = "pty,raw,echo=0,link=" + port, b = "pty,raw,echo=0,link=" + board;
  const char* argv[] = {"socat", a.c_str(), b.c_str(), nullptr};
  pid_t pid = -1;
  if (posix_spawnp(&pid, "socat", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
  return pid;
}

void stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  int status;
  ::waitpid(pid, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  const fs::path dir = fs::temp_directory_path() / ("korvanex-bench-reattach-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string port = (dir / "ttyUSB0").string(), board = (dir / "board").string();
  pid_t socat = start_socat(port, board);
  while (!fs::exists(port) || !fs::exists(board)) std::this_thread::sleep_for(milliseconds(1));

  std::mutex m;
  std::condition_variable cv;
  std::deque<std::function<void()>> posted;
  SessionConfig config;
  config.session_type = "SERIAL";
  config.host = port;
  config.port = 115200;
  TerminalBuffer buffer(100, 30, 10000);
  TerminalSession session(
      buffer, config,
      [&](std::function<void()> w, std::function<void()>) {
        std::lock_guard l(m);
        posted.push_back(std::move(w));
        cv.notify_one();
        return true;
      },
      [](const SessionConfig& c, Cols cols, Rows rows) { return make_transport_for_kind(c, cols, rows, [] { return SshOptions{}; }); });
  session.events.pump_later = [&] {
    std::lock_guard l(m);
    posted.push_back([&] { session.pump(); });
  };
  auto run_until = [&](const std::function<bool()>& done) {
    const auto limit = steady_clock::now() + seconds(20);
    while (!done() && steady_clock::now() < limit) {
      std::deque<std::function<void()>> now;
      {
        std::unique_lock l(m);
        cv.wait_for(l, milliseconds(1), [&] { return !posted.empty(); });
        now.swap(posted);
      }
      for (auto& f : now) f();
      session.tick();
    }
    return done();
  };
  session.begin_connect(config, Cols{100}, Rows{30});
  session.start_connect(Cols{100}, Rows{30});
  if (!run_until([&] { return session.is_connected(); })) {
    std::fprintf(stderr, "cannot open %s\n", port.c_str());
    return 1;
  }

  std::vector<double> ms;
  int whole = 0;
  for (int i = 0; i < rounds; ++i) {
    stop(socat);
    run_until([&] { return session.waiting(); });
    std::this_thread::sleep_for(milliseconds(50));
    socat = start_socat(port, board);
    while (!fs::exists(port)) std::this_thread::sleep_for(microseconds(200));
    const auto appeared = steady_clock::now();
    while (!fs::exists(board)) std::this_thread::sleep_for(microseconds(200));
    // The board speaks at once, whether or not anyone reads yet.
    const int fd = ::open(board.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
    const std::string line = "U-Boot SPL round " + std::to_string(i) + " first line\r\n";
    (void)!::write(fd, line.data(), line.size());
    const std::string want = "U-Boot SPL round " + std::to_string(i) + " first line";
    const bool seen = run_until([&] { return screen_text(buffer).find(want) != std::string::npos; });
    const auto read_at = steady_clock::now();
    ::close(fd);
    if (!seen) {
      std::fprintf(stderr, "round %d: the first line never arrived\n", i);
      continue;
    }
    ++whole;
    ms.push_back(duration<double, std::milli>(read_at - appeared).count());
  }
  stop(socat);
  session.close();
  fs::remove_all(dir);
  if (ms.empty()) return 1;
  std::sort(ms.begin(), ms.end());
  std::printf("serial reattach: %d rounds, first line whole in %d\n", rounds, whole);
  std::printf("port back -> first line read: median %.1f ms, min %.1f ms, max %.1f ms (goal: median under 200 ms)\n",
              ms[ms.size() / 2], ms.front(), ms.back());
  return whole == rounds ? 0 : 1;
}
