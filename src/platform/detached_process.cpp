// The grandchild reports a failed exec through a close-on-exec pipe: end of file means the exec
// succeeded, an int means it failed with that errno. Between fork and exec only async-signal-safe
// calls are made, so this is safe in a process that has threads.
#include "platform/detached_process.h"
#include "platform/syscalls.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvanex {

bool start_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                    std::string* error) {
  auto fail = [&](const std::string& what, int err) {
    if (error) *error = what + ": " + errno_text(err);
    return false;
  };
  std::string path = program.string();
  std::vector<char*> argv;
  argv.push_back(path.data());
  std::vector<std::string> copies(args);
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return fail("cannot create a pipe", errno);
  pid_t child = ::fork();
  if (child < 0) {
    int err = errno;
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    return fail("cannot fork", err);
  }
  if (child == 0) {
    ::close(pipefd[0]);
    ::setsid();
    pid_t grandchild = ::fork();
    if (grandchild < 0) {
      int err = errno;
      (void)!::write(pipefd[1], &err, sizeof err);
      ::_exit(1);
    }
    if (grandchild > 0) ::_exit(0);
    ::execv(path.c_str(), argv.data());
    int err = errno;
    (void)!::write(pipefd[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(pipefd[1]);
  int status = 0;
  (void)wait_child(child, &status, 0);
  int err = 0;
  ssize_t n;
  do {
    n = ::read(pipefd[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::close(pipefd[0]);
  if (n == static_cast<ssize_t>(sizeof err)) return fail("cannot start " + path, err);
  return true;
}

}  // namespace korvanex
