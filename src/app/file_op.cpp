/*
 * Wraps non-throwing std::filesystem calls so that callers get a plain true or false; makeDir and
 * rmFile first ask ifExist and hand a failed operation to report, which prints it.
 */
#include "app/file_op.h"

#include <cstdio>
#include <string>
#include <system_error>
#include <unistd.h>

namespace korvanex {
namespace {

// Two plain lines on standard output, each in one write so threads cannot split them.
void report(const char* headline, const std::filesystem::path& path, const std::error_code& ec) {
  std::string text = std::string(headline) + "\n" + ec.category().name() + " error " +
                     std::to_string(ec.value()) + ": " + ec.message() + ": " + path.string() + "\n";
  // The raw write below bypasses stdio's buffer, so text already printed must go out first to keep
  // its place.
  std::fflush(stdout);
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

bool ifExist(const std::filesystem::path& path) {
  std::error_code ec;
  // A failed status query counts as absent, so makeDir then still tries to create the folder.
  return std::filesystem::exists(std::filesystem::status(path, ec)) && !ec;
}

bool makeDir(const std::filesystem::path& dir) {
  if (ifExist(dir)) return true;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    report("make Dir error.", dir, ec);
    return false;
  }
  return true;
}

bool rmFile(const std::filesystem::path& file) {
  if (!ifExist(file)) return true;
  std::error_code ec;
  std::filesystem::remove(file, ec);
  if (ec) {
    report("remove file error.", file, ec);
    return false;
  }
  return true;
}

}  // namespace korvanex
