// A child process on a pseudo-terminal (see pty.h).
//
// We open the pty ourselves (posix_openpt) instead of calling forkpty: forkpty leaves the master
// inheritable, so a process started by another thread at the wrong moment would keep our
// terminal open and the shell would never see a hang-up; and it gives the parent no way to learn
// that exec failed. Between fork and exec the child only makes async-signal-safe calls: every
// string, the argument vector and the environment are prepared before the fork.
#include "platform/pty.h"
#include "platform/syscalls.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <linux/close_range.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <thread>

extern char** environ;

namespace korvanex {

namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void exec_child(int slave, int error_pipe, const char* path, char* const* argv,
                             char* const* envp, const char* working_dir) {
  // Ignored signals survive exec; a shell must start with the defaults and nothing blocked.
  for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  int err = 0;
  if (::setsid() < 0 || ::ioctl(slave, TIOCSCTTY, 0) < 0) err = errno;
  if (err == 0) {
    for (int target = 0; target <= 2; ++target) {
      if (::dup2(slave, target) < 0) {
        err = errno;
        break;
      }
    }
  }
  if (err == 0) {
    if (slave > 2) ::close(slave);
    // Whatever the parent left inheritable (by other threads or libraries) stays with us.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) < 0) {
      const long max_fd = ::sysconf(_SC_OPEN_MAX);
      for (int fd = 3; fd < (max_fd > 0 && max_fd < 65536 ? max_fd : 65536); ++fd) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      }
    }
    if (working_dir && *working_dir && ::chdir(working_dir) != 0) {
      // A folder we cannot enter is no reason to refuse the shell; it starts in ours instead.
    }
    ::execve(path, argv, envp);
    err = errno;
  }
  [[maybe_unused]] const auto n = ::write(error_pipe, &err, sizeof err);
  ::_exit(127);
}

}  // namespace

std::optional<std::string> find_program(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (is_executable_file(name)) return name;
    return std::nullopt;
  }
  const char* env_path = std::getenv("PATH");
  const std::string_view search = env_path ? env_path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= search.size()) {
    std::size_t end = search.find(':', start);
    if (end == std::string_view::npos) end = search.size();
    std::string dir(search.substr(start, end - start));
    if (dir.empty()) dir = ".";  // an empty entry means the current folder, as for execvp
    const std::string candidate = dir + "/" + name;
    if (is_executable_file(candidate)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

std::string login_shell() {
  const char* shell = std::getenv("SHELL");
  if (shell && shell[0] == '/' && is_executable_file(shell)) return shell;
  return "/bin/sh";
}

std::string home_folder() {
  auto is_folder = [](const char* path) {
    struct stat st {};
    return path && path[0] == '/' && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
  };
  if (const char* home = std::getenv("HOME"); is_folder(home)) return home;
  std::vector<char> buffer(16384);
  passwd entry {};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      is_folder(found->pw_dir))
    return found->pw_dir;
  return {};
}

std::unique_ptr<PtyProcess> PtyProcess::spawn(const std::vector<std::string>& argv, PtySize size,
                                              const Environment& env, bool utf8,
                                              const std::string& working_dir) {
  if (argv.empty() || argv.front().empty()) throw std::runtime_error("No command to start");
  const auto path = find_program(argv.front());
  if (!path) throw std::runtime_error("Cannot start \"" + argv.front() + "\": command not found");

  // Argument vector and environment, built before the fork.
  std::vector<char*> child_argv;
  for (const auto& arg : argv) child_argv.push_back(const_cast<char*>(arg.c_str()));
  child_argv.push_back(nullptr);

  std::vector<std::string> env_strings;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [key, value] : env) replaced = replaced || key == name;
    if (!replaced) env_strings.emplace_back(entry);
  }
  for (const auto& [key, value] : env) env_strings.push_back(key + "=" + value);
  std::vector<char*> child_env;
  for (auto& entry : env_strings) child_env.push_back(entry.data());
  child_env.push_back(nullptr);

  Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (master.get() < 0) throw std::runtime_error("Cannot open a pseudo-terminal: " + errno_text(errno));
  if (::grantpt(master.get()) < 0 || ::unlockpt(master.get()) < 0) {
    throw std::runtime_error("Cannot unlock the pseudo-terminal: " + errno_text(errno));
  }
  char slave_name[128];
  if (::ptsname_r(master.get(), slave_name, sizeof slave_name) != 0) {
    throw std::runtime_error("Cannot name the pseudo-terminal: " + errno_text(errno));
  }
  Fd slave(::open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (slave.get() < 0) throw std::runtime_error("Cannot open " + std::string(slave_name) + ": " + errno_text(errno));

  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(size.cols > 0 ? size.cols : 80);
  ws.ws_row = static_cast<unsigned short>(size.rows > 0 ? size.rows : 24);
  ::ioctl(slave.get(), TIOCSWINSZ, &ws);
  termios tio{};
  if (::tcgetattr(slave.get(), &tio) == 0) {
    if (utf8) {
      tio.c_iflag |= IUTF8;
    } else {
      tio.c_iflag &= ~static_cast<tcflag_t>(IUTF8);
    }
    ::tcsetattr(slave.get(), TCSANOW, &tio);
  }

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) < 0) throw std::runtime_error("pipe failed: " + errno_text(errno));
  Fd error_read(pipe_fds[0]);
  Fd error_write(pipe_fds[1]);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("Cannot start \"" + argv.front() + "\": " + errno_text(errno));
  if (pid == 0)
    exec_child(slave.get(), error_write.get(), path->c_str(), child_argv.data(), child_env.data(),
               working_dir.c_str());

  slave.reset();
  error_write.reset();
  // The pipe closes at exec (nothing read) or carries the errno of a failed start.
  int child_errno = 0;
  ssize_t got;
  do {
    got = ::read(error_read.get(), &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof child_errno)) {
    int status = 0;
    (void)wait_child(pid, &status, 0);
    throw std::runtime_error("Cannot start \"" + argv.front() + "\": " + errno_text(child_errno));
  }

  const int flags = ::fcntl(master.get(), F_GETFL);
  ::fcntl(master.get(), F_SETFL, flags | O_NONBLOCK);
  return std::unique_ptr<PtyProcess>(new PtyProcess(pid, master.release()));
}

