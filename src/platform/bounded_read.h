// Reading a small local file (settings, history) without trusting what sits at its path.
//
// A settings file may have been replaced by something that never ends (a link to /dev/zero, a
// FIFO, a device) or may have grown to hundreds of megabytes. `read_small_file` reads only a
// regular file of at most `max_bytes` and refuses everything else without reading it, so a
// damaged file costs a stat() and a message, never the memory or the start-up time of the
// program. Opening never blocks (a FIFO without a writer is refused, not waited on).
//
//   std::string text, why;
//   switch (read_small_file(path, kMaxSettingsBytes, text, &why)) {
//     case SmallFileRead::Ok: ...parse text...; break;
//     case SmallFileRead::Missing: ...defaults...; break;
//     case SmallFileRead::Refused: ...keep the file aside, log why...; break;
//     case SmallFileRead::Failed: ...log why, leave the file alone...; break;
//   }
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace korvanex {

enum class SmallFileRead {
  Ok,       // `content` holds the whole file
  Missing,  // nothing at the path
  Refused,  // not a regular file, or larger than the limit: nothing was read
  Failed,   // an I/O error or no permission: the file may be fine, it just could not be read now
};

// Reads `path` into `content` when it is a regular file of at most `max_bytes` (also when it grows
// while being read). `why` says in a few words what was wrong for every result but Ok.
[[nodiscard]] SmallFileRead read_small_file(const std::filesystem::path& path, std::size_t max_bytes,
                                            std::string& content, std::string* why = nullptr);

// "file.corrupt-20250301T090507Z" next to `path`: the name a refused file is kept under.
std::filesystem::path kept_aside_name(const std::filesystem::path& path);

}  // namespace korvanex
