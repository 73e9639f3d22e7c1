// The language of the run: "zh_CN" or "en", chosen once at start-up from config.ini's
// [software] languagetab, else from the user's locale, and the message catalog installed for it.
//
//   LanguageChoice lc = choose_language(data_dir / "config.ini", program_dir / "locale",
//                                       std::filesystem::current_path() / "locale",
//                                       user_locale_name());
//   apply_language(lc);            // installs lc.catalog for tr(); sets languageTab()
//   for (auto& line : lc.notes) debug_print(line);
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvanex {

// The user's locale in the form language_TERRITORY (zh_CN, en_US, ...) from the first non-empty
// of LC_ALL, LC_MESSAGES and LANG, without codeset or modifier; "" when none is set, "C" and
// "POSIX" included as they are.
std::string user_locale_name();
// The same for a given locale string such as "zh_CN.UTF-8@latin".
std::string locale_name_of(std::string_view locale);

// The catalog file for a domain and language under a folder, trying the language's longer and
// shorter forms in order: zh_CN.gb2312, zh_CN, zh.gb2312, zh for "zh_CN" and en_US.ISO8859-1,
// en_US, en.ISO8859-1, en for "en". nullopt when none exists.
std::optional<std::filesystem::path> find_catalog(const std::filesystem::path& folder,
                                                  std::string_view domain, std::string_view language);

struct LanguageChoice {
  std::string language;                           // "zh_CN" or "en"
  std::optional<std::filesystem::path> catalog;   // the .mo to install; none: keys shown as they are
  std::vector<std::string> notes;                 // what was decided and why, for trace lines
};

// The decision alone; reads config.ini and looks for catalog files but installs nothing.
// `locale_name` is the user's locale (user_locale_name()).
LanguageChoice choose_language(const std::filesystem::path& config_ini,
                               const std::filesystem::path& program_locale_dir,
                               const std::filesystem::path& cwd_locale_dir,
                               std::string_view locale_name);

// Installs the chosen catalog for tr() and records the language for languageTab(). A catalog that
// fails to load leaves the keys untranslated (noted in `choice.notes`).
void apply_language(LanguageChoice& choice);

// languageTab: the language of this run, "zh_CN" or "en" ("en" until apply_language runs).
std::string languageTab();

}  // namespace korvanex
