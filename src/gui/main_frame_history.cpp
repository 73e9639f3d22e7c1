// MainFrame's session-history operations: load, save, record, reopen, edit, rename, delete, clear.
#include "gui/main_frame.h"

namespace korvanex {

std::vector<SessionConfig> MainFrame::_load_session_history() { return {}; }
void MainFrame::_save_session_history() {}
void MainFrame::_record_session_history(const SessionConfig&) {}
void MainFrame::open_history_session(int) {}
void MainFrame::_rename_history_session(int) {}
void MainFrame::_edit_history_session(int) {}
void MainFrame::_delete_history_session(int) {}
void MainFrame::_clear_history_sessions() {}
void MainFrame::_refresh_welcome_history() {}
void MainFrame::_bind_history_handlers() {}

}  // namespace korvanex
