// See sftp_transfer.h.
//
// A job is planned first (the local tree walked, the remote tree listed) and then run step by
// step: planning gives the progress its totals and finds a hostile name before any byte lands.
#include "remote/sftp_transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <set>

#include "platform/syscalls.h"
#include "remote/sftp_ops.h"
#include "remote/sftp_wire.h"

namespace korvanex {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

struct Step {
  enum class Kind { RemoteDir, LocalDir, Upload, Download } kind;
  std::string remote;
  fs::path local;
  std::uint64_t size = 0;
  std::uint32_t mode = 0;
};

class Job {
 public:
  Job(SftpConnection& conn, const TransferOptions& options) : _conn(conn), _options(options) {}

  void plan_upload(const fs::path& local, const std::string& remote_dir);
  void plan_download(const std::string& remote, const fs::path& local_dir);
  void plan_upload_to(const fs::path& local, const std::string& dest);
  void plan_download_to(const std::string& remote, const fs::path& dest);
  void add(Step s) {
    if (s.kind == Step::Kind::Upload || s.kind == Step::Kind::Download) {
      _progress.total += s.size;
      ++_progress.files_total;
    }
    _steps.push_back(std::move(s));
  }
  void run();

 private:
  void _walk_local(const fs::path& dir, const std::string& remote_dir);
  void _list_remote(const std::string& remote_dir, const fs::path& local_dir);
  void _make_remote_dirs();
  void _upload(const Step& s);
  void _upload_small(const std::vector<const Step*>& files);
  void _download(const Step& s);
  void _check_cancel() const {
    if (_options.cancel && _options.cancel->load()) throw TransferCancelled();
  }
  void _report(bool force);
  bool _cancelled() const { return _options.cancel && _options.cancel->load(); }

