// See syscalls.h.
#include "platform/syscalls.h"

#include <cerrno>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

namespace korvanex {
namespace {

// strerror_r comes in two forms: the XSI one returns 0 and fills the buffer, the GNU one (what
// glibc declares when _GNU_SOURCE is on, as it always is for C++) returns the text, which may or
// may not be in the buffer. Overloading on the result picks the right reading for either.
[[maybe_unused]] const char* strerror_result(int result, const char* buffer) {
  return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* strerror_result(const char* result, const char*) { return result; }

}  // namespace

bool write_all(int fd, std::string_view data) noexcept {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string errno_text(int err) {
  char buffer[256] = {};
  const char* text = strerror_result(::strerror_r(err, buffer, sizeof buffer), buffer);
  if (text == nullptr || *text == '\0') return "error " + std::to_string(err);
  return text;
}

pid_t wait_child(pid_t pid, int* status, int options) noexcept {
  pid_t r;
  do {
    r = ::waitpid(pid, status, options);
  } while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace korvanex
