/*
 * Replaces a file through a temporary one beside it, and reads a whole file into a string. The
 * write order matters: permissions, content, flush, rename, then a flush of the folder. Failures
 * up to the rename return false with the target untouched.
 */
#include "platform/atomic_file.h"
#include "platform/syscalls.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace korvanex {
namespace {

void set_error(std::string* error, const std::string& what) {
  if (error) *error = what + ": " + errno_text(errno);
}

}  // namespace

bool write_file_atomic(const std::filesystem::path& path, std::string_view content, std::string* error) {
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  // The same folder keeps both names on one file system, which rename() needs. mkstemp()
  // overwrites the six X in place, so tmpl then holds the real name.
  std::string tmpl = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) {
    set_error(error, "cannot create a temporary file in " + dir.string());
    return false;
  }
  struct stat old {};
  // mkstemp() creates the file as 0600; this mode replaces that when no old file exists.
  mode_t mode = 0644;
  if (::stat(path.c_str(), &old) == 0) mode = old.st_mode & 07777;
  (void)::fchmod(fd, mode);

  if (!write_all(fd, content)) {
    // The error is recorded before the cleanup calls, which may change errno.
    set_error(error, "cannot write " + tmpl);
    ::close(fd);
    ::unlink(tmpl.c_str());
    return false;
  }
  // Data must reach the disk before the rename, or a crash could leave the new name on incomplete
  // content.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    set_error(error, "cannot flush " + tmpl);
    ::unlink(tmpl.c_str());
    return false;
  }
  if (::rename(tmpl.c_str(), path.c_str()) != 0) {
    set_error(error, "cannot replace " + path.string());
    ::unlink(tmpl.c_str());
    return false;
  }
  // Make the rename itself durable.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  // The file is already replaced by now, so a folder that cannot be opened is no failure.
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

bool read_file(const std::filesystem::path& path, std::string& content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return false;
  // Assigned only at the end, so the caller's string is unchanged when false is returned.
  content = ss.str();
  return true;
}

}  // namespace korvanex
