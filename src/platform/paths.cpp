/*
 * Works out folders from the process and its environment on each call; nothing is cached or
 * created, so a returned data folder may not exist yet.
 */
#include "platform/paths.h"

#include <cstdlib>
#include <pwd.h>
#include <system_error>
#include <unistd.h>

namespace korvanex {

std::filesystem::path executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path();
  return exe.parent_path();
}

std::filesystem::path user_data_dir() {
  // A relative XDG_DATA_HOME is ignored, and HOME is tried next.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
    return std::filesystem::path(xdg) / "korvanex";
  const char* home = std::getenv("HOME");
  std::string h = home && *home ? home : "";
  if (h.empty()) {
    // The account database is asked only when HOME is unset or empty.
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) h = pw->pw_dir;
  }
  return std::filesystem::path(h.empty() ? "/tmp" : h) / ".local" / "share" / "korvanex";
}

bool is_writable_dir(const std::filesystem::path& dir) {
  return ::access(dir.c_str(), W_OK | X_OK) == 0;
}

}  // namespace korvanex
