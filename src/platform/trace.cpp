// debug_print: formats the local time and writes the whole line in one write() on fd 1.
// Using the file descriptor directly (not stdio) keeps the line whole even when other threads
// or libraries write to standard output at the same time.
#include "platform/trace.h"

#include "platform/syscalls.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <unistd.h>

namespace korvanex {
namespace {

struct EarlyLines {
  std::mutex mutex;
  bool taken = false;
  std::vector<std::string> lines;
};

EarlyLines& early_lines() {
  static EarlyLines* early = new EarlyLines;  // never destroyed: threads may trace during exit
  return *early;
}

void keep_early(const std::string& line) {
  EarlyLines& early = early_lines();
  std::lock_guard lock(early.mutex);
  if (!early.taken && early.lines.size() < kEarlyLines) early.lines.push_back(line);
}

// The length of the well-formed UTF-8 sequence at the start of `s` (shortest form, no
// surrogates, at most U+10FFFF), or 0 when it is not one.
size_t utf8_sequence(std::string_view s) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(0);
  size_t n = b0 < 0x80 ? 1 : (b0 >= 0xC2 && b0 <= 0xDF) ? 2 : (b0 >= 0xE0 && b0 <= 0xEF) ? 3
                             : (b0 >= 0xF0 && b0 <= 0xF4) ? 4 : 0;
  if (n == 0 || s.size() < n) return 0;
  for (size_t i = 1; i < n; ++i)
    if ((byte(i) & 0xC0) != 0x80) return 0;
  if (n == 3 && ((b0 == 0xE0 && byte(1) < 0xA0) || (b0 == 0xED && byte(1) > 0x9F))) return 0;
  if (n == 4 && ((b0 == 0xF0 && byte(1) < 0x90) || (b0 == 0xF4 && byte(1) > 0x8F))) return 0;
  return n;
}

}  // namespace

std::string escape_for_log(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    unsigned char c = static_cast<unsigned char>(text.front());
    size_t n = utf8_sequence(text);
    bool control = c < 0x20 ? (c != '\t' && c != '\n') : c == 0x7F;
    if (n == 0 || control) {
      out.append("\\x").push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
      text.remove_prefix(1);
      continue;
    }
    out.append(text.substr(0, n));
    text.remove_prefix(n);
  }
  return out;
}

std::vector<std::string> take_early_trace_lines() {
  EarlyLines& early = early_lines();
  std::lock_guard lock(early.mutex);
  if (early.taken) return {};
  early.taken = true;
  return std::move(early.lines);
}

void debug_print(std::string_view message) {
  char stamp[32] = {};
  std::time_t now = std::time(nullptr);
  std::tm local{};
  bool have_time = localtime_r(&now, &local) != nullptr &&
                   std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local) > 0;
  std::string text = escape_for_log(message);
  std::string line;
  line.reserve(text.size() + 40);
  if (have_time) line.append("[Korvanex ").append(stamp).append("] ");
  line.append(text).push_back('\n');
  keep_early(line);
  std::fflush(stdout);
  (void)write_all(STDOUT_FILENO, line);
}

}  // namespace korvanex
