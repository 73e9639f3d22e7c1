// A pair of connected pseudo-terminals made by socat: what one side writes the other reads, as
// over a null-modem cable. The test opens one side with SerialSession and plays the board on the
// other. Killing socat makes the first side see its far end vanish, as when a board's adapter is
// pulled out.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

extern char** environ;

namespace korvanex::testing {

class SocatPair {
 public:
  SocatPair() {
    dir_ = std::filesystem::temp_directory_path() /
           ("korvanex-serial-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    std::filesystem::create_directories(dir_);
    const std::string a = "pty,raw,echo=0,link=" + port_a();
    const std::string b = "pty,raw,echo=0,link=" + port_b();
    const char* argv[] = {"socat", a.c_str(), b.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "socat", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      if (std::filesystem::exists(port_a()) && std::filesystem::exists(port_b())) {
        ready_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  ~SocatPair() {
    stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  SocatPair(const SocatPair&) = delete;
  SocatPair& operator=(const SocatPair&) = delete;

  // False when socat is missing or did not come up; tests skip then.
  [[nodiscard]] bool ready() const { return ready_; }
  [[nodiscard]] std::string port_a() const { return (dir_ / "a").string(); }
  [[nodiscard]] std::string port_b() const { return (dir_ / "b").string(); }
  [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }

  // Ends socat: both pseudo-terminals go away.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  // Opens the far side as the board would: raw, non-blocking.
  [[nodiscard]] int open_far_end() const {
    const int fd = ::open(port_b().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      termios tio{};
      ::tcgetattr(fd, &tio);
      ::cfmakeraw(&tio);
      ::tcsetattr(fd, TCSANOW, &tio);
    }
    return fd;
  }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace korvanex::testing
