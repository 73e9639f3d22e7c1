// See online_update.h: the five file operations of an update entry, the path rule, the free-space
// test, the MD5 check, deleting and restarting.
//
// Crash safety: a file reaches its target only by rename() from "<target>.download" in the same
// folder after its MD5 passed, so a process killed at any moment leaves the old file or the new
// one at the target, never a torn one; a stale ".download" is overwritten by the next attempt.
// "exec" runs the interpreter directly (no shell) with the script as its one argument, only after
// the script's MD5 passed, and kills it after settings.exec_limit.
#include "app/update/online_update.h"

#include "app/file_md5.h"
#include "app/file_op.h"
#include "platform/detached_process.h"
#include "platform/syscalls.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace korvanex::update {
namespace {

namespace fs = std::filesystem;

// Plain text replacement of the first "%s", not printf, so a '%' inside the path stays as it is. A
// pattern without "%s" comes back unchanged.
std::string with_path(std::string_view pattern, const std::string& path) {
  std::string out(pattern);
  size_t at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, path);
  return out;
}

// The log lines of download and decompress by situation; columns: download "{", download absolute,
// decompress "{", decompress absolute. An empty text means no line.
enum Situation { kExists, kWritable, kNotWritable, kMissing, kCreatedWritable, kCreatedNotWritable,
                 kCreationFailed, kOtherAfterExisting, kOtherAfterCreating };
// Rows are indexed by Situation and must keep its order; nothing else ties a row to its
// enumerator. The row of kOtherAfterExisting has text only for absolute download paths, so the
// other three columns log nothing there.
const char* const kFolderLines[][4] = {
    {"%s 下载路径存在!", "%s 下载路径存在!", "%s 解压路径存在!", "%s 解压路径存在!"},
    {"%s 下载路径可以访问!", "%s 下载路径可以访问", "%s 解压路径可以访问!", "%s 解压路径可以访问"},
    {"%s 下载路径无法访问", "%s 下载路径无法访问", "%s 解压路径无法访问", "%s 解压路径无法访问"},
    {"%s 下载路径不存在则创建", "%s 下载路径不存在则创建!", "%s 解压路径不存在则创建", "%s 解压路径不存在则创建!"},
    {"%s 下载路径可以访问", "%s 下载路径可以访问!", "%s 解压路径可以访问", "%s 解压路径可以访问!"},
    {"%s 无法访问", "%s 下载路径无法访问！", "%s 无法访问", "%s 解压路径无法访问！"},
    {"%s 目录创建失败", "%s 下载路径目录创建失败！", "%s 目录创建失败", "%s 解压路径目录创建失败！"},
    {"", "%s 没有权限访问!", "", ""},
    {"%s 没有权限访问!", "%s 没有权限访问!", "%s 没有权限访问!", "%s 没有权限访问!"},
};

bool writable_dir(const fs::path& dir) { return ::access(dir.c_str(), W_OK | X_OK) == 0; }

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::status(p, ec));
}

constexpr std::uint64_t kMaxUnpackedBytes = 4ull << 30;

}  // namespace

// Free space in MiB, counted from the blocks an unprivileged process may use (f_bavail). Both
// factors become double before the multiplication, so a big disk cannot overflow it: 262144 blocks
// of 4096 bytes give 1024.
std::optional<double> getLocalSpace(const fs::path& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
  return static_cast<double>(st.f_bavail) * static_cast<double>(st.f_frsize) / 1024.0 / 1024.0;
}

// Text that does not begin with '{' is taken as it stands. Otherwise each "{}" is dropped,
// backslashes become slashes and the rest is appended to the program directory: with /opt/app,
// "{}\temp\a.zip" becomes /opt/app/temp/a.zip. No value means that the result lies outside that
// directory.
std::optional<fs::path> resolve_update_path(const fs::path& program_dir, std::string_view path) {
  if (path.empty() || path.front() != '{') return fs::path(std::string(path));
  std::string rest(path);
  for (size_t at; (at = rest.find("{}")) != std::string::npos;) rest.erase(at, 2);
  for (char& c : rest)
    if (c == '\\') c = '/';
  fs::path base = program_dir.lexically_normal();
  std::string base_text = base.string();
  while (base_text.size() > 1 && base_text.back() == '/') base_text.pop_back();
  // Normalising resolves ".." before the comparison. Going part by part also tells neighbours
  // apart: "{}/../app2/x" gives /opt/app2/x, which a plain text prefix test against /opt/app would
  // accept.
  fs::path joined = fs::path(base_text + rest).lexically_normal();
  // Inside means: the program directory itself is a prefix of the normalised path, part by part.
  auto b = base.begin(), j = joined.begin();
  for (; b != base.end() && j != joined.end(); ++b, ++j) {
    if (b->empty()) break;  // a trailing separator of the base
    if (*b != *j) return std::nullopt;
  }
  // The joined path ended before the base did: "{}/../../opt" with /opt/app gives /opt, a parent
  // of the program directory.
  if (b != base.end() && !b->empty()) return std::nullopt;
  return joined;
}

