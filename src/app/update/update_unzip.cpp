// See online_update.h (unzip_archive). The unpacking of an update archive trusts nothing in it:
//
// - member names become safe relative paths (drive letters, leading separators, "." and ".."
//   parts removed, backslashes read as separators);
// - a member that is a symbolic link, a device, a FIFO or a socket refuses the whole archive, as
//   does a name used twice or used both as a file and as a folder;
// - the announced sizes may add up to at most `max_total_bytes` (the caller gives the smaller of
//   the free space and 4 GiB), and a member that yields more or less than it announced, or fails
//   its CRC, refuses the archive;
// - a destination path that would pass through an existing link or replace a folder with a file
//   (or the reverse) refuses the archive before anything is written.
//
// Everything is first unpacked into a private staging folder inside the destination (same file
// system, so the final moves are renames) and moved into place member by member only after the
// whole archive unpacked cleanly. A failed unpack leaves the destination as it was; a staging
// folder left by a killed process is removed by the next unpack into the same folder.
#include "app/update/online_update.h"

#include "platform/syscalls.h"

#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

namespace korvanex::update {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStagingPrefix = ".korvanex-unpack-";

struct Member {
  zip_uint64_t index = 0;
  std::string name;  // safe relative path
  std::uint64_t size = 0;
  bool executable = false;
};

struct Plan {
  std::vector<Member> files;
  std::set<std::string> dirs;  // every folder the files need, parents included
};

void remove_stale_staging(const fs::path& dst) {
  std::error_code ec;
  for (fs::directory_iterator it(dst, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.rfind(kStagingPrefix, 0) == 0) fs::remove_all(it->path(), ec);
  }
}

// Refuses the archive with a log line; the caller then fails.
struct Refusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

Plan plan_members(zip_t* za, std::uint64_t max_total_bytes) {
  Plan plan;
  std::set<std::string> files;
  std::uint64_t total = 0;
  zip_int64_t count = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
      throw Refusal("a member cannot be read");
    std::string raw = st.name;
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(za, static_cast<zip_uint64_t>(i), 0, &opsys, &attributes);
    mode_t mode = opsys == ZIP_OPSYS_UNIX ? static_cast<mode_t>(attributes >> 16) : 0;
    mode_t type = mode & S_IFMT;
    if (type == S_IFLNK) throw Refusal("member " + raw + " is a symbolic link");
    if (type == S_IFCHR || type == S_IFBLK || type == S_IFIFO || type == S_IFSOCK)
      throw Refusal("member " + raw + " is a device, a pipe or a socket");
    bool is_dir = (!raw.empty() && (raw.back() == '/' || raw.back() == '\\')) || type == S_IFDIR;
    std::string name = safe_member_name(raw);
    if (name.empty()) continue;
    if (name.rfind(kStagingPrefix, 0) == 0) throw Refusal("member " + raw + " uses a reserved name");
    // Every parent of the member is a folder; none may be a file of this archive.
    for (size_t at = name.find('/'); at != std::string::npos; at = name.find('/', at + 1)) {
      std::string parent = name.substr(0, at);
      if (files.count(parent)) throw Refusal("member " + raw + " would put a folder where a file of the archive is");
      plan.dirs.insert(parent);
    }
    if (is_dir) {
      if (files.count(name)) throw Refusal("member " + raw + " would put a folder where a file of the archive is");
      plan.dirs.insert(name);
      continue;
    }
    if (files.count(name)) throw Refusal("member " + raw + " appears twice");
    if (plan.dirs.count(name)) throw Refusal("member " + raw + " would replace a folder of the archive");
    files.insert(name);
    std::uint64_t size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    total += size;
    if (total > max_total_bytes)
      throw Refusal("the archive unpacks to more than " + std::to_string(max_total_bytes) + " bytes");
    plan.files.push_back(Member{static_cast<zip_uint64_t>(i), name, size, (mode & 0111) != 0});
  }
  return plan;
}

