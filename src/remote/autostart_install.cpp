// See autostart_install.h.
//
// Exit statuses: exec_command gives a command's output but not its exit status, and the outputs
// of systemctl and sudo are not a contract (they change between versions and languages). So each
// command runs as `{ COMMAND; } 2>&1; echo MARKER$?`: the board's shell merges the two streams in
// the order they were written and prints the status last, where nothing the command writes can
// come after it.
#include "remote/autostart_install.h"

#include <fcntl.h>
#include <libssh/sftp.h>

#include <fstream>
#include <random>
#include <stdexcept>

#include "text/strings.h"
#include "transport/ssh_session.h"

namespace korvanex {
namespace {

// SshBoardAccess::run prints this after each command, directly followed by the exit status, and
// searches for it from the end of the output.
constexpr std::string_view kExitMarker = "@@korvanex-exit=";
constexpr std::size_t kStatusLines = 8;
// The largest piece sent in one SFTP write: 40,000 bytes go out as 16,384, 16,384 and 7,232.
constexpr std::size_t kUploadBlock = 16384;

// Each byte becomes two digits, high half first (0x3f gives "3f"), so the result is twice `bytes`
// long.
std::string random_hex(std::size_t bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device device;  // the kernel's random source on Linux
  std::string out;
  for (std::size_t i = 0; i < bytes; ++i) {
    unsigned v = device() & 0xff;
    out += kHex[v >> 4];
    out += kHex[v & 15];
  }
  return out;
}

// The first `n` lines of `text`.
std::string first_lines(const std::string& text, std::size_t n) {
  // `pos` moves to the start of the line after each newline found. For "a\nb\nc" and n = 2 it goes
  // 0, 2, 4, and the first four characters are trimmed to "a\nb". When the newlines run out first,
  // the whole text is returned as it is.
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos != std::string::npos; ++i) {
    pos = text.find('\n', pos);
    if (pos != std::string::npos) ++pos;
  }
  return pos == std::string::npos ? text : trim(text.substr(0, pos));
}

// `command` as typed in a terminal, where sudo may ask for the password.
std::string interactive(std::string command) {
  const std::string nonint = "sudo -n ";
  for (auto p = command.find(nonint); p != std::string::npos; p = command.find(nonint, p))
    command.replace(p, nonint.size(), "sudo ");
  return command;
}

// Joins with "&&", so in the terminal a failing step stops those after it, as the installer itself
// does. Empty steps are skipped because root has no install or cleanup command.
std::string join_interactive(const std::vector<std::string>& steps) {
  std::string out;
  for (const auto& s : steps) {
    if (s.empty()) continue;
    if (!out.empty()) out += " && ";
    out += interactive(s);
  }
  return out;
}

// Carries out the board operations over one SSH session: files through SFTP, commands through
// exec_command. It shares ownership of the session, which therefore lives at least as long as this
// object.
class SshBoardAccess final : public BoardAccess {
 public:
  explicit SshBoardAccess(std::shared_ptr<SSHSession> ssh) : ssh_(std::move(ssh)) {
    if (!ssh_) throw std::runtime_error("SSH session is not connected.");
  }

  // Returns false only when the server says that the path is missing. Any other failure throws, so
  // that a folder that cannot be read or a lost connection is not taken for a free name.
  bool exists(const std::string& path) override {
    return ssh_->open_sftp()->run([&](sftp_session sftp) {
      if (sftp_attributes attrs = sftp_stat(sftp, path.c_str())) {
        sftp_attributes_free(attrs);
        return true;
      }
      std::string text = SftpClient::error_text(sftp);
      if (sftp_error_means_missing(sftp_get_error(sftp), text)) return false;
      throw std::runtime_error("Cannot look for " + path + ": " + text);
    });
  }