// Turns an exception from any of the five operations into a logged failure, so apply() sees only
// true or false. The lock covers the file name alone and is released before the operation, which
// may take long.
bool OnlineUpdate::file_deal(const std::string& filename, const std::string& fileurl, const std::string& filepath,
                             const std::string& filemd5, const std::string& fileopera) {
  {
    std::lock_guard lock(state_mutex_);
    global_filename_ = filename;
  }
  // The key can carry a suffix, as in "main_program.zip#1", so the name is searched for and not
  // compared. The flag stays set when the operation fails; finish() therefore also looks at
  // update_fail_flag before it starts the restart script.
  if (filename.find("main_program.zip") != std::string::npos) main_program_flag_ = true;
  try {
    if (fileopera == "override") return override_file(fileurl, filepath, filemd5);
    if (fileopera == "download") return download_file(fileurl, filepath, filemd5);
    if (fileopera == "delete") return delete_file(filepath);
    if (fileopera == "decompress") return decompress_file(fileurl, filepath, filemd5);
    if (fileopera == "exec") return exec_file(filepath, filemd5);
  } catch (const std::exception& e) {
    log(std::string("出现异常:") + e.what());
    return false;
  }
  return true;
}

// Measures the file system of the program directory, whatever the entry's own path is. An unknown
// amount counts as too little; exactly min_free_mib is enough.
bool OnlineUpdate::enough_space(std::string_view message_key) {
  std::optional<double> free_mib = settings_.free_space(program_dir_);
  if (free_mib && *free_mib >= settings_.min_free_mib) return true;
  log(free_mib ? "free space " + std::to_string(static_cast<long long>(*free_mib)) + " MiB" : "free space unknown");
  (void)ui_.message_box(tr_key(message_key), tr_key("提示"), UpdateButtons::Ok);
  return false;
}

// The comparison is exact, letter case included, and a sum that cannot be computed counts as a
// mismatch.
bool OnlineUpdate::md5_passes(const fs::path& file, const std::string& md5) {
  std::string why;
  std::optional<std::string> sum = get_file_md5(file, &why);
  bool pass = sum && *sum == md5;
  log(with_path(pass ? "%s md5下载文件校验通过!" : "%s md5下载文件校验失败!", file.string()));
  return pass;
}

// Shared by override_file, download_file and decompress_file. The old target is untouched until
// the new file is complete and its MD5 has passed; from the MD5 check on, each failure removes the
// ".download" file. replace_folder tells whether a folder standing at the target may be deleted to
// make room.
bool OnlineUpdate::fetch_install(const std::string& url, const fs::path& target, const std::string& md5,
                                 bool replace_folder) {
  if (!is_https_url(url)) {
    log("refused: the address is not https: " + url);
    return false;
  }
  if (!check_net(url)) {
    log("服务器连接异常!");
    (void)ui_.message_box(tr_key("服务器连接异常！"), tr_key("提示"), UpdateButtons::Ok);
    return false;
  }
  fs::path part = target;
  part += ".download";
  std::string why;
  if (!fetcher_->download(url, part, kMaxFileBytes, [this](auto d, auto t) { fun(d, t); }, &why)) {
    log("出现异常:" + why);
    return false;
  }
  std::error_code ec;
  if (!md5_passes(part, md5)) {
    fs::remove(part, ec);
    return false;
  }
  // rename() cannot put a file over a folder, so a folder has to go first. lstat looks at a link
  // itself: a link matches neither case below, and the rename replaces it without touching its
  // destination.
  struct stat old {};
  if (::lstat(target.c_str(), &old) == 0) {
    if (S_ISDIR(old.st_mode)) {
      if (!replace_folder || !rmDir(target)) {
        fs::remove(part, ec);
        return false;
      }
    } else if (S_ISREG(old.st_mode)) {
      // The new file keeps what the old one was allowed (an executable stays executable).
      ::chmod(part.c_str(), old.st_mode & 07777);
    }
  }
  fs::rename(part, target, ec);
  if (ec) {
    log("出现异常:" + ec.message() + ": " + target.string());
    fs::remove(part, ec);
    return false;
  }
  return true;
}

