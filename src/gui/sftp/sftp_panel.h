// SFTPPanel: the two-pane file browser, PC on the left, board on the right, with upload and
// download buttons, drag and drop between the lists and from the desktop's file manager, and a
// transfer strip (current file, bytes, percent, rate, time left, Cancel) while copies run.
//
// The panel is thin: it shows listings, starts jobs and shows their progress. The work runs in
// src/remote on an SftpWorker (listings on "sftp-browse", copies queued on "sftp-transfer") over
// an SFTP connection of the panel's own to the page's host, opened when first needed with the
// page's configuration and SSH options (so a host key is never asked twice: the page's
// connection has stored it). The window never waits for the board; results come back through
// the panel's GuiAnchor, so a panel closed meanwhile is never touched.
//
// Each list has a context menu (New folder, Rename, Delete, Copy path); F5 re-reads the list
// that has the focus and Delete deletes its selection, both after the same confirmation. Board
// changes run on the worker's browse lane; a folder goes with its tree, links as links.
//
// A remote file opened by double click is downloaded into the page's own temporary folder
// (0700, removed with the panel) and handed to the desktop's default application (open_file).
// The panel then polls the copy once a second (EditWatch); once it changed and held still, it
// offers to upload it back over the board's file, through a temporary name, so a failed upload
// leaves the board's file as it was. "Don't ask again" holds for the page.
//
// It lives in a terminal page's bottom pane (shown by toggle_sftp) and as the body of an
// SFTP-only page, which hides its close button. local_path and remote_path are kept across
// hiding and across a disconnect and a new connect; refresh() lists the remote folder again by
// its stored path. Texts: the button labels go through the catalog; the other texts named by
// the design ("SFTP", "Local", "Remote", column titles, "dir", "file", the error messages) are
// shown as they stand.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/dnd.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include "gui/common/gui_call.h"
#include "gui/session/session_page.h"
#include "gui/sftp/edit_watch.h"
#include "remote/sftp_connection.h"
#include "remote/sftp_ops.h"
#include "remote/sftp_transfer.h"

namespace korvanex {

class LiveText;

class SftpWorker;
class SFTPPanel;

// The drag payload between the two lists: "LOCAL|" or "REMOTE|" and line-feed-separated paths.
std::string make_drag_payload(bool local, const std::vector<std::string>& paths);
// The paths of a payload with the given prefix ("LOCAL|" / "REMOTE|"); false for other text.
bool parse_drag_payload(const std::string& text, const std::string& prefix, std::vector<std::string>& paths);

class TransferDropTarget : public wxDropTarget {
 public:
  TransferDropTarget(SFTPPanel* panel, std::string side);
  wxDragResult OnData(wxCoord x, wxCoord y, wxDragResult def) override;
  wxDragResult OnDragOver(wxCoord x, wxCoord y, wxDragResult def) override;
  // How often a drag has moved over the list so far.
  int drag_overs = 0;
  // Acts on what `data` received (OnData fetches it first; a test may set it as a drag would).
  wxDragResult take_dropped(wxDragResult def);

  SFTPPanel* panel;
  std::string side;  // "local" or "remote"
  wxFileDataObject* file_data;
  wxTextDataObject* text_data;
  wxDataObjectComposite* data;
};

class SFTPPanel : public wxPanel {
 public:
  // Called on the GUI thread whenever a connection may have to be opened: how to open it now.
  using ConnectionSource = std::function<std::function<std::unique_ptr<SftpConnection>()>()>;

  // `not_connected_text` is what a drop shows while the page holds no transport.
  SFTPPanel(wxWindow* parent, SessionPage& page, ConnectionSource source, wxString not_connected_text);
  ~SFTPPanel() override;

  // Re-reads the local folder and, when the page is connected, the remote one (a failure shows
  // in the error box); otherwise empties the remote list.
  void refresh();
  // Queue a copy into the current remote / local folder.
  void upload_paths(const std::vector<std::string>& paths);
  void download_paths(const std::vector<std::string>& paths);
  // The page lost its connection: cancel copies, forget the panel's connection.
  void page_disconnected();
  void hide_close_button();

  // The entries of the lists' context menus.
  enum MenuEntry { kNewFolder = wxID_HIGHEST + 400, kRename, kDelete, kCopyPath };
  // Opens a local file with the desktop's default application (the launcher's by default; tests
  // record). False and `error` when nothing could be started.
  std::function<bool(const std::filesystem::path& file, std::string& error)> open_file;
  // Picks an entry of a context menu instead of showing it (tests: XTest's keys do not reliably
  // reach a GTK popup menu under Xvfb); empty shows the real menu.
  std::function<int(wxMenu& menu)> choose_menu_entry;
  // How often an opened copy is looked at, in milliseconds.
  int edit_poll_ms = 1000;
  // For tests: how often the opened copies were looked at.
  [[nodiscard]] int edit_polls() const { return _edit_polls; }
  // The page's folder of opened copies (empty until the first file is opened).
  [[nodiscard]] const std::filesystem::path& open_folder() const { return _open_dir; }

