// read_small_file; see bounded_read.h. The type and size come from fstat() of the descriptor we
// read, not from a stat() of the path, so a file swapped between the check and the read cannot
// slip through; the read itself stops one byte past the limit in case the file grows meanwhile.
#include "platform/bounded_read.h"
#include "platform/syscalls.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvanex {
namespace {

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

SmallFileRead read_small_file(const std::filesystem::path& path, std::size_t max_bytes, std::string& content,
                              std::string* why) {
  auto say = [&](SmallFileRead result, std::string text) {
    if (why) *why = std::move(text);
    return result;
  };
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (file.fd < 0) {
    int err = errno;
    if (err == ENOENT) return say(SmallFileRead::Missing, "it does not exist");
    if (err == ENXIO || err == ELOOP) return say(SmallFileRead::Refused, "it is not a regular file");
    return say(SmallFileRead::Failed, std::string("it cannot be opened: ") + errno_text(err));
  }
  struct stat st {};
  if (::fstat(file.fd, &st) != 0)
    return say(SmallFileRead::Failed, std::string("it cannot be examined: ") + errno_text(errno));
  if (!S_ISREG(st.st_mode)) return say(SmallFileRead::Refused, "it is not a regular file");
  const std::string too_large = "it is larger than " + std::to_string(max_bytes) + " bytes";
  if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > max_bytes)
    return say(SmallFileRead::Refused, too_large);

  std::string data;
  data.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t used = 0;
  for (;;) {
    if (used == data.size()) {
      if (data.size() > max_bytes) return say(SmallFileRead::Refused, too_large);
      data.resize(std::min(max_bytes + 1, data.size() * 2 + 4096));
    }
    ssize_t n = ::read(file.fd, data.data() + used, data.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return say(SmallFileRead::Failed, std::string("it cannot be read: ") + errno_text(errno));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  if (used > max_bytes) return say(SmallFileRead::Refused, too_large);
  data.resize(used);
  content = std::move(data);
  return SmallFileRead::Ok;
}

std::filesystem::path kept_aside_name(const std::filesystem::path& path) {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  char stamp[32] = "unknown";
  if (gmtime_r(&now, &utc)) std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  std::filesystem::path kept = path;
  kept += std::string(".corrupt-") + stamp;
  return kept;
}

}  // namespace korvanex