bool OnlineUpdate::override_file(const std::string& fileurl, const std::string& filepath, const std::string& filemd5) {
  log("override_file begin...");
  if (!enough_space("磁盘空间不足!")) return false;
  auto target = resolve_update_path(program_dir_, filepath);
  if (!target) {
    log("refused: the path leaves the program directory: " + filepath);
    return false;
  }
  return fetch_install(fileurl, *target, filemd5, true);
}

// The parent folder is created and tested for writing before anything is fetched. A folder
// standing at the target itself makes the entry fail, since replace_folder is false.
bool OnlineUpdate::download_file(const std::string& fileurl, const std::string& filepath, const std::string& filemd5) {
  log("download_file begin...");
  if (!enough_space("磁盘空间不足!")) return false;
  auto target = resolve_update_path(program_dir_, filepath);
  if (!target) {
    log("refused: the path leaves the program directory: " + filepath);
    return false;
  }
  int column = filepath.front() == '{' ? 0 : 1;
  fs::path folder = target->parent_path();
  auto line = [&](Situation s) {
    if (*kFolderLines[s][column]) log(with_path(kFolderLines[s][column], folder.string()));
  };
  bool existed = is_dir(folder);
  if (existed) {
    line(kExists);
    if (!writable_dir(folder)) {
      line(kNotWritable);
      return false;
    }
    line(kWritable);
  } else {
    line(kMissing);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !is_dir(folder)) {
      line(kCreationFailed);
      return false;
    }
    if (!writable_dir(folder)) {
      line(kCreatedNotWritable);
      return false;
    }
    line(kCreatedWritable);
  }
  bool ok = fetch_install(fileurl, *target, filemd5, false);
  if (!ok) line(existed ? kOtherAfterExisting : kOtherAfterCreating);
  return ok;
}

// The parent folder decides between two ways. If it exists, the archive must already lie at the
// target, for instance from an earlier "download" entry of the same name, and only its MD5 is
// checked. If it is missing, it is created and the archive is fetched first. Both ways unpack into
// the folder that holds the archive.
bool OnlineUpdate::decompress_file(const std::string& fileurl, const std::string& filepath,
                                   const std::string& filemd5) {
  log("decompress_file begin...");
  if (!enough_space("磁盘空间不足！")) return false;
  auto target = resolve_update_path(program_dir_, filepath);
  if (!target) {
    log("refused: the path leaves the program directory: " + filepath);
    return false;
  }
  int column = filepath.front() == '{' ? 2 : 3;
  fs::path folder = target->parent_path();
  auto line = [&](Situation s) {
    if (*kFolderLines[s][column]) log(with_path(kFolderLines[s][column], folder.string()));
  };
  // The limit passed on is the smaller of 4 GiB and the free space: 1000 MiB free gives 1048576000
  // bytes, while 10000 MiB or an unknown amount gives 4 GiB. Every result but Failed counts as
  // success.
  auto unpack = [&] {
    std::optional<double> free_mib = settings_.free_space(folder);
    std::uint64_t cap = kMaxUnpackedBytes;
    if (free_mib) cap = std::min<std::uint64_t>(cap, static_cast<std::uint64_t>(*free_mib * 1024 * 1024));
    return unzip_archive(*target, folder, cap, [this](std::string_view l) { log(l); }) != UnzipResult::Failed;
  };
  if (is_dir(folder)) {
    line(kExists);
    if (!writable_dir(folder)) {
      line(kNotWritable);
      return false;
    }
    line(kWritable);
    if (!md5_passes(*target, filemd5)) return false;
    if (unpack()) return true;
    line(kOtherAfterExisting);
    return false;
  }
  line(kMissing);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !is_dir(folder)) {
    line(kCreationFailed);
    return false;
  }
  if (!writable_dir(folder)) {
    line(kCreatedNotWritable);
    return false;
  }
  line(kCreatedWritable);
  if (fetch_install(fileurl, *target, filemd5, false) && unpack()) return true;
  line(kOtherAfterCreating);
  return false;
}

