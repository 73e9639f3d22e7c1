/*
 * Works out where the running program lives, hands over to a differing copy in its temp folder,
 * and picks the folder for the run's files. The path from locate_program feeds the other steps,
 * which share no state beyond the disk. run_handover acts on the answer of decide_handover, and a
 * copy started that way can later put itself in the main executable's place through
 * replace_main_executable. Failures are reported as text or in the result, and the caller goes on.
 */
#include "app/startup.h"

#include "app/file_md5.h"
#include "platform/detached_process.h"
#include "platform/paths.h"
#include "platform/syscalls.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace korvanex {
namespace {

void write_fd(int fd, std::string text) {
  if (text.empty() || text.back() != '\n') text.push_back('\n');
  // The text goes straight to the descriptor, so output still buffered in stdio is flushed first
  // to keep the order.
  std::fflush(fd == STDOUT_FILENO ? stdout : stderr);
  (void)write_all(fd, text);
}

}  // namespace

ProgramLocation locate_program(const std::filesystem::path& executable) {
  ProgramLocation loc;
  loc.executable = executable;
  std::filesystem::path dir = executable.parent_path();
  // For /opt/k/temp/Korvanex the program directory is /opt/k; a folder named Temp or temp2 does
  // not match and counts as the program directory itself.
  if (dir.filename() == "temp") {
    loc.program_dir = dir.parent_path();
    loc.update_copy = true;
  } else {
    loc.program_dir = dir;
  }
  return loc;
}

ProgramLocation locate_program() {
  std::error_code ec;
  auto exe = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) exe = executable_dir() / std::string(kExecutableName);
  return locate_program(exe);
}

HandoverDecision decide_handover(const std::filesystem::path& program_dir) {
  HandoverDecision d;
  d.copy = program_dir / "temp" / std::string(kExecutableName);
  std::error_code ec;
  if (!std::filesystem::exists(d.copy, ec)) return d;
  std::string err_copy, err_main;
  auto copy_md5 = get_file_md5(d.copy, &err_copy);
  auto main_md5 = get_file_md5(program_dir / std::string(kExecutableName), &err_main);
  if (!copy_md5) d.errors.push_back(err_copy);
  if (!main_md5) d.errors.push_back(err_main);
  // Both digests are needed before either is dereferenced; with one lacking, the copy is neither
  // started nor deleted.
  if (!copy_md5 || !main_md5) return d;
  if (*copy_md5 != *main_md5) {
    d.action = HandoverAction::kStartCopy;
    return d;
  }
  // Set before the deletion, so a failed one still yields this action plus an error, and
  // run_handover carries on with this process.
  d.action = HandoverAction::kCopyRemoved;
  // remove also returns false when the file is already gone; only a set error code counts as a
  // failure.
  if (!std::filesystem::remove(d.copy, ec) && ec)
    d.errors.push_back("cannot delete " + d.copy.string() + ": " + ec.message());
  return d;
}

bool run_handover(const std::filesystem::path& program_dir, const std::vector<std::string>& args) {
  HandoverDecision d = decide_handover(program_dir);
  for (const auto& e : d.errors) write_fd(STDOUT_FILENO, e);
  if (d.action != HandoverAction::kStartCopy) return false;
  std::string error;
  if (start_detached(d.copy, args, &error)) return true;
  write_fd(STDOUT_FILENO, "update copy not started, running this program instead: " + error);
  return false;
}

bool replace_main_executable(const std::filesystem::path& program_dir,
                             const std::filesystem::path& running_copy) {
  const std::filesystem::path target = program_dir / std::string(kExecutableName);
  std::string tmpl = (program_dir / ("." + std::string(kExecutableName) + ".new.XXXXXX")).string();
  auto report = [&](const std::string& what, int err) {
    write_fd(STDERR_FILENO, "Replacing " + target.string() + " failed: " + what + ": " + errno_text(err));
    return false;
  };
  int in = ::open(running_copy.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return report("cannot open " + running_copy.string(), errno);
  // mkstemp writes the chosen name into tmpl, which the rename and the unlink below then use.
  int out = ::mkstemp(tmpl.data());
  if (out < 0) {
    // Saved because close may overwrite errno.
    int err = errno;
    ::close(in);
    return report("cannot create a file in " + program_dir.string(), err);
  }
  char buf[64 * 1024];
  bool ok = true;
  int err = 0;
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) { ok = false; err = errno; break; }
    if (n == 0) break;
    if (!write_all(out, std::string_view(buf, static_cast<size_t>(n)))) {
      ok = false;
      err = errno;
      break;
    }
  }
  ::close(in);
  // mkstemp creates the file without execute permission. The sync comes before the rename, so a
  // crash cannot leave the final name on half-written data.
  if (ok && (::fchmod(out, 0755) != 0 || ::fsync(out) != 0)) { ok = false; err = errno; }
  // Closed even after a failure, but the first error is the one kept.
  if (::close(out) != 0 && ok) { ok = false; err = errno; }
  if (ok && ::rename(tmpl.c_str(), target.c_str()) != 0) { ok = false; err = errno; }
  if (!ok) {
    ::unlink(tmpl.c_str());
    return report("cannot write the new executable", err);
  }
  return true;
}

namespace {

// A program under /usr was installed by the package manager: its folder is never a place for a
// user's files, even for root who could write there (they would be left behind by a removal and
// mixed between users).
bool installed_by_package(const std::filesystem::path& program_dir) {
  std::error_code ec;
  std::filesystem::path real = std::filesystem::weakly_canonical(program_dir, ec);
  if (ec) real = program_dir;
  std::string text = real.generic_string();
  // The trailing slash keeps /usrdata out, while /usr/local/x matches.
  return text == "/usr" || text.rfind("/usr/", 0) == 0;
}

}  // namespace

DataDir choose_data_dir(const std::filesystem::path& program_dir) {
  DataDir d;
  const bool packaged = installed_by_package(program_dir);
  if (!packaged && is_writable_dir(program_dir)) {
    d.dir = program_dir;
    d.message = "Program directory " + program_dir.string();
    return d;
  }
  d.dir = user_data_dir();
  d.fell_back = true;
  std::error_code ec;
  std::filesystem::create_directories(d.dir, ec);
  d.message = "Program directory " + program_dir.string() +
              (packaged ? " belongs to the system's packages" : " is not writable") +
              "; settings, history and logs are kept in " + d.dir.string();
  // The folder is returned even then, so callers cannot assume it exists.
  if (ec) d.message += " (which cannot be created: " + ec.message() + ")";
  return d;
}

}  // namespace korvanex
