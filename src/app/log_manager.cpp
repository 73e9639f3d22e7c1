#include "app/log_manager.h"

#include "app/file_op.h"
#include "platform/syscalls.h"
#include "platform/trace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace korvanex {
namespace {

std::unique_ptr<LogWriter> redirect(const std::filesystem::path& folder, std::string_view suffix,
                                    int target_fd, std::string* error) {
  auto writer = LogWriter::open(folder, suffix, std::time(nullptr), error);
  if (!writer) return nullptr;
  FILE* stream = target_fd == STDOUT_FILENO ? stdout : stderr;
  std::fflush(stream);
  if (::dup2(writer->fd(), target_fd) < 0) {
    if (error) *error = std::string("cannot redirect the standard stream: ") + errno_text(errno);
    return nullptr;
  }
  // Line buffering makes each printed line one write(), so lines from threads stay whole.
  if (target_fd == STDOUT_FILENO) {
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    // What was traced before the log existed (reading settings and history) went to the console
    // only; the log starts with it so that it tells the whole run.
    std::string early;
    for (const std::string& line : take_early_trace_lines()) early += line;
    writer->write(early);
  }
  return writer;
}

}  // namespace

std::string log_file_name(std::time_t when, std::string_view suffix) {
  std::tm local{};
  char stamp[32] = "00000000000000";
  if (localtime_r(&when, &local)) std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
  return std::string(stamp) + std::string(suffix);
}

std::unique_ptr<LogWriter> LogWriter::open(const std::filesystem::path& folder, std::string_view suffix,
                                           std::time_t when, std::string* error) {
  if (!makeDir(folder)) {
    if (error) *error = "cannot create " + folder.string();
    return nullptr;
  }
  auto path = folder / log_file_name(when, suffix);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (error) *error = "cannot open " + path.string() + ": " + errno_text(errno);
    return nullptr;
  }
  return std::unique_ptr<LogWriter>(new LogWriter(std::move(path), fd));
}

LogWriter::~LogWriter() { close(); }

void LogWriter::write(std::string_view text) {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return;
  (void)write_all(fd_, text);
}

// Writes go straight to the descriptor, so there is nothing to push out.
void LogWriter::flush() {}

void LogWriter::close() {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::unique_ptr<LogWriter> redirect_err(const std::filesystem::path& data_dir, std::string* error) {
  return redirect(data_dir / "logs" / "software" / "err", "_run_err.log", STDERR_FILENO, error);
}

std::unique_ptr<LogWriter> redirect_std(const std::filesystem::path& data_dir, std::string* error) {
  return redirect(data_dir / "logs" / "software" / "std", "_run_std.log", STDOUT_FILENO, error);
}

}  // namespace korvanex
