// Starting a program that outlives us: the child runs in its own session, is not our child
// (double fork, so no zombie is left behind) and is never waited for.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace korvanex {

// Starts `program` with `args` (argv[1]...; argv[0] is the program path). Answers true once the
// program has been executed; false with `error` set when it could not be started (not found, not
// executable, fork failed).
[[nodiscard]] bool start_detached(const std::filesystem::path& program,
                                  const std::vector<std::string>& args, std::string* error = nullptr);

}  // namespace korvanex
