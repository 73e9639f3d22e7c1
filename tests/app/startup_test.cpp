/*
 * Checks how the program finds its folder, swaps in an update and picks a place for its data. An
 * update waits as a second executable in the temp folder below the program's own. A normal run
 * compares the two: an equal copy is deleted, a differing one is started with the same arguments,
 * and the copy's contents then replace the main executable. When a step fails, the old program has
 * to stay usable. The handover tests work on real files in a temporary folder and launch small
 * shell scripts in place of the program.
 */
#include "app/startup.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>
#include <thread>

namespace korvanex {
namespace {

using test::slurp;
using test::spit;

// The program folder is the executable's parent, or one level higher when that parent is named
// exactly "temp". "Temp" and "temp2" are ordinary folders, and /temp/Korvanex climbs to the root.
TEST(Startup, ProgramDirectoryOfTheExecutable) {
  struct Case {
    const char* exe;
    const char* program_dir;
    bool update_copy;
  } cases[] = {
      {"/opt/k/Korvanex", "/opt/k", false},
      {"/opt/k/temp/Korvanex", "/opt/k", true},
      {"/opt/k/Temp/Korvanex", "/opt/k/Temp", false},
      {"/opt/k/temp2/Korvanex", "/opt/k/temp2", false},
      {"/temp/Korvanex", "/", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exe);
    ProgramLocation loc = locate_program(c.exe);
    EXPECT_EQ(loc.program_dir, c.program_dir);
    EXPECT_EQ(loc.update_copy, c.update_copy);
    EXPECT_EQ(loc.executable, c.exe);
  }
}

TEST(Startup, RunningProcessIsLocated) {
  ProgramLocation loc = locate_program();
  EXPECT_TRUE(loc.executable.is_absolute());
  // Holds as long as the test binary itself does not sit in a folder called temp, since the result
  // would then be one level higher.
  EXPECT_EQ(loc.program_dir, loc.executable.parent_path());
}

class HandoverTest : public ::testing::Test {
 protected:
  std::filesystem::path main_exe() const { return dir_ / "Korvanex"; }
  std::filesystem::path copy_exe() const { return dir_ / "temp" / "Korvanex"; }
  void write_exe(const std::filesystem::path& p, const std::string& text) {
    spit(p, text);
    // The execute permission is what lets run_handover() start the file; a test that needs a
    // failed start uses spit() alone.
    std::filesystem::permissions(p, std::filesystem::perms(0755));
  }
  test::TempDir dir_;
};

// The steps build on each other: the main executable written as "same" is still there when the
// "newer" copy is compared with it, and that copy is still there when the main one is removed.
TEST_F(HandoverTest, Decisions) {
  EXPECT_EQ(decide_handover(dir_.path()).action, HandoverAction::kNone);

  write_exe(main_exe(), "same");
  write_exe(copy_exe(), "same");
  HandoverDecision equal = decide_handover(dir_.path());
  EXPECT_EQ(equal.action, HandoverAction::kCopyRemoved);
  EXPECT_TRUE(equal.errors.empty());
  EXPECT_FALSE(std::filesystem::exists(copy_exe()));
  EXPECT_TRUE(std::filesystem::exists(main_exe()));

  write_exe(copy_exe(), "newer");
  HandoverDecision differ = decide_handover(dir_.path());
  EXPECT_EQ(differ.action, HandoverAction::kStartCopy);
  EXPECT_EQ(differ.copy, copy_exe());
  EXPECT_TRUE(std::filesystem::exists(copy_exe()));

  // The main executable cannot be read: start-up goes on normally, the error is reported.
  std::filesystem::remove(main_exe());
  HandoverDecision unreadable = decide_handover(dir_.path());
  EXPECT_EQ(unreadable.action, HandoverAction::kNone);
  ASSERT_EQ(unreadable.errors.size(), 1u);
  EXPECT_NE(unreadable.errors[0].find("Korvanex"), std::string::npos);
}

TEST_F(HandoverTest, DifferingCopyIsStartedDetachedWithTheArguments) {
  const auto marker = dir_ / "started";
  write_exe(main_exe(), "#!/bin/sh\nexit 0\n");
  // The script writes its arguments to a .tmp file and then renames it, so the marker appears only
  // once it is complete and the polling below cannot read half a line.
  write_exe(copy_exe(), "#!/bin/sh\necho \"$@\" > '" + marker.string() + ".tmp'; mv '" + marker.string() +
                            ".tmp' '" + marker.string() + "'\n");
  ASSERT_TRUE(run_handover(dir_.path(), {"--one", "two"}));
  // The copy runs detached and nothing waits for it, so the marker is polled for up to 100 x 50 ms
  // = 5 s.
  for (int i = 0; i < 100 && !std::filesystem::exists(marker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(slurp(marker), "--one two\n");
}

TEST_F(HandoverTest, CopyThatCannotStartLetsTheNormalRunGoOn) {
  // The contents differ, so the handover does try to start the copy and fails only at the missing
  // permission.
  spit(main_exe(), "old");
  spit(copy_exe(), "not executable");  // no execute permission
  test::CaptureStdout capture;
  EXPECT_FALSE(run_handover(dir_.path(), {}));
  EXPECT_NE(capture.text().find("update copy not started"), std::string::npos);
}

TEST_F(HandoverTest, UpdateCopyReplacesMainExecutable) {
  write_exe(main_exe(), "old program");
  write_exe(copy_exe(), "new program");
  ASSERT_TRUE(replace_main_executable(dir_.path(), copy_exe()));
  EXPECT_EQ(slurp(main_exe()), "new program");
  struct stat st {};
  ASSERT_EQ(::stat(main_exe().c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(slurp(copy_exe()), "new program");
  // No stray temporary file is left beside it.
  int files = 0;
  // The iterator does not descend, so the copy inside temp is not counted and the one regular file
  // is the main executable.
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

TEST_F(HandoverTest, FailedReplacementKeepsTheOldExecutable) {
  write_exe(main_exe(), "old program");
  // The source does not exist, so the old executable must not be touched before the new contents
  // are at hand.
  EXPECT_FALSE(replace_main_executable(dir_.path(), dir_ / "temp" / "missing"));
  EXPECT_EQ(slurp(main_exe()), "old program");
}

TEST(Startup, DataDirectory) {
  test::TempDir dir;
  DataDir writable = choose_data_dir(dir.path());
  EXPECT_EQ(writable.dir, dir.path());
  EXPECT_FALSE(writable.fell_back);

  ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
  // The requested folder does not exist, which counts as not writable. The fallback is a korvanex
  // folder under XDG_DATA_HOME, and it must have been created by the time the call returns.
  DataDir fallback = choose_data_dir(dir / "not-there");
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_TRUE(fallback.fell_back);
  EXPECT_EQ(fallback.dir, dir / "xdg" / "korvanex");
  EXPECT_TRUE(std::filesystem::is_directory(fallback.dir));
  EXPECT_NE(fallback.message.find("not writable"), std::string::npos);
  EXPECT_NE(fallback.message.find(fallback.dir.string()), std::string::npos);

  // A packaged copy under /usr keeps nothing there, even when run by root who could write it.
  ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
  DataDir packaged = choose_data_dir("/usr/lib/korvanex");
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_TRUE(packaged.fell_back);
  EXPECT_EQ(packaged.dir, dir / "xdg" / "korvanex");
  // The message differs from the "not writable" one above, which shows that the location itself
  // decided, not a failed write.
  EXPECT_NE(packaged.message.find("belongs to the system's packages"), std::string::npos);
}

}  // namespace
}  // namespace korvanex
