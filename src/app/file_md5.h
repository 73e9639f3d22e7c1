// get_file_md5: the lower-case hexadecimal MD5 of a file's whole content (OpenSSL).
// Used to compare the update copy with the main executable and by the update's file checks.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace korvanex {

// Empty optional when the file cannot be read; `error` then says why.
std::optional<std::string> get_file_md5(const std::filesystem::path& path, std::string* error = nullptr);

}  // namespace korvanex
