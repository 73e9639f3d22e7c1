// Command-line splitting for the local shell: the user types one line, the process starter
// needs an argument list. Two rule sets live here so that both can be built and tested on
// any host; `split_command_line` picks the one of the platform the program runs on.
//
// POSIX rules are those of the shell's word splitting without any expansion: blanks
// separate words, single quotes keep everything literally, double quotes keep blanks and
// let a backslash escape only $ ` " \ and a line feed, a backslash outside quotes escapes
// the next character and a backslash-line-feed pair disappears. Nothing is expanded ($HOME,
// globs, ~ and # stay as they are): the line names a program and its arguments, it is not
// a script.
//
// Windows rules keep every character: blanks separate words except inside double quotes,
// and the quote characters themselves stay in the word, so joining the words with single
// blanks gives back a command line that means what the user typed. Backslashes are ordinary.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace korvanex {

// An unterminated quote or a trailing escape; the message is readable as it stands.
class CommandLineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[nodiscard]] std::vector<std::string> split_posix_command_line(std::string_view line);
[[nodiscard]] std::vector<std::string> split_windows_command_line(std::string_view line);

// The rule set of the platform the program was built for.
[[nodiscard]] std::vector<std::string> split_command_line(std::string_view line);

}  // namespace korvanex
