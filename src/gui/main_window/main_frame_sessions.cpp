// MainFrame's new-session operations: the connection dialogs of every kind, the edit step that the
// history uses, the serial port list in display form, and the ADB shell.
//
// A session opened from a dialog is added as a page, recorded in the history before the
// connection is tried (so a session that fails to connect is remembered too) and then connects in
// the background. Cancelling a dialog creates and records nothing.
//
// The ADB device check ("adb shell exit") runs as a child process watched by the event loop, with
// a time limit; the window stays usable meanwhile and shows the busy cursor. Only one check runs
// at a time. If the window closes during a check, the check still ends (and the child is stopped
// at its time limit) but reports to nobody.
#include <algorithm>
#include "text/strings.h"
#include <cerrno>
#include <optional>
#include <cstring>
#include <unistd.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/process.h>
#include <wx/stream.h>
#include <wx/timer.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include "gui/common/command_ids.h"
#include "gui/dialogs/connection_dialogs.h"
#include "gui/common/i18n.h"
#include "gui/main_window/main_frame.h"
#include "platform/syscalls.h"
#include "platform/trace.h"

namespace korvanex {

// What the device check found, handed from the watcher to the main window.
struct AdbCheckResult {
  enum class Outcome { finished, timed_out };
  Outcome outcome = Outcome::finished;
  std::string output;  // standard output, a line feed, standard error
  std::string startup_command;
};

namespace {

// Adds the page, records it, and starts connecting: the order every new-session path keeps.
void open_configured_session(MainFrame& frame, SessionConfig config) {
  config.title = frame._make_unique_title(MainFrame::_base_title_for_config(config));
  SessionPage* page = frame._add_session(&config, true);
  frame._record_session_history(config);
  frame.refresh_toolbar_state();
  page->connect();
  frame.refresh_toolbar_state();
}

// A word for a POSIX shell: single-quoted, with each single quote written as '\''.
std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

bool is_executable_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

std::string read_available(wxInputStream* stream) {
  std::string out;
  if (!stream) return out;
  char buffer[4096];
  while (stream->CanRead()) {
    stream->Read(buffer, sizeof buffer);
    size_t n = stream->LastRead();
    if (n == 0) break;
    out.append(buffer, n);
  }
  return out;
}

// Runs "adb shell exit" and reports once: when the child ends, or when its time runs out (the
// child is then killed and its end is only waited for). It deletes itself when the child is gone.
class AdbDeviceCheck : public wxProcess {
 public:
  AdbDeviceCheck(MainFrame* frame, std::string startup_command)
      : wxProcess(wxPROCESS_REDIRECT), _frame(frame), _startup_command(std::move(startup_command)) {
    _timer.SetOwner(this);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { _on_timeout(); });
  }

  // False when the child could not be started; the object is then the caller's to delete.
  bool start(const std::filesystem::path& tool, const std::filesystem::path& cwd, std::chrono::milliseconds limit,
             std::string& error) {
    wxExecuteEnv env;
    env.cwd = wxString(cwd.string());
    wxGetEnvMap(&env.env);
    std::string tool_path = tool.string();
    const char* argv[] = {tool_path.c_str(), "shell", "exit", nullptr};
    wxLogNull quiet;
    _pid = wxExecute(argv, wxEXEC_ASYNC | wxEXEC_HIDE_CONSOLE, this, &env);
    if (_pid <= 0) {
      error = "Cannot run " + tool_path;
      return false;
    }
    wxBeginBusyCursor();
    _busy = true;
    _timer.StartOnce(static_cast<int>(std::max<long long>(1, limit.count())));
    return true;
  }

  void OnTerminate(int, int) override {
    _timer.Stop();
    if (!_reported) {
      AdbCheckResult result;
      result.outcome = AdbCheckResult::Outcome::finished;
      std::string out = read_available(GetInputStream());
      std::string err = read_available(GetErrorStream());
      // Only an ASCII phrase is looked for, so the bytes are kept as they came.
      result.output = out + "\n" + err;
      _report(result);
    }
    delete this;
  }

 private:
  void _on_timeout() {
    if (_reported) return;
    AdbCheckResult result;
    result.outcome = AdbCheckResult::Outcome::timed_out;
    {
      wxLogNull quiet;
      wxProcess::Kill(static_cast<int>(_pid), wxSIGKILL);
    }
    _report(result);
  }