  void upload_new(const std::string& path, std::string_view content, int mode) override {
    auto client = ssh_->open_sftp();
    sftp_file file = client->run([&](sftp_session sftp) {
      // O_EXCL makes the open fail when the path already exists. This covers a file that appears
      // between the caller's exists() check and the upload.
      sftp_file f = sftp_open(sftp, path.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode_t(mode));
      if (!f) throw std::runtime_error("Cannot create " + path + ": " + SftpClient::error_text(sftp));
      return f;
    });
    // One block per request, so the terminal's reader gets the connection between blocks.
    try {
      // The server may take fewer bytes than offered, so `done` advances by what was written and
      // the next round starts there. A result of 0 counts as an error, since the loop would
      // otherwise never end.
      for (std::size_t done = 0; done < content.size();) {
        std::size_t n = std::min(kUploadBlock, content.size() - done);
        client->run([&](sftp_session sftp) {
          ssize_t w = sftp_write(file, content.data() + done, n);
          if (w <= 0) throw std::runtime_error("Cannot write " + path + ": " + SftpClient::error_text(sftp));
          done += std::size_t(w);
        });
      }
    } catch (...) {
      // The handle is closed on a best-effort basis. A second failure is swallowed here so that
      // the rethrow below passes on the write error that started it.
      try {
        client->run([&](sftp_session) { sftp_close(file); });
      } catch (...) {
        // the connection is gone and took the handle with it
      }
      throw;
    }
    client->run([&](sftp_session sftp) {
      // A server may report a write problem only at close, so the upload counts as done only once
      // this succeeds.
      if (sftp_close(file) != SSH_OK)
        throw std::runtime_error("Cannot finish writing " + path + ": " + SftpClient::error_text(sftp));
    });
  }

  CommandResult run(const std::string& command, std::chrono::seconds timeout) override {
    // The newline before the brace ends the command even when its last line is a comment. `$?`
    // stands inside double quotes in the board's shell and expands there to the status of the
    // whole group. For `false` the output is "@@korvanex-exit=1".
    std::string wrapped = "{ " + command + "\n} 2>&1; echo \"" + std::string(kExitMarker) + "$?\"";
    std::string out = ssh_->exec_command(wrapped, timeout);
    CommandResult result;
    // Searching from the end finds our own marker even when the command printed the same text.
    // Without a marker, for instance because the command left the shell with `exit`, the output is
    // returned whole and `exit_status` keeps its initial value.
    auto at = out.rfind(kExitMarker);
    if (at == std::string::npos) {
      result.output = out;
      return result;
    }
    std::string status = trim(out.substr(at + kExitMarker.size()));
    try {
      result.exit_status = std::stoi(status);
    } catch (...) {
      // Nothing readable as a number after the marker, so the command is recorded as failed.
      result.exit_status = -1;
    }
    result.output = trim(out.substr(0, at));
    return result;
  }

 private:
  std::shared_ptr<SSHSession> ssh_;
};

}  // namespace

// Throws std::runtime_error when `ssh` is null.
std::unique_ptr<BoardAccess> ssh_board_access(std::shared_ptr<SSHSession> ssh) {
  return std::make_unique<SshBoardAccess>(std::move(ssh));
}

// The specific status settles it. The general codes are also used for other failures, so with them
// the message has to say "No such file" too: SSH_FX_FAILURE with "Permission denied" is not a
// missing file.
bool sftp_error_means_missing(int sftp_status, std::string_view text) {
  if (sftp_status == SSH_FX_NO_SUCH_FILE) return true;
  bool unspecific = sftp_status == SSH_FX_OK || sftp_status == SSH_FX_FAILURE || sftp_status == SSH_FX_BAD_MESSAGE;
  return unspecific && text.find("No such file") != std::string_view::npos;
}

// The words alone are not enough: a command that succeeded is not a refusal, whatever it printed.
bool sudo_wants_password(const CommandResult& result) {
  return !result.ok() && result.output.find("a password is required") != std::string::npos;
}

// Only builds the command texts; nothing is run here. Root writes the unit file directly into
// place, so `install` and `cleanup` stay empty for it and `temp_path` is not used. For other
// logins `sudo -n` makes sudo fail at once instead of waiting for a password nobody can type.
AutostartCommands autostart_commands(const ServiceName& name, bool root, const std::string& temp_path) {
  const std::string sudo = root ? "" : "sudo -n ";
  const std::string unit = shell_quote(name.file_name());
  AutostartCommands c;
  if (!root) {
    // The temporary file was uploaded with mode 0600; `install` gives the copy mode 0644. The
    // cleanup needs no sudo, because the login user created the file.
    c.install = "sudo -n install -m 0644 " + shell_quote(temp_path) + " " + shell_quote(name.remote_path());
    c.cleanup = "rm -f " + shell_quote(temp_path);
  }
  c.reload = sudo + "systemctl daemon-reload";
  c.enable = sudo + "systemctl enable " + unit;
  // Asking for the state needs no special rights, so neither this nor the status command goes
  // through sudo.
  c.is_enabled = "systemctl is-enabled " + unit;
  c.status = "systemctl --no-pager status " + unit;
  c.start = sudo + "systemctl start " + unit;
  c.in_terminal = join_interactive({c.install, c.cleanup, c.reload, c.enable, c.is_enabled});
  return c;
}

