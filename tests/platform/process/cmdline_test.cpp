// Command-line splitting: the POSIX shell-word rules and the Windows rules, as tables.
#include "platform/cmdline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvanex {
namespace {

using Words = std::vector<std::string>;

struct SplitCase {
  const char* line;
  Words words;
};

TEST(PosixCommandLine, SplitsLikeTheShellWithoutExpanding) {
  const SplitCase cases[] = {
      {"", {}},
      {" \t ", {}},
      {"bash", {"bash"}},
      {"  bash   -l  ", {"bash", "-l"}},
      {"a\tb\nc", {"a", "b", "c"}},
      {"echo 'a  b' c", {"echo", "a  b", "c"}},
      {"echo \"a  b\" c", {"echo", "a  b", "c"}},
      {"sh -c 'echo $HOME; ls *'", {"sh", "-c", "echo $HOME; ls *"}},
      // Adjacent quoted and plain parts form one word.
      {"--path=\"/a b\"/c'd e'", {"--path=/a b/cd e"}},
      {"''", {""}},
      {"a \"\" b", {"a", "", "b"}},
      // Backslash outside quotes escapes anything, including a blank and a quote.
      {"a\\ b c\\'d", {"a b", "c'd"}},
      {"a\\\\b", {"a\\b"}},
      // Inside double quotes only $ ` " \ are escaped; other backslashes stay.
      {"\"a\\\"b\\\\c\\$d\\`e\\nf\"", {"a\"b\\c$d`e\\nf"}},
      // Single quotes keep backslashes literally.
      {"'a\\b'", {"a\\b"}},
      // Backslash-newline joins lines, in and out of double quotes.
      {"ab\\\ncd \"ef\\\ngh\"", {"abcd", "efgh"}},
      // Nothing is expanded or treated as a comment or operator.
      {"~ $X # a|b", {"~", "$X", "#", "a|b"}},
      {"/usr/bin/python3 -c \"print('x y')\"", {"/usr/bin/python3", "-c", "print('x y')"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_posix_command_line(c.line), c.words) << "line: " << c.line;
  }
}

TEST(PosixCommandLine, RejectsUnfinishedQuotesAndEscapes) {
  for (const char* line : {"echo 'abc", "echo \"abc", "echo \"abc\\\"", "abc\\"}) {
    EXPECT_THROW((void)split_posix_command_line(line), CommandLineError) << "line: " << line;
  }
}

TEST(WindowsCommandLine, KeepsQuotesAndBackslashes) {
  const SplitCase cases[] = {
      {"", {}},
      {"powershell", {"powershell"}},
      {"powershell.exe -NoLogo -NoExit -NoProfile", {"powershell.exe", "-NoLogo", "-NoExit", "-NoProfile"}},
      {"  cmd   /k  ", {"cmd", "/k"}},
      // A double-quoted path with a blank stays one word, quotes included.
      {"\"C:\\Program Files\\tool.exe\" -v", {"\"C:\\Program Files\\tool.exe\"", "-v"}},
      // A quoted part inside a word does not end it.
      {"--path=\"C:\\a b\"\\c d", {"--path=\"C:\\a b\"\\c", "d"}},
      {"a\\ b", {"a\\", "b"}},
      {"\"\"", {"\"\""}},
      // Single quotes are ordinary characters.
      {"'a b'", {"'a", "b'"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_windows_command_line(c.line), c.words) << "line: " << c.line;
  }
}

TEST(WindowsCommandLine, RejectsUnfinishedQuote) {
  EXPECT_THROW((void)split_windows_command_line("\"C:\\Program Files\\x.exe -v"), CommandLineError);
}

}  // namespace
}  // namespace korvanex
