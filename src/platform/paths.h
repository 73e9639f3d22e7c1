// Where the program lives: the folder of the running executable and the writable data folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace korvanex {

// The folder of the running executable, links resolved (from /proc/self/exe).
std::filesystem::path executable_dir();

// The user's per-user data folder for Korvanex: $XDG_DATA_HOME/korvanex, else
// ~/.local/share/korvanex. Used when the program directory is not writable.
std::filesystem::path user_data_dir();

// True when files can be created in the folder.
bool is_writable_dir(const std::filesystem::path& dir);

}  // namespace korvanex