  void _report(AdbCheckResult& result) {
    _reported = true;
    if (_busy) {
      wxEndBusyCursor();
      _busy = false;
    }
    result.startup_command = _startup_command;
    if (MainFrame* frame = _frame.get()) frame->_on_adb_check_done(result);
  }

  wxWeakRef<MainFrame> _frame;
  std::string _startup_command;
  wxTimer _timer;
  long _pid = 0;
  bool _reported = false;
  bool _busy = false;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Seams

int MainFrame::_show_dialog(wxDialog& dialog) {
  if (run_dialog) return run_dialog(dialog);
  return dialog.ShowModal();
}

int MainFrame::_message_box(const wxString& message, const wxString& caption, long style, wxWindow* parent) {
  if (show_message) return show_message(message, caption, style, parent);
  wxMessageDialog dialog(parent, message, caption, style);
  return dialog.ShowModal();
}

// ---------------------------------------------------------------------------------------------
// Serial ports

std::vector<std::string> MainFrame::_serial_port_names() const {
  try {
    return serial_display_list(enumerate_serial_ports ? enumerate_serial_ports() : list_serial_ports());
  } catch (const std::exception& e) {
    debug_print(std::string("Serial port enumeration failed: ") + e.what());
    return {};
  }
}

std::string MainFrame::_serial_display_for_history(const std::string& port_name, const std::string& fallback) const {
  std::vector<SerialPortInfo> ports;
  try {
    ports = enumerate_serial_ports ? enumerate_serial_ports() : list_serial_ports();
  } catch (const std::exception&) {
    ports.clear();
  }
  return serial_display_for_port(port_name, fallback, ports);
}

// ---------------------------------------------------------------------------------------------
// Defaults and editing

SessionConfig MainFrame::_default_config_for_kind(SessionKind kind) const {
  SessionConfig config;
  if (kind != SessionKind::Unknown) config.session_type = std::string(session_kind_name(kind));
  if (kind == SessionKind::Serial) {
    std::vector<std::string> ports = _serial_port_names();
    config.host = ports.empty() ? "COM3" : ports.front();
    config.port = 115200;
    config.encoding = "utf-8";
  } else if (kind == SessionKind::Local) {
    config.host = login_shell();
    config.port = 0;
    config.encoding = "utf-8";
  }
  return config;
}

bool MainFrame::_edit_session_config(SessionConfig& config) {
  SessionKind kind = session_kind(config);
  if (kind == SessionKind::Ssh || kind == SessionKind::Sftp || kind == SessionKind::Status) {
    SessionConfig copy = config;
    copy.session_type = std::string(session_kind_name(SessionKind::Ssh));
    SSHConnectDialog dialog(this, &copy);
    if (_show_dialog(dialog) != wxID_OK) return false;
    config = dialog.get_config();
    config.session_type = std::string(session_kind_name(kind));
    return true;
  }
  if (kind == SessionKind::Serial) {
    std::vector<std::string> ports = _serial_port_names();
    SerialConnectDialog dialog(this, &config, &ports);
    if (_show_dialog(dialog) != wxID_OK) return false;
    config = dialog.get_config();
    return true;
  }
  if (kind == SessionKind::Local) {
    LocalConnectDialog dialog(this, &config);
    if (_show_dialog(dialog) != wxID_OK) return false;
    config = dialog.get_config();
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// New sessions from a dialog

void MainFrame::_open_new_ssh_dialog() {
  SessionConfig config = _default_config_for_kind(SessionKind::Ssh);
  debug_print("Open SSH dialog");
  SSHConnectDialog dialog(this, &config);
  if (_show_dialog(dialog) != wxID_OK) return;
  open_configured_session(*this, dialog.get_config());
}

void MainFrame::_open_new_sftp_dialog() {
  SessionConfig defaults = _default_config_for_kind(SessionKind::Sftp);
  debug_print("Open SFTP dialog");
  SessionConfig config = defaults;
  config.session_type = "SFTP";
  SSHConnectDialog dialog(this, &config);
  if (_show_dialog(dialog) != wxID_OK) return;
  SessionConfig result = dialog.get_config();
  result.session_type = "SFTP";
  open_configured_session(*this, result);
}

void MainFrame::_open_new_status_dialog() {
  SessionConfig config = _default_config_for_kind(SessionKind::Status);
  debug_print("Open Status dialog");
  SSHConnectDialog dialog(this, &config);
  if (_show_dialog(dialog) != wxID_OK) return;
  SessionConfig result = dialog.get_config();
  result.session_type = "STATUS";
  open_configured_session(*this, result);
}

void MainFrame::_open_new_serial_dialog() {
  SessionConfig config = _default_config_for_kind(SessionKind::Serial);
  debug_print("Open Serial dialog");
  std::vector<std::string> ports = _serial_port_names();
  SerialConnectDialog dialog(this, &config, &ports);
  if (_show_dialog(dialog) != wxID_OK) return;
  open_configured_session(*this, dialog.get_config());
}

void MainFrame::_open_new_local_dialog() {
  SessionConfig config = _default_config_for_kind(SessionKind::Local);
  debug_print("Open Local dialog");
  LocalConnectDialog dialog(this, &config);
  if (_show_dialog(dialog) != wxID_OK) return;
  open_configured_session(*this, dialog.get_config());
}

// ---------------------------------------------------------------------------------------------
// ADB shell

void MainFrame::_open_new_adb_shell() {
  if (_adb_check_running) {
    debug_print("ADB device check already running");
    return;
  }
  // The tool that came with the program comes first; the system's adb (Debian's package) next.
  std::filesystem::path folder = _program_dir / "exes" / "platform-tools";
  std::filesystem::path bundled = folder / "adb";
  std::filesystem::path tool;
  std::filesystem::path cwd;
  std::string startup;
  std::error_code ec;
  if (std::filesystem::exists(bundled, ec)) {
    tool = bundled;
    cwd = folder;
    startup = "cd " + shell_quote(folder.string()) + " && exec ./adb shell";
  } else if (std::optional<std::string> system = find_program("adb")) {
    tool = *system;
    cwd = _program_dir;
    startup = "exec adb shell";
  } else {
    _message_box(wxString::Format(T("未找到 adb：%s 中没有，PATH 中也没有。Debian / Ubuntu 上可以用 \"sudo apt install adb\" 安装。"),
                                  wxs(folder.string())),
                 "ADB", wxOK | wxICON_ERROR, this);
    return;
  }
  if (!is_executable_file(tool)) {
    int err = errno;
    _message_box(wxs(tool.string() + ": " + errno_text(err ? err : EACCES)), "ADB", wxOK | wxICON_ERROR, this);
    return;
  }
  debug_print("ADB device check tool=" + tool.string());
  auto* check = new AdbDeviceCheck(this, startup);
  std::string error;
  if (!check->start(tool, cwd, adb_check_timeout, error)) {
    delete check;
    _message_box(wxs(error), "ADB", wxOK | wxICON_ERROR, this);
    return;
  }
  _adb_check_running = true;
}

void MainFrame::_on_adb_check_done(const AdbCheckResult& result) {
  _adb_check_running = false;
  if (result.outcome == AdbCheckResult::Outcome::timed_out) {
    _message_box(T("ADB 连接检测超时。"), "ADB", wxOK | wxICON_ERROR, this);
    return;
  }
  std::string output = lower(trim(result.output));
  if (output.find("error: no devices/emulators found") != std::string::npos) {
    _message_box(T("未发现设备或模拟器，请先连接后再打开 ADB Shell。"), "ADB", wxOK | wxICON_WARNING, this);
    return;
  }
  SessionConfig config;
  config.session_type = "LOCAL";
  config.host = login_shell();
  config.port = 0;
  config.username.clear();
  config.password.clear();
  config.key_path.clear();
  config.encoding = "utf-8";
  config.startup_command = result.startup_command;
  config.title = _make_unique_title("ADB");
  SessionPage* page = _add_session(&config, true);
  _record_session_history(config);
  refresh_toolbar_state();
  page->connect();
  refresh_toolbar_state();
}

void MainFrame::_bind_session_handlers() {
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { _open_new_ssh_dialog(); }, ID_NEW_SSH);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { _open_new_sftp_dialog(); }, ID_NEW_SFTP);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { _open_new_serial_dialog(); }, ID_NEW_SERIAL);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { _open_new_local_dialog(); }, ID_NEW_LOCAL);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { _open_new_adb_shell(); }, ID_NEW_ADB);
}

}  // namespace korvanex