// Checks, uploads, installs, reloads, enables and verifies, in that order, and stops at the first
// step that fails. Every result comes back in the report, and standard exceptions are turned into
// Failed. `cancel` is looked at only before the upload: once the board is being changed, the
// sequence runs on to its own end.
AutostartReport install_autostart_service(BoardAccess& board, const AutostartRequest& request,
                                          const std::atomic<bool>* cancel, const AutostartProgress& progress) {
  AutostartReport report;
  report.remote_path = request.name.remote_path();
  auto step = [&](std::string_view name) {
    if (progress) progress(name);
  };
  auto cancelled = [&] {
    if (!(cancel && cancel->load())) return false;
    report.outcome = AutostartOutcome::Cancelled;
    return true;
  };
  // Keeps each output under its label, for example "reload_output=...", also when the command
  // failed.
  auto run = [&](std::string_view label, const std::string& command) {
    CommandResult result = board.run(command, request.command_timeout);
    report.outputs.push_back(std::string(label) + "_output=" + result.output);
    return result;
  };
  try {
    if (!request.name.ok()) throw std::invalid_argument("The service name is not valid: " + request.name.name);
    const std::string unit = autostart_unit_text(request.name.name, request.user, request.command);
    if (cancelled()) return report;

    step("check");
    // Comes before the local copy is written, so an existing service leaves both the board and the
    // local folder unchanged.
    if (board.exists(report.remote_path)) {
      report.outcome = AutostartOutcome::AlreadyExists;
      return report;
    }
    if (cancelled()) return report;
    if (!request.local_copy_dir.empty()) {
      std::filesystem::create_directories(request.local_copy_dir);
      report.local_path = request.local_copy_dir / request.name.file_name();
      std::ofstream out(report.local_path, std::ios::binary | std::ios::trunc);
      out << unit;
      // Closing flushes the buffer, so the check that follows also catches a disk that filled up
      // at the last moment.
      out.close();
      if (!out) throw std::runtime_error("Cannot write the local copy " + report.local_path.string() + ".");
    }

    const bool root = login_is_root(request.user);
    // The 16 random digits keep the names of separate installations apart; upload_new would refuse
    // a name already in use.
    const std::string temp = root ? std::string() : "/tmp/korvanex-" + random_hex(8) + ".service";
    const AutostartCommands commands = autostart_commands(request.name, root, temp);
    step("upload");
    // Root's file is already the final one and gets its final mode. The temporary copy is readable
    // by its owner only until `install` places it.
    board.upload_new(root ? report.remote_path : temp, unit, root ? 0644 : 0600);

    // From here on each step that sudo refuses leaves the rest to the terminal.
    auto needs_password = [&](std::vector<std::string> rest) {
      // `rest` starts with the refused step itself, since sudo did not run it, and leaves out what
      // is already done.
      report.outcome = AutostartOutcome::NeedsPassword;
      report.terminal_commands = join_interactive(rest);
      return report;
    };
    auto failed = [&](const std::string& what, const CommandResult& result) {
      report.outcome = AutostartOutcome::Failed;
      report.error = what + (result.output.empty() ? std::string() : ": " + result.output);
      return report;
    };
    if (!root) {
      step("install");
      CommandResult placed = run("install", commands.install);
      if (!placed.ok()) {
        // The temporary file stays on the board in this case, because the commands handed to the
        // terminal still have to install it and remove it themselves.
        if (sudo_wants_password(placed))
          return needs_password({commands.install, commands.cleanup, commands.reload, commands.enable,
                                 commands.is_enabled});
        (void)run("cleanup", commands.cleanup);
        return failed("Cannot move the unit file into " + std::string(kSystemUnitDir), placed);
      }
      (void)run("cleanup", commands.cleanup);
    }
    step("reload");
    // Makes systemd read its unit files again, so that it knows the new one.
    CommandResult reloaded = run("reload", commands.reload);
    if (!reloaded.ok()) {
      if (sudo_wants_password(reloaded))
        return needs_password({commands.reload, commands.enable, commands.is_enabled});
      return failed("systemctl daemon-reload failed", reloaded);
    }
    step("enable");
    CommandResult enabled = run("enable", commands.enable);
    if (!enabled.ok()) {
      if (sudo_wants_password(enabled)) return needs_password({commands.enable, commands.is_enabled});
      return failed("systemctl enable failed", enabled);
    }
    step("verify");
    CommandResult state = run("is_enabled", commands.is_enabled);
    // The word decides, not the exit status: is-enabled also exits with 0 for states such as
    // "static", which would not start the service at boot.
    report.enabled_state = first_lines(state.output, 1);
    // The exit status is ignored on purpose: `systemctl status` exits non-zero for a unit that is
    // not running, and this function enables the service without starting it.
    report.status_text = first_lines(board.run(commands.status, request.command_timeout).output, kStatusLines);
    if (report.enabled_state != "enabled") {
      report.outcome = AutostartOutcome::NotEnabled;
      report.error = "systemctl is-enabled answered: " + (state.output.empty() ? "(nothing)" : state.output);
      return report;
    }
    report.outcome = AutostartOutcome::Installed;
  } catch (const std::exception& e) {
    // Paths and outputs gathered before the exception stay in the report, so the caller can see
    // how far it got.
    report.outcome = AutostartOutcome::Failed;
    report.error = e.what();
  }
  return report;
}

