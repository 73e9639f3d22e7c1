// debug_print: formats the local time and writes the whole line in one write() on fd 1.
// Using the file descriptor directly (not stdio) keeps the line whole even when other threads
// or libraries write to standard output at the same time.
#include "platform/trace.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>
#include <unistd.h>

namespace korvanex {
namespace {

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

void debug_print(std::string_view message) {
  char stamp[32] = {};
  std::time_t now = std::time(nullptr);
  std::tm local{};
  bool have_time = localtime_r(&now, &local) != nullptr &&
                   std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local) > 0;
  std::string line;
  if (have_time) {
    line.reserve(message.size() + 40);
    line.append("[Korvanex ").append(stamp).append("] ").append(message).push_back('\n');
    std::fflush(stdout);
    if (write_all(STDOUT_FILENO, line.data(), line.size())) return;
  }
  line.assign(message).push_back('\n');
  (void)write_all(STDOUT_FILENO, line.data(), line.size());
}

}  // namespace korvanex
