// The run writer (whole runs of printable text at once, input in random chunks) against the
// one-character path (every printable through the single-cell writer, one character per
// feed call): random token soups must leave identical state.
#include <gtest/gtest.h>

#include <random>

#include "test_support.h"

namespace korvanex::test {
namespace {

// SGR sequences as programs write them, and the near misses a parser must not take for them:
// colour values out of range, long numbers, missing parts, ":" forms, empty parameters, and
// other finals after SGR-like parameters.
std::string random_sgr(std::mt19937& rng) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto value = [&] {
    switch (pick(0, 9)) {
      case 0: return std::to_string(pick(256, 999));
      case 1: return std::to_string(pick(1000, 99999));
      case 2: return std::string();
      case 3: return "0" + std::to_string(pick(0, 9));
      default: return std::to_string(pick(0, 255));
    }
  };
  std::string s = E "[";
  const int items = pick(0, 4);
  for (int i = 0; i < items; ++i) {
    if (i > 0) s += pick(0, 15) ? ";" : ":";
    switch (pick(0, 5)) {
      case 0: s += std::to_string(pick(0, 2) ? pick(0, 9) : pick(10, 110)); break;
      case 1: s += (pick(0, 1) ? "38;5;" : "48;5;") + value(); break;
      case 2: {
        // Now and then another separator between the components, which the fast path must
        // refuse as the general parser reads it.
        auto sep = [&]() -> std::string {
          static const char* const others[] = {":", "", "x", " ", "<"};
          return pick(0, 7) ? ";" : others[pick(0, 4)];
        };
        s += (pick(0, 1) ? "38;2;" : "48;2;") + value() + sep() + value() + sep() + value();
        break;
      }
      case 3: s += (pick(0, 1) ? "38;2;" : "38;5") + std::string(pick(0, 1) ? "" : ";") + value(); break;
      case 4: s += "58;5;" + value(); break;
      default: s += value(); break;
    }
  }
  static const char finals[] = "mmmmmmHJKr";
  s += finals[pick(0, static_cast<int>(sizeof finals) - 2)];
  return s;
}

std::string random_soup(std::mt19937& rng, std::size_t tokens) {
  static const char* const fixed[] = {
      "\r", "\n", "\r\n", "\b", "\t", "\a", "\x0e", "\x0f", "\x18",
      E "[m", E "[1;31m", E "[38;5;196m", E "[48;2;1;2;3m", E "[38:2::9:8:7m", E "[7;4m", E "[0m",
      E "[H", E "[K", E "[1K", E "[2K", E "[J", E "[1J", E "[2J", E "[3J",
      E "[?1049h", E "[?1049l", E "[?47h", E "[?47l", E "[?7l", E "[?7h", E "[4h", E "[4l",
      E "[?6h", E "[?6l", E "7", E "8", E "[s", E "[u", E "D", E "M", E "E", E "c", E "H",
      E "(0", E "(B", E ")0", E "#8", E "[!p", E "]0;title\a", E "]2;x" E "\\", E "P1;2|ab" E "\\",
      E "_apc" E "\\", E "[r", E "[g", E "[3g", E "=", E ">",
      "\xe4\xb8\xad", "\xe6\x96\x87\xe5\xad\x97", "e\xcc\x81", "\xe2\x80\x8d", "\xf0\x9f\x98\x80",
      "\xc3\xa9", "\x7f",
      // Single and locking shifts of G2 and G3 (the run writer must not take a shifted
      // character), coloured erases, column shifts, controls inside sequences.
      E "*0", E "+B", E "*B", E "+0", E "N", E "O", E "n", E "o", E "-A", "\v", "\f",
      E "[44m", E "[48;2;9;8;7m", E "[2'}", E "['~", E "[ @", E "[2 A", E "6", E "9",
      E "[20h", E "[20l", E "[?5h", E "[2\r", E "[\b3",
  };
  static const char finals[] = "@ABCDEFGHIJKLMPSTXZ`abdefr";
  std::string s;
  std::uniform_int_distribution<int> kind(0, 13);
  for (std::size_t i = 0; i < tokens; ++i) {
    switch (kind(rng)) {
      case 0:
      case 1:
      case 2: {  // printable ASCII run, often long enough to wrap
        const int n = std::uniform_int_distribution<int>(1, 40)(rng);
        for (int k = 0; k < n; ++k) s += static_cast<char>(std::uniform_int_distribution<int>(0x20, 0x7e)(rng));
        break;
      }
      case 3:
      case 4:
      case 5:
        s += fixed[std::uniform_int_distribution<std::size_t>(0, std::size(fixed) - 1)(rng)];
        break;
      case 6:
      case 7: {  // CSI with random counts
        s += E "[";
        if (rng() % 2) s += std::to_string(std::uniform_int_distribution<int>(0, 30)(rng));
        if (rng() % 3 == 0) s += ";" + std::to_string(std::uniform_int_distribution<int>(0, 30)(rng));
        s += finals[std::uniform_int_distribution<std::size_t>(0, sizeof finals - 2)(rng)];
        break;
      }
      case 8: {  // scroll region
        const int a = std::uniform_int_distribution<int>(1, 8)(rng);
        s += E "[" + std::to_string(a) + ";" + std::to_string(a + std::uniform_int_distribution<int>(0, 6)(rng)) + "r";
        break;
      }
      case 9:  // cursor position
        s += E "[" + std::to_string(std::uniform_int_distribution<int>(1, 10)(rng)) + ";" +
             std::to_string(std::uniform_int_distribution<int>(1, 22)(rng)) + "H";
        break;
      case 10:
      case 11:
        s += random_sgr(rng);
        break;
      case 12:
      case 13: {  // mixed scripts: letters, wide characters and marks, sometimes piled up
        static const char* const pieces[] = {
            "a", "Z", "\xc3\xa9", "\xe4\xb8\xad", "\xe3\x81\x82", "\xf0\x9f\x98\x80", "\xcc\x81",
            "\xcc\x82", "\xe2\x80\x8d", "\xef\xbc\xa1",
        };
        const int n = std::uniform_int_distribution<int>(1, 30)(rng);
        for (int k = 0; k < n; ++k) {
          if (rng() % 40 == 0) {
            // More marks on one character than a cell keeps, and than one run notes at once.
            for (int m = std::uniform_int_distribution<int>(5, 90)(rng); m > 0; --m) s += "\xcc\x88";
          } else {
            s += pieces[std::uniform_int_distribution<std::size_t>(0, std::size(pieces) - 1)(rng)];
          }
        }
        break;
      }
    }
  }
  return s;
}

// Feeds text one character at a time into a buffer with the fast paths off, and in pieces of
// random sizes into one with them on: both must end the same.
void expect_one_character_path(const std::u32string& text, int cols, int rows, std::mt19937& rng,
                               const std::string& what) {
  TerminalBuffer slow(cols, rows, 20);
  std::string slow_replies;
  slow.set_reply_sink([&](std::string_view b) { slow_replies.append(b); });
  slow.set_fast_path(false);
  for (char32_t c : text) slow.feed(std::u32string_view(&c, 1));

  TerminalBuffer fast(cols, rows, 20);
  std::string fast_replies;
  fast.set_reply_sink([&](std::string_view b) { fast_replies.append(b); });
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Mostly small pieces; sometimes large ones, which let whole sequences be read at once.
    const std::size_t n = std::uniform_int_distribution<std::size_t>(1, rng() % 4 ? 64 : 4096)(rng);
    fast.feed(std::u32string_view(text).substr(pos, n));
    pos += n;
  }
  ASSERT_EQ(full_dump(fast), full_dump(slow)) << what << " size " << cols << "x" << rows;
  for (int i = 0; i < fast.total_lines(); ++i)
    ASSERT_TRUE(fast.get_line(i).marks_consistent() && slow.get_line(i).marks_consistent())
        << what << " line " << i;
  ASSERT_EQ(fast_replies, slow_replies) << what;
}

