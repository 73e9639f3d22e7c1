// The local-shell transport: a command (by default the user's login shell) running on a
// pseudo-terminal of the page's size.
//
// Output bytes go to the queue unchanged; the base class decodes them in the session's encoding.
// Input never blocks the caller: send() writes what the pty takes at once and leaves the rest to
// the reader thread, which writes it, in order, as the pty drains (a long paste into a program
// that reads slowly would otherwise freeze the GUI thread). The reader waits in poll() on the pty,
// so an idle shell costs nothing.
//
// The shell's exit ends the reader and makes is_alive() false; the child is reaped, never left a
// zombie. close() hangs the terminal up (SIGHUP) and kills what is still there after a grace
// period, without making the caller wait for it.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fd_wait.h"
#include "transport/session_transport.h"

namespace korvanex {

class PtyProcess;

class LocalShellSession final : public SessionTransport {
 public:
  // Opens nothing; see SessionTransport for the encoding.
  LocalShellSession(std::string shell_command, std::string encoding = "utf-8", Cols cols = Cols{120},
                    Rows rows = Rows{32});
  ~LocalShellSession() override;

  // Starts the command (split by the platform's command-line rules; empty: the login shell)
  // with TERM=xterm-256color in the user's home folder (home_folder(); ours when there is none)
  // and starts "local-shell-reader". Throws std::runtime_error with a readable message when it
  // cannot be started.
  void connect() override;
  void close() override;
  void send(std::string_view data) override;
  void resize_pty(Cols cols, Rows rows) override;
  [[nodiscard]] bool is_alive() const noexcept override;

  // The argument vector connect() starts for `command`.
  [[nodiscard]] static std::vector<std::string> command_arguments(std::string_view command);

  // The child's process id while it is ours (0 before connect and after close).
  [[nodiscard]] int child_pid() const noexcept;
  // The shell's exit code once it has ended on its own (128 + n when signal n ended it).
  [[nodiscard]] std::optional<int> exit_code() const noexcept;

  const std::string shell_command;
  int cols;
  int rows;

  // Time a closed shell gets to end after the hang-up before it is killed.
  static constexpr std::chrono::milliseconds kCloseGrace{2000};

 private:
  void _reader_loop();
  // Writes queued input; returns false when the pty refuses input for good.
  bool _flush_input();

  mutable std::mutex _proc_mutex;  // guards _proc against connect/close racing the GUI thread
  std::shared_ptr<PtyProcess> _proc;
  Waker _waker;

  std::mutex _tx_mutex;
  std::string _tx_pending;  // input the pty has not taken yet, in order
};

}  // namespace korvanex
