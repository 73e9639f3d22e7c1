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
// It lives in a terminal page's bottom pane (shown by toggle_sftp) and as the body of an
// SFTP-only page, which hides its close button. local_path and remote_path are kept across
// hiding and across a disconnect and a new connect; refresh() lists the remote folder again by
// its stored path. Texts: the button labels go through the catalog; the other texts named by
// the design ("SFTP", "Local", "Remote", column titles, "dir", "file", the error messages) are
// shown as they stand.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/dnd.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "gui/common/gui_call.h"
#include "gui/session/session_page.h"
#include "remote/sftp_connection.h"
#include "remote/sftp_ops.h"
#include "remote/sftp_transfer.h"

namespace korvanex {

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
  wxStaticText* transfer_text = nullptr;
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
  GuiAnchor<SFTPPanel> _anchor{this};
};

}  // namespace korvanex
