// The text of an autostart service: the rules for its name, the systemd unit that runs a typed
// command at every boot, and the quoting that carries text through systemd and the board's shell
// unchanged. Standard library only; every function is pure.
//
// Names. What the user types is trimmed, a ".service" suffix in any letter case is cut off and
// the rest trimmed again. A name is refused when it is empty, holds "/", "\" or ":" (they would
// make a path or an escaped unit name of it), holds "@" (systemd keeps it for template units),
// holds anything but ASCII letters, digits, "-", "_" and "." (systemd refuses other characters in
// unit names), starts with "-" (systemctl would read it as an option), or makes a file name of
// more than 255 bytes with its suffix (systemd's limit). The checks run in that order, so the
// first problem found is the one reported.
//
// Unit. Starts after the network, is wanted by multi-user.target (so enabling it starts it at
// every boot), runs as the login user with DISPLAY=:0 and restarts 10 s after it stops:
//
//   [Unit]
//   Description=NAME (autostart)
//   After=network.target
//   [Service]
//   Type=simple
//   User=USER
//   Environment=DISPLAY=:0
//   ExecStart=/bin/bash -c "COMMAND, escaped"
//   Restart=always
//   RestartSec=10
//   StandardOutput=journal
//   StandardError=journal
//   [Install]
//   WantedBy=multi-user.target
//
// Lines are joined with LF, with none after the last. The command reaches bash as typed, byte for
// byte: ExecStart's argument is double-quoted with C escapes (systemd unescapes them), "%" is
// doubled (systemd expands specifiers such as %h) and "$" is doubled (systemd substitutes
// variables such as $HOME before bash runs). Line breaks become "\n", so a script of several
// lines stays one ExecStart line.
#pragma once

#include <string>
#include <string_view>

namespace korvanex {

enum class ServiceNameProblem {
  None,
  Empty,         // nothing left after trimming and cutting ".service"
  PathCharacter, // "/", "\" or ":"
  Template,      // "@"
  BadCharacter,  // outside ASCII letters, digits, "-", "_", "."; or a leading "-"
  TooLong,       // more than kMaxUnitFileName bytes with ".service"
};

// systemd's limit for a unit file name, suffix included.
inline constexpr std::size_t kMaxUnitFileName = 255;
inline constexpr std::string_view kServiceSuffix = ".service";
// Where system units are installed on the board.
inline constexpr std::string_view kSystemUnitDir = "/etc/systemd/system";

struct ServiceName {
  ServiceNameProblem problem = ServiceNameProblem::None;
  std::string name;  // the name as checked (trimmed, suffix cut)

  [[nodiscard]] bool ok() const { return problem == ServiceNameProblem::None; }
  // "NAME.service" and "/etc/systemd/system/NAME.service".
  [[nodiscard]] std::string file_name() const { return name + std::string(kServiceSuffix); }
  [[nodiscard]] std::string remote_path() const {
    return std::string(kSystemUnitDir) + "/" + file_name();
  }
};

// Applies the name rules above to what the user typed.
[[nodiscard]] ServiceName check_service_name(std::string_view typed);

// The unit file for service `name` (already checked) running `command` as `user`. Throws
// std::invalid_argument with a readable message when the command holds a NUL byte (no program
// can receive one) or the user name holds white space or control characters.
[[nodiscard]] std::string autostart_unit_text(std::string_view name, std::string_view user,
                                              std::string_view command);

// ExecStart's quoted argument for `text`: double quotes, C escapes, "%%" and "$$" (see above).
[[nodiscard]] std::string systemd_exec_quote(std::string_view text);

// `text` quoted for a POSIX shell: bare when it consists only of ASCII letters, digits and
// "@%+=:,./-_", else in single quotes with each single quote written as '"'"'.
[[nodiscard]] std::string shell_quote(std::string_view text);

}  // namespace korvanex
