// Copying files and folder trees between the PC and a board over an SftpConnection: what the
// SFTP browser's buttons and drops do, and what tools/sftp-copy runs.
//
//   TransferOptions opt;
//   opt.cancel = &cancel_flag;                      // set from any thread; stops within a second
//   opt.progress = [](const TransferProgress& p) {...};  // on the calling thread, <= 10 per s
//   upload_paths(conn, {"/home/me/build/app", "/home/me/notes.txt"}, "/home/pi", opt);
//   download_paths(conn, {"/var/log"}, "/home/me/logs", opt);
//
// Rules (the panel and the tool behave alike):
// - upload_paths: each local path goes to _remote_join(remote_dir, its last component). A
//   folder becomes a tree: the remote folder is ensured, then the local tree is walked top-down,
//   each folder's remote twin ensured, its files copied, its subfolders ensured and entered.
//   Links to folders arrive as empty folders (never entered, so link loops end); links to files
//   are copied as files; subfolders that cannot be read are skipped.
// - download_paths: each remote path (STAT, links followed) goes into local_dir under its last
//   component. A folder becomes a tree; inside it an entry whose listed attributes say folder is
//   entered, every other entry is copied as a file (so a link to a folder fails as a file would).
//   "." and ".." are skipped; any other name that could leave the destination ("", "a/b", a
//   NUL) fails the job before anything is written under it.
// - Existing folders are merged into; existing files of the same name are replaced. Each file is
//   written under a temporary name in the destination folder and renamed over the target only
//   when it arrived whole: a failed or cancelled copy leaves the old target and no temporary
//   file (unless the board stopped answering, when nothing can be removed there).
// - Permission bits: an upload is created with the local file's bits (the server's umask
//   applies, as with OpenSSH's sftp); a download with the remote file's bits under our umask.
//   preserve (sftp-copy -p) also copies the modification time and the exact bits.
// - The first failure ends the job with a std::runtime_error naming the path; what was copied
//   before stays. Cancel ends it with TransferCancelled.
//
// Speed: reads and writes are pipelined, kInFlight requests of kBlock bytes outstanding (libssh
// 0.10 waits for each write's reply, so the WRITE requests are our own, see sftp_wire.h). The
// connection's lock is taken per step (send what the window takes, read one reply), so a
// listing made meanwhile on the same connection waits one step, not one file. Small files
// (up to kSmallFile) of an upload go many at a time: the OPEN, WRITE and CLOSE of the next ones
// overlap the rename of one (renames go one at a time, in order), and the folders inside a tree
// are made first, a level at a time with their MKDIRs in flight together. The rules above hold
// for each file all the same; after a failure or Cancel no later file is put in place, and
// files already started then are not put in place either (their temporary names are removed).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "remote/sftp_connection.h"

namespace korvanex {

struct TransferProgress {
  std::string current;              // the source of the file being copied
  std::uint64_t file_done = 0, file_total = 0;
  std::uint64_t done = 0, total = 0;  // bytes of the whole job
  std::size_t files_done = 0, files_total = 0;
  double seconds = 0;               // since the job's copying began
};

struct TransferOptions {
  const std::atomic<bool>* cancel = nullptr;
  std::function<void(const TransferProgress&)> progress;
  bool preserve = false;
  // A board that sends no reply for this long counts as gone: the job fails.
  std::chrono::milliseconds stall_timeout{30000};
};

class TransferCancelled : public std::runtime_error {
 public:
  TransferCancelled() : std::runtime_error("Transfer cancelled.") {}
};

// 30 blocks (1.9 MiB) stay below OpenSSH's 2 MiB channel window: with the window full, each write waits
// for a window adjustment that the server's Nagle holds back, and uploads fell to a third.
inline constexpr std::uint32_t kBlock = 64 * 1024;
inline constexpr int kInFlight = 30;
// READ requests are small, so more stay in flight: 3 MiB of answers on their way keeps a 40 ms
// round trip busy (the reply reader widens libssh's receive window to match, see sftp_wire.cpp).
inline constexpr int kReadsInFlight = 48;
// Files up to this size are uploaded many at a time (the OPEN, WRITE and CLOSE of one overlapping
// those of the others and the renames; see SmallUploads in sftp_transfer.cpp): at most
// kSmallFilesAhead files started ahead of the one renamed next, kSmallRequestsInFlight requests
// ahead of the answers.
inline constexpr std::uint64_t kSmallFile = 256 * 1024;
inline constexpr std::size_t kSmallFilesAhead = 16;
inline constexpr int kSmallRequestsInFlight = 64;

// The name a path arrives under: its last component once trailing separators are removed.
std::string local_leaf_name(const std::filesystem::path& p);

void upload_paths(SftpConnection& conn, const std::vector<std::filesystem::path>& paths,
                  const std::string& remote_dir, const TransferOptions& options = {});
void download_paths(SftpConnection& conn, const std::vector<std::string>& paths,
                    const std::filesystem::path& local_dir, const TransferOptions& options = {});

// One file each way, to an exact destination path (the tool's "put a.txt /tmp/b.txt").
void upload_file(SftpConnection& conn, const std::filesystem::path& local, const std::string& remote,
                 const TransferOptions& options = {});
void download_file(SftpConnection& conn, const std::string& remote, const std::filesystem::path& local,
                   const TransferOptions& options = {});
// A file or a folder tree under an exact destination name (the tool's "put build /tmp/app").
void upload_as(SftpConnection& conn, const std::filesystem::path& local, const std::string& remote,
               const TransferOptions& options = {});
void download_as(SftpConnection& conn, const std::string& remote, const std::filesystem::path& local,
                 const TransferOptions& options = {});

}  // namespace korvanex
