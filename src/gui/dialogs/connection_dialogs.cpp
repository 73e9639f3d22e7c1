/*
 * Builds the dialogs that ask for a connection's settings, and the one that asks for a password or
 * passphrase while connecting. Each connection dialog copies the given configuration, or starts
 * from defaults, fills its fields from the copy and ends its constructor with finish_layout, which
 * needs all fields to exist. After OK the caller reads the fields back with get_config, which
 * builds a fresh configuration instead of changing the copy. Choices are stored by position, so
 * the lists of shown words and of configuration words must keep the same order.
 */
#include "gui/dialogs/connection_dialogs.h"
#include "text/strings.h"

#include <algorithm>
#include <charconv>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/filedlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/session_kind.h"
#include "gui/main_window/app.h"
#include "gui/common/i18n.h"

namespace korvanex {
namespace {

constexpr int kGap = 8;
constexpr int kMargin = 12;
// Stands in for a stored port of 0 and for port text that is no number. SecretDialog also leaves
// this port out of the login it shows.
constexpr int kDefaultSshPort = 22;
constexpr int kDefaultBaud = 115200;

// Works on a copy because wxString::Trim changes the string it is called on.
wxString trimmed(const wxString& text) {
  wxString t = text;
  t.Trim(true).Trim(false);
  return t;
}

// "UTF-8" for utf-8 (an empty encoding counts as utf-8), "GBK" for every other value, so a record
// in another encoding comes back as "gbk" when confirmed unchanged.
wxChoice* make_encoding_choice(wxWindow* parent, const std::string& encoding) {
  wxArrayString items;
  items.Add("UTF-8");
  items.Add("GBK");
  auto* choice = new wxChoice(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, items);
  // Compared in small letters, so a stored "UTF-8" also selects the first item.
  std::string enc = lower(encoding);
  choice->SetSelection(enc.empty() || enc == "utf-8" ? 0 : 1);
  return choice;
}

// The item's text is itself the stored value once in small letters: "GBK" gives "gbk". The items
// must therefore remain encoding names and not be translated.
std::string chosen_encoding(const wxChoice* choice) {
  return lower(u8s(choice->GetStringSelection()));
}

void add_label(wxWindow* parent, wxFlexGridSizer* form, const wxString& text) {
  form->Add(new wxStaticText(parent, wxID_ANY, text), 0, wxALIGN_CENTER_VERTICAL);
}

// Form above, the OK/Cancel row at the bottom left; then font, size and position as every
// connection dialog has them.
void finish_layout(wxDialog* dialog, wxFlexGridSizer* form, const wxString& ok_label, int width, int min_height) {
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  auto* ok = new wxButton(dialog, wxID_OK, ok_label);
  ok->SetDefault();  // Enter in a field confirms, as the affirmative button
  buttons->Add(ok);
  buttons->AddSpacer(kGap);
  buttons->Add(new wxButton(dialog, wxID_CANCEL, T("取消")));
  auto* outer = new wxBoxSizer(wxVERTICAL);
  outer->Add(form, 1, wxEXPAND | wxALL, kMargin);
  outer->Add(buttons, 0, wxLEFT | wxRIGHT | wxBOTTOM, kMargin);
  dialog->SetSizer(outer);
  dialog->SetAffirmativeId(wxID_OK);
  // The font has to be set before Fit measures the controls. With a minimum of 360, a fitted
  // height of 300 becomes 360 and one of 410 stays, so a larger font does not cut off the lower
  // rows.
  apply_gui_font(dialog);
  dialog->Fit();
  int height = std::max(min_height, dialog->GetSize().y);
  dialog->SetMinSize(wxSize(width, min_height));
  dialog->SetSize(width, height);
  dialog->CentreOnParent();
}

}  // namespace

namespace {
// The configuration's words for the serial dialog's choices, in the choices' order.
const std::vector<std::string> kParityWords{"none", "odd", "even", "mark", "space"};
// Each list runs parallel to the words shown in the dialog: "XON/XOFF" is item 2 there and
// "xonxoff" is entry 2 here. Reordering one without the other would store the wrong setting.
const std::vector<std::string> kFlowWords{"none", "rtscts", "xonxoff"};
const std::vector<std::string> kEnterWords{"crlf", "cr", "lf"};
}  // namespace

// Takes the text only if all of it, apart from white space around it, is one decimal number: "
// 2222 " and "+2222" give 2222, while "", "22a" and a number too large for an int give the
// fallback. Apart from fitting an int, the value is not limited, so "0" and "-5" come back as they
// are.
int parse_int_or(const wxString& text, int fallback) {
  std::string s = trim(u8s(text));
  if (s.empty()) return fallback;
  const char* begin = s.data();
  const char* end = s.data() + s.size();
  if (*begin == '+') ++begin;  // from_chars takes a minus sign but not a plus
  // A lone "+" has nothing left to parse.
  if (begin == end) return fallback;
  int value = 0;
  auto [ptr, ec] = std::from_chars(begin, end, value, 10);
  // `ec` reports missing digits or overflow; `ptr` short of the end means that something follows
  // the digits, as in "22a".
  if (ec != std::errc() || ptr != end) return fallback;
  return value;
}

// ---------------------------------------------------------------------------------------------
// SSH, SFTP and status pages

SSHConnectDialog::SSHConnectDialog(wxWindow* parent, const SessionConfig* config)
    : wxDialog(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
  // The copy makes the dialog independent of the caller's object, and get_config later takes the
  // session kind from it.
  if (config) {
    _config = *config;
  } else {
    _config = SessionConfig{};
    _config.session_type = "SSH";
  }
  SessionKind kind = session_kind(_config);
  if (kind == SessionKind::Sftp)
    SetTitle(T("新建 SFTP"));
  else if (kind == SessionKind::Status)
    SetTitle(T("新建 状态面板"));
  else
    SetTitle(T("新建 SSH"));

  // Three columns: label, field and a button that only the key row has. The other rows fill the
  // third cell with an empty spacer; without it the next label would move up into that cell and
  // shift every row after it.
  auto* form = new wxFlexGridSizer(3, kGap, kGap);
  form->AddGrowableCol(1);

  add_label(this, form, T("Host"));
  host_ctrl = new wxTextCtrl(this, wxID_ANY, wxs(_config.host));
  form->Add(host_ctrl, 1, wxEXPAND);
  form->AddSpacer(0);

  add_label(this, form, T("Port"));
  // Port 0 counts as not set and is shown as 22.
  port_ctrl = new wxTextCtrl(this, wxID_ANY, wxString::Format("%d", _config.port == 0 ? kDefaultSshPort : _config.port));
  form->Add(port_ctrl, 1, wxEXPAND);
  form->AddSpacer(0);

  add_label(this, form, T("User"));
  user_ctrl = new wxTextCtrl(this, wxID_ANY, wxs(_config.username));
  form->Add(user_ctrl, 1, wxEXPAND);
  form->AddSpacer(0);

  add_label(this, form, T("Password"));
  password_ctrl = new wxTextCtrl(this, wxID_ANY, wxs(_config.password), wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD);
  form->Add(password_ctrl, 1, wxEXPAND);
  form->AddSpacer(0);

  add_label(this, form, T("Key"));
  key_ctrl = new wxTextCtrl(this, wxID_ANY, wxs(_config.key_path));
  form->Add(key_ctrl, 1, wxEXPAND);
  key_button = new wxButton(this, wxID_ANY, "...", wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
  key_button->Bind(wxEVT_BUTTON, &SSHConnectDialog::_on_browse_key, this);
  form->Add(key_button, 0, wxALIGN_CENTER_VERTICAL);

  add_label(this, form, T("Encoding"));
  encoding_choice = make_encoding_choice(this, _config.encoding);
  form->Add(encoding_choice, 1, wxEXPAND);
  form->AddSpacer(0);

  finish_layout(this, form, T("连接"), 560, 360);
}

void SSHConnectDialog::_on_browse_key(wxCommandEvent&) {
  wxFileDialog chooser(this, T("Select private key"), wxEmptyString, wxEmptyString, "*.*",
                       wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  // Cancelling the chooser leaves the path in the field as it was.
  if (chooser.ShowModal() == wxID_OK) key_ctrl->SetValue(chooser.GetPath());
}

// Starts from an empty SessionConfig, so settings without a field in this dialog come back as
// their defaults and not as they were in the given configuration.
SessionConfig SSHConnectDialog::get_config() const {
  SessionConfig result;
  result.host = u8s(trimmed(host_ctrl->GetValue()));
  result.port = parse_int_or(port_ctrl->GetValue(), kDefaultSshPort);
  result.username = u8s(trimmed(user_ctrl->GetValue()));
  // The one text not trimmed, since a space can be part of a password.
  result.password = u8s(password_ctrl->GetValue());
  result.key_path = u8s(trimmed(key_ctrl->GetValue()));
  result.encoding = chosen_encoding(encoding_choice);
  // The dialog edits SSH, SFTP and status sessions alike and keeps the kind it was opened for (it
  // used to read it back from the translated title, which named no kind in some languages).
  SessionKind kind = session_kind(_config);
  // Only SFTP and status keep their kind; a configuration of any other kind comes back as SSH.
  result.session_type = kind == SessionKind::Sftp || kind == SessionKind::Status
                            ? std::string(session_kind_name(kind))
                            : std::string(session_kind_name(SessionKind::Ssh));
  return result;
}

// ---------------------------------------------------------------------------------------------
// Serial line

SerialConnectDialog::SerialConnectDialog(wxWindow* parent, const SessionConfig* config,
                                         const std::vector<std::string>* ports)
    : wxDialog(parent, wxID_ANY, T("新建 Serial"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
  // For a serial line `host` holds the port's name and `port` the baud rate, which is why the
  // default here is a baud rate.
  if (config) {
    _config = *config;
  } else {
    _config = SessionConfig{};
    _config.session_type = "SERIAL";
    _config.port = kDefaultBaud;
  }
  // A null list is treated as an empty one.
  std::vector<std::string> choices = ports ? *ports : std::vector<std::string>{};
  std::string initial = _display_value_for_port(_config.host, choices);
  // With no stored port the first listed one is proposed, and COM3 when there is none to list.
  if (initial.empty()) initial = choices.empty() ? "COM3" : choices.front();

  auto* form = new wxFlexGridSizer(2, kGap, kGap);
  form->AddGrowableCol(1);

  wxArrayString items;
  for (const auto& c : choices) items.Add(wxs(c));
  add_label(this, form, T("Port"));
  // The drop-down is not read-only, so a port missing from the list can still be typed in.
  port_combo = new wxComboBox(this, wxID_ANY, wxs(initial), wxDefaultPosition, wxDefaultSize, items, wxCB_DROPDOWN);
  port_combo->SetValue(wxs(initial));
  form->Add(port_combo, 1, wxEXPAND);

  add_label(this, form, T("Baud"));
  baud_ctrl = new wxTextCtrl(this, wxID_ANY, wxString::Format("%d", _config.port == 0 ? kDefaultBaud : _config.port));
  form->Add(baud_ctrl, 1, wxEXPAND);

  // Each choice shows words and keeps the configuration's word for the same item.
  auto add_choice = [&](const wxString& label, std::initializer_list<const char*> shown,
                        const std::vector<std::string>& words, const std::string& current) {
    add_label(this, form, label);
    wxArrayString items;
    for (const char* s : shown) items.Add(T(s));
    auto* choice = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, items);
    // The place of the current word in `words` is the item to select: a parity of "even" is entry
    // 2 and selects "Even". A word that is not in the list selects the first item.
    auto at = std::find(words.begin(), words.end(), current);
    choice->SetSelection(at == words.end() ? 0 : static_cast<int>(at - words.begin()));
    form->Add(choice, 1, wxEXPAND);
    return choice;
  };
  // The items run down from 8, and get_config counts on that: 7 is item 1 and is read back as 8 -
  // 1.
  data_bits_choice = add_choice(T("Data bits"), {"8", "7", "6", "5"}, {"8", "7", "6", "5"},
                                std::to_string(_config.serial_data_bits));
  parity_choice = add_choice(T("Parity"), {"None", "Odd", "Even", "Mark", "Space"}, kParityWords, _config.serial_parity);
  stop_bits_choice = add_choice(T("Stop bits"), {"1", "2"}, {"1", "2"}, std::to_string(_config.serial_stop_bits));
  flow_choice = add_choice(T("Flow control"), {"None", "RTS/CTS", "XON/XOFF"}, kFlowWords, _config.serial_flow);
  enter_choice = add_choice(T("Enter sends"), {"CR LF", "CR", "LF"}, kEnterWords, _config.serial_enter);

  finish_layout(this, form, T("连接"), 480, 260);
}

std::string SerialConnectDialog::_parse_port_name(const std::string& value) { return serial_port_of_display(value); }

std::string SerialConnectDialog::_display_value_for_port(const std::string& port_name,
                                                         const std::vector<std::string>& choices) {
  return serial_display_among(port_name, choices);
}

SessionConfig SerialConnectDialog::get_config() const {
  SessionConfig result;
  result.session_type = "SERIAL";
  // The box holds the text shown for a port, which may be more than its name, so it is turned back
  // into the bare port name before it is stored.
  result.host = _parse_port_name(u8s(port_combo->GetValue()));
  result.port = parse_int_or(baud_ctrl->GetValue(), kDefaultBaud);
  result.username.clear();
  result.password.clear();
  result.key_path.clear();
  // This dialog has no encoding field, so a serial configuration comes back as utf-8 whatever it
  // held before.
  result.encoding = "utf-8";
  auto word = [](const wxChoice* choice, const std::vector<std::string>& words) {
    const int at = choice->GetSelection();
    // Without a selection the index is -1, and the first word, which is the default, is used.
    return at >= 0 && at < static_cast<int>(words.size()) ? words[static_cast<std::size_t>(at)] : words.front();
  };
  // Items 0 to 3 give 8, 7, 6 and 5; max turns a missing selection (-1) into item 0, that is 8
  // bits.
  result.serial_data_bits = 8 - std::max(0, data_bits_choice->GetSelection());
  result.serial_parity = word(parity_choice, kParityWords);
  result.serial_stop_bits = stop_bits_choice->GetSelection() == 1 ? 2 : 1;
  result.serial_flow = word(flow_choice, kFlowWords);
  result.serial_enter = word(enter_choice, kEnterWords);
  return result;
}

// ---------------------------------------------------------------------------------------------
// Local shell

LocalConnectDialog::LocalConnectDialog(wxWindow* parent, const SessionConfig* config)
    : wxDialog(parent, wxID_ANY, T("新建 Local"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
  if (config) {
    _config = *config;
  } else {
    _config = SessionConfig{};
    _config.session_type = "LOCAL";
    _config.port = 0;
  }
  auto* form = new wxFlexGridSizer(2, kGap, kGap);
  form->AddGrowableCol(1);

  add_label(this, form, T("Shell"));
  // The shell's path is kept in `host`. An empty one is shown as the login shell, so the user sees
  // what will be started.
  shell_ctrl = new wxTextCtrl(this, wxID_ANY, wxs(_config.host.empty() ? login_shell() : _config.host));
  form->Add(shell_ctrl, 1, wxEXPAND);

  add_label(this, form, T("Encoding"));
  encoding_choice = make_encoding_choice(this, _config.encoding);
  form->Add(encoding_choice, 1, wxEXPAND);

  finish_layout(this, form, T("连接"), 500, 260);
}

SessionConfig LocalConnectDialog::get_config() const {
  SessionConfig result;
  result.session_type = "LOCAL";
  std::string shell = u8s(trimmed(shell_ctrl->GetValue()));
  // A field that was emptied means the login shell again.
  result.host = shell.empty() ? login_shell() : shell;
  result.port = 0;
  result.encoding = chosen_encoding(encoding_choice);
  return result;
}

// ---------------------------------------------------------------------------------------------
// A password or key passphrase asked for during a connect

SecretDialog::SecretDialog(wxWindow* parent, const SecretQuestion& question, bool can_remember,
                           const std::string& why_not)
    : wxDialog(parent, wxID_ANY,
               question.kind == SecretQuestion::Kind::Password ? T("Password Required") : T("Key Passphrase Required"),
               wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
  // One dialog serves both questions. This flag picks the labels, and whether the first row shows
  // the login or the path of the key file.
  bool password = question.kind == SecretQuestion::Kind::Password;
  // The port is added only when it is not 22: "user@host" for port 22, "user@host:2222" for port
  // 2222.
  std::string where = question.username + "@" + question.host +
                      (question.port == kDefaultSshPort ? "" : ":" + std::to_string(question.port));
  auto* form = new wxFlexGridSizer(2, kGap, kGap);
  form->AddGrowableCol(1);

  form->Add(new wxStaticText(this, wxID_ANY, password ? T("Login") : T("Key")), 0, wxALIGN_CENTER_VERTICAL);
  form->Add(new wxStaticText(this, wxID_ANY, wxs(password ? where : question.key_path)), 1, wxEXPAND);

  form->Add(new wxStaticText(this, wxID_ANY, password ? T("Password") : T("Passphrase")), 0, wxALIGN_CENTER_VERTICAL);
  secret_ctrl = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD);
  form->Add(secret_ctrl, 1, wxEXPAND);

  // An empty label cell, so that the check box stands under the input field; the note below is
  // placed the same way.
  form->AddSpacer(0);
  remember_check = new wxCheckBox(this, wxID_ANY, T("Remember in the keyring"));
  remember_check->Enable(can_remember);
  form->Add(remember_check, 0);
  // The box stays visible but disabled, and an extra row gives the reason. The minimum height
  // grows from 200 to 240 to make room for it.
  if (!can_remember) {
    form->AddSpacer(0);
    auto* note = new wxStaticText(this, wxID_ANY, T("The keyring is not available:") + " " + wxs(why_not));
    note->Wrap(360);
    form->Add(note, 1, wxEXPAND);
  }

  finish_layout(this, form, T("连接"), 480, can_remember ? 200 : 240);
  // With the cursor already in the field and OK as the default button, the user can type the
  // secret and press Enter.
  secret_ctrl->SetFocus();
}

// Returned exactly as typed, without trimming.
std::string SecretDialog::secret() const { return u8s(secret_ctrl->GetValue()); }
// A disabled box counts as no, whatever its tick says, so nothing is remembered when the keyring
// is not available.
bool SecretDialog::remember() const { return remember_check->IsEnabled() && remember_check->GetValue(); }

}  // namespace korvanex
