// The dialogs that collect a new session's settings: one for the SSH kinds (SSH, SFTP, STATUS),
// one for a serial line and one for a local shell. Each starts from a copy of the configuration it
// is given and hands back a fresh record from get_config(); the dialogs never change the caller's
// record. Texts typed by the user are parsed leniently: a port or baud rate that is not a number
// falls back to the kind's default instead of refusing the dialog.
//
// The serial port list is shown in "display form": a blank, the port name, " - " and the port's
// description cut before its first " (". The leading blank is part of the form, and parsing a
// display value back takes the text before the first " - ".
#pragma once

#include <string>
#include <vector>
#include <wx/dialog.h>

#include "platform/pty.h"  // login_shell()
#include "transport/serial_ports.h"
#include "transport/session_config.h"
#include "transport/ssh_session.h"  // SecretQuestion

class wxButton;
class wxCheckBox;
class wxChoice;
class wxComboBox;
class wxTextCtrl;

namespace korvanex {

// A decimal integer with optional sign and surrounding blanks; `fallback` for anything else
// (empty text, letters, a number too large for an int).
int parse_int_or(const wxString& text, int fallback);

class SSHConnectDialog : public wxDialog {
 public:
  explicit SSHConnectDialog(wxWindow* parent, const SessionConfig* config = nullptr);

  SessionConfig get_config() const;

  wxTextCtrl* host_ctrl = nullptr;
  wxTextCtrl* port_ctrl = nullptr;
  wxTextCtrl* user_ctrl = nullptr;
  wxTextCtrl* password_ctrl = nullptr;
  wxTextCtrl* key_ctrl = nullptr;
  wxButton* key_button = nullptr;
  wxChoice* encoding_choice = nullptr;

 private:
  void _on_browse_key(wxCommandEvent& event);

  SessionConfig _config;
};

class SerialConnectDialog : public wxDialog {
 public:
  SerialConnectDialog(wxWindow* parent, const SessionConfig* config = nullptr,
                      const std::vector<std::string>* ports = nullptr);

  SessionConfig get_config() const;
  // The port name of a display value (or of a name typed by hand).
  static std::string _parse_port_name(const std::string& value);
  // The choice that shows `port_name`, or the trimmed name when none does.
  static std::string _display_value_for_port(const std::string& port_name, const std::vector<std::string>& choices);

  wxComboBox* port_combo = nullptr;
  wxTextCtrl* baud_ctrl = nullptr;
  // Line settings and what Enter sends; each list's first item is the default.
  wxChoice* data_bits_choice = nullptr;  // 8, 7, 6, 5
  wxChoice* parity_choice = nullptr;     // None, Odd, Even, Mark, Space
  wxChoice* stop_bits_choice = nullptr;  // 1, 2
  wxChoice* flow_choice = nullptr;       // None, RTS/CTS, XON/XOFF
  wxChoice* enter_choice = nullptr;      // CR LF, CR, LF

 private:
  SessionConfig _config;
};

class LocalConnectDialog : public wxDialog {
 public:
  explicit LocalConnectDialog(wxWindow* parent, const SessionConfig* config = nullptr);

  SessionConfig get_config() const;

  wxTextCtrl* shell_ctrl = nullptr;
  wxChoice* encoding_choice = nullptr;

 private:
  SessionConfig _config;
};

// Asks for the password of a login, or the passphrase of a key file, that a connect needs and the
// session does not have. The secret is typed hidden; "remember" offers to keep it in the keyring
// and is greyed out, with the reason shown, when no keyring can take it.
class SecretDialog : public wxDialog {
 public:
  SecretDialog(wxWindow* parent, const SecretQuestion& question, bool can_remember, const std::string& why_not);

  std::string secret() const;
  bool remember() const;

  wxTextCtrl* secret_ctrl = nullptr;
  wxCheckBox* remember_check = nullptr;
};

}  // namespace korvanex
