/*
 * Checks catalog parsing, translation lookup and the choice of interface language. The parser
 * tests feed in-memory catalogs from `make_mo` to `MessageCatalog`; the language tests lay out a
 * program directory and a working directory under a temporary folder and run `choose_language` on
 * them. A choice carries a language and possibly a catalog path, and `apply_language` turns it
 * into what `languageTab()` and `tr()` answer. The installed catalog is shared by the whole
 * process, so a test that installs one has to uninstall it before it ends.
 */
#include "app/language.h"
#include "app/message_catalog.h"

#include "mo_writer.h"
#include "test_util.h"

#include <gtest/gtest.h>

namespace korvanex {
namespace {

using test::spit;

TEST(MessageCatalog, ReadsBothByteOrdersContextsAndPlurals) {
  // The plural strings are given with a length because the constructor from a plain literal would
  // stop at the NUL that separates the singular from the plural form.
  const std::map<std::string, std::string> entries = {
      {"", "Content-Type: text/plain; charset=UTF-8\n"},
      {"新建会话", "New Session"},
      {std::string("menu\x04") + "文件", "File"},
      {std::string("一个文件\0%d 个文件", 23), std::string("one file\0%d files", 17)},
  };
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    MessageCatalog cat;
    std::string error;
    ASSERT_TRUE(cat.parse(test::make_mo(entries, big), &error)) << error;
    // Four entries go in and three are counted: the header entry under the empty key is not a
    // message.
    EXPECT_EQ(cat.size(), 3u);
    ASSERT_NE(cat.find("新建会话"), nullptr);
    EXPECT_EQ(*cat.find("新建会话"), "New Session");
    // The entry was stored as "menu", byte 4, then the key; lookup takes the key without its
    // context.
    ASSERT_NE(cat.find("文件"), nullptr);
    EXPECT_EQ(*cat.find("文件"), "File");
    // A plural entry is found by its singular key alone, and the answer is the text before the
    // NUL.
    ASSERT_NE(cat.find("一个文件"), nullptr);
    EXPECT_EQ(*cat.find("一个文件"), "one file");
    EXPECT_EQ(cat.find("nothing"), nullptr);
  }
}

TEST(MessageCatalog, DamagedFilesAreRejected) {
  std::string good = test::make_mo({{"a", "b"}});
  std::string pointing_outside = good;
  // The header takes 28 bytes and the length word bytes 28 to 31, so byte 32 is the low byte of
  // the little-endian offset. It turns 44 into 127, while the data is 48 bytes long.
  pointing_outside[32] = '\x7f';  // first original's offset now far beyond the end
  // Each entry breaks at a different stage: 28 bytes are a full header with a wrong magic, 12
  // bytes cut the header itself, and 30 bytes leave two bytes of the first table.
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"bad magic", std::string(28, 'x')},
      {"truncated header", good.substr(0, 12)},
      {"string outside the file", pointing_outside},
      {"tables cut off", good.substr(0, 30)},
  };
  for (const auto& [name, data] : cases) {
    SCOPED_TRACE(name);
    MessageCatalog cat;
    std::string error;
    EXPECT_FALSE(cat.parse(data, &error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(MessageCatalog, TrFallsBackToTheKey) {
  MessageCatalog cat;
  ASSERT_TRUE(cat.parse(test::make_mo({{"关闭", "Close"}})));
  install_catalog(std::move(cat));
  EXPECT_EQ(tr("关闭"), "Close");
  EXPECT_EQ(tr("没有翻译"), "没有翻译");
  // After the uninstall the same key must come back as itself, which shows that the earlier
  // "Close" came from the catalog.
  uninstall_catalog();
  EXPECT_EQ(tr("关闭"), "关闭");
}

TEST(Language, LocaleNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"zh_CN.UTF-8", "zh_CN"}, {"en_US.ISO-8859-1@euro", "en_US"}, {"zh_TW", "zh_TW"},
      {"C.UTF-8", "C"},         {"POSIX", "POSIX"},                 {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(locale_name_of(in), out) << in;
}

TEST(Language, UserLocaleFollowsPrecedenceOfVariables) {
  // A null value removes the variable, while "" leaves it set but empty; the table below needs
  // both.
  auto set = [](const char* var, const char* value) {
    if (value) ::setenv(var, value, 1);
    else ::unsetenv(var);
  };
  // The order is LC_ALL, LC_MESSAGES, LANG. The third row shows that an empty variable is passed
  // over like an unset one: two empty values still lead to LANG's en_US.
  struct Case {
    const char *all, *messages, *lang, *expected;
  } cases[] = {
      {"zh_CN.UTF-8", "en_US.UTF-8", "en_GB", "zh_CN"},
      {nullptr, "zh_CN.gb2312", "en_US", "zh_CN"},
      {"", "", "en_US.UTF-8", "en_US"},
      {nullptr, nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    set("LC_ALL", c.all);
    set("LC_MESSAGES", c.messages);
    set("LANG", c.lang);
    EXPECT_EQ(user_locale_name(), c.expected);
  }
  ::unsetenv("LC_ALL");
  ::unsetenv("LC_MESSAGES");
  ::unsetenv("LANG");
}

// A program directory with both catalogs installed, and a working directory whose locale folder
// can hold a Chinese catalog of its own.
class LanguageChoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    spit(program_locale() / "zh_CN" / "LC_MESSAGES" / "Chinese.mo", test::make_mo({{"关闭", "关闭"}}));
    spit(program_locale() / "en" / "LC_MESSAGES" / "English.mo", test::make_mo({{"关闭", "Close"}}));
  }
  std::filesystem::path program_locale() const { return dir_ / "prog" / "locale"; }
  std::filesystem::path cwd_locale() const { return dir_ / "cwd" / "locale"; }
  std::filesystem::path config() const { return dir_ / "prog" / "config.ini"; }
  // The locale is an argument, so the cases need not touch the environment variables.
  LanguageChoice choose(const char* locale) {
    return choose_language(config(), program_locale(), cwd_locale(), locale);
  }
  test::TempDir dir_;
};

// An entry counts only when its value is exactly en or zh_CN; otherwise the locale decides, and
// there zh_CN alone selects Chinese, so zh_TW gets English.
TEST_F(LanguageChoiceTest, ConfigChoiceElseLocale) {
  struct Case {
    const char* name;
    const char* config;  // nullptr: no config.ini
    const char* locale;
    const char* language;
  } cases[] = {
      {"no config, zh_CN locale", nullptr, "zh_CN", "zh_CN"},
      {"no config, zh_TW locale", nullptr, "zh_TW", "en"},
      {"no config, en_US locale", nullptr, "en_US", "en"},
      {"no config, no locale", nullptr, "", "en"},
      {"config en over Chinese locale", "[software]\r\nlanguagetab = en\r\n\r\n", "zh_CN", "en"},
      {"config zh_CN over English locale", "[software]\nlanguagetab = zh_CN\n", "en_US", "zh_CN"},
      {"key with capitals", "[software]\nLanguageTab = zh_CN\n", "en_US", "zh_CN"},
      {"EN is not en", "[software]\nlanguagetab = EN\n", "zh_CN", "zh_CN"},
      {"empty value", "[software]\nlanguagetab = \n", "zh_CN", "zh_CN"},
      {"[Software] not found", "[Software]\nlanguagetab = en\n", "zh_CN", "zh_CN"},
      {"unreadable config", "languagetab = en\n", "zh_CN", "zh_CN"},
      {"unreadable config, English locale", "garbage\n", "de_DE", "en"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one directory, so the previous case's config.ini must go or a case without a
    // config would read it.
    std::filesystem::remove(config());
    if (c.config) spit(config(), c.config);
    LanguageChoice lc = choose(c.locale);
    EXPECT_EQ(lc.language, c.language);
    ASSERT_TRUE(lc.catalog);
    // The conversion to `std::string` makes this a comparison of text; two `const char*` would be
    // compared by address.
    EXPECT_EQ(lc.catalog->filename(), std::string(c.language) == "en" ? "English.mo" : "Chinese.mo");
  }
}

TEST_F(LanguageChoiceTest, CatalogSearchOrder) {
  const auto zh = program_locale();
  // The content "x" is no valid catalog: the search goes by path and does not parse what it finds.
  spit(zh / "zh" / "LC_MESSAGES" / "Chinese.mo", "x");
  EXPECT_EQ(find_catalog(zh, "Chinese", "zh_CN"), zh / "zh_CN" / "LC_MESSAGES" / "Chinese.mo");
  spit(zh / "zh_CN.gb2312" / "LC_MESSAGES" / "Chinese.mo", "x");
  EXPECT_EQ(find_catalog(zh, "Chinese", "zh_CN"), zh / "zh_CN.gb2312" / "LC_MESSAGES" / "Chinese.mo");
  // Candidates are removed from the most preferred down, so the plain zh folder is reached last.
  std::filesystem::remove_all(zh / "zh_CN.gb2312");
  std::filesystem::remove_all(zh / "zh_CN");
  EXPECT_EQ(find_catalog(zh, "Chinese", "zh_CN"), zh / "zh" / "LC_MESSAGES" / "Chinese.mo");

  // SetUp already installed a catalog under en, so this checks that en_US is preferred to it, and
  // the next step that en_US.ISO8859-1 is preferred to both.
  spit(zh / "en_US" / "LC_MESSAGES" / "English.mo", "x");
  EXPECT_EQ(find_catalog(zh, "English", "en"), zh / "en_US" / "LC_MESSAGES" / "English.mo");
  spit(zh / "en_US.ISO8859-1" / "LC_MESSAGES" / "English.mo", "x");
  EXPECT_EQ(find_catalog(zh, "English", "en"), zh / "en_US.ISO8859-1" / "LC_MESSAGES" / "English.mo");
  EXPECT_FALSE(find_catalog(zh, "English", "fr"));
}

TEST_F(LanguageChoiceTest, ChineseFallsBackToWorkingDirectoryCatalog) {
  // No languagetab entry: the Chinese catalog of the working directory is preferred.
  spit(config(), "[software]\nupdateserver = x\n");
  spit(cwd_locale() / "zh_CN" / "LC_MESSAGES" / "Chinese.mo", test::make_mo({{"a", "b"}}));
  EXPECT_EQ(choose("zh_CN").catalog, cwd_locale() / "zh_CN" / "LC_MESSAGES" / "Chinese.mo");
  // With the entry present the program directory's own catalog is used.
  spit(config(), "[software]\nlanguagetab = zh_CN\n");
  // The locale is English here, so the Chinese result can only come from the config entry.
  EXPECT_EQ(choose("en_US").catalog, program_locale() / "zh_CN" / "LC_MESSAGES" / "Chinese.mo");
  // The program directory's catalog missing: the working directory's is found.
  std::filesystem::remove_all(program_locale() / "zh_CN");
  EXPECT_EQ(choose("en_US").catalog, cwd_locale() / "zh_CN" / "LC_MESSAGES" / "Chinese.mo");
}

TEST_F(LanguageChoiceTest, NoCatalogAnywhereLeavesKeysUntranslated) {
  std::filesystem::remove_all(program_locale());
  LanguageChoice lc = choose("en_US");
  EXPECT_EQ(lc.language, "en");
  EXPECT_FALSE(lc.catalog);
  // Applying a choice without a catalog still sets the language; only the translations are absent.
  apply_language(lc);
  EXPECT_EQ(languageTab(), "en");
  EXPECT_EQ(tr("关闭"), "关闭");
}

TEST_F(LanguageChoiceTest, ApplyInstallsTheCatalog) {
  spit(config(), "[software]\nlanguagetab = en\n");
  LanguageChoice lc = choose("zh_CN");
  apply_language(lc);
  EXPECT_EQ(languageTab(), "en");
  EXPECT_EQ(tr("关闭"), "Close");
  // Left installed, this catalog would keep translating in the tests that run after this one.
  uninstall_catalog();
}

}  // namespace
}  // namespace korvanex
