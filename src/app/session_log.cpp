// The log file of one connection (see session_log.h). The escape filter follows the states of
// the DEC/ANSI parser diagram that matter for skipping: ground, escape, escape intermediate,
// CSI (parameters, intermediates and final byte together) and the control strings (OSC, DCS,
// SOS, PM, APC) up to their terminator.
#include "app/session_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "platform/syscalls.h"
#include "platform/trace.h"
#include "transport/text_codec.h"

namespace korvanex {

// Received text is filtered one character at a time and appended to a freshly created file.
// write() sends each character through put(), which either swallows it as part of an escape
// sequence or adds it to a local string, and emit() then writes that string in one go. The parser
// state and the line-start flag live in the object, so a sequence or a line split over two writes
// is still handled as one. A failed write closes the descriptor, and later calls return at once.
std::filesystem::path SessionLog::file_for(const std::filesystem::path& data_dir, const std::string& port,
                                           std::chrono::system_clock::time_point when) {
  std::string name = std::filesystem::path(port).filename().string();
  for (char& c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_';
    if (!ok) c = '_';
  }
  // A port such as "/dev/" has an empty last part, so its file becomes serial-<time>.log.
  if (name.empty() || name == "." || name == "..") name = "serial";
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H-%M-%S", &tm);
  return data_dir / "logs" / "serial" / (name + "-" + stamp + ".log");
}

SessionLog::SessionLog(std::filesystem::path file, bool timestamps, Clock clock)
    : path_(std::move(file)), timestamps_(timestamps), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
  std::error_code ec;
  std::filesystem::create_directories(path_.parent_path(), ec);
  if (ec) throw std::runtime_error("Cannot create the log folder " + path_.parent_path().string() + ": " + ec.message());
  const std::filesystem::path stem = path_.parent_path() / path_.stem();
  for (int n = 1; n < 1000; ++n) {
    std::filesystem::path candidate = n == 1 ? path_ : std::filesystem::path(stem.string() + "-" + std::to_string(n) + ".log");
    // O_EXCL makes the test for an existing file and the creation one step, so an earlier log is
    // not overwritten even if two pages start in the same second.
    fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd_ >= 0) {
      path_ = candidate;
      return;
    }
    // Just a taken name is worth another number; other errors end the search with errno kept for
    // the message.
    if (errno != EEXIST) break;
  }
  throw std::runtime_error("Cannot create the log file " + path_.string() + ": " + errno_text(errno));
}

SessionLog::~SessionLog() {
  if (fd_ >= 0) ::close(fd_);
}

std::string clock_time_text(std::chrono::system_clock::time_point when) {
  // Whole seconds rounded down, also before 1970, so the milliseconds never go negative.
  const auto since = std::chrono::floor<std::chrono::milliseconds>(when.time_since_epoch());
  const auto secs = std::chrono::floor<std::chrono::seconds>(since);
  const std::time_t t = static_cast<std::time_t>(secs.count());
  // One millisecond before 1970 floors to second -1, which leaves 999 here rather than -1.
  const int ms = static_cast<int>((since - secs).count());
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  return text;
}

void SessionLog::stamp(std::string& out) {
  if (!timestamps_) return;
  out += '[';
  out += clock_time_text(clock_());
  out += "] ";
}

void SessionLog::put(char32_t c, std::string& out) {
  switch (state_) {
    case Escape::ground:
      break;
    case Escape::esc:
      if (c == U'[') state_ = Escape::csi;
      else if (c == U']' || c == U'P' || c == U'X' || c == U'^' || c == U'_') state_ = Escape::string;
      else if (c >= 0x20 && c <= 0x2f) state_ = Escape::intermediate;
      else state_ = Escape::ground;  // a final byte, or anything that cancels
      return;
    // In ESC ( B the "(" (0x28) leads here and "B" (0x42) ends the sequence; further characters
    // from 0x20 to 0x2f stay in this state.
    case Escape::intermediate:
      if (c < 0x20 || c > 0x2f) state_ = Escape::ground;
      return;
    case Escape::csi:
      // In ESC [ 3 1 m the digits lie below 0x40 and are skipped, and "m" (0x6d) is the final
      // byte. CAN (0x18) and SUB (0x1a) cancel the sequence.
      if ((c >= 0x40 && c <= 0x7e) || c == 0x18 || c == 0x1a) state_ = Escape::ground;
      else if (c == 0x1b) state_ = Escape::esc;
      return;
    case Escape::string:
      if (c == 0x07 || c == 0x9c || c == 0x18 || c == 0x1a) state_ = Escape::ground;
      else if (c == 0x1b) state_ = Escape::string_esc;
      return;
    case Escape::string_esc:
      // A backslash completes the terminator ESC \. A second ESC may still begin one, and anything
      // else means the string goes on.
      state_ = c == U'\\' ? Escape::ground : c == 0x1b ? Escape::string_esc : Escape::string;
      return;
  }
  if (c == 0x1b) {
    state_ = Escape::esc;
    return;
  }
  // The C1 controls are one-character forms of the same introducers: 0x9b stands for ESC [, and
  // those tested next for the control strings.
  if (c == 0x9b) {
    state_ = Escape::csi;
    return;
  }
  if (c == 0x9d || c == 0x90 || c == 0x98 || c == 0x9e || c == 0x9f) {
    state_ = Escape::string;
    return;
  }
  if (c == U'\n') {
    // The flag is still set here when the line has no text, so an empty line gets its own stamp.
    if (at_line_start_) stamp(out);
    out += '\n';
    at_line_start_ = true;
    return;
  }
  // Other controls (CR, BS, BEL, NUL, the C1 range, DEL) leave nothing a reader wants; a tab stays.
  if ((c < 0x20 && c != U'\t') || c == 0x7f || (c >= 0x80 && c < 0xa0)) return;
  // Stamping waits for the first character that is kept, so a colour sequence or a carriage return
  // does not start a line.
  if (at_line_start_) {
    stamp(out);
    at_line_start_ = false;
  }
  out += to_utf8(std::u32string_view(&c, 1));
}

void SessionLog::emit(const std::string& out) {
  if (out.empty() || fd_ < 0) return;
  if (!write_all(fd_, out)) {
    debug_print("Session log write failed file=" + path_.string() + " error=" + errno_text(errno));
    ::close(fd_);
    // Marks the log as failed and keeps the destructor from closing the same descriptor number
    // again.
    fd_ = -1;
  }
}

void SessionLog::write(std::u32string_view text) {
  if (fd_ < 0) return;
  std::string out;
  out.reserve(text.size() + 64);
  for (char32_t c : text) put(c, out);
  emit(out);
}

void SessionLog::note(std::u32string_view line) {
  if (fd_ < 0) return;
  std::string out;
  if (!at_line_start_) out += '\n';
  at_line_start_ = true;
  // Drops a sequence cut off by a lost connection; otherwise it would swallow the first text
  // received after the marker.
  state_ = Escape::ground;
  stamp(out);
  out += to_utf8(line);
  out += '\n';
  emit(out);
}

}  // namespace korvanex
