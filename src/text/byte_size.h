// A byte count for people: "512 B", "4.0 KiB", "1.5 MiB", "2.3 GiB" (binary units, one decimal
// above bytes). The SFTP browser's progress line and tools/sftp-copy show sizes and rates with it.
#pragma once

#include <cstdio>
#include <string>

namespace korvanex {

[[nodiscard]] inline std::string format_byte_size(double bytes) {
  static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  if (!(bytes > 0)) bytes = 0;  // also NaN
  int u = 0;
  // 1023.97 KiB would print as "1024.0 KiB": such a value moves up a unit already.
  while (u < 4 && bytes >= (u ? 1023.95 : 1024)) {
    bytes /= 1024;
    ++u;
  }
  char buf[48];
  std::snprintf(buf, sizeof buf, u ? "%.1f %s" : "%.0f %s", bytes, units[u]);
  return buf;
}

}  // namespace korvanex
