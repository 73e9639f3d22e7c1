// Command-line splitting; see cmdline.h for the two rule sets.
#include "platform/cmdline.h"

namespace korvanex {

namespace {

// Four fixed characters are compared, so the locale plays no part; a vertical tab or form feed is
// part of a word.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

// Scans once with `i`; each branch consumes what it handled and adds to the same `word`, so
// touching pieces join: a"b c"'d' gives the single word ab cd.
std::vector<std::string> split_posix_command_line(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  // A word exists once anything belonging to it was seen, even an empty pair of quotes.
  bool in_word = false;
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (i < n) {
    const char c = line[i];
    if (is_blank(c)) {
      if (in_word) {
        words.push_back(std::move(word));
        // A moved-from string has unspecified content, so it is emptied before the next word
        // starts.
        word.clear();
        in_word = false;
      }
      ++i;
    } else if (c == '\\') {
      if (i + 1 >= n) throw CommandLineError("No escaped character after the final backslash");
      // Backslash-newline joins lines and leaves nothing behind.
      if (line[i + 1] != '\n') {
        word += line[i + 1];
        // Set for an escaped blank too, so a backslash and a space outside quotes begin a word
        // instead of ending one.
        in_word = true;
      }
      i += 2;
    } else if (c == '\'') {
      const std::size_t close = line.find('\'', i + 1);
      if (close == std::string_view::npos) throw CommandLineError("No closing quotation");
      // For '' the length is 0 and nothing is appended; `in_word` alone makes it an empty
      // argument.
      word.append(line.substr(i + 1, close - i - 1));
      in_word = true;
      i = close + 1;
    } else if (c == '"') {
      in_word = true;
      ++i;
      bool closed = false;
      while (i < n) {
        const char q = line[i];
        if (q == '"') {
          closed = true;
          ++i;
          break;
        }
        if (q == '\\' && i + 1 < n) {
          const char next = line[i + 1];
          if (next == '\n') {
            i += 2;
            continue;
          }
          if (next == '$' || next == '`' || next == '"' || next == '\\') {
            word += next;
            i += 2;
            continue;
          }
        }
        // A backslash before any other character lands here and is kept, so "a\b" stays a\b.
        word += q;
        ++i;
      }
      if (!closed) throw CommandLineError("No closing quotation");
    } else {
      word += c;
      in_word = true;
      ++i;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

// Quotes stay in the word, so a non-empty `word` is enough to tell that one has begun: "" yields a
// word of two quote characters, and x "b c" yields x and "b c".
std::vector<std::string> split_windows_command_line(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  for (const char c : line) {
    if (c == '"') {
      quoted = !quoted;
      word += c;
    } else if (!quoted && is_blank(c)) {
      if (!word.empty()) {
        words.push_back(std::move(word));
        word.clear();
      }
    } else {
      word += c;
    }
  }
  if (quoted) throw CommandLineError("No closing quotation");
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::vector<std::string> split_command_line(std::string_view line) {
#ifdef _WIN32
  return split_windows_command_line(line);
#else
  return split_posix_command_line(line);
#endif
}

}  // namespace korvanex