  SftpConnection& _conn;
  const TransferOptions& _options;
  std::vector<Step> _steps;
  TransferProgress _progress;
  Clock::time_point _start = Clock::now(), _last_report{};
};

void Job::_report(bool force) {
  if (!_options.progress) return;
  auto now = Clock::now();
  if (!force && now - _last_report < std::chrono::milliseconds(100)) return;
  _last_report = now;
  _progress.seconds = std::chrono::duration<double>(now - _start).count();
  _options.progress(_progress);
}

std::uint64_t file_size_or_zero(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

void Job::plan_upload(const fs::path& local, const std::string& remote_dir) {
  std::string name = local_leaf_name(local);
  if (name.empty() || name == "." || name == "..")
    throw std::runtime_error("Cannot upload " + local.string() + ": it has no name to upload under.");
  plan_upload_to(local, _remote_join(remote_dir, name));
}

void Job::plan_upload_to(const fs::path& local, const std::string& dest) {
  std::error_code ec;
  auto st = fs::status(local, ec);
  if (ec || !fs::exists(st)) throw std::runtime_error("Cannot upload " + local.string() + ": no such file or folder");
  if (fs::is_directory(st)) {
    add({Step::Kind::RemoteDir, dest, local});
    _walk_local(local, dest);
  } else {
    add({Step::Kind::Upload, dest, local, file_size_or_zero(local)});
  }
}

void Job::_walk_local(const fs::path& dir, const std::string& remote_dir) {
  std::vector<fs::directory_entry> entries;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  if (ec) return;  // a folder that cannot be read is skipped
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  std::vector<std::pair<fs::path, std::string>> subdirs;
  for (const auto& e : entries) {
    std::string name = e.path().filename().string();
    std::string dest = _remote_join(remote_dir, name);
    std::error_code e1, e2;
    bool link = e.is_symlink(e1);
    bool dir_like = e.is_directory(e2);  // follows links
    if (dir_like) {
      add({Step::Kind::RemoteDir, dest, e.path()});
      if (!link) subdirs.emplace_back(e.path(), dest);  // links to folders are not entered
    } else if (!link || fs::exists(e.path(), e1)) {
      add({Step::Kind::Upload, dest, e.path(), file_size_or_zero(e.path())});
    }
  }
  for (const auto& [local, remote] : subdirs) _walk_local(local, remote);
}

void Job::plan_download(const std::string& remote, const fs::path& local_dir) {
  std::string name = remote_basename(remote);
  if (!is_safe_entry_name(name))
    throw std::runtime_error("Cannot download " + remote + ": it has no name to save under.");
  plan_download_to(remote, local_dir / name);
}

void Job::plan_download_to(const std::string& remote, const fs::path& dest) {
  auto st = sftp_stat(_conn.client(), remote);
  if (!st) throw std::runtime_error("Cannot download " + remote + ": no such file or folder");
  fs::path local_dir = dest.has_parent_path() ? dest.parent_path() : fs::path(".");
  if (st->is_dir) {
    add({Step::Kind::LocalDir, remote, dest});
    _list_remote(remote, dest);
  } else {
    add({Step::Kind::LocalDir, remote, local_dir});
    add({Step::Kind::Download, remote, dest, st->size, st->permissions});
  }
}

void Job::_list_remote(const std::string& remote_dir, const fs::path& local_dir) {
  _check_cancel();
  auto entries = sftp_list_dir(_conn.client(), remote_dir);
  sort_entries(entries);
  for (const auto& e : entries) {
    if (e.name == "." || e.name == "..") continue;  // listed by some servers; would recurse for ever
    if (!is_safe_entry_name(e.name))
      throw std::runtime_error("Cannot download " + remote_dir + ": the board lists an entry named \"" +
                               e.name + "\", which could be written outside the destination.");
    std::string src = _remote_join(remote_dir, e.name);
    fs::path dest = local_dir / e.name;
    if (e.is_dir) {
      add({Step::Kind::LocalDir, src, dest});
      _list_remote(src, dest);
    } else {
      add({Step::Kind::Download, src, dest, e.size, e.permissions});
    }
  }
}

void Job::run() {
  _start = Clock::now();
  _report(true);
  _make_remote_dirs();
  // Small files go in batches with many files in flight (see _upload_small); that needs the
  // atomic rename of OpenSSH's extension, without which each file goes alone.
  bool batches = std::any_of(_steps.begin(), _steps.end(), [](const Step& s) {
    return s.kind == Step::Kind::Upload && s.size <= kSmallFile;
  }) && _conn.client().run([](sftp_session ss) {
    return sftp_extension_supported(ss, "posix-rename@openssh.com", "1") != 0;
  });
  std::vector<const Step*> batch;
  auto flush = [&] {
    if (!batch.empty()) _upload_small(batch);
    batch.clear();
  };
  for (const auto& s : _steps) {
    _check_cancel();
    switch (s.kind) {
      case Step::Kind::RemoteDir:
        break;  // made above
      case Step::Kind::LocalDir: {
        std::error_code ec;
        if (!fs::is_directory(s.local)) fs::create_directories(s.local, ec);
        if (!fs::is_directory(s.local))
          throw std::runtime_error("Cannot create the folder " + s.local.string() +
                                   (ec ? ": " + ec.message() : std::string()));
        break;
      }
      case Step::Kind::Upload:
        if (batches && s.size <= kSmallFile) {
          batch.push_back(&s);
          if (batch.size() >= 512) flush();
        } else {
          flush();
          _upload(s);
        }
        break;
      case Step::Kind::Download:
        _download(s);
        break;
    }
  }
  flush();
  _report(true);
}

// The pipelined copy loop shared by both directions: keeps requests in flight, reads replies
// with short waits so that cancel and a stalled board are noticed, and on the way out reads the
// replies still owed (or, when the board does not answer, gives the connection up).
class Pipeline {
 public:
  Pipeline(SftpConnection& conn, const TransferOptions& options, bool read_ahead = false)
      : _conn(conn), _options(options), _read_ahead(read_ahead) {}

  // One step: `send` is called (with the lock held) while it returns true and the window has
  // room; then one reply is awaited for at most 200 ms and handed to `on_reply`.
  template <class Send, class OnReply>
  void step(std::size_t in_flight, Send&& send, OnReply&& on_reply, int max_in_flight = kInFlight) {
    _conn.client().run([&](sftp_session s) {
      if (!_wire) {
        _wire = std::make_unique<SftpWire>(s);
        _wire->set_read_ahead(_read_ahead);
      }
      while (in_flight < std::size_t(max_in_flight) &&
             (in_flight == 0 || _wire->window_room() >= kBlock + 64) && send(*_wire))
        ++in_flight;
      if (in_flight == 0) return;
      SftpReply r;
      if (_wire->read_reply(200, r)) {
        _last_reply = Clock::now();
        on_reply(r);
      } else if (Clock::now() - _last_reply > _options.stall_timeout) {
        throw std::runtime_error("The board stopped answering (no reply for " +
                                 std::to_string(_options.stall_timeout.count() / 1000) + " s).");
      }
    });
  }

  // Reads the replies still owed, for at most `limit`; false when they did not all come (the
  // connection is then out of step and is given up).
  bool drain(std::size_t owed, std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    try {
      while (owed > 0 && Clock::now() < deadline) {
        _conn.client().run([&](sftp_session s) {
          if (!_wire) _wire = std::make_unique<SftpWire>(s);
          SftpReply r;
          if (_wire->read_reply(100, r)) --owed;
        });
      }
    } catch (...) {
      owed = 1;
    }
    if (owed > 0) _conn.abort();
    return owed == 0;
  }

 private:
  SftpConnection& _conn;
  const TransferOptions& _options;
  std::unique_ptr<SftpWire> _wire;
  bool _read_ahead;
  Clock::time_point _last_reply = Clock::now();
};

struct FdGuard {
  int fd = -1;
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
};

bool write_all_at(int fd, const char* data, std::size_t n, off_t offset) {
  while (n > 0) {
    ssize_t w = ::pwrite(fd, data, n, offset);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= std::size_t(w);
    offset += w;
  }
  return true;
}

std::string refusal(const SftpReply& r) {
  if (!r.message.empty()) return r.message;
  switch (r.status) {
    case SSH_FX_NO_SUCH_FILE: return "no such file or folder";
    case SSH_FX_PERMISSION_DENIED: return "permission denied";
    default: return "the server refused (status " + std::to_string(r.status) + ")";
  }
}

// The folders of an upload. A folder whose parent is not made by this job is ensured with its
// ancestors (STAT each, MKDIR the missing). The folders inside a tree are made a level at a time,
// each level's MKDIRs sent without waiting for the answers; a MKDIR that fails is followed by a
// STAT, and a name that exists (folder or not) is left as it is, as _ensure_remote_dir does.
void Job::_make_remote_dirs() {
  std::map<std::string, int> level;  // folders of this job -> depth below an ensured one
  std::vector<std::vector<std::string>> levels;
  for (const auto& s : _steps) {
    if (s.kind != Step::Kind::RemoteDir || level.count(s.remote)) continue;
    auto parent = level.find(remote_parent(s.remote));
    if (parent == level.end()) {
      _check_cancel();
      _ensure_remote_dir(_conn.client(), s.remote);
      level[s.remote] = 0;
      continue;
    }
    int l = parent->second + 1;
    level[s.remote] = l;
    if (levels.size() < std::size_t(l)) levels.resize(std::size_t(l));
    levels[std::size_t(l - 1)].push_back(s.remote);
  }
  for (const auto& dirs : levels) {
    _check_cancel();
    Pipeline pipe(_conn, _options);
    enum class Ask { Mkdir, Stat };
    std::map<std::uint32_t, std::pair<std::size_t, Ask>> pending;
    std::vector<std::size_t> stat_next;
    std::vector<std::string> why(dirs.size());
    std::size_t next = 0;
    std::string error;
    try {
      while ((next < dirs.size() || !stat_next.empty() || !pending.empty()) && error.empty()) {
        pipe.step(
            pending.size(),
            [&](SftpWire& wire) {
              if (!stat_next.empty()) {
                std::size_t i = stat_next.back();
                stat_next.pop_back();
                pending[wire.send_stat(dirs[i])] = {i, Ask::Stat};
                return true;
              }
              if (next >= dirs.size()) return false;
              pending[wire.send_mkdir(dirs[next], 0755)] = {next, Ask::Mkdir};
              ++next;
              return true;
            },
            [&](const SftpReply& r) {
              auto it = pending.find(r.id);
              if (it == pending.end()) throw std::runtime_error("SFTP reply out of step.");
              auto [i, ask] = it->second;
              pending.erase(it);
              if (ask == Ask::Mkdir) {
                if (r.type != SSH_FXP_STATUS) throw std::runtime_error("SFTP reply out of step.");
                if (r.status != SSH_FX_OK) {
                  why[i] = refusal(r);
                  stat_next.push_back(i);
                }
              } else if (r.type != SSH_FXP_ATTRS && error.empty()) {
                error = "Cannot create the folder " + dirs[i] + ": " + why[i];
              }
            },
            64);
      }
    } catch (...) {
      pipe.drain(pending.size(), std::chrono::milliseconds(700));
      throw;
    }
    if (!error.empty()) {
      if (!pipe.drain(pending.size(), std::chrono::milliseconds(700)))
        throw std::runtime_error(error + " (the board then stopped answering)");
      throw std::runtime_error(error);
    }
  }
}

// Small files, many in flight: each file is OPENed under a temporary name (created new), its
// bytes and CLOSE follow as soon as the handle arrives, and only when the WRITEs and the CLOSE
// were answered OK is it renamed over the target (posix-rename: the target is replaced in one
// step). Each file waits three round trips as before, but the files overlap, so a tree of small
// files costs about what its bytes cost. The first failure stops new files; the files before it
// in the job's order are finished, those after it are closed and their temporary names removed
// (one whose rename was already on its way when an earlier file's rename failed stays: it is
// whole), and the failure of the earliest file is reported. Cancel removes every file not yet
// renamed.
void Job::_upload_small(const std::vector<const Step*>& files) {
  enum class Stage { Opening, Writing, Settling, Renaming, Removing, Done };
  struct File {
    const Step* step;
    std::string tmp, handle, data;
    struct stat st {};
    Stage stage = Stage::Opening;
    int owed = 0;       // replies still to come for this file
    bool bad = false;   // a WRITE or the CLOSE failed: the temporary file goes
    bool closed = false;  // the CLOSE was answered
  };
  enum class Op { Open, Write, Close, Settle, Rename, Remove };
  struct Send {
    std::size_t file;
    Op op;
    std::uint64_t offset = 0;
  };
  std::vector<File> f(files.size());
  std::map<std::uint32_t, Send> pending;
  std::deque<Send> ready;
  std::size_t next = 0, active = 0;
  bool stopping = false, cancelled = false;
  std::size_t error_at = files.size();
  std::string error;
  // A file after the earliest failure (or any file once cancelled) is not renamed into place;
  // the files before it are finished, as they would have been one after the other.
  auto halted = [&](std::size_t i) { return cancelled || i > error_at; };
  auto fail = [&](std::size_t i, std::string why) {
    stopping = true;
    if (i < error_at) {
      error_at = i;
      error = std::move(why);
    }
  };
  auto finish = [&](std::size_t i, Stage stage) {
    f[i].stage = stage;
    if (stage == Stage::Done) --active;
  };
  // What a file does once its WRITEs and CLOSE are all answered.
  auto written = [&](std::size_t i) {
    File& x = f[i];
    if (x.bad || halted(i)) {
      x.stage = Stage::Removing;
      ready.push_back({i, Op::Remove});
    } else if (_options.preserve) {
      x.stage = Stage::Settling;
      ready.push_back({i, Op::Settle});
    } else {
      x.stage = Stage::Renaming;
      ready.push_back({i, Op::Rename});
    }
  };

  Pipeline pipe(_conn, _options);
  auto send = [&](SftpWire& wire) {
    Send s;
    if (!ready.empty()) {
      s = ready.front();
      ready.pop_front();
    } else {
      if (stopping || next >= files.size() || active >= kSmallFilesInFlight) return false;
      std::size_t i = next++;
      File& x = f[i];
      x.step = files[i];
      _progress.current = x.step->local.string();
      FdGuard in{::open(x.step->local.c_str(), O_RDONLY | O_CLOEXEC)};
      bool read_ok = in.fd >= 0 && ::fstat(in.fd, &x.st) == 0;
      if (read_ok) {
        x.data.resize(std::size_t(x.st.st_size));
        std::size_t got = 0;
        while (got < x.data.size()) {
          ssize_t n = ::pread(in.fd, x.data.data() + got, x.data.size() - got, off_t(got));
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) {
            read_ok = false;
            break;
          }
          if (n == 0) break;  // the file shrank since it was opened
          got += std::size_t(n);
        }
        x.data.resize(got);
      }
      if (!read_ok) {
        fail(i, "Cannot read " + x.step->local.string() + ": " + errno_text(errno));
        x.stage = Stage::Done;
        return false;
      }
      _progress.total += x.data.size() - std::min<std::uint64_t>(x.data.size(), x.step->size);
      x.tmp = _remote_join(remote_parent(x.step->remote), temporary_name_for(remote_basename(x.step->remote)));
      ++active;
      s = {i, Op::Open};
    }
    File& x = f[s.file];
    std::uint32_t id = 0;
    switch (s.op) {
      case Op::Open:
        id = wire.send_open_new(x.tmp, x.st.st_mode & 0777);
        break;
      case Op::Write: {
        auto n = std::min<std::size_t>(kBlock, x.data.size() - s.offset);
        id = wire.send_write(x.handle, s.offset, std::string_view(x.data).substr(s.offset, n));
        break;
      }
      case Op::Close:
        id = wire.send_close(x.handle);
        break;
      case Op::Settle:
        id = wire.send_set_mode_and_times(x.tmp, x.st.st_mode & 07777, std::uint32_t(x.st.st_atim.tv_sec),
                                          std::uint32_t(x.st.st_mtim.tv_sec));
        break;
      case Op::Rename:
        id = wire.send_extended("posix-rename@openssh.com", {x.tmp, x.step->remote});
        break;
      case Op::Remove:
        id = wire.send_remove(x.tmp);
        break;
    }
    pending[id] = s;
    ++x.owed;
    return true;
  };
  auto on_reply = [&](const SftpReply& r) {
    auto it = pending.find(r.id);
    if (it == pending.end()) throw std::runtime_error("SFTP reply out of step.");
    Send s = it->second;
    pending.erase(it);
    File& x = f[s.file];
    --x.owed;
    bool ok = r.type == SSH_FXP_STATUS && r.status == SSH_FX_OK;
    switch (s.op) {
      case Op::Open:
        if (r.type == SSH_FXP_HANDLE) {
          x.handle = std::string(r.data);
          x.stage = Stage::Writing;
          if (!halted(s.file))
            for (std::uint64_t off = 0; off < x.data.size(); off += kBlock) ready.push_back({s.file, Op::Write, off});
          ready.push_back({s.file, Op::Close});
        } else {
          if (r.type != SSH_FXP_STATUS) throw std::runtime_error("SFTP reply out of step.");
          fail(s.file, "Cannot write " + x.step->remote + ": " + refusal(r));
          finish(s.file, Stage::Done);
        }
        break;
      case Op::Write:
        if (ok) {
          _progress.done += std::min<std::uint64_t>(kBlock, x.data.size() - s.offset);
        } else if (!x.bad) {
          x.bad = true;
          fail(s.file, "Cannot write " + x.step->remote + ": " +
                           (r.type == SSH_FXP_STATUS ? refusal(r) : std::string("SFTP reply out of step.")));
        }
        if (x.closed && x.owed == 0 && x.stage == Stage::Writing) written(s.file);
        break;
      case Op::Close:
        x.closed = true;
        if (!ok && !x.bad) {
          x.bad = true;
          fail(s.file, "Cannot write " + x.step->remote + ": closing the file failed.");
        }
        if (x.owed == 0 && x.stage == Stage::Writing) written(s.file);
        break;
      case Op::Settle:  // as the one-file path: bits and times are a wish, not a condition
        if (halted(s.file)) {
          x.stage = Stage::Removing;
          ready.push_back({s.file, Op::Remove});
        } else {
          x.stage = Stage::Renaming;
          ready.push_back({s.file, Op::Rename});
        }
        break;
      case Op::Rename:
        if (ok) {
          ++_progress.files_done;
          finish(s.file, Stage::Done);
        } else {
          fail(s.file, "Cannot rename " + x.tmp + " to " + x.step->remote + ": " +
                           (r.type == SSH_FXP_STATUS ? refusal(r) : std::string("SFTP reply out of step.")));
          x.stage = Stage::Removing;
          ready.push_back({s.file, Op::Remove});
        }
        break;
      case Op::Remove:
        finish(s.file, Stage::Done);
        break;
    }
    _report(false);
  };

  try {
    while (!pending.empty() || !ready.empty() || (!stopping && next < files.size())) {
      if (!stopping && _cancelled()) {
        stopping = cancelled = true;
      }
      pipe.step(pending.size(), send, on_reply, kSmallRequestsInFlight);
    }
  } catch (...) {
    // The board stopped answering or spoke out of step: the connection is given up when the
    // replies owed do not come; temporary files then stay where nothing can remove them.
    pipe.drain(pending.size(), std::chrono::milliseconds(700));
    throw;
  }
  if (!error.empty()) throw std::runtime_error(error);
  if (cancelled) throw TransferCancelled();
  _report(true);
}

void Job::_upload(const Step& s) {
  _progress.current = s.local.string();
  FdGuard in{::open(s.local.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) throw std::runtime_error("Cannot read " + s.local.string() + ": " + errno_text(errno));
  struct stat st {};
  ::fstat(in.fd, &st);
  std::uint64_t size = std::uint64_t(st.st_size);
  _progress.total += size - std::min(size, s.size);  // the file may have grown since planning
  _progress.file_done = 0;
  _progress.file_total = size;
  std::uint32_t mode = st.st_mode & 0777;

  auto& client = _conn.client();
  std::string tmp = _remote_join(remote_parent(s.remote), temporary_name_for(remote_basename(s.remote)));
  sftp_file file = client.run([&](sftp_session ss) {
    sftp_file f = sftp_open(ss, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode_t(mode));
    if (!f) throw std::runtime_error(sftp_failure(ss, "write", s.remote));
    return f;
  });
  bool opened = true;
  auto close_remote = [&] {
    if (!opened) return;
    opened = false;
    try {
      client.run([&](sftp_session) { sftp_close(file); });
    } catch (...) {
    }
  };
  auto remove_tmp = [&] {
    try {
      client.run([&](sftp_session ss) { sftp_unlink(ss, tmp.c_str()); });
    } catch (...) {
    }
  };

  Pipeline pipe(_conn, _options);
  std::map<std::uint32_t, std::uint32_t> pending;  // request id -> bytes
  std::uint64_t next = 0;
  std::vector<char> buf(kBlock);
  try {
    while (next < size || !pending.empty()) {
      if (_cancelled()) throw TransferCancelled();
      pipe.step(
          pending.size(),
          [&](SftpWire& wire) {
            if (next >= size) return false;
            auto want = std::uint32_t(std::min<std::uint64_t>(kBlock, size - next));
            ssize_t n = ::pread(in.fd, buf.data(), want, off_t(next));
            if (n < 0) throw std::runtime_error("Cannot read " + s.local.string() + ": " + errno_text(errno));
            if (n == 0) {  // the file shrank since it was opened
              size = next;
              return false;
            }
            pending[wire.send_write(file->handle, next, std::string_view(buf.data(), std::size_t(n)))] =
                std::uint32_t(n);
            next += std::uint64_t(n);
            return true;
          },
          [&](const SftpReply& r) {
            auto it = pending.find(r.id);
            if (it == pending.end() || r.type != SSH_FXP_STATUS)
              throw std::runtime_error("Cannot write " + s.remote + ": SFTP reply out of step.");
            if (r.status != SSH_FX_OK)
              throw std::runtime_error("Cannot write " + s.remote + ": " +
                                       (r.message.empty() ? "the server refused the data" : r.message));
            _progress.file_done += it->second;
            _progress.done += it->second;
            pending.erase(it);
            _report(false);
          });
    }
  } catch (...) {
    if (pipe.drain(pending.size(), std::chrono::milliseconds(700))) {
      close_remote();
      remove_tmp();
    }
    throw;
  }
  bool closed_ok = client.run([&](sftp_session) { return sftp_close(file) == 0; });
  opened = false;
  try {
    if (!closed_ok) throw std::runtime_error("Cannot write " + s.remote + ": closing the file failed.");
    if (_options.preserve) {
      client.run([&](sftp_session ss) {
        sftp_chmod(ss, tmp.c_str(), mode_t(st.st_mode & 07777));
        struct timeval tv[2] = {{st.st_atim.tv_sec, 0}, {st.st_mtim.tv_sec, 0}};
        sftp_utimes(ss, tmp.c_str(), tv);
      });
    }
    sftp_rename_over(client, tmp, s.remote);
  } catch (...) {
    remove_tmp();
    throw;
  }
  ++_progress.files_done;
  _report(true);
}

void Job::_download(const Step& s) {
  _progress.current = s.remote;
  _progress.file_done = 0;
  _progress.file_total = s.size;
  auto& client = _conn.client();
  sftp_file file = client.run([&](sftp_session ss) {
    sftp_file f = sftp_open(ss, s.remote.c_str(), O_RDONLY, 0);
    if (!f) throw std::runtime_error(sftp_failure(ss, "read", s.remote));
    return f;
  });
  auto close_remote = [&] {
    try {
      client.run([&](sftp_session) { sftp_close(file); });
    } catch (...) {
    }
  };
  fs::path tmp = s.local.parent_path() / temporary_name_for(s.local.filename().string());
  std::uint32_t mode = (s.mode & 0777) ? (s.mode & 0777) : 0644;
  FdGuard out{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode_t(mode))};
  if (out.fd < 0) {
    int e = errno;
    close_remote();
    throw std::runtime_error("Cannot write " + s.local.string() + ": " + errno_text(e));
  }

  Pipeline pipe(_conn, _options, /*read_ahead=*/true);
  struct Ask {
    std::uint64_t offset;
    std::uint32_t length;
  };
  std::map<std::uint32_t, Ask> pending;
  std::vector<Ask> retry;  // the rest of short reads
  std::uint64_t next = 0, size = s.size;
  bool eof = false;
  try {
    while (!pending.empty() || !retry.empty() || !eof) {
      if (_cancelled()) throw TransferCancelled();
      pipe.step(
          pending.size(),
          [&](SftpWire& wire) {
            Ask a;
            if (!retry.empty()) {
              a = retry.back();
              retry.pop_back();
            } else if (eof || (next >= size && !pending.empty())) {
              return false;  // past the known size, one request at a time finds the end
            } else {
              a = {next, kBlock};
              next += kBlock;
            }
            pending[wire.send_read(file->handle, a.offset, a.length)] = a;
            return true;
          },
          [&](const SftpReply& r) {
            auto it = pending.find(r.id);
            if (it == pending.end())
              throw std::runtime_error("Cannot read " + s.remote + ": SFTP reply out of step.");
            Ask a = it->second;
            pending.erase(it);
            if (r.type == SSH_FXP_STATUS) {
              if (r.status != SSH_FX_EOF)
                throw std::runtime_error("Cannot read " + s.remote + ": " +
                                         (r.message.empty() ? "the server refused" : r.message));
              eof = true;
              return;
            }
            if (r.type != SSH_FXP_DATA || r.data.size() > a.length)
              throw std::runtime_error("Cannot read " + s.remote + ": SFTP reply out of step.");
            std::size_t n = r.data.size();
            if (!write_all_at(out.fd, r.data.data(), n, off_t(a.offset)))
              throw std::runtime_error("Cannot write " + s.local.string() + ": " + errno_text(errno));
            if (n < a.length && n > 0) retry.push_back({a.offset + n, std::uint32_t(a.length - n)});
            if (n == 0) eof = true;
            _progress.file_done += n;
            _progress.done += n;
            if (a.offset + n > size) {
              _progress.total += a.offset + n - size;
              size = a.offset + n;
            }
            _report(false);
          },
          kReadsInFlight);
    }
  } catch (...) {
    if (pipe.drain(pending.size(), std::chrono::milliseconds(700))) close_remote();
    ::unlink(tmp.c_str());
    throw;
  }
  close_remote();
  int rc = ::close(out.fd);
  out.fd = -1;
  std::error_code ec;
  if (rc == 0) {
    if (_options.preserve) ::chmod(tmp.c_str(), mode_t(s.mode & 07777));
    fs::rename(tmp, s.local, ec);
  }
  if (rc != 0 || ec) {
    ::unlink(tmp.c_str());
    throw std::runtime_error("Cannot write " + s.local.string() + ": " + (ec ? ec.message() : errno_text(errno)));
  }
  ++_progress.files_done;
  _report(true);
}

}  // namespace

