// Message catalogs: a reader for compiled GNU gettext catalogs (.mo) and the translation function.
//
//   MessageCatalog cat;
//   if (cat.load(path_to_mo)) install_catalog(std::move(cat));   // once, at start-up
//   std::string text = tr("新建会话");                              // the key itself when absent
//
// install_catalog is called once before worker threads exist; tr() is safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

namespace korvanex {

class MessageCatalog {
 public:
  // Reads a .mo file of either byte order. Entries with a context or plural forms are keyed by
  // their (first) message id; the header entry is skipped. False (and `error`) on a bad file.
  [[nodiscard]] bool load(const std::filesystem::path& path, std::string* error = nullptr);
  [[nodiscard]] bool parse(std::string_view data, std::string* error = nullptr);

  // The translation of `key`, or nullptr when the catalog has none.
  const std::string* find(std::string_view key) const;
  size_t size() const { return entries_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::string, Hash, std::equal_to<>> entries_;
};

// Makes `catalog` the one tr() uses for the rest of the run.
void install_catalog(MessageCatalog catalog);
// Removes the installed catalog (tr() then returns every key unchanged). For tests.
void uninstall_catalog();

// The translation function: the installed catalog's text for `key`, or `key` itself.
std::string tr(std::string_view key);

}  // namespace korvanex
