// config.ini: the settings file, UTF-8 INI text.
//
// Reading: "[name]" starts a section (names compare exactly, so [Software] is not [software]);
// "key = value" or "key: value" sets a key (keys compare without regard to case and are kept in
// lower case); values are taken literally, "%" included, with surrounding blanks removed; lines
// starting with '#' or ';' are comments; an indented line continues the previous value. A key line
// before any section, or a line that is none of these, makes the file unreadable.
// Writing: each section as "[name]", its keys as "key = value" in lower case, an empty line after
// each section, CR LF line ends; the file is replaced atomically.
// Reading takes time in proportion to the text (sections and keys are found through indexes), and
// `load` reads at most kMaxFileBytes: a larger file, or anything that is not a regular file (a
// link to /dev/zero, a FIFO), is refused unread and renamed to config.ini.corrupt-<UTC time>, so
// the program starts with defaults and writes a fresh file instead of waiting on it.
//
//   auto conf = IniConfig::load(data_dir / "config.ini");       // nullopt: missing or unreadable
//   std::optional<std::string> lang = conf->get("software", "languageTab");
//   conf->set("software", "languagetab", "en");
//   conf->save(data_dir / "config.ini");
//   IniConfig fresh; initConfigFile(data_dir / "config.ini", fresh);   // "[software]\r\nlanguagetab = \r\n\r\n"
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace korvanex {

class IniConfig {
 public:
  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> items;  // lower-case key, value
  };

  // Parses INI text; nullopt (and `error`) when a line cannot be understood.
  static std::optional<IniConfig> parse(std::string_view text, std::string* error = nullptr);
  // Far beyond any real settings file; see the file comment.
  static constexpr std::size_t kMaxFileBytes = 4 * 1024 * 1024;

  // Reads and parses a file; nullopt when it is missing, unreadable or not understood. A refused
  // file (too large, not a regular file) is kept aside first and `error` says under which name.
  static std::optional<IniConfig> load(const std::filesystem::path& path, std::string* error = nullptr);

  bool has_section(std::string_view section) const;
  // Adds an empty section at the end unless it exists.
  void add_section(std::string_view section);
  // The value of a key (any capitals) in a section, or nullopt.
  std::optional<std::string> get(std::string_view section, std::string_view key) const;
  // Sets a key, adding the section when needed. The key is stored in lower case.
  void set(std::string_view section, std::string_view key, std::string_view value);

  const std::vector<Section>& sections() const { return sections_; }

  // The file's text as the program writes it.
  std::string serialize() const;
  // Replaces the file atomically with serialize(); false (and `error`) when it cannot be written.
  [[nodiscard]] bool save(const std::filesystem::path& path, std::string* error = nullptr) const;

 private:
  Section* find(std::string_view section);
  const Section* find(std::string_view section) const;
  // Sets an already lower-case key of section `at`; the stored value.
  std::string& put(std::size_t at, std::string key, std::string value);

  std::vector<Section> sections_;
  // Where each section sits in sections_, and where each key sits in its section's items.
  std::unordered_map<std::string, std::size_t> section_at_;
  std::vector<std::unordered_map<std::string, std::size_t>> key_at_;
};

// [terminal] scrollback: how many lines a new terminal page keeps once they have left its screen.
// A whole number, clamped to 0 (none kept) .. kMaxScrollbackLines; missing, empty or anything else
// gives kDefaultScrollbackLines. Pages already open keep the size they were made with.
inline constexpr int kDefaultScrollbackLines = 10000;
inline constexpr int kMaxScrollbackLines = 1000000;
int terminal_scrollback_lines(const IniConfig& conf);

// initConfigFile(makeNewSession = true): gives `conf` the section "software" with "languagetab"
// set to "" and writes it to `path`. Answers whether the file was written.
bool initConfigFile(const std::filesystem::path& path, IniConfig& conf, bool makeNewSession = true);

}  // namespace korvanex
