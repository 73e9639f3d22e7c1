/*
 * Turns INI text into ordered sections and items and back again, with hash indexes beside the
 * vectors so that lookups need no scan. Loading reads a bounded amount of the file and hands the
 * text to the parser, which stores each key through the same helper that later edits use. Sections
 * and keys keep the order of their first appearance, and saving writes them in that order. Comment
 * lines are not stored, so a load followed by a save drops them. The functions at the end read one
 * clamped setting and write a starting file.
 */
#include "app/config_ini.h"

#include "platform/atomic_file.h"
#include "platform/bounded_read.h"
#include "text/strings.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace korvanex {

std::optional<IniConfig> IniConfig::parse(std::string_view text, std::string* error) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // editors on Windows add a BOM
  IniConfig conf;
  std::size_t current = 0;
  bool in_section = false;
  std::string* last_value = nullptr;  // the value an indented line continues
  int line_no = 0;
  auto fail = [&](const std::string& why) -> std::optional<IniConfig> {
    if (error) *error = "line " + std::to_string(line_no) + ": " + why;
    return std::nullopt;
  };
  while (!text.empty()) {
    size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view body = trim_view(line);
    if (body.empty()) {
      last_value = nullptr;
      continue;
    }
    // Skipping a comment leaves last_value alone, so a value can continue after it. An indented
    // '#' line is a comment too, not value text.
    if (body.front() == '#' || body.front() == ';') continue;
    // This test comes before the section and key tests: after a key, an indented "a=b" or "[x]" is
    // text of the value.
    if (last_value && is_ascii_blank(line.front())) {
      last_value->append("\n").append(body);
      continue;
    }
    last_value = nullptr;
    if (body.front() == '[' && body.back() == ']' && body.size() > 2) {
      std::string_view name = body.substr(1, body.size() - 2);
      // A repeated header adds nothing, and the lookup then returns the first one's index, so its
      // keys join the earlier section.
      conf.add_section(name);
      current = conf.section_at_.find(std::string(name))->second;
      in_section = true;
      continue;
    }
    // The first separator of either kind wins: "a:b=c" gives key "a" and value "b=c".
    size_t sep = body.find_first_of("=:");
    if (sep == std::string_view::npos || sep == 0) return fail("not a key line");
    if (!in_section) return fail("key line before any section");
    std::string key = lower(trim_view(body.substr(0, sep)));
    if (key.empty()) return fail("empty key");
    // The pointer refers into the items vector, which may reallocate when a key is added; each put
    // here replaces it at once.
    last_value = &conf.put(current, std::move(key), trim(body.substr(sep + 1)));
  }
  return conf;
}

std::optional<IniConfig> IniConfig::load(const std::filesystem::path& path, std::string* error) {
  std::string text;
  std::string why;
  SmallFileRead read = read_small_file(path, kMaxFileBytes, text, &why);
  if (read == SmallFileRead::Refused) {
    // Left in place, the file would be refused again at every start and block every save.
    std::filesystem::path kept = kept_aside_name(path);
    std::error_code ec;
    std::filesystem::rename(path, kept, ec);
    why += ec ? "; it could not be kept aside as " + kept.string() + " (" + ec.message() + ")"
              : "; kept as " + kept.string();
  }
  // Only a refused file is renamed; one that fails to read otherwise, or that parse rejects, stays
  // where it is.
  if (read != SmallFileRead::Ok) {
    if (error) *error = "cannot read " + path.string() + ": " + why;
    return std::nullopt;
  }
  return parse(text, error);
}

IniConfig::Section* IniConfig::find(std::string_view section) {
  auto it = section_at_.find(std::string(section));
  return it == section_at_.end() ? nullptr : &sections_[it->second];
}

const IniConfig::Section* IniConfig::find(std::string_view section) const {
  auto it = section_at_.find(std::string(section));
  return it == section_at_.end() ? nullptr : &sections_[it->second];
}

std::string& IniConfig::put(std::size_t at, std::string key, std::string value) {
  auto& items = sections_[at].items;
  // items.size() is the index the key gets if it is new. A duplicate keeps its old position and
  // takes the later value.
  auto [it, added] = key_at_[at].try_emplace(key, items.size());
  if (added) {
    items.emplace_back(std::move(key), std::move(value));
    return items.back().second;
  }
  items[it->second].second = std::move(value);
  return items[it->second].second;
}

bool IniConfig::has_section(std::string_view section) const { return find(section) != nullptr; }

void IniConfig::add_section(std::string_view section) {
  auto [it, added] = section_at_.try_emplace(std::string(section), sections_.size());
  if (!added) return;
  // sections_ and key_at_ must grow together, since one index from section_at_ addresses both.
  sections_.push_back(Section{it->first, {}});
  key_at_.emplace_back();
}

std::optional<std::string> IniConfig::get(std::string_view section, std::string_view key) const {
  auto at = section_at_.find(std::string(section));
  if (at == section_at_.end()) return std::nullopt;
  const auto& keys = key_at_[at->second];
  auto it = keys.find(lower(key));
  if (it == keys.end()) return std::nullopt;
  return sections_[at->second].items[it->second].second;
}

void IniConfig::set(std::string_view section, std::string_view key, std::string_view value) {
  add_section(section);
  put(section_at_.find(std::string(section))->second, lower(key), std::string(value));
}

std::string IniConfig::serialize() const {
  std::string out;
  for (const auto& s : sections_) {
    out.append("[").append(s.name).append("]\r\n");
    for (const auto& [key, value] : s.items) {
      out.append(key).append(" = ");
      // A value of several lines continues on indented lines, as it is read back.
      for (char c : value) {
        // "a\nb" is written as "a", CR LF, tab, "b"; parse strips the CR and the tab and joins the
        // parts with '\n' again.
        if (c == '\n') out.append("\r\n\t");
        else out.push_back(c);
      }
      out.append("\r\n");
    }
    out.append("\r\n");
  }
  return out;
}

bool IniConfig::save(const std::filesystem::path& path, std::string* error) const {
  return write_file_atomic(path, serialize(), error);
}

int terminal_scrollback_lines(const IniConfig& conf) {
  const std::optional<std::string> value = conf.get("terminal", "scrollback");
  if (!value || value->empty()) return kDefaultScrollbackLines;
  const char* first = value->data();
  const char* last = first + value->size();
  long long n = 0;
  const auto [end, err] = std::from_chars(first, last, n);
  // Checked before the range error because from_chars consumes all the digits even on overflow:
  // "12px" gives the default, while a 30-digit number goes on to be clamped.
  if (end != last) return kDefaultScrollbackLines;
  // A number too long for any integer still says which way to clamp.
  if (err == std::errc::result_out_of_range) return value->front() == '-' ? 0 : kMaxScrollbackLines;
  if (err != std::errc()) return kDefaultScrollbackLines;
  // Clamping as long long before narrowing turns 5000000000 into 1000000 rather than a wrapped
  // int.
  return static_cast<int>(std::clamp<long long>(n, 0, kMaxScrollbackLines));
}

bool initConfigFile(const std::filesystem::path& path, IniConfig& conf, bool makeNewSession) {
  if (makeNewSession) conf.add_section("software");
  conf.set("software", "languagetab", "");
  return conf.save(path);
}

}  // namespace korvanex
