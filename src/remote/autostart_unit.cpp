// See autostart_unit.h.
#include "remote/autostart_unit.h"

#include <stdexcept>

#include "text/strings.h"

namespace korvanex {
namespace {

// The length test comes first because the subtraction would wrap around for text shorter than the
// suffix. Only the tail is lowered, so "Cam.SERVICE" matches.
bool ends_with_service_suffix(std::string_view s) {
  return s.size() >= kServiceSuffix.size() && lower(s.substr(s.size() - kServiceSuffix.size())) == kServiceSuffix;
}

bool unit_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.';
}

}  // namespace

ServiceName check_service_name(std::string_view typed) {
  ServiceName out;
  std::string_view name = trim_view(typed);
  // One suffix is cut, not several: "a.service.service" becomes "a.service". A lone ".service"
  // leaves nothing and is reported as Empty.
  if (ends_with_service_suffix(name)) name = trim_view(name.substr(0, name.size() - kServiceSuffix.size()));
  out.name = std::string(name);
  auto holds = [&](std::string_view set) { return name.find_first_of(set) != std::string_view::npos; };
  // The empty test has to stay ahead of name.front(), which is undefined on an empty view.
  if (name.empty())
    out.problem = ServiceNameProblem::Empty;
  else if (holds("/\\:"))
    out.problem = ServiceNameProblem::PathCharacter;
  else if (holds("@"))
    out.problem = ServiceNameProblem::Template;
  else if (name.front() == '-')
    out.problem = ServiceNameProblem::BadCharacter;
  else {
    for (char c : name) {
      if (!unit_name_character(c)) {
        out.problem = ServiceNameProblem::BadCharacter;
        break;
      }
    }
  }
  // With 8 bytes for the suffix, the longest accepted name is 247 bytes. An earlier problem is
  // kept, since the length is tested only while out.ok() holds.
  if (out.ok() && name.size() + kServiceSuffix.size() > kMaxUnitFileName) out.problem = ServiceNameProblem::TooLong;
  return out;
}

// Typed echo "$HOME" 5% comes out as "echo \"$$HOME\" 5%%", outer quotes included.
std::string systemd_exec_quote(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative, pass the c < 0x20 test and
    // index kHex out of range.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '%': out += "%%"; break;
      case '$': out += "$$"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          // Other controls would break the line or be taken as white space; \xHH keeps them.
          out += "\\x";
          // High half first, always two digits: ESC (0x1b) gives \x1b.
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;  // printable ASCII and UTF-8 go as they are (unit files are UTF-8)
        }
    }
  }
  return out + "\"";
}

std::string shell_quote(std::string_view text) {
  // Empty text starts as not bare and so becomes '', which keeps it as an argument; written bare
  // it would vanish from the command line.
  bool bare = !text.empty();
  for (char c : text) {
    bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                std::string_view("@%+=:,./-_").find(c) != std::string_view::npos;
    if (!safe) {
      bare = false;
      break;
    }
  }
  if (bare) return std::string(text);
  std::string out = "'";
  // A quote cannot be escaped inside single quotes, so the string is closed, a double-quoted '
  // added and the string reopened: it's becomes 'it'"'"'s'.
  for (char c : text) out += c == '\'' ? std::string("'\"'\"'") : std::string(1, c);
  return out + "'";
}

std::string autostart_unit_text(std::string_view name, std::string_view user, std::string_view command) {
  if (command.find('\0') != std::string_view::npos)
    throw std::invalid_argument("The command contains a NUL character, which no program can receive.");
  if (user.empty()) throw std::invalid_argument("The login user is unknown, so the service has no user to run as.");
  std::string user_field;
  for (char ch : user) {
    auto c = static_cast<unsigned char>(ch);
    // A line break here would end the User= line and start another directive. Bytes above 0x7f
    // pass.
    if (c <= 0x20 || c == 0x7f)
      throw std::invalid_argument("The login user name contains blanks or control characters; it cannot run a service.");
    user_field += ch == '%' ? std::string("%%") : std::string(1, ch);  // User= expands specifiers too
  }
  std::string unit;
  unit += "[Unit]\n";
  unit += "Description=" + std::string(name) + " (autostart)\n";
  unit += "After=network.target\n";
  unit += "[Service]\n";
  unit += "Type=simple\n";
  unit += "User=" + user_field + "\n";
  unit += "Environment=DISPLAY=:0\n";
  // The whole quoted text is one argument to bash -c, so pipes, && and variables are handled by
  // bash, not systemd.
  unit += "ExecStart=/bin/bash -c " + systemd_exec_quote(command) + "\n";
  unit += "Restart=always\n";
  unit += "RestartSec=10\n";
  unit += "StandardOutput=journal\n";
  unit += "StandardError=journal\n";
  unit += "[Install]\n";
  unit += "WantedBy=multi-user.target";
  return unit;
}

}  // namespace korvanex
