// The shipped message catalogs, as the build compiled them into the program directory.
#include "app/message_catalog.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <set>
#include <utility>
#include <vector>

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
    if (e == 'x') {  // "\xc3\x97": bytes given in hex
      size_t used = 0;
      int value = 0;
      while (used < 2 && i + 1 < literal.size() && std::isxdigit(static_cast<unsigned char>(literal[i + 1]))) {
        value = value * 16 + std::stoi(std::string(1, literal[++i]), nullptr, 16);
        ++used;
      }
      out.push_back(static_cast<char>(value));
      continue;
    }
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

// Every source file under src/ with its comments blanked out, as (path relative to src, text).
std::vector<std::pair<std::string, std::string>> sources() {
  std::vector<std::pair<std::string, std::string>> out;
  const auto root = std::filesystem::path(KORVANEX_SOURCE_DIR) / "src";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    auto ext = entry.path().extension();
    if (ext != ".cpp" && ext != ".h") continue;
    out.emplace_back(std::filesystem::relative(entry.path(), root).string(), without_comments(test::slurp(entry.path())));
  }
  return out;
}

// Every literal passed to tr("...") or to the GUI's T("...") anywhere in the sources.
std::set<std::string> keys_used_in_sources() {
  static const std::regex call(R"re(\b(?:tr|T)\(\s*"((?:[^"\\]|\\.)*)"\s*\))re");
  std::set<std::string> keys;
  for (const auto& [path, text] : sources())
    for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it)
      keys.insert(unescape((*it)[1].str()));
  return keys;
}

int line_of(const std::string& text, size_t offset) {
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

TEST(Catalogs, EveryKeyInTheSourcesHasATextInBothLanguages) {
  MessageCatalog english = load(kLocale / "en" / "LC_MESSAGES" / "English.mo");
  MessageCatalog chinese = load(kLocale / "zh_CN" / "LC_MESSAGES" / "Chinese.mo");
  for (const auto& key : keys_used_in_sources()) {
    SCOPED_TRACE(key);
    const std::string* text = english.find(key);
    EXPECT_NE(text, nullptr) << "no English text for a key used in the sources";
    if (text) {
      EXPECT_FALSE(has_cjk(*text));
    }
    const std::string* chinese_text = chinese.find(key);
    EXPECT_NE(chinese_text, nullptr) << "no Chinese text for a key used in the sources";
    // A key the code writes in English needs a real translation, or the Chinese UI shows English.
    if (chinese_text && !has_cjk(key)) {
      EXPECT_TRUE(has_cjk(*chinese_text)) << "the Chinese text is not Chinese: " << *chinese_text;
    }
  }
}

// A Chinese text in the code is always a catalog key, whichever way it reaches the screen (some go
// through a table or a helper that calls T() later): otherwise the English UI shows Chinese.
TEST(Catalogs, EveryChineseLiteralInTheSourcesHasAnEnglishText) {
  MessageCatalog english = load(kLocale / "en" / "LC_MESSAGES" / "English.mo");
  static const std::regex literal(R"re("((?:[^"\\\n]|\\.)*)")re");
  for (const auto& [path, text] : sources()) {
    for (std::sregex_iterator it(text.begin(), text.end(), literal), end; it != end; ++it) {
      // Written as Chinese characters; bytes spelt in hex (a byte-order mark) are no text.
      if (!has_cjk((*it)[1].str())) continue;
      std::string value = unescape((*it)[1].str());
      const std::string* found = english.find(value);
      EXPECT_TRUE(found && !has_cjk(*found))
          << path << ":" << line_of(text, static_cast<size_t>(it->position())) << ": \"" << value
          << "\" has no English text";
    }
  }
}

// The arguments of one call whose opening parenthesis is at `open`, split at its top-level commas.
std::vector<std::string> call_arguments(const std::string& text, size_t open) {
  std::vector<std::string> args;
  std::string current;
  int depth = 0;
  for (size_t i = open; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"' || c == '\'') {  // copy a literal whole, brackets and commas in it included
      size_t j = i + 1;
      while (j < text.size() && text[j] != c) j += text[j] == '\\' ? 2 : 1;
      current.append(text, i, j + 1 - i);
      i = j;
      continue;
    }
    if (c == '(' || c == '[' || c == '{') {
      if (depth++ == 0) continue;
    } else if (c == ')' || c == ']' || c == '}') {
      if (--depth == 0) {
        args.push_back(current);
        return args;
      }
    } else if (c == ',' && depth == 1) {
      args.push_back(current);
      current.clear();
      continue;
    }
    current += c;
  }
  return args;
}

// Names that are the same in every language: session kinds, protocols, encodings, products.
bool same_in_every_language(const std::string& text) {
  static const std::set<std::string> names = {"SSH",   "SFTP",  "ADB",   "Serial",       "Local",
                                              "UTF-8", "GBK",   "github", "English (en)", "..."};
  return names.count(text) > 0;
}

// What a user reads in the windows goes through T(): a literal handed straight to a label, a
// button, a menu item, a dialog, a message box or a status line is shown untranslated.
TEST(Catalogs, GuiTextsGoThroughTheCatalog) {
  static const std::regex sink(
      R"re(\b(?:wxStaticText|wxButton|wxCheckBox|wxRadioButton|wxToggleButton|wxStaticBox|wxTextEntryDialog|)re"
      R"re(wxPasswordEntryDialog|wxFileDialog|wxDirDialog|wxMessageDialog|wxMessageBox|MiniButton|LargeButton|)re"
      R"re(Append|AppendRadioItem|AppendCheckItem|AppendSubMenu|SetLabel|SetLabelText|SetTitle|SetToolTip|)re"
      R"re(SetStatusText|AddPage|InsertPage|SetPageText|SetHint|set_status|_message_box|add_label|)re"
      R"re(message_box\(\))\s*\()re");
  static const std::regex bare(R"re(^\s*(?:wxs\s*\(\s*|wxString\s*\(\s*|wxString::FromUTF8\s*\(\s*)?"((?:[^"\\]|\\.)*)"\s*\)?\s*$)re");
  for (const auto& [path, text] : sources()) {
    if (path.rfind("gui/", 0) != 0) continue;
    for (std::sregex_iterator it(text.begin(), text.end(), sink), end; it != end; ++it) {
      size_t open = static_cast<size_t>(it->position() + it->length() - 1);
      for (const std::string& arg : call_arguments(text, open)) {
        std::smatch m;
        if (!std::regex_match(arg, m, bare)) continue;
        std::string value = unescape(m[1].str());
        bool words = has_cjk(value) || std::any_of(value.begin(), value.end(), [](unsigned char c) {
                       return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
                     });
        if (!words || same_in_every_language(value)) continue;
        ADD_FAILURE() << path << ":" << line_of(text, static_cast<size_t>(it->position())) << ": \"" << value
                      << "\" is shown without T()";
      }
    }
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
