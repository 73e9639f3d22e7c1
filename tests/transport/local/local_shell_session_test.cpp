// The local-shell transport against real shells and commands on real ptys.
#include "transport/local_shell_session.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/cmdline.h"
#include "test_support.h"

namespace korvanex {
namespace {

using namespace std::chrono_literals;
using testing::drain_until_contains;
using testing::eventually;

// True while `pid` exists at all, zombies included.
bool process_exists(int pid) {
  // Signal 0 delivers nothing and only checks the pid. An error other than ESRCH, such as EPERM,
  // still means that the process is there.
  return ::kill(pid, 0) == 0 || errno != ESRCH;
}

TEST(LocalShellSession, ShortCommandsGiveOutputAndExitCode) {
  struct Case {
    const char* command;
    const char* output;
    int exit_code;
  };
  // A child ended by a signal counts as 128 plus the signal number, so SIGTERM (15) gives 143. $$
  // and $TERM sit inside single quotes, so the sh that is started expands them, while the bare
  // $HOME given to printf stays as typed.
  const Case cases[] = {
      {"sh -c 'echo hello; exit 3'", "hello", 3},
      {"  sh -c 'echo \"$TERM\"'  ", "xterm-256color", 0},
      // Shell-word splitting: quoted blanks stay inside one argument, nothing is expanded.
      {"printf '<%s>' 'a  b' \"c d\" $HOME", "<a  b><c d><$HOME>", 0},
      {"sh -c 'kill -TERM $$'", "", 128 + SIGTERM},
  };
  for (const auto& c : cases) {
    LocalShellSession session(c.command);
    session.connect();
    std::string out;
    EXPECT_TRUE(drain_until_contains(session, out, c.output)) << c.command << ": " << out;
    ASSERT_TRUE(eventually([&] { return !session.is_alive(); }, 5000ms)) << c.command;
    EXPECT_EQ(session.exit_code(), c.exit_code) << c.command;
    EXPECT_FALSE(process_exists(session.child_pid())) << c.command;  // reaped, no zombie
    session.close();
  }
}

TEST(LocalShellSession, ExitEndsInteractiveShell) {
  LocalShellSession session("/bin/sh");
  session.connect();
  std::string out;
  // The terminal echoes the typed line, so the text to wait for must differ from it: the echo
  // holds "$((6*7))" and only the shell's own answer holds "ready-42".
  session.send("echo ready-$((6*7))\r");
  ASSERT_TRUE(drain_until_contains(session, out, "ready-42")) << out;
  EXPECT_TRUE(session.is_alive());

  session.send("exit\r");
  ASSERT_TRUE(eventually([&] { return !session.is_alive(); }, 5000ms));
  EXPECT_EQ(session.exit_code(), 0);
  EXPECT_FALSE(process_exists(session.child_pid()));
  // The end of the output ends the reader too.
  EXPECT_TRUE(eventually([] { return !testing::find_thread("local-shell-reader").has_value(); }, 1000ms));
  session.send("ignored\r");
  session.close();
}

TEST(LocalShellSession, EmptyCommandMeansLoginShell) {
  const char* saved = std::getenv("SHELL");
  // setenv() may invalidate the pointer from getenv(), so the value is copied first; `saved` then
  // serves only to tell an unset variable from an empty one.
  const std::string saved_value = saved ? saved : "";
  ::setenv("SHELL", "/bin/sh", 1);
  for (const char* blank : {"", "   ", "\t\n"}) {
    EXPECT_EQ(LocalShellSession::command_arguments(blank), std::vector<std::string>{"/bin/sh"});
  }
  LocalShellSession session("");
  session.connect();
  std::string out;
  session.send("echo shell=$0\r");
  EXPECT_TRUE(drain_until_contains(session, out, "shell=/bin/sh")) << out;
  session.close();
  if (saved) {
    ::setenv("SHELL", saved_value.c_str(), 1);
  } else {
    ::unsetenv("SHELL");
  }
}

// A shell opened from the start page must begin in the user's home folder, wherever the
// program was started from; a home that has gone must not stop the shell from starting.
TEST(LocalShellSession, StartsInTheHomeFolder) {
  const char* saved = std::getenv("HOME");
  const std::string saved_value = saved ? saved : "";
  const auto home = std::filesystem::temp_directory_path() / ("korvanex home " + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  {
    // Plain pwd reports the path as the shell was given it, pwd -P the one with symbolic links
    // resolved. They differ where the temporary folder lies behind a link.
    LocalShellSession session("sh -c 'echo \"[$(pwd)]\"; echo \"[$(pwd -P)]\"'");
    session.connect();
    std::string out;
    EXPECT_TRUE(drain_until_contains(session, out, "[" + home.string() + "]")) << out;
    EXPECT_TRUE(drain_until_contains(session, out, "[" + std::filesystem::canonical(home).string() + "]")) << out;
    session.close();
  }
  // HOME still names the folder that goes here, so the next session starts with a home that does
  // not exist.
  std::filesystem::remove_all(home);
  {
    LocalShellSession session("sh -c 'echo started'");
    session.connect();
    std::string out;
    EXPECT_TRUE(drain_until_contains(session, out, "started")) << out;
    session.close();
  }
  if (saved) ::setenv("HOME", saved_value.c_str(), 1);
  else ::unsetenv("HOME");
}

TEST(LocalShellSession, ResizeIsSeenByStty) {
  LocalShellSession session("/bin/sh", "utf-8", Cols{120}, Rows{32});
  session.connect();
  std::string out;
  // stty prints rows before columns: Cols{120}, Rows{32} reads "32 120".
  session.send("stty size\r");
  EXPECT_TRUE(drain_until_contains(session, out, "32 120")) << out;
  session.resize_pty(Cols{100}, Rows{40});
  session.send("stty size\r");
  EXPECT_TRUE(drain_until_contains(session, out, "40 100")) << out;
  EXPECT_EQ(session.cols, 100);
  EXPECT_EQ(session.rows, 40);
  session.close();
}

TEST(LocalShellSession, CloseEndsTheChildWithoutZombie) {
  struct Case {
    const char* command;
    std::chrono::milliseconds gone_within;
  };
  const Case cases[] = {
      {"/bin/sh", 1000ms},
      // A program that shrugs off the hang-up is killed after the grace period.
      {"sh -c 'trap \"\" HUP; echo armed; while :; do sleep 0.05; done'",
       LocalShellSession::kCloseGrace + 1000ms},
  };
  for (const auto& c : cases) {
    LocalShellSession session(c.command);
    session.connect();
    std::string out;
    // The hang-up must not arrive before the trap is set, or its default action would end the
    // shell and the grace period would go untested. "armed" is printed after the trap.
    if (std::string(c.command).find("armed") != std::string::npos) {
      ASSERT_TRUE(drain_until_contains(session, out, "armed"));
    }
    const int pid = session.child_pid();
    const auto start = std::chrono::steady_clock::now();
    session.close();
    // close() gets 500 ms for either command; the child may outlive it, and the wait below covers
    // its end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms) << "close() waited for " << c.command;
    EXPECT_FALSE(session.is_alive());
    EXPECT_TRUE(eventually([&] { return !process_exists(pid); }, c.gone_within)) << c.command;
  }
}

TEST(LocalShellSession, LongPasteArrivesWholeWithoutBlockingTheSender) {
  const auto file = std::filesystem::temp_directory_path() / ("korvanex-paste-" + std::to_string(::getpid()));
  const std::size_t size = 200000;
  // Raw mode, so the terminal passes the bytes through untouched; the program reads only after a
  // pause, so most of the paste has to wait in our queue.
  LocalShellSession session("sh -c 'stty raw -echo; echo ready; sleep 0.3; head -c " + std::to_string(size) + " > " +
                            file.string() + "; echo done'");
  session.connect();
  std::string out;
  // Nothing may be sent before raw mode is on: a cooked terminal would hold the paste back as one
  // line of limited length.
  ASSERT_TRUE(drain_until_contains(session, out, "ready"));

  std::string paste(size, '\0');
  // Within 26 bytes the letter moves on by 5 (31 mod 26), and each further block of 26 starts one
  // letter later: byte 0 is 'a', byte 1 'f', byte 26 'b'. A plain repeated alphabet would hide a
  // lost block of 26.
  for (std::size_t i = 0; i < size; ++i) paste[i] = static_cast<char>('a' + (i * 31 + i / 26) % 26);
  const auto start = std::chrono::steady_clock::now();
  session.send(paste.substr(0, size / 2));
  session.send(paste.substr(size / 2));
  // 250 ms is less than the child's pause of 300 ms, so both sends return before it begins to
  // read.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 250ms);

  // head ends only after `size` bytes, so a single lost byte keeps "done" from appearing.
  ASSERT_TRUE(drain_until_contains(session, out, "done", 10000ms)) << out;
  std::ifstream in(file, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written.size(), size);
  // Compared with == so that a mismatch does not print both strings of 200000 bytes.
  EXPECT_TRUE(written == paste) << "the paste arrived changed or out of order";
  session.close();
  std::filesystem::remove(file);
}

TEST(LocalShellSession, OutputBytesAreDecodedInTheSessionEncoding) {
  struct Case {
    const char* encoding;
    const char* command;
    std::u32string expected;
  };
  // printf turns the octal escapes into bytes: \304\343 is C4 E3, the GBK code of U+4F60, and
  // \344\275\240 is E4 BD A0, the same character in UTF-8. FF occurs nowhere in UTF-8 and becomes
  // one U+FFFD. The final | marks the end of the output.
  const Case cases[] = {
      {"gbk", "printf '\\304\\343\\272\\303|'", U"\u4f60\u597d|"},
      {"utf-8", "printf '\\344\\275\\240\\345\\245\\275|'", U"\u4f60\u597d|"},
      {"utf-8", "printf '\\377|'", U"\ufffd|"},
  };
  for (const auto& c : cases) {
    LocalShellSession session(c.command, c.encoding);
    session.connect();
    std::u32string text;
    EXPECT_TRUE(eventually(
        [&] {
          text += session.drain_text();
          return text.find(U'|') != std::u32string::npos;
        },
        5000ms));
    EXPECT_EQ(text, c.expected) << c.command;
    session.close();
  }
}

TEST(LocalShellSession, LineEditingFollowsTheEncoding) {
  // With UTF-8 input flagged, erasing one CJK character in a cooked-mode read removes all three
  // of its bytes; without the flag a stray two bytes would stay in the line.
  struct Case {
    const char* encoding;
    const char* flag;
  };
  // The leading blank matters: "iutf8" alone would also match "-iutf8".
  for (const Case& c : {Case{"utf-8", " iutf8"}, Case{"gbk", " -iutf8"}}) {
    LocalShellSession session("stty -a", c.encoding);
    session.connect();
    std::string out;
    EXPECT_TRUE(drain_until_contains(session, out, c.flag)) << c.encoding << ": " << out;
    session.close();
  }
  LocalShellSession session("sh -c 'read line; printf \"<%s>\" \"$line\"'");
  session.connect();
  // The literal is split after \x7f because b is a hex digit and would be read as part of the
  // escape. The erase takes E4 BD A0 out of the line, leaving "ab"; the printed angle brackets
  // tell the answer from the echo.
  session.send("a\xe4\xbd\xa0\x7f" "b\r");  // "a", U+4F60, erase, "b"
  std::string out;
  EXPECT_TRUE(drain_until_contains(session, out, "<ab>")) << out;
  session.close();
}

TEST(LocalShellSession, StartFailuresRaise) {
  struct Case {
    const char* command;
    const char* message_part;
  };
  const Case cases[] = {
      {"korvanex-no-such-shell -l", "command not found"},
      {"sh -c 'unterminated", "No closing quotation"},
  };
  for (const auto& c : cases) {
    LocalShellSession session(c.command);
    try {
      session.connect();
      ADD_FAILURE() << "started " << c.command;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
    EXPECT_FALSE(session.is_alive());
    // After a failed connect() these calls must neither throw nor need a child.
    session.send("x");
    session.resize_pty(Cols{80}, Rows{24});
    session.close();
  }
}

}  // namespace
}  // namespace korvanex
