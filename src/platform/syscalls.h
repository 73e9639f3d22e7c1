// The system calls every OS facility makes, in the forms we always want: retried when a signal
// interrupts them, and errno turned into text. Look here before writing another EINTR loop.
//
// Each function is safe to call from any thread. None of them is async-signal-safe except
// `wait_child`, so the code between fork and exec keeps to the raw calls.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

namespace korvanex {

// Writes all of `data` to a blocking descriptor, going on after partial writes and interrupted
// calls. False when a write fails; errno then says why (EIO when the descriptor took nothing
// without saying why). A non-blocking descriptor that is full fails with EAGAIN: the transports,
// which must never wait, write what the descriptor takes and keep the rest themselves.
[[nodiscard]] bool write_all(int fd, std::string_view data) noexcept;

// The system's description of an errno value ("No such file or directory"). Unlike strerror(),
// which may share one buffer between threads, the text is the caller's own.
[[nodiscard]] std::string errno_text(int err);

// waitpid(), retried while a signal interrupts it. Answers as waitpid does: the pid, 0 (with
// WNOHANG, still running) or -1 with errno set (ECHILD: not our child, or reaped already).
pid_t wait_child(pid_t pid, int* status, int options) noexcept;

}  // namespace korvanex
