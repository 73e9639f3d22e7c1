/*
 * Settles the language of the run in two steps. choose_language weighs config.ini against the
 * locale, searches the folders for a matching catalog and returns the result with notes, changing
 * no shared state; apply_language then loads that catalog and publishes the language under a
 * mutex. Until the second step has run, languageTab answers with the initial value, and a catalog
 * that fails to load does not stop the language from being recorded.
 */
#include "app/language.h"

#include "app/config_ini.h"
#include "app/message_catalog.h"

#include <cstdlib>
#include <mutex>
#include <system_error>

namespace korvanex {
namespace {

std::mutex& language_mutex() {
  static std::mutex m;
  return m;
}
std::string& current_language() {
  static std::string language = "en";
  return language;
}

// The four forms tried for a language, longest first.
std::vector<std::string> language_forms(std::string_view language) {
  if (language == "zh_CN") return {"zh_CN.gb2312", "zh_CN", "zh.gb2312", "zh"};
  if (language == "en") return {"en_US.ISO8859-1", "en_US", "en.ISO8859-1", "en"};
  return {std::string(language)};
}

std::string_view domain_of(std::string_view language) {
  return language == "zh_CN" ? "Chinese" : "English";
}

}  // namespace

std::string locale_name_of(std::string_view locale) {
  // With no '.' or '@' the position is npos and substr keeps the whole text; "zh_CN.UTF-8@latin"
  // is cut at 5, leaving "zh_CN".
  size_t end = locale.find_first_of(".@");
  return std::string(locale.substr(0, end));
}

std::string user_locale_name() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(var);
    // A variable set to an empty text is passed over like an unset one.
    if (value && *value) return locale_name_of(value);
  }
  return "";
}

std::optional<std::filesystem::path> find_catalog(const std::filesystem::path& folder,
                                                  std::string_view domain, std::string_view language) {
  for (const auto& form : language_forms(language)) {
    auto candidate = folder / form / "LC_MESSAGES" / (std::string(domain) + ".mo");
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

LanguageChoice choose_language(const std::filesystem::path& config_ini,
                               const std::filesystem::path& program_locale_dir,
                               const std::filesystem::path& cwd_locale_dir,
                               std::string_view locale_name) {
  LanguageChoice choice;
  std::string language(locale_name);
  // Set when config.ini exists but cannot be loaded or lacks the language entry; the first catalog
  // search below is then skipped.
  bool config_failed = false;

  std::error_code ec;
  if (std::filesystem::exists(config_ini, ec)) {
    std::string error;
    auto conf = IniConfig::load(config_ini, &error);
    if (!conf) {
      config_failed = true;
      choice.notes.push_back("config.ini not readable (" + error + "); the locale decides the language");
    } else if (auto value = conf->get("software", "languageTab")) {
      // Another value is ignored without a note and the locale's language stays; this does not
      // count as a failed config.
      if (*value == "en" || *value == "zh_CN") language = *value;
    } else {
      config_failed = true;
      choice.notes.push_back("config.ini has no [software] languagetab; the locale decides the language");
    }
  }
  // Chinese only for exactly zh_CN; every other locale (zh_TW included) gives English.
  if (language != "zh_CN") language = "en";
  choice.language = language;

  // For Chinese the flag changes the order of folders: with a usable config.ini, or none at all,
  // the program directory comes first, otherwise the working directory does.
  if (!config_failed) choice.catalog = find_catalog(program_locale_dir, domain_of(language), language);
  if (!choice.catalog) {
    // The fall-back search: the Chinese catalog of the working directory, then (should that be
    // missing too) the program directory's own; English only from the program directory.
    if (language == "zh_CN") {
      choice.catalog = find_catalog(cwd_locale_dir, "Chinese", language);
      if (!choice.catalog) choice.catalog = find_catalog(program_locale_dir, "Chinese", language);
    } else {
      choice.catalog = find_catalog(program_locale_dir, "English", language);
    }
  }
  if (!choice.catalog)
    choice.notes.push_back("No " + std::string(domain_of(language)) + " message catalog found under " +
                           program_locale_dir.string() + "; texts are shown untranslated");
  choice.notes.push_back("Language " + language +
                         (choice.catalog ? ", catalog " + choice.catalog->string() : std::string()));
  return choice;
}

void apply_language(LanguageChoice& choice) {
  if (choice.catalog) {
    MessageCatalog catalog;
    std::string error;
    if (catalog.load(*choice.catalog, &error)) {
      install_catalog(std::move(catalog));
    } else {
      choice.notes.push_back("Message catalog " + choice.catalog->string() + " not loaded: " + error);
    }
  }
  // The language is recorded even without a catalog, so languageTab can say "zh_CN" while tr
  // returns the keys.
  std::lock_guard lock(language_mutex());
  current_language() = choice.language;
}

std::string languageTab() {
  std::lock_guard lock(language_mutex());
  return current_language();
}

}  // namespace korvanex
