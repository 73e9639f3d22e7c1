// The kinds of session as a type, and the one table of what each kind offers.
//
// SessionConfig::session_type stays a string, because it is what the history file stores and
// what older files hold in any letter case. Code that decides by kind converts once with
// session_kind() and compares enum values; a name that is none of the five is Unknown, which
// offers nothing. Adding a kind means a row in the table in session_kind.cpp and a case wherever
// a switch over SessionKind has none (the compiler names them).
//
//   if (kind_offers(session_kind(config)).device_shortcuts) ...
#pragma once

#include <string_view>

#include "transport/session_config.h"

namespace korvanex {

enum class SessionKind { Ssh, Sftp, Status, Serial, Local, Unknown };

// What a page of one kind has and can do.
struct KindOffers {
  // The name stored in session_type and shown in titles ("[SSH] host"); empty for Unknown.
  std::string_view name;
  // The page is a terminal (SSH, serial, local shell and the ADB shell, which is a local one).
  bool terminal_page = false;
  // The terminal page has the SFTP browser and the board-status panel beside it.
  bool side_panels = false;
  // Reboot / power-off and the autostart service can be sent to the board of a connected page.
  bool device_shortcuts = false;
  // The page can be reconnected by the user after it was disconnected.
  bool manual_reconnect = false;
};

// The kind a session_type names, in any letter case and with blanks around it.
[[nodiscard]] SessionKind parse_session_kind(std::string_view name);
[[nodiscard]] inline SessionKind session_kind(const SessionConfig& config) {
  return parse_session_kind(config.session_type);
}

[[nodiscard]] const KindOffers& kind_offers(SessionKind kind);

// The name stored in session_type for `kind` ("SSH", ...); empty for Unknown.
[[nodiscard]] inline std::string_view session_kind_name(SessionKind kind) { return kind_offers(kind).name; }

}  // namespace korvanex