// The destination may only hold folders where the archive has folders and no link on the way.
void check_destination(const fs::path& dst, const Plan& plan) {
  for (const std::string& d : plan.dirs) {
    struct stat st {};
    if (::lstat((dst / d).c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
      throw Refusal((dst / d).string() + " is in the way of a folder of the archive");
  }
  for (const Member& m : plan.files) {
    struct stat st {};
    if (::lstat((dst / m.name).c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      throw Refusal((dst / m.name).string() + " is not a plain file and cannot be replaced");
  }
}

void extract_member(zip_t* za, const Member& m, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  if (ec) throw Refusal("cannot create " + to.parent_path().string() + ": " + ec.message());
  int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw Refusal("cannot create " + to.string() + ": " + errno_text(errno));
  zip_file_t* zf = zip_fopen_index(za, m.index, 0);
  if (!zf) {
    ::close(fd);
    throw Refusal("cannot open member " + m.name + ": " + zip_strerror(za));
  }
  std::uint64_t got = 0;
  char buf[64 * 1024];
  std::string failure;
  for (;;) {
    zip_int64_t n = zip_fread(zf, buf, sizeof buf);
    if (n < 0) {
      failure = "member " + m.name + " is damaged: " + zip_file_strerror(zf);
      break;
    }
    if (n == 0) break;
    got += static_cast<std::uint64_t>(n);
    if (got > m.size) {
      failure = "member " + m.name + " is larger than it announced";
      break;
    }
    if (!write_all(fd, std::string_view(buf, static_cast<size_t>(n)))) {
      failure = "cannot write " + to.string() + ": " + errno_text(errno);
      break;
    }
  }
  zip_fclose(zf);
  if (failure.empty() && got != m.size) failure = "member " + m.name + " is smaller than it announced";
  if (failure.empty() && ::fsync(fd) != 0) failure = "cannot write " + to.string() + ": " + errno_text(errno);
  ::fchmod(fd, m.executable ? 0755 : 0644);
  ::close(fd);
  if (!failure.empty()) throw Refusal(failure);
}

}  // namespace

std::string safe_member_name(std::string_view name) {
  std::string text(name);
  for (char& c : text)
    if (c == '\\') c = '/';
  // A drive letter ("C:") is dropped like a leading separator.
  if (text.size() >= 2 && text[1] == ':' &&
      ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')))
    text.erase(0, 2);
  std::string out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t slash = text.find('/', start);
    std::string part = text.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!part.empty() && part != "." && part != "..") {
      if (!out.empty()) out.push_back('/');
      out += part;
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

UnzipResult unzip_archive(const fs::path& zip_src, const fs::path& dst_dir, std::uint64_t max_total_bytes,
                          const std::function<void(std::string_view)>& log) {
  std::error_code ec;
  if (!fs::is_regular_file(zip_src, ec) || fs::file_size(zip_src, ec) == 0) {
    log("This is not zip");
    return UnzipResult::NotZip;
  }
  int err = 0;
  zip_t* za = zip_open(zip_src.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  if (!za) {
    if (err == ZIP_ER_NOZIP) {
      log("This is not zip");
      return UnzipResult::NotZip;
    }
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    log("cannot open " + zip_src.string() + ": " + zip_error_strerror(&ze));
    zip_error_fini(&ze);
    return UnzipResult::Failed;
  }
  std::unique_ptr<zip_t, void (*)(zip_t*)> guard(za, [](zip_t* z) { zip_discard(z); });
  remove_stale_staging(dst_dir);
  fs::path staging = dst_dir / (std::string(kStagingPrefix) + std::to_string(::getpid()));
  try {
    Plan plan = plan_members(za, max_total_bytes);
    check_destination(dst_dir, plan);
    fs::remove_all(staging, ec);
    if (::mkdir(staging.c_str(), 0700) != 0) throw Refusal("cannot create " + staging.string() + ": " + errno_text(errno));
    for (const Member& m : plan.files) extract_member(za, m, staging / m.name);
    // Unpacked cleanly: now the moves, each a rename within one file system.
    for (const std::string& d : plan.dirs) {
      fs::create_directories(dst_dir / d, ec);
      if (ec) throw Refusal("cannot create " + (dst_dir / d).string() + ": " + ec.message());
    }
    for (const Member& m : plan.files) {
      fs::rename(staging / m.name, dst_dir / m.name, ec);
      if (ec) throw Refusal("cannot move " + m.name + " into place: " + ec.message());
    }
  } catch (const Refusal& r) {
    log(std::string("refused archive ") + zip_src.string() + ": " + r.what());
    fs::remove_all(staging, ec);
    return UnzipResult::Failed;
  }
  fs::remove_all(staging, ec);
  return UnzipResult::Unpacked;
}

}  // namespace korvanex::update
