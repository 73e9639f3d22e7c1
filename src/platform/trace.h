// Trace lines: the one-line progress reports every layer writes to standard output.
// A trace line is "[Korvanex YYYY-mm-dd HH:MM:SS] message", written with a single write()
// so lines from different threads never interleave inside the log file.
//
// Messages often carry text from outside (file contents in a parse error, a host name, a
// server's banner). Bytes that are not valid UTF-8 and control characters other than tab and
// line feed are written as \xNN, so a log line never holds raw binary or a terminal escape.
//
// Lines written before the log files are opened (the program reads its settings and history
// first) would reach only the console; the first kEarlyLines of them are also kept, and
// take_early_trace_lines() hands them over once to whoever opens the output log.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvanex {

// Writes one trace line to standard output and never fails.
void debug_print(std::string_view message);

// `text` with invalid UTF-8 and control characters (but tab and line feed) escaped as \xNN.
std::string escape_for_log(std::string_view text);

inline constexpr std::size_t kEarlyLines = 200;
// The whole trace lines written so far, at most kEarlyLines; later calls get nothing, and from
// the first call on no more lines are kept.
std::vector<std::string> take_early_trace_lines();

}  // namespace korvanex