PtyProcess::~PtyProcess() {
  terminate(std::chrono::milliseconds(500));
}

PtyProcess::ReadResult PtyProcess::read(char* buffer, std::size_t size) noexcept {
  const ssize_t n = ::read(master_, buffer, size);
  if (n > 0) return {ReadStatus::data, static_cast<std::size_t>(n)};
  // Linux reports a master whose terminal side is closed everywhere with EIO.
  if (n == 0 || errno == EIO) return {ReadStatus::ended};
  if (errno == EAGAIN || errno == EINTR) return {ReadStatus::nothing};
  return {ReadStatus::failed};
}

long PtyProcess::write_some(const char* data, std::size_t size) noexcept {
  for (;;) {
    const ssize_t n = ::write(master_, data, size);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return 0;
    return -1;
  }
}

bool PtyProcess::resize(PtySize size) noexcept {
  if (size.cols <= 0 || size.rows <= 0) return false;
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(size.cols);
  ws.ws_row = static_cast<unsigned short>(size.rows);
  return ::ioctl(master_, TIOCSWINSZ, &ws) == 0;
}

bool PtyProcess::reap(bool block) noexcept {
  std::lock_guard lock(mutex_);
  if (reaped_) return true;
  int status = 0;
  const pid_t r = wait_child(pid_, &status, block ? 0 : WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    status_ = status;
    status_known_ = true;
  } else if (r < 0) {
    // ECHILD: someone set SIGCHLD to SIG_IGN and the kernel reaped it for us.
    reaped_ = true;
  }
  return reaped_;
}

bool PtyProcess::running() noexcept {
  return !reap(false);
}

bool PtyProcess::wait_for_exit(std::chrono::milliseconds timeout) noexcept {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!reap(false)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::optional<int> PtyProcess::exit_code() const noexcept {
  std::lock_guard lock(mutex_);
  if (!status_known_) return std::nullopt;
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
  return std::nullopt;
}

void PtyProcess::signal_group(int sig) noexcept {
  // Under the lock the child cannot be reaped meanwhile, so its pid cannot have been reused.
  std::lock_guard lock(mutex_);
  if (reaped_) return;
  ::kill(-pid_, sig);  // the session's own process group: the shell and its foreground work
  ::kill(pid_, sig);   // and the child itself, should it have left that group
}

void PtyProcess::hang_up() noexcept {
  if (master_ >= 0) {
    ::close(master_);
    master_ = -1;
  }
  signal_group(SIGHUP);
  signal_group(SIGCONT);  // a stopped job only acts on the hang-up once it runs again
}

void PtyProcess::terminate(std::chrono::milliseconds grace) noexcept {
  hang_up();
  if (wait_for_exit(grace)) return;
  signal_group(SIGKILL);
  reap(true);
}

}  // namespace korvanex
