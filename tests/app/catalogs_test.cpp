// The shipped message catalogs, as the build compiled them into the program directory.
#include "app/message_catalog.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace korvanex {
namespace {

const std::filesystem::path kLocale = std::filesystem::path(KORVANEX_PROGRAM_DIR) / "locale";

MessageCatalog load(const std::filesystem::path& file) {
  MessageCatalog cat;
  std::string error;
  EXPECT_TRUE(cat.load(file, &error)) << error;
  return cat;
}

bool has_cjk(std::string_view s) {
  // Every CJK character (and full-width punctuation) starts with lead byte E3..E9 or EF in UTF-8.
  for (unsigned char c : s)
    if ((c >= 0xE3 && c <= 0xE9) || c == 0xEF) return true;
  return false;
}

std::string unescape(const std::string& literal) {
  std::string out;
  for (size_t i = 0; i < literal.size(); ++i) {
    if (literal[i] != '\\' || i + 1 == literal.size()) {
      out.push_back(literal[i]);
      continue;
    }
    char e = literal[++i];
    out.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
  }
  return out;
}

// The source text with comments blanked out, so that examples in comments are not taken as calls.
std::string without_comments(const std::string& src) {
  std::string out = src;
  enum { kCode, kString, kChar, kLine, kBlock } state = kCode;
  for (size_t i = 0; i < out.size(); ++i) {
    char c = out[i], next = i + 1 < out.size() ? out[i + 1] : '\0';
    switch (state) {
      case kCode:
        if (c == '"') state = kString;
        else if (c == '\'') state = kChar;
        else if (c == '/' && next == '/') state = kLine;
        else if (c == '/' && next == '*') state = kBlock;
        break;
      case kString:
      case kChar:
        if (c == '\\') ++i;
        else if (c == (state == kString ? '"' : '\'')) state = kCode;
        break;
      case kLine:
        if (c == '\n') state = kCode;
        else out[i] = ' ';
        break;
      case kBlock:
        if (c == '*' && next == '/') {
          out[i] = out[i + 1] = ' ';
          ++i;
          state = kCode;
        } else if (c != '\n') {
          out[i] = ' ';
        }
        break;
    }
  }
  return out;
}

// Every literal passed to tr("...") or to the GUI's T("...") anywhere in the sources.
std::set<std::string> keys_used_in_sources() {
  static const std::regex call(R"re(\b(?:tr|T)\(\s*"((?:[^"\\]|\\.)*)"\s*\))re");
  std::set<std::string> keys;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(std::filesystem::path(KORVANEX_SOURCE_DIR) / "src")) {
    auto ext = entry.path().extension();
    if (ext != ".cpp" && ext != ".h") continue;
    std::string text = without_comments(test::slurp(entry.path()));
    for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it)
      keys.insert(unescape((*it)[1].str()));
  }
  return keys;
}

TEST(Catalogs, EveryChineseKeyInTheSourcesHasAnEnglishText) {
  MessageCatalog english = load(kLocale / "en" / "LC_MESSAGES" / "English.mo");
  MessageCatalog chinese = load(kLocale / "zh_CN" / "LC_MESSAGES" / "Chinese.mo");
  for (const auto& key : keys_used_in_sources()) {
    if (!has_cjk(key)) continue;
    SCOPED_TRACE(key);
    const std::string* text = english.find(key);
    EXPECT_NE(text, nullptr) << "no English text for a key used in the sources";
    if (text) {
      EXPECT_FALSE(has_cjk(*text));
    }
    EXPECT_NE(chinese.find(key), nullptr);
  }
}

TEST(Catalogs, EnglishTextsAreCompleteAndKeepFormatSpecifiers) {
  MessageCatalog english = load(kLocale / "en" / "LC_MESSAGES" / "English.mo");
  MessageCatalog chinese = load(kLocale / "zh_CN" / "LC_MESSAGES" / "Chinese.mo");
  EXPECT_EQ(english.size(), chinese.size());
  for (const char* key : {"%s md5下载文件校验通过!", "%s 没有权限访问!", "%s 文件/文件夹路径不存在!"}) {
    const std::string* text = english.find(key);
    ASSERT_NE(text, nullptr) << key;
    EXPECT_NE(text->find("%s"), std::string::npos) << key;
  }
  // The version box appends the version to this text, so it must end as the key does.
  ASSERT_NE(english.find("工具当前版本:   Korvanex_V"), nullptr);
  EXPECT_TRUE(english.find("工具当前版本:   Korvanex_V")->ends_with("Korvanex_V"));
}

// The SSH dialog reads the session kind back from its translated title by removing the translated
// "新建 " and " Session": in every language that must give SSH again.
TEST(Catalogs, NewSessionTitleGivesTheKindBack) {
  for (const auto& file : {kLocale / "en" / "LC_MESSAGES" / "English.mo",
                           kLocale / "zh_CN" / "LC_MESSAGES" / "Chinese.mo"}) {
    SCOPED_TRACE(file.string());
    install_catalog(load(file));
    std::string title = tr("新建 SSH");
    const std::string prefix = tr("新建 ");
    EXPECT_TRUE(title == prefix + "SSH" || title == prefix + "SSH Session") << title;
    for (const std::string& cut : {prefix, std::string(" Session")})
      for (size_t at; (at = title.find(cut)) != std::string::npos;) title.erase(at, cut.size());
    EXPECT_EQ(title, "SSH");
  }
  uninstall_catalog();
}

}  // namespace
}  // namespace korvanex
