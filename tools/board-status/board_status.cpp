// board-status: connects to a board with the SSH transport the program uses, runs the status
// probe and prints each record as one JSON object per line (the record's field names as keys).
//
//   board-status [-P PORT] [-i KEY] [--known-hosts FILE] [--accept-new] USER@HOST [--once | --watch]
//
// --once (the default) prints one record; --watch prints one a second until interrupted or the
// connection fails. --print-command (or --print-stream-command N, the long-lived form that
// prints N records a second apart) prints the probe command and exits, for measurements with
// other clients. Without -i the password is taken from KORVANEX_PASSWORD (else the default
// keys in ~/.ssh are tried). Host keys are checked against FILE (default: the program's
// known_hosts in ~/.local/share/korvanex); a host not in it is refused unless --accept-new,
// which stores its key; a changed key is always refused. Exit status: 0 on success, 1 on a
// connection or probe failure, 2 on a usage error.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "platform/paths.h"
#include "remote/status_probe.h"
#include "transport/ssh_session.h"

namespace {

int usage(const char* why) {
  if (why) std::fprintf(stderr, "board-status: %s\n", why);
  std::fprintf(stderr,
               "usage: board-status [-P PORT] [-i KEY] [--known-hosts FILE] [--accept-new] USER@HOST "
               "[--once | --watch]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace korvanex;
  int port = 22;
  std::string key, target;
  std::filesystem::path known_hosts = user_data_dir() / "known_hosts";
  bool accept_new = false, watch = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "-P") {
      const char* v = value();
      if (!v) return usage("-P needs a port");
      port = std::atoi(v);
      if (port <= 0 || port > 65535) return usage("bad port");
    } else if (a == "-i") {
      const char* v = value();
      if (!v) return usage("-i needs a key file");
      key = v;
    } else if (a == "--known-hosts") {
      const char* v = value();
      if (!v) return usage("--known-hosts needs a file");
      known_hosts = v;
    } else if (a == "--accept-new") {
      accept_new = true;
    } else if (a == "--once") {
      watch = false;
    } else if (a == "--watch") {
      watch = true;
    } else if (a == "--print-command") {
      std::cout << status_probe_command() << "\n";
      return 0;
    } else if (a == "--print-stream-command") {
      const char* v = value();
      if (!v) return usage("--print-stream-command needs a count");
      std::cout << status_stream_command(1, std::atoi(v)) << "\n";
      return 0;
    } else if (a == "-h" || a == "--help") {
      usage(nullptr);
      return 0;
    } else if (!a.empty() && a[0] != '-' && target.empty()) {
      target = a;
    } else {
      return usage(("unknown argument: " + a).c_str());
    }
  }
  auto at = target.rfind('@');
  if (target.empty() || at == 0 || at == std::string::npos || at + 1 == target.size())
    return usage("USER@HOST is required");

  SessionConfig config;
  config.session_type = "STATUS";
  config.username = target.substr(0, at);
  config.host = target.substr(at + 1);
  config.port = port;
  config.key_path = key;
  if (const char* pw = std::getenv("KORVANEX_PASSWORD"); pw && key.empty()) config.password = pw;

  SshOptions options;
  options.known_hosts = known_hosts;
  options.confirm_host_key = [accept_new](const HostKeyQuestion& q) {
    if (!accept_new)
      std::fprintf(stderr, "board-status: %s:%d is not in the known hosts (%s %s); use --accept-new to trust it\n",
                   q.host.c_str(), q.port, q.key_type.c_str(), q.fingerprint.c_str());
    return accept_new;
  };
  try {
    std::filesystem::create_directories(known_hosts.parent_path());
  } catch (...) {
  }

  SSHSession session(config, Cols{80}, Rows{24}, options);
  try {
    session.connect();
    do {
      auto started = std::chrono::steady_clock::now();
      std::cout << status_to_json(fetch_remote_status(session)) << std::endl;
      if (!watch) break;
      std::this_thread::sleep_until(started + std::chrono::seconds(1));
    } while (true);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "board-status: %s\n", e.what());
    session.close();
    return 1;
  }
  session.close();
  return 0;
}
