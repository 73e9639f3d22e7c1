// The local-shell transport (see local_shell_session.h).
#include "transport/local_shell_session.h"

#include <stdexcept>
#include <thread>

#include "platform/cmdline.h"
#include "platform/pty.h"
#include "text/strings.h"

namespace korvanex {

namespace {

constexpr std::size_t kReadSize = 8192;

}  // namespace

LocalShellSession::LocalShellSession(std::string shell_command_, std::string encoding, Cols cols_, Rows rows_)
  : SessionTransport(std::move(encoding)),
    shell_command(std::move(shell_command_)),
    cols(cols_.value),
    rows(rows_.value) {}

LocalShellSession::~LocalShellSession() {
  close();
}

std::vector<std::string> LocalShellSession::command_arguments(std::string_view command) {
  const std::string_view line = trim_view(command);
  if (line.empty()) return {login_shell()};
  return split_command_line(line);
}

void LocalShellSession::connect() {
  std::lock_guard lock(_proc_mutex);
  if (_proc || _stopping()) throw std::runtime_error("Local shell session cannot be reopened");
  const auto argv = command_arguments(shell_command);
  if (argv.empty()) throw std::runtime_error("No command to start");
  // A terminal opened from the desktop starts where a login would: in the user's home folder,
  // not in whatever folder the program itself was started from. PWD names it too, so that a
  // shell shows the path as $HOME spells it rather than with its symbolic links resolved.
  const std::string home = home_folder();
  PtyProcess::Environment env{{"TERM", "xterm-256color"}};
  if (!home.empty()) env.emplace_back("PWD", home);
  _proc = PtyProcess::spawn(argv, PtySize{cols, rows}, env, encoding() == "utf-8", home);
  _start_reader("local-shell-reader", [this, proc = _proc] {
    (void)proc;  // keeps the process object alive for the reader whatever close() does
    _reader_loop();
  });
}

void LocalShellSession::close() {
  _request_stop();
  _waker.wake();
  _join_reader();
  std::shared_ptr<PtyProcess> proc;
  {
    std::lock_guard lock(_proc_mutex);
    proc = _proc;
  }
  if (!proc || !proc->running()) {
    if (proc) proc->hang_up();
    return;
  }
  proc->hang_up();
  // A shell leaves at once on a hang-up; anything slower is finished off in the background so
  // that closing a page never waits for the grace period.
  if (proc->wait_for_exit(std::chrono::milliseconds(50))) return;
  std::thread([proc] { proc->terminate(kCloseGrace); }).detach();
}

void LocalShellSession::send(std::string_view data) {
  if (data.empty() || _stopping()) return;
  std::shared_ptr<PtyProcess> proc;
  {
    std::lock_guard lock(_proc_mutex);
    proc = _proc;
  }
  if (!proc) return;
  std::lock_guard lock(_tx_mutex);
  if (_tx_pending.empty()) {
    const long taken = proc->write_some(data.data(), data.size());
    if (taken < 0) return;  // the pty refuses input: the shell is gone, nothing to deliver to
    data.remove_prefix(static_cast<std::size_t>(taken));
    if (data.empty()) return;
  }
  _tx_pending.append(data);
  _waker.wake();
}

void LocalShellSession::resize_pty(Cols cols_, Rows rows_) {
  cols = cols_.value;
  rows = rows_.value;
  if (_stopping()) return;
  std::lock_guard lock(_proc_mutex);
  if (_proc) (void)_proc->resize(PtySize{cols, rows});
}

bool LocalShellSession::is_alive() const noexcept {
  if (_stopping()) return false;
  std::lock_guard lock(_proc_mutex);
  return _proc && _proc->running();
}

int LocalShellSession::child_pid() const noexcept {
  std::lock_guard lock(_proc_mutex);
  return _proc ? _proc->pid() : 0;
}

std::optional<int> LocalShellSession::exit_code() const noexcept {
  std::lock_guard lock(_proc_mutex);
  return _proc ? _proc->exit_code() : std::nullopt;
}

bool LocalShellSession::_flush_input() {
  std::lock_guard lock(_tx_mutex);
  if (_tx_pending.empty()) return true;
  const long taken = _proc->write_some(_tx_pending.data(), _tx_pending.size());
  if (taken < 0) {
    _tx_pending.clear();
    return false;
  }
  _tx_pending.erase(0, static_cast<std::size_t>(taken));
  return true;
}

void LocalShellSession::_reader_loop() {
  // _proc is set before the reader starts and never replaced.
  PtyProcess& proc = *_proc;
  std::string buffer(kReadSize, '\0');
  while (!_stopping()) {
    bool want_write;
    {
      std::lock_guard lock(_tx_mutex);
      want_write = !_tx_pending.empty();
    }
    const FdEvents ev = wait_fd(proc.master_fd(), _waker, want_write, -1);
    if (_stopping()) break;
    if (ev.writable) (void)_flush_input();
    if (!(ev.readable || ev.hangup || ev.error)) continue;
    const auto r = proc.read(buffer.data(), buffer.size());
    if (r.status == PtyProcess::ReadStatus::data) {
      if (!_push_chunk(buffer.substr(0, r.bytes))) return;
    } else if (r.status == PtyProcess::ReadStatus::ended) {
      break;
    } else if (r.status == PtyProcess::ReadStatus::failed) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  {
    std::lock_guard lock(_tx_mutex);
    _tx_pending.clear();
  }
  // The terminal side is closed everywhere: the shell is exiting. Reap it promptly so that
  // is_alive() and exit_code() see the end even when nobody asks for a while.
  if (!_stopping()) (void)proc.wait_for_exit(std::chrono::milliseconds(1000));
}

}  // namespace korvanex