// A path that is already gone counts as deleted. decide() also calls this directly, outside
// file_deal, for names the manifest has dropped.
bool OnlineUpdate::delete_file(const std::string& filepath) {
  log("delete_file begin...");
  auto target = resolve_update_path(program_dir_, filepath);
  if (!target) {
    log("refused: the path leaves the program directory: " + filepath);
    return false;
  }
  struct stat st {};
  if (::lstat(target->c_str(), &st) != 0) {
    log(with_path("%s 文件/文件夹路径不存在!", target->string()));
    return true;
  }
  if (S_ISDIR(st.st_mode)) return rmDir(*target);
  // A link is removed itself, never what it points to.
  if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
    std::error_code ec;
    fs::remove(*target, ec);
    if (!ec) return true;
    log("remove file error.");
    log(std::string(ec.category().name()) + " error: " + ec.message() + ": " + target->string());
    return false;
  }
  return true;
}

// symlink_status does not follow links, so a dangling link still counts as present, and remove_all
// deletes links without entering them. fetch_install needs the folder gone before its rename.
bool OnlineUpdate::rmDir(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return true;
  fs::remove_all(path, ec);
  if (ec) {
    log("remove Dir error.");
    log(std::string(ec.category().name()) + " error: " + ec.message() + ": " + path.string());
    return false;
  }
  // The folder may linger briefly on some file systems; 5 s is the most we wait for it.
  for (int i = 0; i < 50 && fs::exists(fs::symlink_status(path, ec)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return true;
}

// Nothing is fetched here; the script has to be on disk already. Its MD5 is computed right before
// each start, so a script changed since its download is not started.
bool OnlineUpdate::exec_file(const std::string& filepath, const std::string& filemd5) {
  log("exec_file");
  auto target = resolve_update_path(program_dir_, filepath);
  if (!target) {
    log("refused: the path leaves the program directory: " + filepath);
    return false;
  }
  struct stat st {};
  if (::stat(target->c_str(), &st) != 0) {
    if (filepath.front() == '{') log(with_path("%s 文件执行失败!", target->string()));
    (void)ui_.message_box(tr_key("文件不存在，执行失败!"), tr_key("提示"), UpdateButtons::Ok);
    return false;
  }
  // The interpreter reads the script, so a readable regular file may be run; the x bit is not asked.
  if (!S_ISREG(st.st_mode) || ::access(target->c_str(), R_OK) != 0) {
    log(with_path("%s 文件执行无法访问", target->string()));
    return false;
  }
  if (!md5_passes(*target, filemd5)) return false;
  return run_interpreter(*target);
}

// True means that the script ended within the limit, whatever its exit status, which is only
// logged. The call blocks its thread until the script has ended or was killed.
bool OnlineUpdate::run_interpreter(const fs::path& script) {
  std::string interpreter = settings_.interpreter;
  std::string arg = script.string();
  std::vector<char*> argv{interpreter.data(), arg.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Reading from /dev/null gives end of file at once, so a script that asks for input does not
  // wait for it.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Group 0 gives the child a new process group numbered by its own pid. kill(-pid) below needs
  // this to reach the processes started by the script as well, without hitting this program.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, interpreter.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    log(std::string("出现异常:") + "cannot start " + interpreter + ": " + std::strerror(rc));
    return false;
  }
  auto deadline = std::chrono::steady_clock::now() + settings_.exec_limit;
  // Polls every 50 ms instead of blocking in waitpid, so that stopping_ and the deadline are
  // noticed while the script runs. An interrupted waitpid is tried again.
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) {
      log(interpreter + " " + arg + " ended" +
          (WIFEXITED(status) ? " with status " + std::to_string(WEXITSTATUS(status)) : std::string()));
      return true;
    }
    if (stopping_ || std::chrono::steady_clock::now() >= deadline) {
      ::kill(-pid, SIGKILL);
      // The killed child must still be collected, or it would stay behind as a zombie.
      int ignored = 0;
      (void)wait_child(pid, &ignored, 0);
      log(interpreter + " " + arg + (stopping_ ? " was stopped" : " ran too long and was stopped"));
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The new process is started first and this one is asked to end only when that worked, so a failed
// start leaves the program running.
void OnlineUpdate::restart_program() {
  log("restart main exe...");
  fs::path exe = settings_.executable;
  if (exe.empty()) {
    std::error_code ec;
    exe = fs::read_symlink("/proc/self/exe", ec);
  }
  std::string why;
  if (!start_detached(exe, settings_.args, &why)) {
    log("出现异常:" + why);
    return;
  }
  ui_.end_program();
}

}  // namespace korvanex::update
