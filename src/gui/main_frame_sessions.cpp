// MainFrame's new-session operations and the connection dialogs they open.
#include "gui/main_frame.h"

namespace korvanex {

void MainFrame::_open_new_ssh_dialog() {}
void MainFrame::_open_new_sftp_dialog() {}
void MainFrame::_open_new_status_dialog() {}
void MainFrame::_open_new_serial_dialog() {}
void MainFrame::_open_new_local_dialog() {}
void MainFrame::_open_new_adb_shell() {}
// Sets session_type alone; the other fields keep what SessionConfig's default construction gives
// them, and `kind` is stored without a check.
SessionConfig MainFrame::_default_config_for_kind(const std::string& kind) const {
  SessionConfig c;
  c.session_type = kind;
  return c;
}
// A non-empty `fallback` wins over the port name: ("COM3", "COM3 - USB") gives "COM3 - USB", while
// ("COM3", "") gives "COM3".
std::string MainFrame::_serial_display_for_history(const std::string& port_name, const std::string& fallback) const {
  return fallback.empty() ? port_name : fallback;
}
bool MainFrame::_edit_session_config(SessionConfig&) { return false; }
void MainFrame::_bind_session_handlers() {}

}  // namespace korvanex