  // For tests: copies running or queued, and listings in flight.
  [[nodiscard]] bool busy() const;
  // True while a drag started from one of the lists runs (its own modal loop).
  [[nodiscard]] bool dragging() const { return _dragging; }

  SessionPage& session_tab;
  std::string local_path;
  std::string remote_path = ".";
  wxTextCtrl* local_dir = nullptr;
  wxTextCtrl* remote_dir = nullptr;
  wxButton* local_up_btn = nullptr;
  wxButton* remote_up_btn = nullptr;
  wxListCtrl* local_list = nullptr;
  wxListCtrl* remote_list = nullptr;
  wxButton* upload_btn = nullptr;
  wxButton* download_btn = nullptr;
  wxButton* refresh_btn = nullptr;
  wxButton* close_btn = nullptr;
  // The transfer strip, shown while copies run or wait.
  wxPanel* transfer_strip = nullptr;
  LiveText* transfer_text = nullptr;
  wxGauge* transfer_gauge = nullptr;
  wxButton* cancel_btn = nullptr;
  // Shown when the page is asked for SFTP but none can be had (a board without sftp-server).
  wxStaticText* remote_note = nullptr;

  void _refresh_local();
  void _refresh_remote(bool show_error);
  std::vector<std::string> _selected_names(wxListCtrl* ctrl) const;
  void _show_error(const wxString& message);
  void _start_drag(const std::string& payload, wxListCtrl* source);
  bool _dragging = false;
  bool _sftp_ready() const { return session_tab.is_connected() && session_tab.supports_sftp(); }
  const wxString& not_connected_text() const { return _not_connected_text; }

 private:
  void _on_local_up();
  void _on_remote_up();
  void _on_upload();
  void _on_download();
  void _on_local_activate(wxListEvent& e);
  void _on_remote_activate(wxListEvent& e);
  void _on_local_begin_drag(wxListEvent& e);
  void _on_remote_begin_drag(wxListEvent& e);
  void _on_cancel();
  void _on_key(wxListCtrl* list, wxKeyEvent& e);
  void _on_context_menu(wxListCtrl* list, wxPoint screen);
  void _new_folder(bool local);
  void _rename(bool local);
  void _delete(bool local);
  void _copy_path(bool local);
  std::vector<std::string> _selected_paths(bool local) const;
  bool _any_selected_dir(wxListCtrl* list) const;
  std::optional<std::string> _ask_name(const wxString& title, const wxString& prompt, const std::string& initial);
  bool _confirm_delete(const std::vector<std::string>& names, bool folders);
  // Runs a change of the board's files on the browse lane, then lists the folder again; a
  // failure shows in the error box.
  void _remote_change(std::function<void(SftpConnection&)> job);
  // Opened copies.
  struct OpenedCopy {
    std::string remote;
    std::filesystem::path local;
    EditWatch watch;
    bool busy = false;  // downloading, asking or uploading
  };
  void _open_remote_file(const std::string& remote);
  void _opened(const std::string& remote, const std::filesystem::path& local);
  void _poll_copies();
  void _offer_upload(const std::string& remote);
  void _upload_copy(const std::string& remote);
  int _show_modal(wxDialog& dialog);
  std::filesystem::path _copy_folder();

  SftpWorker& _worker();
  void _fill_remote(const std::string& path, std::vector<RemoteEntry> entries);
  void _show_progress(const TransferProgress& p);
  void _transfer_ended(const std::string& error);
  void _update_strip();

  ConnectionSource _source;
  wxString _not_connected_text;
  std::unique_ptr<SftpWorker> _worker_ptr;
  int _listings = 0;
  int _transfers = 0;  // queued or running, as this panel counts them
  std::uint64_t _listing_serial = 0;
  std::filesystem::path _open_dir;
  std::map<std::string, OpenedCopy> _copies;  // by remote path
  int _copy_serial = 0;
  bool _upload_consent = false;  // "Don't ask again" for this page
  bool _asking = false;          // an upload question is open
  int _edit_polls = 0;
  bool _menu_shown = false;  // a right click's second context-menu event is not a second menu
  wxTimer _edit_timer;
  GuiAnchor<SFTPPanel> _anchor{this};
};

}  // namespace korvanex
