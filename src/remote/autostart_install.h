// Installing, starting and removing an autostart service on a board over SSH, and reading the
// board's answers. The unit text comes from autostart_unit.h; this file decides the steps.
//
// Install, for a checked name:
//   1. STAT /etc/systemd/system/NAME.service over SFTP. An answer means the unit exists: stop,
//      change nothing. "No such file" means the name is free; any other error fails.
//   2. Write the unit to the local copy (DIR/NAME.service) when a folder is given.
//   3. root: upload the unit to its place (created exclusively, mode 0644).
//      Anyone else cannot write there over SFTP, so the unit goes to a private temporary file
//      /tmp/korvanex-RANDOM.service (created exclusively, mode 0600) and
//      `sudo -n install -m 0644 TEMP /etc/systemd/system/NAME.service` moves it into place;
//      the temporary file is removed afterwards.
//   4. `systemctl daemon-reload`, `systemctl enable NAME.service` (through `sudo -n` unless
//      root), then `systemctl is-enabled NAME.service`: the service is installed only when that
//      answers "enabled"; `systemctl --no-pager status NAME.service` is read for the report.
// `sudo -n` fails at once where sudo would ask for a password (the usual case on a fresh board);
// the report then says so and carries the remaining commands, without -n, for the user to type
// into the terminal, where sudo can ask. The temporary file stays for those commands.
//
// Each command runs in its own channel with its exit status read back (see BoardAccess::run);
// nothing here decides by the wording of an output except sudo's "a password is required".
//
// Threads: every function here blocks on the board and belongs on a worker thread. `cancel` is
// looked at before the steps that change the board (up to the upload); once the unit is on the
// board the steps run to the end so that it is never left half installed.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "remote/autostart_unit.h"

namespace korvanex {

class SSHSession;

// What a command on the board answered: its exit status (-1 when unknown) and its standard output
// and error, merged in order and trimmed.
struct CommandResult {
  int exit_status = -1;
  std::string output;
  [[nodiscard]] bool ok() const { return exit_status == 0; }
};

// The board as the installer needs it. Errors are std::runtime_error with a readable message.
class BoardAccess {
 public:
  virtual ~BoardAccess() = default;
  // true when the server has something at `path`, false when it answers that nothing is there.
  virtual bool exists(const std::string& path) = 0;
  // Creates `path` with `mode`, failing when it exists already, and writes `content` to it.
  virtual void upload_new(const std::string& path, std::string_view content, int mode) = 0;
  // Runs a shell command line and waits for it (at most `timeout` of silence).
  virtual CommandResult run(const std::string& command, std::chrono::seconds timeout) = 0;
};

// The board behind a connected SSH transport: SFTP for exists/upload_new, exec_command for run.
[[nodiscard]] std::unique_ptr<BoardAccess> ssh_board_access(std::shared_ptr<SSHSession> ssh);

// Whether an SFTP error means "nothing there": the status SSH_FX_NO_SUCH_FILE (2, which is also
// ENOENT's number), or a status that names no cause (0, failure, bad message) with a text that
// contains "No such file". Everything else (permission denied, a lost connection) is an error.
[[nodiscard]] bool sftp_error_means_missing(int sftp_status, std::string_view text);

// The command lines of one service for a login that is root or not (see the steps above).
struct AutostartCommands {
  std::string install;     // non-root: sudo -n install ...; empty for root
  std::string cleanup;     // non-root: rm -f TEMP; empty for root
  std::string reload;
  std::string enable;
  std::string is_enabled;
  std::string status;
  std::string start;
  // What the user types when sudo needs a password: the steps from install (or reload) on, joined
  // with " && ", sudo without -n, ending with the is-enabled question.
  std::string in_terminal;
};
[[nodiscard]] AutostartCommands autostart_commands(const ServiceName& name, bool root, const std::string& temp_path);
// The board's login is root exactly when the login user is "root".
[[nodiscard]] inline bool login_is_root(std::string_view user) { return user == "root"; }

// sudo -n gave up because it wanted a password.
[[nodiscard]] bool sudo_wants_password(const CommandResult& result);

struct AutostartRequest {
  ServiceName name;         // checked: name.ok()
  std::string command;      // as typed
  std::string user;         // the SSH login user; the service runs as this user
  std::filesystem::path local_copy_dir;  // where NAME.service is kept; empty keeps none
  std::chrono::seconds command_timeout{20};
};

enum class AutostartOutcome { Installed, AlreadyExists, NeedsPassword, NotEnabled, Failed, Cancelled };

struct AutostartReport {
  AutostartOutcome outcome = AutostartOutcome::Failed;
  std::string remote_path;
  std::filesystem::path local_path;
  std::string error;          // Failed: what went wrong, readable
  std::string enabled_state;  // is-enabled's answer ("enabled", "disabled", ...)
  std::string status_text;    // Installed: the first lines of systemctl status
  std::string terminal_commands;  // NeedsPassword: what to type into the terminal
  std::vector<std::string> outputs;  // "step: output" of every command, for the trace
};

// Steps of the install as they begin, for a progress line: "check", "upload", "install",
// "reload", "enable", "verify".
using AutostartProgress = std::function<void(std::string_view step)>;

// Installs the service (steps above). Never throws: failures are in the report.
[[nodiscard]] AutostartReport install_autostart_service(BoardAccess& board, const AutostartRequest& request,
                                                        const std::atomic<bool>* cancel = nullptr,
                                                        const AutostartProgress& progress = {});

// Starts an installed service now. Failed or NeedsPassword, or Installed with the status text.
[[nodiscard]] AutostartReport start_autostart_service(BoardAccess& board, const ServiceName& name, bool root,
                                                      std::chrono::seconds timeout = std::chrono::seconds(20));

// Removes a service: `systemctl disable --now`, the unit file removed, `systemctl daemon-reload`
// (through sudo -n unless root). Installed means removed here; Failed, NeedsPassword otherwise
// (terminal_commands then holds the same steps without -n).
[[nodiscard]] AutostartReport remove_autostart_service(BoardAccess& board, const ServiceName& name, bool root,
                                                       std::chrono::seconds timeout = std::chrono::seconds(20));

}  // namespace korvanex
