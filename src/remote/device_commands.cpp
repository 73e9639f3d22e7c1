// See device_commands.h.
#include "remote/device_commands.h"

#include "transport/text_codec.h"

namespace korvanex {

std::string_view device_command_text(DeviceCommand command) {
  return command == DeviceCommand::Reboot ? "sudo shutdown -r now\n" : "sudo shutdown -h now\n";
}

std::string_view device_command_name(DeviceCommand command) {
  return command == DeviceCommand::Reboot ? "reboot" : "poweroff";
}

std::string device_command_bytes(std::string_view text, bool serial, std::string_view encoding) {
  std::string line;
  if (serial) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      // The pair is consumed together so that Enter is sent once: "a\r\nb\n" becomes "a\rb\r". A
      // CR without LF, even at the very end, is copied unchanged.
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
        line += '\r';
        ++i;
      } else {
        line += text[i] == '\n' ? '\r' : text[i];
      }
    }
  } else {
    line = std::string(text);
  }
  // Line ends are replaced before encoding, while the text is still UTF-8, where CR and LF bytes
  // never occur inside a longer character.
  std::string name = normalize_encoding_name(encoding);
  return encode_text(from_utf8(line), name.empty() ? "utf-8" : name);
}

}  // namespace korvanex
