// Single SFTP operations and remote path rules: canonical path, listings with attributes, STAT,
// MKDIR, ensure-folder, remove, rename, and the small file helpers other features use.
//
// Every function takes the SftpClient of a connection (the page's shared one, or an
// SftpConnection's) and makes each request under the connection's lock through
// SftpClient::run, one request per lock. All of them block until the far end answers: call them
// on a worker thread. Failures throw std::runtime_error with the server's text and the path.
//
// Remote paths always use "/" and are built with _remote_join. A name that comes from the far
// end (a listing) is joined into a local path only when is_safe_entry_name holds: a server could
// list "../../.bashrc" or "a/b", and "." or ".." would walk out of the destination or recurse.
//
// For other features (the autostart service): remote_exists(client, path) is one STAT, and
// upload_text(client, text, path, mode) writes a small file whole, through a temporary name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transport/ssh_session.h"

namespace korvanex {

struct RemoteEntry {
  std::string name;
  bool is_dir = false;       // the attributes say folder (for a listing: of the entry itself)
  bool is_link = false;
  std::uint64_t size = 0;
  std::uint32_t permissions = 0;  // the mode bits, type included
};

// `base` followed by `name` when `base` ends with "/", otherwise `base`, "/" and `name`.
std::string _remote_join(std::string_view base, std::string_view name);
// The folder above `path`: trailing "/" removed, the part before the last "/", "/" when nothing
// is left ("/" stays "/"); a bare relative name lies in ".".
std::string remote_parent(std::string_view path);
// The last component once trailing "/" are removed ("" for "/").
std::string remote_basename(std::string_view path);
// False for "", ".", "..", and names holding "/" or NUL.
bool is_safe_entry_name(std::string_view name);

// REALPATH; nullopt when the server cannot resolve it (a missing folder).
std::optional<std::string> sftp_realpath(SftpClient& client, const std::string& path);
// STAT (links followed); nullopt when the path does not exist or cannot be reached.
std::optional<RemoteEntry> sftp_stat(SftpClient& client, const std::string& path);
// LSTAT (the link itself).
std::optional<RemoteEntry> sftp_lstat(SftpClient& client, const std::string& path);
// The entries of a folder with their attributes, in the server's order, "." and ".." included
// when the server lists them. Throws when the folder cannot be read.
std::vector<RemoteEntry> sftp_list_dir(SftpClient& client, const std::string& path);
// Sorts by name compared in lower case, folders and files mixed.
void sort_entries(std::vector<RemoteEntry>& entries);

void sftp_make_dir(SftpClient& client, const std::string& path, std::uint32_t mode = 0755);
// STAT the path and each ancestor, shortest first, and MKDIR those STAT does not find. An entry
// that exists, folder or not, is left untouched.
void _ensure_remote_dir(SftpClient& client, const std::string& path);
void sftp_remove_file(SftpClient& client, const std::string& path);
void sftp_remove_dir(SftpClient& client, const std::string& path);
// Removes a file, or a folder with everything below it. Links are removed as links, never
// followed: a link to a folder goes, the folder it points to stays.
void sftp_remove_tree(SftpClient& client, const std::string& path);
// Renames `from` to `to`; fails when `to` exists (the server refuses it; nothing is replaced).
void sftp_rename_entry(SftpClient& client, const std::string& from, const std::string& to);
// Renames `from` to `to`, replacing `to` when it exists: posix-rename@openssh.com when the server
// offers it, else remove then rename.
void sftp_rename_over(SftpClient& client, const std::string& from, const std::string& to);
void sftp_set_permissions(SftpClient& client, const std::string& path, std::uint32_t mode);

// For other features: true when the path exists (links followed).
[[nodiscard]] bool remote_exists(SftpClient& client, const std::string& path);
// Writes `text` to `path` whole (a temporary name beside it, renamed over it at the end) with
// permission bits `mode`. Throws on failure; the old file then stays.
void upload_text(SftpClient& client, std::string_view text, const std::string& path,
                 std::uint32_t mode = 0644);

// For the transfer code: "Cannot {what} {path}: {the server's reason}".
std::string sftp_failure(sftp_session sftp, const std::string& what, const std::string& path);
// ".{name}.kvx-part-{8 random letters}": where a file is written before it is renamed over the
// target, in the target's folder (so the rename never crosses file systems).
std::string temporary_name_for(std::string_view name);

}  // namespace korvanex
