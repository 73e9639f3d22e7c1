// Builds small .mo catalogs in memory for the catalog and language tests.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace korvanex::test {

inline std::string make_mo(const std::map<std::string, std::string>& entries, bool big_endian = false) {
  auto word = [big_endian](uint32_t v) {
    std::string w;
    for (int i = 0; i < 4; ++i) {
      // For i from 0 to 3 the shift is 24, 16, 8, 0 in big-endian order and 0, 8, 16, 24
      // otherwise.
      int shift = big_endian ? 24 - 8 * i : 8 * i;
      w.push_back(static_cast<char>((v >> shift) & 0xff));
    }
    return w;
  };
  const uint32_t n = static_cast<uint32_t>(entries.size());
  // With one entry, the tables start at 28 and 36 and the strings at 44.
  const uint32_t orig = 28, trans = orig + 8 * n, data = trans + 8 * n;
  std::string header = word(0x950412de) + word(0) + word(n) + word(orig) + word(trans) + word(0) + word(data);
  std::string originals, translations, strings;
  auto add = [&](const std::string& s, std::string& table) {
    // The offset is taken before the string is appended, and the length leaves out the closing
    // NUL.
    table += word(static_cast<uint32_t>(s.size())) + word(data + static_cast<uint32_t>(strings.size()));
    strings += s;
    strings.push_back('\0');
  };
  // Both passes walk the same sorted map, so entry i of one table belongs to entry i of the other.
  for (const auto& [key, text] : entries) add(key, originals);
  for (const auto& [key, text] : entries) add(text, translations);
  return header + originals + translations + strings;
}

}  // namespace korvanex::test
