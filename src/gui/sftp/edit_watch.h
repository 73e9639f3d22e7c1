// EditWatch: when a local copy of a board's file, opened in the desktop's editor, is ready to go
// back. Fed one stamp (exists, size, modification time) per poll; wx-free.
//
//   EditWatch w(stamp_of(copy));          // as downloaded
//   if (w.poll(stamp_of(copy))) offer();  // once a second
//   w.settled(stamp_of(copy));            // uploaded or declined: wait for the next change
//
// A copy is ready when it differs from the last settled state and has stayed the same for one
// whole poll (an editor that is still writing changes it between polls). A copy that is missing
// (an editor replacing it through a rename) or empty is never ready, unless the board's file was
// empty to begin with: editors truncate before they write, and an empty file uploaded then would
// wipe the board's one.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <system_error>

namespace korvanex {

struct FileStamp {
  bool exists = false;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileStamp& o) const {
    return exists == o.exists && size == o.size && mtime_ns == o.mtime_ns;
  }
  bool operator!=(const FileStamp& o) const { return !(*this == o); }
};

inline FileStamp stamp_of(const std::filesystem::path& file) {
  FileStamp s;
  std::error_code ec;
  auto st = std::filesystem::status(file, ec);
  if (ec || !std::filesystem::is_regular_file(st)) return s;
  auto size = std::filesystem::file_size(file, ec);
  if (ec) return s;
  auto mtime = std::filesystem::last_write_time(file, ec);
  if (ec) return s;
  s.exists = true;
  s.size = size;
  s.mtime_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(mtime.time_since_epoch()).count();
  return s;
}

class EditWatch {
 public:
  explicit EditWatch(const FileStamp& original) : _settled(original), _last(original), _may_be_empty(original.size == 0) {}

  // One poll: true when the copy changed since it last settled and held still since the poll
  // before. Keeps answering true until settled() is called.
  bool poll(const FileStamp& now) {
    bool still = now == _last;
    _last = now;
    if (!now.exists || now == _settled) return false;
    if (now.size == 0 && !_may_be_empty) return false;
    return still;
  }
  // The copy as it stood when it was uploaded or the offer was declined.
  void settled(const FileStamp& now) {
    _settled = now;
    _last = now;
  }

 private:
  FileStamp _settled, _last;
  bool _may_be_empty;
};

}  // namespace korvanex
