/*
 * Checks the log files that take over standard output and standard error. The writer tests call
 * `LogWriter` directly, while the redirection tests run in a forked child, because redirecting
 * changes descriptors of the whole process. The child reports only an exit status; the parent then
 * finds the log file the child left in the temporary directory and examines its text. In the
 * largest test, lines carry their thread number and a padding derived from it, so a torn or mixed
 * line can be recognised afterwards.
 */
#include "app/log_manager.h"
#include "platform/trace.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace korvanex {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs `body` in a child process (the redirection is of the whole process, so the test runner's
// own output must not be affected) and answers its exit status.
template <typename F>
int in_child(F body) {
  // Text still buffered at the fork would exist in both processes and be printed twice.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int rc = body();
    // `_exit` does not flush stdio buffers, so what the body printed has to be written out here.
    std::fflush(nullptr);
    ::_exit(rc);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal answers 128 plus its number, so an abort (signal 6) gives 134 and
  // cannot pass for 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::filesystem::path only_file_in(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) files.push_back(e.path());
  // No file or several files give an empty path, so a caller does not examine an arbitrary one of
  // them.
  return files.size() == 1 ? files[0] : std::filesystem::path();
}

TEST(LogWriter, FileNameIsLocalStartTime) {
  std::tm t{};
  // `tm` counts years from 1900 and months from 0, so month 2 is March. The -1 for daylight saving
  // lets `mktime` work it out, and the name is the same in any time zone.
  t.tm_year = 2025 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 1;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 7;
  t.tm_isdst = -1;
  EXPECT_EQ(log_file_name(std::mktime(&t), "_run_err.log"), "20250301090507_run_err.log");
}

TEST(LogWriter, SameSecondAppendsAndClosedWriterDrops) {
  test::TempDir dir;
  // Both opens get the same time and therefore the same file name, which makes the second one
  // append.
  std::time_t now = std::time(nullptr);
  auto first = LogWriter::open(dir / "logs", "_run_std.log", now);
  ASSERT_TRUE(first);
  first->write("one\n");
  first->close();
  first->write("dropped\n");
  auto second = LogWriter::open(dir / "logs", "_run_std.log", now);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->path(), first->path());
  second->write("two\n");
  EXPECT_EQ(test::slurp(second->path()), "one\ntwo\n");
}

TEST(LogWriter, FolderThatCannotBeCreatedFails) {
  test::TempDir dir;
  // A regular file stands where a parent folder is needed, so creating the folder fails whatever
  // the user's rights.
  test::spit(dir / "file", "x");
  std::string error;
  test::CaptureStdout quiet;
  EXPECT_FALSE(LogWriter::open(dir / "file" / "logs", "_run_std.log", std::time(nullptr), &error));
  EXPECT_FALSE(error.empty());
}

// The program reads its settings and history before it opens the logs: what it traced then must
// still reach the output log, ahead of what follows, escaped like every trace line.
TEST(LogWriter, TraceLinesFromBeforeTheLogStartTheLog) {
  test::TempDir dir;
  int rc = in_child([&] {
    // The raw byte 0xff goes in here; the log must hold the four characters \xFF instead.
    debug_print("History file x not loaded (not JSON: last read '\xff')");
    auto out = redirect_std(dir.path());
    if (!out) return 2;
    debug_print("after the log was opened");
    return 0;
  });
  ASSERT_EQ(rc, 0);
  std::string log = test::slurp(only_file_in(dir / "logs/software/std"));
  auto early = log.find("History file x not loaded (not JSON: last read '\\xFF')");
  auto late = log.find("after the log was opened");
  ASSERT_NE(early, std::string::npos) << log;
  ASSERT_NE(late, std::string::npos) << log;
  EXPECT_LT(early, late);
  EXPECT_EQ(log.find("after the log was opened", late + 1), std::string::npos) << "replayed twice";
}

// Several threads write through the writer, through stdio, through iostreams and through write()
// on the descriptor, and a child process inherits standard output: every line must arrive whole.
TEST(LogWriter, RedirectedOutputKeepsEveryLineWhole) {
  test::TempDir dir;
  // Each file must end up with 6 × 400 = 2400 counted lines.
  constexpr int kThreads = 6, kLines = 400;
  int rc = in_child([&] {
    (void)take_early_trace_lines();  // earlier tests' trace lines would be replayed into the log
    auto err = redirect_err(dir.path());
    auto out = redirect_std(dir.path());
    if (!err || !out) return 2;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // Length and letter both follow from the thread number: thread 3 pads with 211 times 'd'.
        // Unequal lengths make a line with a foreign tail show up.
        const std::string pad(100 + 37 * t, static_cast<char>('a' + t));
        for (int i = 0; i < kLines; ++i) {
          std::string body = "t" + std::to_string(t) + " i" + std::to_string(i) + " " + pad;
          switch (i % 3) {
            case 0: out->write("writer " + body + "\n"); break;
            case 1: std::printf("printf %s\n", body.c_str()); break;
            case 2: {
              std::string line = "fd " + body + "\n";
              if (::write(STDOUT_FILENO, line.data(), line.size()) < 0) return;
              break;
            }
          }
          // This runs in every iteration, whichever route the output line took, so the error log
          // also gets `kLines` lines per thread.
          std::fprintf(stderr, "err %s\n", body.c_str());
        }
      });
    }
    for (auto& th : threads) th.join();
    // Lines from `printf` may still sit in this process's buffer; they are written out before the
    // child process adds its own.
    std::fflush(stdout);
    if (std::system("echo from-child-process; echo child-error >&2") != 0) return 3;
    return 0;
  });
  ASSERT_EQ(rc, 0);

  auto check = [&](const std::filesystem::path& file, const std::set<std::string>& kinds, int per_thread) {
    SCOPED_TRACE(file.string());
    auto lines = lines_of(test::slurp(file));
    int counted = 0;
    for (const auto& line : lines) {
      // These two lines carry no thread number or padding, so they would fail the parsing below.
      if (line == "from-child-process" || line == "child-error") continue;
      std::istringstream in(line);
      std::string kind, t, i, pad;
      in >> kind >> t >> i >> pad;
      // A failed ASSERT leaves only this lambda, which is why it returns nothing; the check of the
      // other file still runs.
      ASSERT_TRUE(kinds.count(kind)) << "mixed line: " << line.substr(0, 80);
      int thread = std::stoi(t.substr(1));
      EXPECT_EQ(pad, std::string(100 + 37 * thread, static_cast<char>('a' + thread))) << line.substr(0, 80);
      ++counted;
    }
    // The loop above finds damaged lines; this count finds lost or doubled ones.
    EXPECT_EQ(counted, kThreads * per_thread);
  };
  auto std_file = only_file_in(dir / "logs/software/std");
  auto err_file = only_file_in(dir / "logs/software/err");
  ASSERT_FALSE(std_file.empty());
  ASSERT_FALSE(err_file.empty());
  EXPECT_TRUE(std_file.filename().string().ends_with("_run_std.log"));
  EXPECT_TRUE(err_file.filename().string().ends_with("_run_err.log"));
  check(std_file, {"writer", "printf", "fd"}, kLines);
  check(err_file, {"err"}, kLines);
  EXPECT_NE(test::slurp(std_file).find("from-child-process\n"), std::string::npos);
  EXPECT_NE(test::slurp(err_file).find("child-error\n"), std::string::npos);
}

}  // namespace
}  // namespace korvanex
