// The record that describes one session of any kind. It is a plain value: every holder (dialog,
// page, history) keeps its own copy, so changing one copy never changes another. The field names
// are also the keys under which the history file stores an entry, in this order.
#pragma once

#include <string>

namespace korvanex {

struct SessionConfig {
  // "SSH", "SFTP", "STATUS", "SERIAL" or "LOCAL"; compared after conversion to upper case.
  std::string session_type = "SSH";
  // SSH kinds: host name or address; SERIAL: the port's name; LOCAL: the shell command line.
  std::string host;
  // SSH kinds: TCP port; SERIAL: baud rate; LOCAL: 0, not used.
  int port = 22;
  // SSH kinds: login name.
  std::string username;
  // SSH kinds: the login password, or the key file's passphrase when key_path is set.
  std::string password;
  // SSH kinds: private key file; empty means password login.
  std::string key_path;
  // Encoding of the host's byte stream in both directions ("utf-8" or "gbk").
  std::string encoding = "utf-8";
  // LOCAL only: typed into the shell as soon as it runs, followed by CR.
  std::string startup_command;
  // The page's title; the main window replaces an empty one by a unique title.
  std::string title = "Session";
  // SERIAL only: the line's framing and flow control, and what the Enter key sends ("crlf",
  // "cr" or "lf"). The history keeps them only when they differ from these defaults.
  int serial_data_bits = 8;
  std::string serial_parity = "none";  // "none", "odd", "even", "mark" or "space"
  int serial_stop_bits = 1;
  std::string serial_flow = "none";    // "none", "rtscts" or "xonxoff"
  std::string serial_enter = "crlf";

  friend bool operator==(const SessionConfig&, const SessionConfig&) = default;
};

}  // namespace korvanex
