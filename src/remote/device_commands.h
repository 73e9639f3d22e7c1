// The device shortcuts' commands (reboot, power-off) and the bytes that carry one into a terminal
// session. They are typed into the session as if the user had typed them, so their output and a
// password prompt of sudo appear in the terminal.
//
// A serial console expects CR for Enter: there every CR LF and then every remaining LF becomes a
// CR. Other sessions get the text as it is, ending in LF. The text is encoded in the session's
// encoding (UTF-8 when none is set).
#pragma once

#include <string>
#include <string_view>

namespace korvanex {

enum class DeviceCommand { Reboot, PowerOff };

// "sudo shutdown -r now\n" or "sudo shutdown -h now\n".
[[nodiscard]] std::string_view device_command_text(DeviceCommand command);
// "reboot" or "poweroff", for trace lines.
[[nodiscard]] std::string_view device_command_name(DeviceCommand command);

// The bytes to send for `text` (UTF-8) on a session with `encoding`; `serial` applies the CR rule.
// Throws std::invalid_argument for an encoding no converter knows.
[[nodiscard]] std::string device_command_bytes(std::string_view text, bool serial, std::string_view encoding);

}  // namespace korvanex
