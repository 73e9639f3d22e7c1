// The run's log files: logs/software/err/YYYYmmddHHMMSS_run_err.log receives everything written to
// standard error, logs/software/std/YYYYmmddHHMMSS_run_std.log everything written to standard
// output (trace lines included). Both are opened for appending, so a second start within the same
// second continues the same files.
//
//   auto err = redirect_err(data_dir);   // first, as the error log's time is taken first
//   auto out = redirect_std(data_dir);
//   out->write("text");                  // one piece, never interleaved with another write
//
// The redirection is of the process's file descriptors 1 and 2, so output of libraries, of
// printf/std::cout and of child processes that inherit them goes to the files as well. Standard
// output is made line-buffered so that a printed line reaches the file as one write. A single
// write() to the file is one piece: the file is opened with O_APPEND, and the writers serialise
// their own calls with a mutex.
#pragma once

#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace korvanex {

class LogWriter {
 public:
  // Opens <folder>/<local time as YYYYmmddHHMMSS><suffix> for appending, creating the folder with
  // its parents. nullptr (and `error`) when that fails.
  static std::unique_ptr<LogWriter> open(const std::filesystem::path& folder, std::string_view suffix,
                                         std::time_t when, std::string* error = nullptr);
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // Appends `text` as one piece; dropped once the writer is closed.
  void write(std::string_view text);
  // Each write already reaches the file; kept for callers that flush their streams.
  void flush();
  // Closes the writer's own descriptor; later writes are dropped. A redirected standard stream
  // keeps writing to the file.
  void close();

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_; }

 private:
  LogWriter(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

  std::filesystem::path path_;
  std::mutex mutex_;
  int fd_ = -1;
};

// Log file name for a local time and suffix: "20250301090507_run_err.log".
std::string log_file_name(std::time_t when, std::string_view suffix);

// Creates the error log under <data_dir>/logs/software/err and makes it the process's standard
// error. nullptr when the file cannot be created (standard error then stays where it was).
std::unique_ptr<LogWriter> redirect_err(const std::filesystem::path& data_dir, std::string* error = nullptr);
// The same for the output log under <data_dir>/logs/software/std and standard output. The log
// starts with the trace lines written before it was opened (see take_early_trace_lines).
std::unique_ptr<LogWriter> redirect_std(const std::filesystem::path& data_dir, std::string* error = nullptr);

}  // namespace korvanex
