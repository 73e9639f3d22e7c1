// Crash-safe file replacement: the new content goes to a temporary file in the same folder,
// is flushed to disk, and is renamed over the old file, so a reader (or a crash at any moment)
// sees either the whole old file or the whole new one, never a mix and never nothing.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace korvanex {

// Replaces `path` with `content`. Returns false (and leaves the old file untouched) on failure;
// `error` then says why. Keeps the old file's permission bits when it exists.
[[nodiscard]] bool write_file_atomic(const std::filesystem::path& path, std::string_view content,
                                     std::string* error = nullptr);

// Reads a whole file; returns false when it cannot be read.
[[nodiscard]] bool read_file(const std::filesystem::path& path, std::string& content);

}  // namespace korvanex
