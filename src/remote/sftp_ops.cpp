// See sftp_ops.h.
#include "remote/sftp_ops.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <random>
#include <stdexcept>

#include "remote/sftp_wire.h"
#include "text/strings.h"

namespace korvanex {
namespace {

// An empty result means there is no wording for the code; sftp_failure takes it as the cue to use
// the connection's own error text.
std::string status_text(int code) {
  switch (code) {
    case SSH_FX_EOF: return "end of file";
    case SSH_FX_NO_SUCH_FILE: return "no such file or folder";
    case SSH_FX_PERMISSION_DENIED: return "permission denied";
    case SSH_FX_FAILURE: return "the operation failed";
    case SSH_FX_BAD_MESSAGE: return "bad message";
    case SSH_FX_NO_CONNECTION: return "no connection";
    case SSH_FX_CONNECTION_LOST: return "connection lost";
    case SSH_FX_OP_UNSUPPORTED: return "operation not supported";
    case SSH_FX_FILE_ALREADY_EXISTS: return "it already exists";
    default: return {};
  }
}

struct AttrDeleter {
  void operator()(sftp_attributes a) const { sftp_attributes_free(a); }
};
using AttrPtr = std::unique_ptr<sftp_attributes_struct, AttrDeleter>;

// The folder and link flags accept either the type field or the mode bits, so one of the two is
// enough. The attributes stay owned by the caller, and the name is passed in because a STAT reply
// carries none.
RemoteEntry entry_of(sftp_attributes a, std::string name) {
  RemoteEntry e;
  e.name = std::move(name);
  e.permissions = a->permissions;
  e.is_dir = a->type == SSH_FILEXFER_TYPE_DIRECTORY || S_ISDIR(a->permissions);
  e.is_link = a->type == SSH_FILEXFER_TYPE_SYMLINK || S_ISLNK(a->permissions);
  e.size = a->size;
  return e;
}

}  // namespace

// The server's code in words, else libssh's text for the connection.
std::string sftp_failure(sftp_session sftp, const std::string& what, const std::string& path) {
  // Callers in this file run this inside the same SftpClient::run as the failed request: the
  // session keeps just its latest error code, which another request could replace once the lock is
  // free.
  std::string why = sftp ? status_text(sftp_get_error(sftp)) : std::string();
  if (why.empty()) why = SftpClient::error_text(sftp);
  return "Cannot " + what + " " + path + ": " + why;
}

std::string _remote_join(std::string_view base, std::string_view name) {
  std::string out(base);
  // An empty base also gets the slash, so "" and "x" give "/x". This is why remote_parent answers
  // "." and not "" for a bare name.
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string remote_parent(std::string_view path) {
  std::string p(path);
  while (!p.empty() && p.back() == '/') p.pop_back();
  auto slash = p.rfind('/');
  // "/a/b//" is cut to "/a/b" and gives "/a"; "///" is cut to nothing and gives "/".
  if (slash == std::string::npos) return p.empty() ? "/" : ".";  // a bare name lies in the current folder
  // For "/etc" the slash is at 0 and the substr below would return "", which is no folder.
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

std::string remote_basename(std::string_view path) {
  std::string p(path);
  while (!p.empty() && p.back() == '/') p.pop_back();
  auto slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// A NUL matters because paths go out through c_str(): a name "ab\0c" would reach the server as
// "ab", another file.
bool is_safe_entry_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::optional<std::string> sftp_realpath(SftpClient& client, const std::string& path) {
  return client.run([&](sftp_session s) -> std::optional<std::string> {
    char* real = sftp_canonicalize_path(s, path.c_str());
    if (!real) return std::nullopt;
    std::string out = real;
    // libssh allocated this string, so it is copied first and then released with libssh's own
    // function.
    ssh_string_free_char(real);
    return out;
  });
}

std::optional<RemoteEntry> sftp_stat(SftpClient& client, const std::string& path) {
  return client.run([&](sftp_session s) -> std::optional<RemoteEntry> {
    // The session argument selects libssh's sftp_stat, not this function: argument-dependent
    // lookup finds the global one. A null result becomes nullopt whatever the cause, so a refused
    // STAT looks the same as a missing path.
    AttrPtr a(sftp_stat(s, path.c_str()));
    if (!a) return std::nullopt;
    return entry_of(a.get(), remote_basename(path));
  });
}

std::optional<RemoteEntry> sftp_lstat(SftpClient& client, const std::string& path) {
  return client.run([&](sftp_session s) -> std::optional<RemoteEntry> {
    AttrPtr a(sftp_lstat(s, path.c_str()));
    if (!a) return std::nullopt;
    return entry_of(a.get(), remote_basename(path));
  });
}

std::vector<RemoteEntry> sftp_list_dir(SftpClient& client, const std::string& path) {
  // The folder handle outlives this call and its lock, so from here every way out has to close it.
  sftp_dir dir = client.run([&](sftp_session s) {
    sftp_dir d = sftp_opendir(s, path.c_str());
    if (!d) throw std::runtime_error(sftp_failure(s, "read the folder", path));
    return d;
  });
  std::vector<RemoteEntry> out;
  try {
    for (;;) {
      // One READDIR request per call: the lock is free between them.
      bool more = client.run([&](sftp_session s) {
        AttrPtr a(sftp_readdir(s, dir));
        if (!a) {
          // A null entry means either the end or an error. Without this test a listing that broke
          // off halfway would pass for a complete one.
          if (sftp_dir_eof(dir)) return false;
          throw std::runtime_error(sftp_failure(s, "read the folder", path));
        }
        // A missing name becomes "", which is_safe_entry_name rejects later.
        out.push_back(entry_of(a.get(), a->name ? a->name : ""));
        return true;
      });
      if (!more) break;
    }
  } catch (...) {
    // Closing can fail too, for instance on a lost connection; that second error is dropped so
    // that the rethrow below reports the first.
    try {
      client.run([&](sftp_session) { return sftp_closedir(dir); });
    } catch (...) {
    }
    throw;
  }
  client.run([&](sftp_session) { return sftp_closedir(dir); });
  return out;
}

void sort_entries(std::vector<RemoteEntry>& entries) {
  // The sort is stable, so names that differ just in case, such as "Makefile" and "makefile", keep
  // the server's order.
  std::stable_sort(entries.begin(), entries.end(), [](const RemoteEntry& a, const RemoteEntry& b) {
    return lower(a.name) < lower(b.name);
  });
}

void sftp_make_dir(SftpClient& client, const std::string& path, std::uint32_t mode) {
  client.run([&](sftp_session s) {
    if (sftp_mkdir(s, path.c_str(), mode_t(mode)) != 0)
      throw std::runtime_error(sftp_failure(s, "create the folder", path));
  });
}

void _ensure_remote_dir(SftpClient& client, const std::string& path) {
  // Collects the path and its ancestors, deepest first: "/a/b/c/" gives "/a/b/c", "/a/b", "/a",
  // and then the empty rest ends the loop. A relative "a/b" gives "a/b", "a" and ends where no
  // slash is left.
  std::vector<std::string> chain;
  std::string p = path;
  for (;;) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p.empty() || p == "/") break;
    chain.push_back(p);
    auto slash = p.rfind('/');
    if (slash == std::string::npos) break;
    p = p.substr(0, slash);
  }
  // Walked backwards because MKDIR makes a single level and needs the parent to exist.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!sftp_stat(client, *it)) sftp_make_dir(client, *it);
  }
}

void sftp_remove_file(SftpClient& client, const std::string& path) {
  client.run([&](sftp_session s) {
    if (sftp_unlink(s, path.c_str()) != 0) throw std::runtime_error(sftp_failure(s, "delete", path));
  });
}

void sftp_remove_dir(SftpClient& client, const std::string& path) {
  client.run([&](sftp_session s) {
    if (sftp_rmdir(s, path.c_str()) != 0) throw std::runtime_error(sftp_failure(s, "delete the folder", path));
  });
}

void sftp_remove_tree(SftpClient& client, const std::string& path) {
  // LSTAT, so that a link given as the path itself is seen as a link and unlinked below, not
  // entered.
  auto self = sftp_lstat(client, path);
  if (!self) throw std::runtime_error("Cannot delete " + path + ": no such file or folder");
  if (!self->is_dir) return sftp_remove_file(client, path);
  // The listing is read to its end and its handle closed before the first deletion, so no entry is
  // removed while the folder is being read.
  for (const auto& e : sftp_list_dir(client, path)) {
    // Following "." would recurse without end, and ".." would delete the folder's siblings.
    if (e.name == "." || e.name == "..") continue;
    // A listed name such as "../x" would carry the deletion outside the tree. Entries handled
    // before it are already gone when this throws.
    if (!is_safe_entry_name(e.name))
      throw std::runtime_error("Cannot delete " + path + ": it lists an entry with an unusable name.");
    std::string child = _remote_join(path, e.name);
    if (e.is_dir && !e.is_link) sftp_remove_tree(client, child);
    else sftp_remove_file(client, child);
  }
  // RMDIR needs an empty folder, so it comes after all the children.
  sftp_remove_dir(client, path);
}

void sftp_rename_entry(SftpClient& client, const std::string& from, const std::string& to) {
  // The server's refusal says only "failure": name the reason when it is plain.
  if (sftp_lstat(client, to)) throw std::runtime_error("Cannot rename " + from + " to " + to + ": it already exists");
  // The LSTAT above and this RENAME take the lock separately, so a target that appears in between
  // is left to the server's refusal.
  client.run([&](sftp_session s) {
    // Plain RENAME: OpenSSH's sftp-server and dropbear refuse an existing target.
    if (sftp_rename(s, from.c_str(), to.c_str()) != 0)
      throw std::runtime_error(sftp_failure(s, "rename " + from + " to", to));
  });
}

void sftp_rename_over(SftpClient& client, const std::string& from, const std::string& to) {
  client.run([&](sftp_session s) {
    if (sftp_extension_supported(s, "posix-rename@openssh.com", "1")) {
      SftpWire wire(s);
      std::uint32_t id = wire.send_extended("posix-rename@openssh.com", {from, to});
      SftpReply r;
      // The reply is read before the lock is released; left unread, it would turn up as the answer
      // to the next request on the connection.
      while (!wire.read_reply(1000, r)) {
      }
      if (r.id != id || r.type != SSH_FXP_STATUS)
        throw std::runtime_error("Cannot rename " + from + ": SFTP reply out of step.");
      if (r.status != SSH_FX_OK)
        throw std::runtime_error("Cannot rename " + from + " to " + to + ": " +
                                 (r.message.empty() ? status_text(int(r.status)) : r.message));
      return;
    }
    // Plain RENAME refuses an existing target: remove it first (a moment without the file).
    if (sftp_rename(s, from.c_str(), to.c_str()) == 0) return;
    sftp_unlink(s, to.c_str());
    if (sftp_rename(s, from.c_str(), to.c_str()) != 0)
      throw std::runtime_error(sftp_failure(s, "rename " + from + " to", to));
  });
}

void sftp_set_permissions(SftpClient& client, const std::string& path, std::uint32_t mode) {
  client.run([&](sftp_session s) {
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type, so
    // RemoteEntry::permissions can be passed as it is: 0100644 becomes 0644.
    if (sftp_chmod(s, path.c_str(), mode_t(mode & 07777)) != 0)
      throw std::runtime_error(sftp_failure(s, "set the permissions of", path));
  });
}

bool remote_exists(SftpClient& client, const std::string& path) { return sftp_stat(client, path).has_value(); }

std::string temporary_name_for(std::string_view name) {
  // One generator per thread, seeded on first use, so concurrent transfers need no lock here.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string tag;
  // Eight characters out of 36 give about 2.8 million million tags. A clash is still possible, so
  // files of this name are opened with O_EXCL.
  for (int i = 0; i < 8; ++i) tag += digits[rng() % 36];
  return "." + std::string(name) + ".kvx-part-" + tag;
}

void upload_text(SftpClient& client, std::string_view text, const std::string& path, std::uint32_t mode) {
  std::string tmp = _remote_join(remote_parent(path), temporary_name_for(remote_basename(path)));
  // All blocks go out within one run call, so the connection's lock is held from the open to the
  // close.
  client.run([&](sftp_session s) {
    // O_EXCL refuses a name that already exists, so no other file is overwritten. Messages name
    // the final path, not the temporary one.
    sftp_file f = sftp_open(s, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode_t(mode & 0777));
    if (!f) throw std::runtime_error(sftp_failure(s, "write", path));
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < text.size()) {
      // A text of 70000 bytes goes out as 32768, 32768 and 4464 when each write is taken whole; a
      // short write just moves the start of the next. An empty text skips the loop and leaves an
      // empty file.
      ssize_t n = sftp_write(f, text.data() + done, std::min<std::size_t>(text.size() - done, 32768));
      if (n <= 0) ok = false;
      else done += std::size_t(n);
    }
    // The reason is taken before the close, whose own reply would replace the session's error
    // code.
    std::string err = ok ? std::string() : sftp_failure(s, "write", path);
    if (sftp_close(f) != 0 && ok) {
      ok = false;
      err = sftp_failure(s, "write", path);
    }
    if (!ok) {
      sftp_unlink(s, tmp.c_str());
      throw std::runtime_error(err);
    }
  });
  try {
    // Set before the rename, so the target appears with its final bits. It also covers what the
    // open left out: the bits above 0777 and those the server's umask removed.
    sftp_set_permissions(client, tmp, mode);
    sftp_rename_over(client, tmp, path);
  } catch (...) {
    try {
      sftp_remove_file(client, tmp);
    } catch (...) {
    }
    throw;
  }
}

}  // namespace korvanex
