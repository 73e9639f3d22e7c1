// Child processes on a pty: start failures, exit codes, what the child inherits, and ending it.
#include "platform/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace korvanex {
namespace {

using namespace std::chrono_literals;

// Everything the child writes until its terminal side closes (or the time-out passes).
std::string read_all(PtyProcess& proc, std::chrono::milliseconds timeout = 5000ms) {
  std::string out;
  char buf[4096];
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // When the time-out passes, the text read so far is returned without a failure, so it is the
  // callers' checks on the text that notice a child that hangs.
  while (std::chrono::steady_clock::now() < deadline) {
    // Waits at most 50 ms a round so that the deadline is looked at again even when the child is
    // silent. The result of poll is not needed, since the status from read decides whether to
    // append, stop or go round again.
    pollfd p{proc.master_fd(), POLLIN, 0};
    ::poll(&p, 1, 50);
    const auto r = proc.read(buf, sizeof buf);
    if (r.status == PtyProcess::ReadStatus::data) out.append(buf, r.bytes);
    if (r.status == PtyProcess::ReadStatus::ended) break;
  }
  return out;
}

// True while `pid` exists at all, zombies included.
bool process_exists(pid_t pid) {
  // Signal 0 only tests for the process. A refusal such as EPERM still means that it exists, so
  // ESRCH alone counts as gone.
  return ::kill(pid, 0) == 0 || errno != ESRCH;
}

TEST(PtyProcess, ReportsStartFailures) {
  const auto dir = std::filesystem::temp_directory_path() / ("korvanex-pty-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto not_executable = dir / "plain.txt";
  { std::FILE* f = std::fopen(not_executable.c_str(), "w"); std::fclose(f); }

  struct Case {
    std::vector<std::string> argv;
    const char* message_part;
  };
  // A bare name, a missing path, a file without execute permission and a folder must all give the
  // same message; only an empty program name has its own.
  const Case cases[] = {
      {{"korvanex-no-such-program"}, "command not found"},
      {{dir.string() + "/missing"}, "command not found"},
      {{not_executable.string()}, "command not found"},
      {{dir.string()}, "command not found"},
      {{""}, "No command"},
  };
  for (const auto& c : cases) {
    try {
      (void)PtyProcess::spawn(c.argv, {80, 24});
      ADD_FAILURE() << "started " << c.argv.front();
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(PtyProcess, RunsCommandAndKeepsExitCode) {
  // The size is given as columns, then rows, while stty prints rows first: {91, 17} comes back as
  // "17 91".
  auto proc = PtyProcess::spawn({"sh", "-c", "echo out-$TERM; stty size; exit 7"}, {91, 17}, {{"TERM", "xterm-256color"}});
  // Reads to the end before waiting, since a child with a full terminal buffer would block in its
  // write and never exit.
  const std::string out = read_all(*proc);
  EXPECT_NE(out.find("out-xterm-256color"), std::string::npos) << out;
  EXPECT_NE(out.find("17 91"), std::string::npos) << out;
  ASSERT_TRUE(proc->wait_for_exit(5000ms));
  EXPECT_FALSE(proc->running());
  EXPECT_EQ(proc->exit_code(), 7);
  EXPECT_FALSE(process_exists(proc->pid()));  // reaped, not a zombie
}

TEST(PtyProcess, ChildInheritsNoStrayDescriptorsOrIgnoredSignals) {
  // An inheritable descriptor of ours and an ignored SIGPIPE, as a GUI program may well have.
  const int leaky = ::open("/dev/null", O_RDONLY);
  // Below 3 it would take the place of a standard stream and the listing could not show the leak.
  // It is opened without O_CLOEXEC, so exec alone would not close it.
  ASSERT_GE(leaky, 3);
  // An ignored signal stays ignored across exec, unlike a handler, so the child has to be given
  // the default back.
  const auto old_pipe = ::signal(SIGPIPE, SIG_IGN);

  auto proc = PtyProcess::spawn({"sh", "-c", "ls /proc/self/fd | tr '\\n' ' '; echo; grep SigIgn /proc/self/status"},
                                {80, 24});
  const std::string out = read_all(*proc);
  ::signal(SIGPIPE, old_pipe);
  ::close(leaky);

  // ls sees its standard streams and the folder it is listing, nothing else.
  EXPECT_NE(out.find("0 1 2 3 \r\n"), std::string::npos) << out;
  // The mask has one bit per signal, counted from 1: an inherited ignored SIGPIPE, number 13,
  // would show as 1000 in hexadecimal.
  EXPECT_NE(out.find("SigIgn:\t0000000000000000"), std::string::npos) << out;
}

TEST(PtyProcess, ResizeReachesTheChild) {
  // The shell waits in read until the newline below arrives, so stty cannot run before the resize.
  auto proc = PtyProcess::spawn({"sh", "-c", "read x; stty size"}, {80, 24});
  ASSERT_TRUE(proc->resize({132, 43}));
  ASSERT_EQ(proc->write_some("\n", 1), 1);
  EXPECT_NE(read_all(*proc).find("43 132"), std::string::npos);
}

TEST(PtyProcess, TerminateEndsChildrenThatIgnoreTheHangup) {
  struct Case {
    const char* script;
    bool needs_kill;
  };
  // The first loop dies of the hangup itself; the second ignores it and goes on until it is
  // killed.
  const Case cases[] = {
      {"while :; do sleep 0.05; done", false},
      {"trap '' HUP; while :; do sleep 0.05; done", true},
  };
  for (const auto& c : cases) {
    auto proc = PtyProcess::spawn({"sh", "-c", c.script}, {80, 24});
    // Kept apart for the check after terminate.
    const pid_t pid = proc->pid();
    std::this_thread::sleep_for(100ms);  // let the trap be set
    const auto start = std::chrono::steady_clock::now();
    proc->terminate(300ms);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(process_exists(pid)) << c.script;
    // A death by signal is reported the shell's way, as 128 plus its number: 129 for SIGHUP, 137
    // for SIGKILL.
    EXPECT_EQ(proc->exit_code(), 128 + (c.needs_kill ? SIGKILL : SIGHUP)) << c.script;
    if (!c.needs_kill) {
      // A child that obeys the hangup must not cost the whole grace time.
      EXPECT_LT(took, 300ms) << c.script;
    }
  }
}

TEST(PtyProcess, DestructorLeavesNoZombie) {
  pid_t pid;
  {
    auto proc = PtyProcess::spawn({"sh", "-c", "exit 0"}, {80, 24});
    // Copied out because proc is destroyed at the end of the block, and that destruction has to
    // reap the child.
    pid = proc->pid();
    std::this_thread::sleep_for(100ms);  // exited, not yet reaped by anyone
  }
  EXPECT_FALSE(process_exists(pid));
}

TEST(LoginShell, FollowsShellVariable) {
  const char* saved = std::getenv("SHELL");
  // Copied because the setenv calls below may invalidate the pointer from getenv.
  const std::string saved_value = saved ? saved : "";
  struct Case {
    const char* value;  // nullptr: unset
    const char* expected;
  };
  const Case cases[] = {
      {"/bin/bash", "/bin/bash"},
      {nullptr, "/bin/sh"},
      {"", "/bin/sh"},
      {"/no/such/shell", "/bin/sh"},
      {"bash", "/bin/sh"},  // not a path: not trusted as a login shell
  };
  for (const auto& c : cases) {
    if (c.value) ::setenv("SHELL", c.value, 1); else ::unsetenv("SHELL");
    // Skips the one case that needs a real bash at that path.
    if (c.value && std::string(c.value) == "/bin/bash" && ::access("/bin/bash", X_OK) != 0) continue;
    EXPECT_EQ(login_shell(), c.expected) << (c.value ? c.value : "(unset)");
  }
  // Puts the variable back for later tests, keeping unset distinct from empty.
  if (saved) ::setenv("SHELL", saved_value.c_str(), 1); else ::unsetenv("SHELL");
}

}  // namespace
}  // namespace korvanex
