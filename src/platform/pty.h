// A child process on a pseudo-terminal: the POSIX side of the local shell.
//
// `PtyProcess::spawn` opens a pty of the given size, starts the program in a new session with
// the pty as its controlling terminal and standard streams, and hands back the master side,
// non-blocking. The program is looked up on PATH before the fork, so "command not found" and
// exec failures are reported by spawn itself instead of as a child that dies at once.
//
// Every descriptor we create is close-on-exec, and the child marks all inherited descriptors
// above 2 close-on-exec too, so neither our sockets nor another pty's master leak into shells.
//
// The child is reaped by whoever sees it exit first (`running`, `wait_for_exit`, `terminate`);
// the exit status is kept. A PtyProcess never leaves a zombie behind: its destructor ends and
// reaps the child if nobody did.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvanex {

// A terminal size in character cells, named so that columns and rows cannot be swapped.
struct PtySize {
  int cols = 80;
  int rows = 24;
};

class PtyProcess {
 public:
  using Environment = std::vector<std::pair<std::string, std::string>>;

  // Starts argv[0] with its arguments. `env` sets or replaces variables of our own environment
  // for the child. `utf8` tells the terminal's line editing that input is UTF-8, so that erasing
  // a character in a cooked-mode read removes all of its bytes. `working_dir` is the folder the
  // program starts in (empty: ours); one that cannot be entered leaves it in ours, as terminal
  // emulators do, since a shell in the wrong folder is more use than none. Throws
  // std::runtime_error with a readable message when the program cannot be found or started.
  [[nodiscard]] static std::unique_ptr<PtyProcess> spawn(const std::vector<std::string>& argv,
                                                         PtySize size, const Environment& env = {},
                                                         bool utf8 = true,
                                                         const std::string& working_dir = {});

  ~PtyProcess();
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  [[nodiscard]] pid_t pid() const noexcept { return pid_; }
  // The master side, non-blocking; valid until destruction.
  [[nodiscard]] int master_fd() const noexcept { return master_; }

  enum class ReadStatus { data, nothing, ended, failed };
  struct ReadResult {
    ReadStatus status;
    std::size_t bytes = 0;
  };
  // Reads what is there without waiting. `ended` means every holder of the terminal side has
  // closed it (the shell and anything it started are gone or detached).
  [[nodiscard]] ReadResult read(char* buffer, std::size_t size) noexcept;

  // Writes what the pty takes now; returns the number of bytes taken (0 when full) or -1 on an
  // error other than a full buffer.
  [[nodiscard]] long write_some(const char* data, std::size_t size) noexcept;

  // Sets the terminal's size; the kernel tells the foreground job with SIGWINCH.
  bool resize(PtySize size) noexcept;

  // True while the child has not exited. Reaps it once it has.
  [[nodiscard]] bool running() noexcept;
  // Waits up to `timeout` for the child to exit; true once it has (and is reaped).
  bool wait_for_exit(std::chrono::milliseconds timeout) noexcept;
  // The child's exit code once reaped: its status, or 128 + signal number when a signal ended it.
  [[nodiscard]] std::optional<int> exit_code() const noexcept;

  // Hangs the terminal up: closes the master side, so the kernel sends SIGHUP to the session,
  // and sends SIGHUP (and SIGCONT, for a stopped job) to the child's process group ourselves.
  // Does not wait. Only call this once nothing reads or writes the master any more.
  void hang_up() noexcept;

  // Ends the child: hang_up(), then SIGKILL if it is still there after `grace`, and reaps it.
  // Same precondition as hang_up().
  void terminate(std::chrono::milliseconds grace) noexcept;

 private:
  PtyProcess(pid_t pid, int master) : pid_(pid), master_(master) {}
  // Non-blocking (or blocking) waitpid under the lock; records the status.
  bool reap(bool block) noexcept;
  void signal_group(int sig) noexcept;

  pid_t pid_;
  int master_;
  mutable std::mutex mutex_;
  bool reaped_ = false;
  int status_ = 0;
  bool status_known_ = false;
};

// Looks a program up the way execvp would: a name with a slash is taken as it stands, anything
// else is searched in $PATH (or the default search path when PATH is unset). Returns the path of
// an executable regular file, or nothing.
[[nodiscard]] std::optional<std::string> find_program(const std::string& name);

// The user's login shell: $SHELL when it names an executable, else "/bin/sh".
[[nodiscard]] std::string login_shell();

// The user's home folder: $HOME when it is an absolute path of a folder, else the folder of the
// user's account entry when that exists, else "".
[[nodiscard]] std::string home_folder();

}  // namespace korvanex
