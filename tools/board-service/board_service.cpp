// board-service: the autostart service and the device shortcuts from the command line, over the
// SSH transport and the remote module the program uses.
//
//   board-service [-P PORT] [-i KEY] [--known-hosts FILE] [--accept-new] USER@HOST VERB ...
//     install NAME COMMAND     installs and enables NAME.service running COMMAND at boot
//     start NAME | remove NAME starts it now | disables, stops and removes it
//     status NAME              prints `systemctl status` of it
//     unit NAME COMMAND        prints the unit file the install would upload (no connection)
//     reboot | poweroff        types the shortcut's command into a shell on the board
//
// Without -i the password is taken from KORVANEX_PASSWORD (else the default keys in ~/.ssh are
// tried). Host keys are checked against FILE (default: the program's known_hosts); a host not in
// it is refused unless --accept-new. Exit status: 0 when the board did it, 1 when it did not (a
// password sudo wants included: the commands to type are printed), 2 on a usage error.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "remote/autostart_install.h"
#include "remote/device_commands.h"
#include "transport/ssh_session.h"
#include "transport/text_codec.h"

namespace {

using namespace korvanex;

int usage(const char* why) {
  if (why) std::fprintf(stderr, "board-service: %s\n", why);
  std::fprintf(stderr,
               "usage: board-service [-P PORT] [-i KEY] [--known-hosts FILE] [--accept-new] USER@HOST\n"
               "         install NAME COMMAND | start NAME | remove NAME | status NAME | reboot | poweroff\n"
               "       board-service unit NAME COMMAND\n");
  return 2;
}

int report(const AutostartReport& r, const char* done) {
  for (const auto& line : r.outputs) std::cerr << line << "\n";
  switch (r.outcome) {
    case AutostartOutcome::Installed:
      std::cout << done << " " << r.remote_path << "\n";
      if (!r.status_text.empty()) std::cout << r.status_text << "\n";
      return 0;
    case AutostartOutcome::AlreadyExists:
      std::cout << r.remote_path << " exists already; nothing changed.\n";
      return 1;
    case AutostartOutcome::NeedsPassword:
      std::cout << "sudo needs a password. Type these in a terminal on the board:\n" << r.terminal_commands << "\n";
      return 1;
    case AutostartOutcome::NotEnabled:
    case AutostartOutcome::Failed:
    case AutostartOutcome::Cancelled:
      std::cout << "failed: " << r.error << "\n";
      return 1;
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 22;
  std::string key, target;
  std::filesystem::path known_hosts = user_data_dir() / "known_hosts";
  bool accept_new = false;
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (target.empty() && a == "-P") {
      const char* v = value();
      if (!v) return usage("-P needs a port");
      port = std::atoi(v);
      if (port <= 0 || port > 65535) return usage("bad port");
    } else if (target.empty() && a == "-i") {
      const char* v = value();
      if (!v) return usage("-i needs a key file");
      key = v;
    } else if (target.empty() && a == "--known-hosts") {
      const char* v = value();
      if (!v) return usage("--known-hosts needs a file");
      known_hosts = v;
    } else if (target.empty() && a == "--accept-new") {
      accept_new = true;
    } else if (a == "-h" || a == "--help") {
      usage(nullptr);
      return 0;
    } else if (target.empty() && a == "unit") {
      if (argc - i != 3) return usage("unit needs NAME and COMMAND");
      ServiceName name = check_service_name(argv[i + 1]);
      if (!name.ok()) return usage("the name is not a valid service name");
      std::cout << autostart_unit_text(name.name, "USER", argv[i + 2]) << "\n";
      return 0;
    } else if (target.empty() && !a.empty() && a[0] != '-') {
      target = a;
    } else if (!target.empty()) {
      words.push_back(a);
    } else {
      return usage(("unknown argument: " + a).c_str());
    }
  }
  auto at = target.find('@');
  if (at == std::string::npos || at == 0 || at + 1 == target.size()) return usage("give USER@HOST");
  if (words.empty()) return usage("give a verb");
  const std::string user = target.substr(0, at), host = target.substr(at + 1), verb = words[0];
  const std::size_t needs = verb == "install" ? 3 : (verb == "reboot" || verb == "poweroff") ? 1 : 2;
  if (words.size() != needs) return usage(("wrong number of arguments for " + verb).c_str());
  ServiceName name;
  if (needs > 1) {
    name = check_service_name(words[1]);
    if (!name.ok()) return usage("the name is not a valid service name (letters, digits, -, _ and .)");
  }

  SshOptions options;
  options.known_hosts = known_hosts;
  if (accept_new) options.confirm_host_key = [](const HostKeyQuestion&) { return true; };
  const char* password = std::getenv("KORVANEX_PASSWORD");
  try {
    auto ssh = std::make_shared<SSHSession>(host, port, user, password ? password : "", key, "utf-8", Cols{80},
                                            Rows{24}, options);
    ssh->connect();
    auto board = ssh_board_access(ssh);
    const bool root = login_is_root(user);
    if (verb == "install") {
      AutostartRequest request;
      request.name = name;
      request.command = words[2];
      request.user = user;
      return report(install_autostart_service(*board, request), "installed and enabled");
    }
    if (verb == "start") return report(start_autostart_service(*board, name, root), "started");
    if (verb == "remove") return report(remove_autostart_service(*board, name, root), "removed");
    if (verb == "status") {
      CommandResult r = board->run(autostart_commands(name, root, {}).status, std::chrono::seconds(20));
      std::cout << r.output << "\n";
      return r.exit_status == 0 || r.exit_status == 3 ? 0 : 1;  // 3: installed, not running
    }
    if (verb == "reboot" || verb == "poweroff") {
      DeviceCommand command = verb == "reboot" ? DeviceCommand::Reboot : DeviceCommand::PowerOff;
      ssh->send(device_command_bytes(device_command_text(command), false, "utf-8"));
      // Show what the shell answers for a moment (a password prompt of sudo, say).
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
      while (std::chrono::steady_clock::now() < until && ssh->is_alive()) {
        std::string text = to_utf8(ssh->drain_text());
        if (!text.empty()) std::cout << text << std::flush;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      std::cout << "\n";
      return 0;
    }
    return usage(("unknown verb: " + verb).c_str());
  } catch (const std::exception& e) {
    std::cerr << "board-service: " << e.what() << "\n";
    return 1;
  }
}
