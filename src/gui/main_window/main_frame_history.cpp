// MainFrame's session-history operations: load, save, record, reopen, edit, rename, delete, clear.
//
// The list, its file and the passwords in the credential store belong to the SessionHistory
// service; this file turns its results into pages and keeps `session_history` and the history
// column in step with it. Open pages hold their own copies: changing the history never changes a
// page, and renaming a page never changes the history.
#include <wx/msgdlg.h>
#include <wx/textdlg.h>

#include "gui/common/command_ids.h"
#include "gui/common/i18n.h"
#include "gui/main_window/main_frame.h"
#include "gui/main_window/session_history_panel.h"
#include "platform/trace.h"

namespace korvanex {

std::vector<SessionConfig> MainFrame::_load_session_history() {
  std::shared_ptr<CredentialStore> store = credential_store;
  if (!store) store = make_system_credential_store(session_history_path.string());
  history_store = std::make_unique<SessionHistory>(session_history_path, std::move(store));
  history_store->set_on_change([this] {
    session_history = history_store->entries();
    _refresh_welcome_history();
  });
  history_store->load();
  return history_store->entries();
}

void MainFrame::_save_session_history() {
  if (history_store) history_store->save();
}

void MainFrame::_record_session_history(const SessionConfig& config) {
  if (history_store) history_store->record(config);
}

void MainFrame::open_history_session(int index) {
  if (!history_store) return;
  std::optional<SessionConfig> entry = history_store->open(index);
  if (!entry) return;
  // The page gets a unique title; the history keeps the entry's own title when it is recorded again.
  SessionConfig page_config = *entry;
  page_config.title = _make_unique_title(history_title(page_config));
  SessionPage* page = _add_session(&page_config, true);
  refresh_toolbar_state();
  page->connect();
  history_store->record(*entry);
  refresh_toolbar_state();
}

void MainFrame::_edit_history_session(int index) {
  if (!history_store) return;
  std::optional<SessionConfig> entry = history_store->edit(index);
  if (!entry) return;
  SessionConfig config = *entry;
  if (!_edit_session_config(config)) return;
  // The edited session is the same entry: it is updated where it is kept, not added beside it.
  std::optional<SessionConfig> updated = history_store->update(index, config);
  if (!updated) return;
  SessionConfig page_config = *updated;
  page_config.title = _make_unique_title(history_title(page_config));
  SessionPage* page = _add_session(&page_config, true);
  refresh_toolbar_state();
  page->connect();
  refresh_toolbar_state();
}

void MainFrame::_rename_history_session(int index) {
  if (!history_store || index < 0 || index >= static_cast<int>(history_store->entries().size())) return;
  wxString current = wxs(history_title(history_store->entries()[static_cast<size_t>(index)]));
  wxString answer;
  bool ok;
  if (ask_history_name) {
    ok = ask_history_name(current, answer);
  } else {
    wxTextEntryDialog dialog(this, T("Rename this saved session"), T("Rename Record"), current);
    ok = dialog.ShowModal() == wxID_OK;
    answer = dialog.GetValue();
  }
  if (!ok) return;
  (void)history_store->rename(index, u8s(answer));
}

void MainFrame::_delete_history_session(int index) {
  if (!history_store || index < 0 || index >= static_cast<int>(history_store->entries().size())) return;
  wxString title = wxs(history_title(history_store->entries()[static_cast<size_t>(index)]));
  if (_message_box(wxString::Format(T("Delete the record \"%s\" from the history?"), title), T("Delete Record"),
                   wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION, this) != wxID_YES)
    return;
  (void)history_store->remove(index);
}

void MainFrame::_clear_history_sessions() {
  if (!history_store || history_store->entries().empty()) return;
  if (_message_box(T("Delete every record from the history? Saved passwords are removed too."), T("Clear Records"),
                   wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION, this) != wxID_YES)
    return;
  history_store->clear();
}

void MainFrame::_remember_session_password(const SessionConfig& config) {
  if (!history_store) return;
  std::string why;
  if (history_store->remember_password(config, &why)) return;
  debug_print("Password of " + config.host + " not remembered: " + why);
  _message_box(T("The password could not be saved in the keyring:") + "\n" + wxs(why), T("Remember Password"),
               wxOK | wxICON_WARNING, this);
}

bool MainFrame::_can_remember_passwords(std::string* why) {
  if (!history_store) {
    if (why) *why = "no session history";
    return false;
  }
  return history_store->can_keep_passwords(why);
}

void MainFrame::_refresh_welcome_history() {
  if (history_panel) history_panel->set_history(session_history);
}

void MainFrame::_bind_history_handlers() {
  // The history is read before anything shows it.
  if (!history_store) session_history = _load_session_history();

  auto row = [this] { return history_panel ? history_panel->_menu_index : -1; };
  Bind(wxEVT_MENU, [this, row](wxCommandEvent&) { _rename_history_session(row()); }, ID_HISTORY_RENAME);
  Bind(wxEVT_MENU, [this, row](wxCommandEvent&) { _edit_history_session(row()); }, ID_HISTORY_EDIT_RECONNECT);
  Bind(wxEVT_MENU, [this, row](wxCommandEvent&) { _delete_history_session(row()); }, ID_HISTORY_DELETE);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { _clear_history_sessions(); }, ID_HISTORY_CLEAR);
}

}  // namespace korvanex
