// vt-replay [--cols N] [--rows N] [--scrollback N] [--attrs] [FILE]
//
// Reads raw host output bytes from FILE (or standard input), decodes them as UTF-8, feeds
// them through TerminalBuffer in 64 KiB pieces and prints the final screen: one line per
// row, trailing blanks trimmed, a wide character once, combining marks after their base
// character. --attrs adds the cursor position first, "reverse-screen" while DECSCNM is set,
// and a line per run of non-default attributes after the rows. --scrollback sets the lines the
// terminal keeps (default 8000; 0 to 1,000,000, as a page's setting). Answers the terminal would
// send are discarded.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "terminal/screen_text.h"
#include "terminal/terminal_buffer.h"
#include "text/utf8.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: vt-replay [--cols N] [--rows N] [--scrollback N] [--attrs] [FILE]\n");
  return 2;
}

// A whole number in [low, high].
bool parse_number(const char* s, long low, long high, int& out) {
  char* end = nullptr;
  const long v = std::strtol(s, &end, 10);
  if (!*s || *end || v < low || v > high) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int cols = 120;
  int rows = 32;
  int scrollback = 8000;
  bool attrs = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--cols") && i + 1 < argc) {
      if (!parse_number(argv[++i], 2, 10000, cols)) return usage();
    } else if (!std::strcmp(argv[i], "--rows") && i + 1 < argc) {
      if (!parse_number(argv[++i], 2, 10000, rows)) return usage();
    } else if (!std::strcmp(argv[i], "--scrollback") && i + 1 < argc) {
      if (!parse_number(argv[++i], 0, 1000000, scrollback)) return usage();
    } else if (!std::strcmp(argv[i], "--attrs")) {
      attrs = true;
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      return usage();
    } else if (!path) {
      path = argv[i];
    } else {
      return usage();
    }
  }
  FILE* in = path ? std::fopen(path, "rb") : stdin;
  if (!in) {
    std::perror(path);
    return 1;
  }
  korvanex::TerminalBuffer term(cols, rows, scrollback);
  korvanex::Utf8Decoder decoder;
  std::string chunk(65536, '\0');
  std::u32string text;
  std::size_t n;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), in)) > 0) {
    text.clear();
    decoder.decode(std::string_view(chunk.data(), n), text);
    term.feed(text);
  }
  if (std::ferror(in)) {
    std::perror(path ? path : "stdin");
    return 1;
  }
  text.clear();
  decoder.finish(text);
  term.feed(text);
  const std::string screen = korvanex::screen_text(term, attrs);
  std::fwrite(screen.data(), 1, screen.size(), stdout);
  return 0;
}