std::string local_leaf_name(const fs::path& p) {
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  std::string leaf = fs::path(s).filename().string();
  return leaf.empty() ? p.filename().string() : leaf;
}

void upload_paths(SftpConnection& conn, const std::vector<fs::path>& paths, const std::string& remote_dir,
                  const TransferOptions& options) {
  Job job(conn, options);
  for (const auto& p : paths) job.plan_upload(p, remote_dir);
  job.run();
}

void download_paths(SftpConnection& conn, const std::vector<std::string>& paths, const fs::path& local_dir,
                    const TransferOptions& options) {
  Job job(conn, options);
  for (const auto& p : paths) job.plan_download(p, local_dir);
  job.run();
}

void upload_file(SftpConnection& conn, const fs::path& local, const std::string& remote,
                 const TransferOptions& options) {
  Job job(conn, options);
  job.add({Step::Kind::Upload, remote, local, file_size_or_zero(local)});
  job.run();
}

void download_file(SftpConnection& conn, const std::string& remote, const fs::path& local,
                   const TransferOptions& options) {
  auto st = sftp_stat(conn.client(), remote);
  if (!st) throw std::runtime_error("Cannot download " + remote + ": no such file or folder");
  Job job(conn, options);
  job.add({Step::Kind::Download, remote, local, st->size, st->permissions});
  job.run();
}

void upload_as(SftpConnection& conn, const fs::path& local, const std::string& remote, const TransferOptions& options) {
  Job job(conn, options);
  job.plan_upload_to(local, remote);
  job.run();
}

void download_as(SftpConnection& conn, const std::string& remote, const fs::path& local,
                 const TransferOptions& options) {
  Job job(conn, options);
  job.plan_download_to(remote, local);
  job.run();
}

}  // namespace korvanex
