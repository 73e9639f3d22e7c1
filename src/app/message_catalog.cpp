// The .mo layout: a header of 32-bit words (magic, revision, count N, offset of the original
// strings' table, offset of the translations' table, hash table size and offset), then two tables
// of N (length, offset) pairs. Strings are NUL-terminated; the hash table is not needed because
// the entries are loaded into a hash map.
#include "app/message_catalog.h"

#include "platform/atomic_file.h"

#include <cstring>
#include <cstdint>
#include <memory>
#include <mutex>

namespace korvanex {
namespace {

constexpr uint32_t kMagic = 0x950412de;
constexpr uint32_t kMagicSwapped = 0xde120495;

uint32_t swap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xff00) | ((v << 8) & 0xff0000) | (v << 24);
}

std::shared_ptr<const MessageCatalog>& installed() {
  static std::shared_ptr<const MessageCatalog> catalog;
  return catalog;
}
std::mutex& installed_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

bool MessageCatalog::load(const std::filesystem::path& path, std::string* error) {
  std::string data;
  if (!read_file(path, data)) {
    if (error) *error = "cannot read " + path.string();
    return false;
  }
  return parse(data, error);
}

bool MessageCatalog::parse(std::string_view data, std::string* error) {
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return false;
  };
  auto word = [&](size_t offset, bool swapped, uint32_t& out) {
    if (offset > data.size() || data.size() - offset < 4) return false;
    uint32_t v;
    std::memcpy(&v, data.data() + offset, 4);
    out = swapped ? swap32(v) : v;
    return true;
  };
  uint32_t magic = 0;
  if (!word(0, false, magic)) return fail("file too short for a message catalog");
  bool swapped;
  if (magic == kMagic) swapped = false;
  else if (magic == kMagicSwapped) swapped = true;
  else return fail("not a message catalog (bad magic number)");
  uint32_t revision, count, orig_table, trans_table;
  if (!word(4, swapped, revision) || !word(8, swapped, count) || !word(12, swapped, orig_table) ||
      !word(16, swapped, trans_table))
    return fail("truncated header");
  if ((revision >> 16) > 1) return fail("unknown catalog revision");

  auto string_at = [&](uint32_t table, uint32_t index, std::string_view& out) {
    uint32_t len, off;
    size_t entry = static_cast<size_t>(table) + static_cast<size_t>(index) * 8;
    if (!word(entry, swapped, len) || !word(entry + 4, swapped, off)) return false;
    if (off > data.size() || data.size() - off < len) return false;
    out = data.substr(off, len);
    return true;
  };
  decltype(entries_) entries;
  entries.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    std::string_view key, text;
    if (!string_at(orig_table, i, key) || !string_at(trans_table, i, text))
      return fail("string table points outside the file");
    if (key.empty()) continue;  // the header entry
    // msgctxt "\x04" msgid: the context is not used for lookups here.
    if (size_t ctx = key.find('\x04'); ctx != std::string_view::npos) key.remove_prefix(ctx + 1);
    // Plural forms are NUL-separated; the singular stands for the entry.
    key = key.substr(0, key.find('\0'));
    text = text.substr(0, text.find('\0'));
    entries.emplace(std::string(key), std::string(text));
  }
  entries_ = std::move(entries);
  return true;
}

const std::string* MessageCatalog::find(std::string_view key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

void install_catalog(MessageCatalog catalog) {
  auto shared = std::make_shared<const MessageCatalog>(std::move(catalog));
  std::lock_guard lock(installed_mutex());
  installed() = std::move(shared);
}

void uninstall_catalog() {
  std::lock_guard lock(installed_mutex());
  installed().reset();
}

std::string tr(std::string_view key) {
  std::shared_ptr<const MessageCatalog> catalog;
  {
    std::lock_guard lock(installed_mutex());
    catalog = installed();
  }
  if (catalog)
    if (const std::string* text = catalog->find(key); text && !text->empty()) return *text;
  return std::string(key);
}

}  // namespace korvanex