TEST(Differential, RunWriterMatchesOneCharacterPath) {
  std::mt19937 rng(20240611);
  for (int round = 0; round < 300; ++round) {
    const std::u32string text = decode_utf8(random_soup(rng, 400));
    const int cols = std::uniform_int_distribution<int>(2, 24)(rng);
    const int rows = std::uniform_int_distribution<int>(2, 9)(rng);
    expect_one_character_path(text, cols, rows, rng, "round " + std::to_string(round));
    if (HasFatalFailure()) return;
  }
}

TEST(Differential, WideRowsOfMarkedCharactersMatchTheOneCharacterPath) {
  // Rows wider than the run writer's stretch (it takes 64 characters at most at a time), and
  // characters that each carry marks, up to more than a cell keeps: the writer's own record
  // of the marks fills up, and runs of marks go on past the end of a stretch.
  std::mt19937 rng(77);
  const char* const bases[] = {"a", "Z", "\xe4\xb8\xad", "\xe3\x81\x82", "\xef\xbc\xa1", "\xf0\x9f\x98\x80"};
  const char* const marks[] = {"\xcc\x81", "\xcc\x88", "\xe2\x80\x8d", "\xe2\x83\x9d"};
  for (int round = 0; round < 40; ++round) {
    const int cols = std::uniform_int_distribution<int>(130, 320)(rng);
    const int most = round % 2 ? 12 : 2;  // marks after a character, at most
    std::string s;
    for (int k = 0; k < 3 * cols; ++k) {
      s += bases[rng() % std::size(bases)];
      for (int m = std::uniform_int_distribution<int>(0, most)(rng); m > 0; --m) s += marks[rng() % std::size(marks)];
      if (rng() % 97 == 0) s += "\r\n";
    }
    expect_one_character_path(decode_utf8(s), cols, 5, rng, "round " + std::to_string(round));
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace korvanex::test
