#include "app/config_ini.h"

#include "platform/atomic_file.h"

#include <algorithm>
#include <cctype>

namespace korvanex {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::optional<IniConfig> IniConfig::parse(std::string_view text, std::string* error) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // editors on Windows add a BOM
  IniConfig conf;
  Section* current = nullptr;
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
    std::string_view body = trim(line);
    if (body.empty()) {
      last_value = nullptr;
      continue;
    }
    if (body.front() == '#' || body.front() == ';') continue;
    if (last_value && is_blank(line.front())) {
      last_value->append("\n").append(body);
      continue;
    }
    last_value = nullptr;
    if (body.front() == '[' && body.back() == ']' && body.size() > 2) {
      std::string_view name = body.substr(1, body.size() - 2);
      conf.add_section(name);
      current = conf.find(name);
      continue;
    }
    size_t sep = body.find_first_of("=:");
    if (sep == std::string_view::npos || sep == 0) return fail("not a key line");
    if (!current) return fail("key line before any section");
    std::string key = lower(trim(body.substr(0, sep)));
    if (key.empty()) return fail("empty key");
    std::string value(trim(body.substr(sep + 1)));
    auto it = std::find_if(current->items.begin(), current->items.end(),
                           [&](const auto& kv) { return kv.first == key; });
    if (it == current->items.end()) {
      current->items.emplace_back(std::move(key), std::move(value));
      last_value = &current->items.back().second;
    } else {
      it->second = std::move(value);
      last_value = &it->second;
    }
  }
  return conf;
}

std::optional<IniConfig> IniConfig::load(const std::filesystem::path& path, std::string* error) {
  std::string text;
  if (!read_file(path, text)) {
    if (error) *error = "cannot read " + path.string();
    return std::nullopt;
  }
  return parse(text, error);
}

IniConfig::Section* IniConfig::find(std::string_view section) {
  for (auto& s : sections_)
    if (s.name == section) return &s;
  return nullptr;
}

const IniConfig::Section* IniConfig::find(std::string_view section) const {
  for (const auto& s : sections_)
    if (s.name == section) return &s;
  return nullptr;
}

bool IniConfig::has_section(std::string_view section) const { return find(section) != nullptr; }

void IniConfig::add_section(std::string_view section) {
  if (!find(section)) sections_.push_back(Section{std::string(section), {}});
}

std::optional<std::string> IniConfig::get(std::string_view section, std::string_view key) const {
  const Section* s = find(section);
  if (!s) return std::nullopt;
  std::string k = lower(key);
  for (const auto& [name, value] : s->items)
    if (name == k) return value;
  return std::nullopt;
}

void IniConfig::set(std::string_view section, std::string_view key, std::string_view value) {
  add_section(section);
  Section* s = find(section);
  std::string k = lower(key);
  for (auto& [name, v] : s->items) {
    if (name == k) {
      v = value;
      return;
    }
  }
  s->items.emplace_back(std::move(k), std::string(value));
}

std::string IniConfig::serialize() const {
  std::string out;
  for (const auto& s : sections_) {
    out.append("[").append(s.name).append("]\r\n");
    for (const auto& [key, value] : s.items) {
      out.append(key).append(" = ");
      // A value of several lines continues on indented lines, as it is read back.
      for (char c : value) {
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

bool initConfigFile(const std::filesystem::path& path, IniConfig& conf, bool makeNewSession) {
  if (makeNewSession) conf.add_section("software");
  conf.set("software", "languagetab", "");
  return conf.save(path);
}

}  // namespace korvanex
