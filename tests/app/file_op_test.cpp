/*
 * Exercises the file helpers and the MD5 digest on real files in a temporary folder. The helpers
 * report success as a bool and count a goal already reached as success: making a folder that
 * exists or removing a file that is gone. When they fail they also print, which one test captures
 * from standard output.
 */
#include "app/file_md5.h"
#include "app/file_op.h"

#include "test_util.h"

#include <gtest/gtest.h>

namespace korvanex {
namespace {

TEST(FileOp, ExistMakeAndRemove) {
  test::TempDir dir;
  EXPECT_TRUE(ifExist(dir.path()));
  EXPECT_FALSE(ifExist(dir / "nothing"));
  EXPECT_TRUE(makeDir(dir / "a" / "b" / "c"));
  EXPECT_TRUE(ifExist(dir / "a" / "b" / "c"));
  EXPECT_TRUE(makeDir(dir / "a" / "b"));  // already there
  test::spit(dir / "f", "x");
  EXPECT_TRUE(rmFile(dir / "f"));
  EXPECT_FALSE(ifExist(dir / "f"));
  EXPECT_TRUE(rmFile(dir / "f"));  // nothing to delete
}

TEST(FileOp, FailuresPrintTheirMessage) {
  test::TempDir dir;
  test::spit(dir / "file", "x");
  // spit makes the missing folder "full" on the way, and the file in it is what makes rmFile fail.
  test::spit(dir / "full" / "inside", "x");
  struct Case {
    const char* name;
    std::function<bool()> op;
    const char* headline;
  } cases[] = {
      {"makeDir below a file", [&] { return makeDir(dir / "file" / "sub"); }, "make Dir error.\n"},
      {"rmFile of a folder that is not empty", [&] { return rmFile(dir / "full"); }, "remove file error.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::CaptureStdout capture;
    EXPECT_FALSE(c.op());
    std::string out = capture.text();
    EXPECT_TRUE(out.starts_with(c.headline)) << out;
    // Two line feeds mean the headline and exactly one line of detail after it.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
  }
}

TEST(FileMd5, DigestOfContent) {
  test::TempDir dir;
  test::spit(dir / "empty", "");
  test::spit(dir / "abc", "abc");
  EXPECT_EQ(get_file_md5(dir / "empty"), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(get_file_md5(dir / "abc"), "900150983cd24fb0d6963f7d28e17f72");
  std::string error;
  EXPECT_FALSE(get_file_md5(dir / "missing", &error));
  EXPECT_NE(error.find("missing"), std::string::npos);
}

}  // namespace
}  // namespace korvanex
