// The log file of one connection of a terminal page: everything received, as plain text.
//
// Escape and control sequences are taken out (what remains is what a person reads on the
// screen, line by line), carriage returns are dropped, and each line may begin with the local
// time at which its first character arrived, as "[12:03:11.482] ". The text goes to the file on
// every write, so what has been received is in the file when the program or the machine stops
// (no buffer of ours holds it back); the system writes it out as it does every file.
//
// A page starts one file per connection (a reattach after a board reset starts the next, so
// each boot is one file), named after the port and the moment it was opened:
//   <data folder>/logs/serial/ttyUSB0-2026-12-15-12-03-11.log
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace korvanex {

// The local time of day of `when` as "12:03:11.482", as the log stamps its lines.
[[nodiscard]] std::string clock_time_text(std::chrono::system_clock::time_point when);

class SessionLog {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // The file for a connection to `port` opened at `when`, under `data_dir`/logs/serial. Only
  // the port's last path part is used, with anything but letters, digits, '.', '-' and '_'
  // replaced by '_', so no name can lead out of the folder.
  [[nodiscard]] static std::filesystem::path file_for(const std::filesystem::path& data_dir, const std::string& port,
                                                      std::chrono::system_clock::time_point when);

  // Creates the folder and the file (a name already taken gets "-2", "-3" ... before ".log").
  // Throws std::runtime_error with a readable message when it cannot.
  SessionLog(std::filesystem::path file, bool timestamps, Clock clock = {});
  ~SessionLog();
  SessionLog(const SessionLog&) = delete;
  SessionLog& operator=(const SessionLog&) = delete;

  // Appends received text. A write that fails is reported once (trace line) and the log stops.
  void write(std::u32string_view text);
  // A line of the program's own (a marker such as "— port lost 12:03:11 —"), on a line of its
  // own, stamped like the others.
  void note(std::u32string_view line);

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] bool failed() const { return fd_ < 0; }

 private:
  enum class Escape { ground, esc, intermediate, csi, string, string_esc };
  void put(char32_t c, std::string& out);
  void stamp(std::string& out);
  void emit(const std::string& out);

  std::filesystem::path path_;
  bool timestamps_;
  Clock clock_;
  int fd_ = -1;
  Escape state_ = Escape::ground;
  bool at_line_start_ = true;
};

}  // namespace korvanex