// Starts a service whose unit file is already in place. Only the start and status commands are
// used, so no temporary path is needed.
AutostartReport start_autostart_service(BoardAccess& board, const ServiceName& name, bool root,
                                        std::chrono::seconds timeout) {
  AutostartReport report;
  report.remote_path = name.remote_path();
  try {
    AutostartCommands commands = autostart_commands(name, root, {});
    CommandResult started = board.run(commands.start, timeout);
    report.outputs.push_back("start_output=" + started.output);
    if (!started.ok()) {
      if (sudo_wants_password(started)) {
        report.outcome = AutostartOutcome::NeedsPassword;
        // The same command without `-n`, so that sudo can ask for the password in the terminal.
        report.terminal_commands = interactive(commands.start);
      } else {
        report.outcome = AutostartOutcome::Failed;
        report.error = "systemctl start failed" + (started.output.empty() ? std::string() : ": " + started.output);
      }
      return report;
    }
    report.status_text = first_lines(board.run(commands.status, timeout).output, kStatusLines);
    // Means only that `systemctl start` succeeded. The status text is there for the reader and is
    // not evaluated.
    report.outcome = AutostartOutcome::Installed;
  } catch (const std::exception& e) {
    report.outcome = AutostartOutcome::Failed;
    report.error = e.what();
  }
  return report;
}

// Undoes the installation on the board; a local copy is not touched. A unit file that is not there
// is reported as Failed before any command runs.
AutostartReport remove_autostart_service(BoardAccess& board, const ServiceName& name, bool root,
                                         std::chrono::seconds timeout) {
  AutostartReport report;
  report.remote_path = name.remote_path();
  try {
    if (!name.ok()) throw std::invalid_argument("The service name is not valid: " + name.name);
    if (!board.exists(report.remote_path)) {
      report.outcome = AutostartOutcome::Failed;
      report.error = report.remote_path + " is not on this board.";
      return report;
    }
    const std::string sudo = root ? "" : "sudo -n ";
    // The order matters: `disable --now` stops the service and removes its start-up links while
    // the unit file is still there, then the file goes, and the reload makes systemd forget it.
    const std::vector<std::string> steps = {sudo + "systemctl disable --now " + shell_quote(name.file_name()),
                                            sudo + "rm -f " + shell_quote(report.remote_path),
                                            sudo + "systemctl daemon-reload"};
    // Runs parallel to `steps`: a step added there needs its label at the same position here.
    const char* labels[] = {"disable", "remove", "reload"};
    for (std::size_t i = 0; i < steps.size(); ++i) {
      CommandResult result = board.run(steps[i], timeout);
      report.outputs.push_back(std::string(labels[i]) + "_output=" + result.output);
      if (result.ok()) continue;
      if (sudo_wants_password(result)) {
        report.outcome = AutostartOutcome::NeedsPassword;
        // Hands over the refused step and all after it. A refusal at i = 1 leaves the `rm` and the
        // reload, joined by "&&", since the disable has already run.
        report.terminal_commands = join_interactive({steps.begin() + std::ptrdiff_t(i), steps.end()});
      } else {
        report.outcome = AutostartOutcome::Failed;
        report.error = std::string(labels[i]) + " failed" + (result.output.empty() ? "" : ": " + result.output);
      }
      return report;
    }
    // Installed serves as the success value here too; after a removal it means that all three
    // steps went through.
    report.outcome = AutostartOutcome::Installed;
  } catch (const std::exception& e) {
    report.outcome = AutostartOutcome::Failed;
    report.error = e.what();
  }
  return report;
}

}  // namespace korvanex
