// sftp-copy [-P PORT] [-i KEY] [-p] [--known-hosts FILE] [--accept-new] USER@HOST get REMOTE LOCAL
// sftp-copy [-P PORT] [-i KEY] [-p] [--known-hosts FILE] [--accept-new] USER@HOST put LOCAL REMOTE
//
// Copies a file or a folder tree with the SFTP browser's own transfer code (src/remote). The
// password comes from the environment variable KORVANEX_PASSWORD when no key is given (with a
// key it is the key's passphrase). Host keys are checked against ~/.ssh/known_hosts (or FILE);
// a host not in it is refused unless --accept-new, which adds its key. -p also copies the
// modification time and the exact permission bits.
//
// Destination rules, as OpenSSH's sftp: when the destination is an existing folder, the source
// goes into it under its own name; otherwise the destination is the new name. A progress line
// is written to standard error; the exit status is 0 on success, 1 on failure, 2 on bad usage.
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "remote/sftp_connection.h"
#include "remote/sftp_ops.h"
#include "remote/sftp_transfer.h"
#include "text/byte_size.h"

namespace fs = std::filesystem;
using namespace korvanex;

namespace {

std::atomic<bool> g_cancel{false};

void on_signal(int) { g_cancel = true; }

int usage() {
  std::fprintf(stderr,
               "usage: sftp-copy [-P PORT] [-i KEY] [-p] [--known-hosts FILE] [--accept-new] USER@HOST get REMOTE LOCAL\n"
               "       sftp-copy [-P PORT] [-i KEY] [-p] [--known-hosts FILE] [--accept-new] USER@HOST put LOCAL REMOTE\n");
  return 2;
}

void print_progress(const TransferProgress& p, bool last) {
  double rate = p.seconds > 0 ? double(p.done) / p.seconds : 0;
  int pct = p.total ? int(p.done * 100 / p.total) : 100;
  std::fprintf(stderr, "\r%3d%%  %s / %s  %s/s  %zu/%zu files  %-40.40s%s", pct,
               format_byte_size(double(p.done)).c_str(), format_byte_size(double(p.total)).c_str(),
               format_byte_size(rate).c_str(), p.files_done, p.files_total, p.current.c_str(), last ? "\n" : "");
}

}  // namespace

int main(int argc, char** argv) {
  int port = 22;
  std::string key, known_hosts;
  bool preserve = false, accept_new = false;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-P" && i + 1 < argc) port = std::atoi(argv[++i]);
    else if (a == "-i" && i + 1 < argc) key = argv[++i];
    else if (a == "-p") preserve = true;
    else if (a == "--known-hosts" && i + 1 < argc) known_hosts = argv[++i];
    else if (a == "--accept-new") accept_new = true;
    else if (a == "-h" || a == "--help") return usage();
    else if (!a.empty() && a[0] == '-' && rest.empty()) return usage();
    else rest.push_back(a);
  }
  if (rest.size() != 4 || (rest[1] != "get" && rest[1] != "put")) return usage();
  auto at = rest[0].rfind('@');
  std::string user = at == std::string::npos ? (std::getenv("USER") ? std::getenv("USER") : "") : rest[0].substr(0, at);
  std::string host = at == std::string::npos ? rest[0] : rest[0].substr(at + 1);
  if (known_hosts.empty()) {
    const char* home = std::getenv("HOME");
    known_hosts = std::string(home ? home : "") + "/.ssh/known_hosts";
  }
  const char* pw = std::getenv("KORVANEX_PASSWORD");

  SshOptions options;
  options.known_hosts = known_hosts;
  if (accept_new)
    options.confirm_host_key = [](const HostKeyQuestion& q) {
      std::fprintf(stderr, "Adding the %s host key %s of %s:%d to known_hosts.\n", q.key_type.c_str(),
                   q.fingerprint.c_str(), q.host.c_str(), q.port);
      return true;
    };
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);

  try {
    auto conn = SftpConnection::open(host, port, user, pw ? pw : "", key, options);
    TransferOptions topt;
    topt.cancel = &g_cancel;
    topt.preserve = preserve;
    bool tty = ::isatty(2);
    TransferProgress seen;
    topt.progress = [&](const TransferProgress& p) {
      seen = p;
      if (tty) print_progress(p, false);
    };
    auto& client = conn->client();
    if (rest[1] == "get") {
      std::string remote = rest[2];
      fs::path local = rest[3];
      auto st = sftp_stat(client, remote);
      if (!st) throw std::runtime_error("Cannot download " + remote + ": no such file or folder");
      std::error_code ec;
      if (fs::is_directory(local, ec)) download_paths(*conn, {remote}, local, topt);
      else download_as(*conn, remote, local, topt);
    } else {
      fs::path local = rest[2];
      std::string remote = rest[3];
      auto dest = sftp_stat(client, remote);
      if (dest && dest->is_dir) upload_paths(*conn, {local}, remote, topt);
      else upload_as(*conn, local, remote, topt);
    }
    // The last figures, also when standard error is not a terminal (scripts and benchmarks).
    print_progress(seen, true);
    return 0;
  } catch (const TransferCancelled& e) {
    std::fprintf(stderr, "\nsftp-copy: %s\n", e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "\nsftp-copy: %s\n", e.what());
    return 1;
  }
}
