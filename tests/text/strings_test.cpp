// The shared trim and ASCII case helpers: which characters count as blank, and that bytes of
// UTF-8 text are never changed.
#include <gtest/gtest.h>

#include <clocale>

#include "text/strings.h"

namespace korvanex {
namespace {

struct TrimCase {
  const char* name;
  std::string in;
  std::string out;
};

TEST(Strings, TrimDropsAsciiBlanksAtEitherEndOnly) {
  const TrimCase cases[] = {
      {"empty", "", ""},
      {"only blanks", " \t\r\n\f\v", ""},
      {"both ends", "\t host \r\n", "host"},
      {"inner blanks kept", " a b\tc ", "a b\tc"},
      {"no-break space is not blank", "\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0"},
      {"NUL is not blank", std::string("\0x", 2), std::string("\0x", 2)},
      {"UTF-8 kept", " \xe4\xb8\xad ", "\xe4\xb8\xad"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim(c.in), c.out) << c.name;
    EXPECT_EQ(trim_view(c.in), c.out) << c.name;
  }
}

struct CaseCase {
  const char* name;
  std::string in;
  std::string upper;
  std::string lower;
};

TEST(Strings, CaseChangesTouchOnlyAsciiLetters) {
  const CaseCase cases[] = {
      {"letters", "Serial", "SERIAL", "serial"},
      {"digits and signs", "utf-8 [x]", "UTF-8 [X]", "utf-8 [x]"},
      // Latin-1 bytes of "é" and "É" (0xE9, 0xC9) would be case-changed by toupper/tolower in a
      // Latin-1 locale; inside UTF-8 text they are parts of other characters.
      {"high bytes", "\xc3\xa9\xe9\xc9", "\xc3\xa9\xe9\xc9", "\xc3\xa9\xe9\xc9"},
  };
  // The answer must not depend on the locale the program runs in.
  const bool latin1 = std::setlocale(LC_CTYPE, "en_US.ISO-8859-1") != nullptr;
  for (const auto& c : cases) {
    EXPECT_EQ(upper(c.in), c.upper) << c.name << (latin1 ? " (Latin-1 locale)" : "");
    EXPECT_EQ(lower(c.in), c.lower) << c.name << (latin1 ? " (Latin-1 locale)" : "");
  }
  std::setlocale(LC_CTYPE, "C");
}

TEST(Strings, TrimWhiteSpaceOfDecodedTextKnowsUnicodeSpaces) {
  EXPECT_EQ(trim_white_space(U"\u00a0\u3000 board-1\u2028\r\n"), U"board-1");
  EXPECT_EQ(trim_white_space(U"a\u00a0b"), U"a\u00a0b");
  EXPECT_EQ(trim_white_space(U"\u200b"), U"\u200b") << "a zero-width space is not white space";
  EXPECT_EQ(trim_white_space(U" \t "), U"");
}

}  // namespace
}  // namespace korvanex
