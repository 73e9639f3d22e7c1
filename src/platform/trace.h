// Trace lines: the one-line progress reports every layer writes to standard output.
// A trace line is "[Korvanex YYYY-mm-dd HH:MM:SS] message", written with a single write()
// so lines from different threads never interleave inside the log file.
#pragma once

#include <string_view>

namespace korvanex {

// Writes one trace line to standard output and never fails.
void debug_print(std::string_view message);

}  // namespace korvanex
