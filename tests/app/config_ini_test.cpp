/*
 * Pins down how settings text turns into values and back. The tests feed literal text to
 * IniConfig::parse and look values up with get, or go through a temporary folder with load, set,
 * save and initConfigFile and compare the written bytes. Two rules run through them: keys are
 * matched without regard to capitals and written in lower case, and the writer ends lines with CR
 * LF and puts a blank line after each section. Section names keep their capitals.
 */
#include "app/config_ini.h"

#include "test_util.h"

#include <gtest/gtest.h>

namespace korvanex {
namespace {

using test::slurp;
using test::spit;

TEST(ConfigIni, NewFileHasExactlyTheSoftwareSectionWithEmptyLanguage) {
  test::TempDir dir;
  IniConfig conf;
  ASSERT_TRUE(initConfigFile(dir / "config.ini", conf));
  EXPECT_EQ(slurp(dir / "config.ini"), "[software]\r\nlanguagetab = \r\n\r\n");
  EXPECT_EQ(conf.get("software", "languageTab"), "");
}

struct LookupCase {
  const char* name;
  const char* text;
  const char* section;
  const char* key;
  // nullopt means the key or its section is absent, while an empty string means the key is there
  // with nothing after the delimiter; callers can tell the two apart.
  std::optional<std::string> expected;
};

TEST(ConfigIni, LookupRules) {
  const LookupCase cases[] = {
      {"plain", "[software]\nlanguagetab = en\n", "software", "languageTab", "en"},
      {"key with other capitals", "[software]\nLanguageTab = zh_CN\n", "software", "languagetab", "zh_CN"},
      {"value compared as written", "[software]\nlanguagetab = EN\n", "software", "languagetab", "EN"},
      {"section names are exact", "[Software]\nlanguagetab = en\n", "software", "languagetab", std::nullopt},
      {"CR LF line ends", "[software]\r\nlanguagetab = en\r\n\r\n", "software", "languagetab", "en"},
      {"percent is literal", "[software]\nupdateserver = https://x/%(home)s%%\n", "software", "updateserver",
       "https://x/%(home)s%%"},
      {"blanks around value removed", "[software]\nlanguagetab =   zh_CN  \t\n", "software", "languagetab", "zh_CN"},
      {"colon delimiter", "[software]\nlanguagetab: en\n", "software", "languagetab", "en"},
      {"empty value", "[software]\nlanguagetab =\n", "software", "languagetab", ""},
      {"comments skipped", "# note\n[software]\n; other\nlanguagetab = en\n", "software", "languagetab", "en"},
      {"byte order mark", "\xEF\xBB\xBF[software]\nlanguagetab = en\n", "software", "languagetab", "en"},
      {"missing key", "[software]\nupdateserver = x\n", "software", "languagetab", std::nullopt},
      {"later duplicate wins", "[software]\nlanguagetab = en\nLANGUAGETAB = zh_CN\n", "software", "languagetab",
       "zh_CN"},
      {"value with equals sign", "[links]\nhome = https://a/?x=1\n", "links", "home", "https://a/?x=1"},
      {"continued value", "[a]\nk = one\n  two\n", "a", "k", "one\ntwo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    auto conf = IniConfig::parse(c.text, &error);
    ASSERT_TRUE(conf) << error;
    EXPECT_EQ(conf->get(c.section, c.key), c.expected);
  }
}

TEST(ConfigIni, UnreadableTextIsRejected) {
  // One text for each way to fail: a key before any section header, a line with no delimiter, and
  // a delimiter with no key in front of it.
  for (const char* text : {"languagetab = en\n", "[software]\njust words\n", "[software]\n= value\n"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(IniConfig::parse(text));
  }
}

TEST(ConfigIni, RewriteKeepsUserSectionsWithLowerCaseKeys) {
  test::TempDir dir;
  spit(dir / "config.ini",
       "; my comment\n[software]\nLanguageTab = zh_CN\nUpdateServer = https://upd.example\n\n"
       "[Extra]\nMyKey = 50%\n");
  auto conf = IniConfig::load(dir / "config.ini");
  ASSERT_TRUE(conf);
  // The key was read as LanguageTab but is held as languagetab, so this replaces the value in
  // place instead of adding a second key; the expected text shows it still first in its section.
  // The comment line is not held and is gone after the save.
  conf->set("software", "languagetab", "en");
  ASSERT_TRUE(conf->save(dir / "config.ini"));
  EXPECT_EQ(slurp(dir / "config.ini"),
            "[software]\r\nlanguagetab = en\r\nupdateserver = https://upd.example\r\n\r\n"
            "[Extra]\r\nmykey = 50%\r\n\r\n");
}

TEST(ConfigIni, ContinuedValueSurvivesRewrite) {
  auto conf = IniConfig::parse("[a]\nk = one\n\ttwo\n");
  ASSERT_TRUE(conf);
  // The line feed inside the value must be written with an indented second line. Without the
  // indent, the second parse would meet a bare "two" and reject the text.
  auto again = IniConfig::parse(conf->serialize());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get("a", "k"), "one\ntwo");
}

// Numbers outside the range are clamped, so -5 gives 0 and 5000000 gives kMaxScrollbackLines, even
// when the digits overflow an integer. Text that is not wholly a whole number gives the default:
// 100,000 must not be read as 100, nor 1.5 as 1.
TEST(ConfigIni, ScrollbackSettingIsAWholeNumberInRange) {
  const struct {
    const char* name;
    const char* text;
    int expected;
  } cases[] = {
      {"no section", "[software]\nlanguagetab = en\n", kDefaultScrollbackLines},
      {"empty value", "[terminal]\nscrollback =\n", kDefaultScrollbackLines},
      {"a number", "[terminal]\nscrollback = 100000\n", 100000},
      {"key with capitals", "[terminal]\nScrollback = 250\n", 250},
      {"none kept", "[terminal]\nscrollback = 0\n", 0},
      {"the largest", "[terminal]\nscrollback = 1000000\n", kMaxScrollbackLines},
      {"beyond the largest", "[terminal]\nscrollback = 5000000\n", kMaxScrollbackLines},
      {"beyond any integer", "[terminal]\nscrollback = 99999999999999999999999\n", kMaxScrollbackLines},
      {"negative", "[terminal]\nscrollback = -5\n", 0},
      {"with thousands separators", "[terminal]\nscrollback = 100,000\n", kDefaultScrollbackLines},
      {"a word", "[terminal]\nscrollback = lots\n", kDefaultScrollbackLines},
      {"a fraction", "[terminal]\nscrollback = 1.5\n", kDefaultScrollbackLines},
  };
  for (const auto& c : cases) {
    const std::optional<IniConfig> conf = IniConfig::parse(c.text);
    ASSERT_TRUE(conf) << c.name;
    EXPECT_EQ(terminal_scrollback_lines(*conf), c.expected) << c.name;
  }
}

TEST(ConfigIni, MissingFileIsNotLoaded) {
  test::TempDir dir;
  std::string error;
  EXPECT_FALSE(IniConfig::load(dir / "config.ini", &error));
  EXPECT_NE(error.find("config.ini"), std::string::npos);
}

}  // namespace
}  // namespace korvanex
