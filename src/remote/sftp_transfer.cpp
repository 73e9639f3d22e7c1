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
      // After a failure nothing more is sent and the answers owed are read; Cancel reads them
      // on the way out (as the one-file path, giving the connection up when they do not come).
      auto more = [&] { return error.empty() && (next < dirs.size() || !stat_next.empty()); };
      while (more() || !pending.empty()) {
        _check_cancel();
        pipe.step(
            pending.size(),
            [&](SftpWire& wire) {
              if (!more()) return false;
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
                if (r.status != SSH_FX_OK && error.empty()) {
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
    if (!error.empty()) throw std::runtime_error(error);
  }
}

// Small files of an upload, many in flight at once. SmallUploads owns every request of the batch
// that is on its way and the state of each file:
//
//   OPEN (temporary name, created new) -> WRITEs, CLOSE [, SETSTAT] sent together once the
//   handle arrives -> whole when OPEN, WRITEs and CLOSE were answered OK -> rename over the target.
//
// The renames go one at a time in the job's order, each only after the file before it was
// renamed: every other request overlaps them, so a file costs about one round trip, and a
// rename that fails can never be followed by a later file landing. At most kSmallFilesAhead
// files are started ahead of the next rename, which keeps the server's queue in front of each
// rename short.
//
// The first failure (a refusal, a file that cannot be read here) or Cancel stops the batch: no
// OPEN, WRITE or rename is sent after it. The replies already owed are read, the handles still
// open are closed and every temporary file not renamed is removed; then the failure is thrown.
// A board that stops answering is reported as in the one-file path; after Cancel the clean-up
// gets well under a second before the connection is given up.
class SmallUploads {
 public:
  SmallUploads(SftpConnection& conn, const TransferOptions& options, TransferProgress& progress,
               std::function<void(bool)> report)
      : _conn(conn), _options(options), _progress(progress), _report(std::move(report)), _pipe(conn, options) {}

  void run(const std::vector<const Step*>& steps);

 private:
  enum class Op { Open, Write, Close, Settle, Rename, Remove };
  struct Request {
    std::size_t file = 0;
    Op op = Op::Open;
    std::uint64_t offset = 0;  // of a WRITE
    std::uint32_t length = 0;
  };
  struct File {
    const Step* step = nullptr;
    std::string tmp, handle, data;
    struct stat st {};
    int owed = 0;           // its requests on their way
    bool created = false;   // the OPEN succeeded: the temporary file exists
    bool closed = false;    // the CLOSE was answered
    bool bad = false;       // a WRITE or the CLOSE failed
    bool written = false;   // OPEN, WRITEs and CLOSE answered OK
    bool removing = false;  // the REMOVE of its temporary file is queued or sent
  };

  bool _send(SftpWire& wire);
  bool _start_next_file(Request& out);
  void _on_reply(const SftpReply& r);
  void _fail(std::string why);
  void _stop();
  void _queue_remove(std::size_t i);

  SftpConnection& _conn;
  const TransferOptions& _options;
  TransferProgress& _progress;
  std::function<void(bool)> _report;
  Pipeline _pipe;

  std::vector<File> _files;
  std::map<std::uint32_t, Request> _pending;  // request id -> what it asked
  std::deque<Request> _ready;                 // owed by files already started, in this order
  std::size_t _next_open = 0;                 // the next file to start
  std::size_t _next_rename = 0;               // the files before it are in place
  bool _rename_in_flight = false;
  bool _stopping = false, _cancelled = false;
  std::string _error;
};

void SmallUploads::run(const std::vector<const Step*>& steps) {
  _files.resize(steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) _files[i].step = steps[i];
  Clock::time_point give_up{};
  try {
    while (!_pending.empty() || !_ready.empty() || (!_stopping && _next_rename < _files.size())) {
      if (!_cancelled && _options.cancel && _options.cancel->load()) {
        _cancelled = true;
        give_up = Clock::now() + std::chrono::milliseconds(700);
        if (!_stopping) _stop();
      }
      if (_cancelled && Clock::now() > give_up) {
        // The board is slow to answer the clean-up: the connection cannot be kept in step.
        _conn.abort();
        break;
      }
      _pipe.step(
          _pending.size(), [&](SftpWire& wire) { return _send(wire); }, [&](const SftpReply& r) { _on_reply(r); },
          kSmallRequestsInFlight);
    }
  } catch (...) {
    // The board stopped answering or spoke out of step: the connection is given up when the
    // replies owed do not come; temporary files then stay where nothing can remove them.
    _pipe.drain(_pending.size(), std::chrono::milliseconds(700));
    if (_cancelled) throw TransferCancelled();
    throw;
  }
  if (!_error.empty()) throw std::runtime_error(_error);
  if (_cancelled) throw TransferCancelled();
}

// The next request: the rename that is due (everything waits on it), then what the files
// already started owe, then a new file. false when there is nothing to send now.
bool SmallUploads::_send(SftpWire& wire) {
  Request q;
  if (!_stopping && !_rename_in_flight && _next_rename < _files.size() && _files[_next_rename].written) {
    q = {_next_rename, Op::Rename};
    _rename_in_flight = true;
  } else if (!_ready.empty()) {
    q = _ready.front();
    _ready.pop_front();
  } else if (!_start_next_file(q)) {
    return false;
  }
  File& f = _files[q.file];
  std::uint32_t id = 0;
  switch (q.op) {
    case Op::Open:
      id = wire.send_open_new(f.tmp, f.st.st_mode & 0777);
      break;
    case Op::Write:
      id = wire.send_write(f.handle, q.offset, std::string_view(f.data).substr(q.offset, q.length));
      if (q.offset + q.length >= f.data.size()) std::string().swap(f.data);  // all of it is sent
      break;
    case Op::Close:
      id = wire.send_close(f.handle);
      break;
    case Op::Settle:
      id = wire.send_set_mode_and_times(f.tmp, f.st.st_mode & 07777, std::uint32_t(f.st.st_atim.tv_sec),
                                        std::uint32_t(f.st.st_mtim.tv_sec));
      break;
    case Op::Rename:
      id = wire.send_extended("posix-rename@openssh.com", {f.tmp, f.step->remote});
      break;
    case Op::Remove:
      id = wire.send_remove(f.tmp);
      break;
  }
  _pending[id] = q;
  ++f.owed;
  return true;
}

// Reads the next file whole and makes its OPEN; false when no file may start now.
bool SmallUploads::_start_next_file(Request& out) {
  if (_stopping || _next_open >= _files.size() || _next_open - _next_rename >= kSmallFilesAhead) return false;
  std::size_t i = _next_open++;
  File& f = _files[i];
  _progress.current = f.step->local.string();
  FdGuard in{::open(f.step->local.c_str(), O_RDONLY | O_CLOEXEC)};
  bool ok = in.fd >= 0 && ::fstat(in.fd, &f.st) == 0;
  if (ok) {
    f.data.resize(std::size_t(f.st.st_size));
    std::size_t got = 0;
    while (got < f.data.size()) {
      ssize_t n = ::pread(in.fd, f.data.data() + got, f.data.size() - got, off_t(got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) break;  // the file shrank since it was looked at
      got += std::size_t(n);
    }
    f.data.resize(got);
  }
  if (!ok) {
    _fail("Cannot read " + f.step->local.string() + ": " + errno_text(errno));
    return false;
  }
  _progress.total += f.data.size() - std::min<std::uint64_t>(f.data.size(), f.step->size);  // it may have grown
  _progress.file_done = 0;
  _progress.file_total = f.data.size();
  f.tmp = _remote_join(remote_parent(f.step->remote), temporary_name_for(remote_basename(f.step->remote)));
  out = {i, Op::Open};
  return true;
}

void SmallUploads::_on_reply(const SftpReply& r) {
  auto it = _pending.find(r.id);
  if (it == _pending.end()) throw std::runtime_error("SFTP reply out of step.");
  Request q = it->second;
  _pending.erase(it);
  File& f = _files[q.file];
  --f.owed;
  bool ok = r.type == SSH_FXP_STATUS && r.status == SSH_FX_OK;
  auto why = [&] { return r.type == SSH_FXP_STATUS ? refusal(r) : std::string("SFTP reply out of step."); };
  switch (q.op) {
    case Op::Open:
      if (r.type == SSH_FXP_HANDLE) {
        f.created = true;
        f.handle = std::string(r.data);
        if (_stopping) {  // closed and removed unwritten
          _ready.push_back({q.file, Op::Close});
          _queue_remove(q.file);
          break;
        }
        for (std::uint64_t off = 0; off < f.data.size(); off += kBlock)
          _ready.push_back({q.file, Op::Write, off, std::uint32_t(std::min<std::uint64_t>(kBlock, f.data.size() - off))});
        _ready.push_back({q.file, Op::Close});
        if (_options.preserve) _ready.push_back({q.file, Op::Settle});
      } else {
        _fail("Cannot write " + f.step->remote + ": " + why());
      }
      break;
    case Op::Write:
      if (ok) {
        _progress.done += q.length;
      } else if (!f.bad) {
        f.bad = true;
        _fail("Cannot write " + f.step->remote + ": " + why());
        _queue_remove(q.file);
      }
      break;
    case Op::Close:
      f.closed = true;
      if (!ok && !f.bad) {
        f.bad = true;
        _fail("Cannot write " + f.step->remote + ": closing the file failed.");
        _queue_remove(q.file);
      }
      break;
    case Op::Settle:  // as in the one-file path, bits and times are a wish, not a condition
      break;
    case Op::Rename:
      _rename_in_flight = false;
      if (ok) {
        ++_next_rename;
        ++_progress.files_done;
      } else {
        _fail("Cannot write " + f.step->remote + ": " + why());
        _queue_remove(q.file);
      }
      break;
    case Op::Remove:
      break;
  }
  if (f.created && f.closed && !f.bad && f.owed == 0 && !f.removing) f.written = true;
  _report(false);
}

void SmallUploads::_fail(std::string why) {
  if (_stopping) return;  // only the first failure is reported
  _error = std::move(why);
  _stop();
}

// No new OPEN, WRITE or rename from here on: what is queued for the files already started shrinks
// to their CLOSEs, and each temporary file not in place is removed.
void SmallUploads::_stop() {
  _stopping = true;
  std::deque<Request> keep;
  for (const auto& q : _ready)
    if (q.op == Op::Close || q.op == Op::Remove) keep.push_back(q);
  _ready.swap(keep);
  for (std::size_t i = _next_rename; i < _next_open; ++i) {
    bool renaming = _rename_in_flight && i == _next_rename;
    if (_files[i].created && !renaming) _queue_remove(i);
  }
}

// Removes the temporary file of file i once what is queued for it ahead (its CLOSE) is sent.
void SmallUploads::_queue_remove(std::size_t i) {
  if (_files[i].removing) return;
  _files[i].removing = true;
  _ready.push_back({i, Op::Remove});
}

void Job::_upload_small(const std::vector<const Step*>& files) {
  SmallUploads batch(_conn, _options, _progress, [this](bool force) { _report(force); });
  batch.run(files);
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
    // A board that owes replies past the limit has its connection shut down by drain(); the
    // file is closed either way, which then fails at once and frees libssh's record of it.
    const bool answered = pipe.drain(pending.size(), std::chrono::milliseconds(700));
    close_remote();
    if (answered) remove_tmp();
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
    pipe.drain(pending.size(), std::chrono::milliseconds(700));
    close_remote();  // on a connection drain() shut down, fails at once and frees the file's record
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
