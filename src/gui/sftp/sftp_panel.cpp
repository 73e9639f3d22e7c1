// See sftp_panel.h.
#include "gui/sftp/sftp_panel.h"
#include "gui/common/live_text.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <wx/clipbrd.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/richmsgdlg.h>
#include <wx/sizer.h>
#include <wx/textdlg.h>
#include <wx/wupdlock.h>

#include "gui/common/i18n.h"
#include "gui/common/page_host.h"
#include "gui/main_window/launcher.h"
#include "platform/trace.h"
#include "remote/sftp_worker.h"
#include "text/byte_size.h"
#include "text/strings.h"

namespace korvanex {
namespace fs = std::filesystem;

namespace {

// These two prefixes mark which list a text drag came from. Each side parses only the other side's
// prefix, so a drag dropped back on its own list, or foreign text, starts no transfer.
const std::string kLocalPrefix = "LOCAL|";
const std::string kRemotePrefix = "REMOTE|";

std::string human_bytes(double bytes) { return format_byte_size(bytes); }

// Rounds to the nearest second and shows hours only when there are some: 75 becomes "1:15", and
// 3725.4 becomes 3725 and then "1:02:05".
std::string human_time(double seconds) {
  long s = long(seconds + 0.5);
  char buf[32];
  if (s >= 3600) std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}

// The column order is relied on elsewhere: _selected_names reads names back from column 0 and
// _any_selected_dir reads the type from column 1.
void setup_columns(wxListCtrl* list) {
  list->AppendColumn("Name", wxLIST_FORMAT_LEFT, 260);
  list->AppendColumn("Type", wxLIST_FORMAT_LEFT, 80);
  list->AppendColumn("Size", wxLIST_FORMAT_LEFT, 100);
}

void append_row(wxListCtrl* list, const std::string& name, bool dir, std::uint64_t size) {
  long row = list->InsertItem(list->GetItemCount(), wxs(name));
  // "dir" is also data: _any_selected_dir compares the cell with this very word, so it must change
  // in both places or not at all.
  list->SetItem(row, 1, dir ? "dir" : "file");
  list->SetItem(row, 2, dir ? wxString() : wxString::Format("%llu", static_cast<unsigned long long>(size)));
}

}  // namespace

// Builds the text that parse_drag_payload takes apart again: the prefix of the source side, then
// the full paths with a newline between them. Local /a and /b give "LOCAL|/a", a newline and "/b".
std::string make_drag_payload(bool local, const std::vector<std::string>& paths) {
  std::string out = local ? kLocalPrefix : kRemotePrefix;
  for (std::size_t i = 0; i < paths.size(); ++i) out += (i ? "\n" : "") + paths[i];
  return out;
}

// With another prefix it returns false and leaves paths as it was. With the right one it returns
// true even if no path follows, so the caller has to check for an empty list itself.
bool parse_drag_payload(const std::string& text, const std::string& prefix, std::vector<std::string>& paths) {
  if (text.rfind(prefix, 0) != 0) return false;
  paths.clear();
  std::string line;
  // Runs one step past the last character so that a final line without a newline is stored too. A
  // carriage return followed by a newline yields an empty line in between, which is skipped.
  for (std::size_t i = prefix.size(); i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n' || text[i] == '\r') {
      if (!line.empty()) paths.push_back(line);
      line.clear();
    } else {
      line += text[i];
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------------

TransferDropTarget::TransferDropTarget(SFTPPanel* panel_, std::string side_)
    : panel(panel_), side(std::move(side_)) {
  // The composite owns both parts and the drop target owns the composite, so nothing here is
  // deleted by hand. The pointers are kept only to read the part that a drop has filled.
  file_data = new wxFileDataObject;
  text_data = new wxTextDataObject;
  data = new wxDataObjectComposite;
  data->Add(file_data, true);  // files from the file manager are preferred
  data->Add(text_data);
  SetDataObject(data);
}

// Shows a move as a copy, because a drop here copies the entries to the other side and leaves the
// sources where they are.
wxDragResult TransferDropTarget::OnDragOver(wxCoord, wxCoord, wxDragResult def) {
  ++drag_overs;
  return def == wxDragMove ? wxDragCopy : def;
}

wxDragResult TransferDropTarget::OnData(wxCoord, wxCoord, wxDragResult def) {
  // GetData() fills the data object from the drop; until it has succeeded, the two parts hold
  // nothing of this drop.
  if (!GetData()) return wxDragNone;
  return take_dropped(def);
}

// Works on what the data object already holds, apart from fetching it, and picks the direction
// from the format and the side. Whatever it decides it returns def, so the result says nothing
// about whether a transfer was started.
wxDragResult TransferDropTarget::take_dropped(wxDragResult def) {
  std::vector<std::string> paths;
  bool upload = false, download = false;
  // The composite reports which of its parts received the data. File names come from outside the
  // panel and can only mean an upload, so the local list leaves them alone.
  if (data->GetReceivedFormat().GetType() == wxDF_FILENAME) {
    if (side != "remote") return def;
    for (const auto& f : file_data->GetFilenames()) paths.push_back(u8s(f));
    upload = true;
  } else {
    std::string text = u8s(text_data->GetText());
    if (side == "remote") upload = parse_drag_payload(text, kLocalPrefix, paths);
    else download = parse_drag_payload(text, kRemotePrefix, paths);
  }
  if ((!upload && !download) || paths.empty()) return def;
  // A drop starts a queued job and returns: the drag's modal loop never waits for the copy.
  if (!panel->_sftp_ready()) {
    panel->_show_error(panel->not_connected_text());
    return def;
  }
  if (upload) panel->upload_paths(paths);
  else panel->download_paths(paths);
  return def;
}

// ---------------------------------------------------------------------------------------------

SFTPPanel::SFTPPanel(wxWindow* parent, SessionPage& page, ConnectionSource source, wxString not_connected_text)
    : wxPanel(parent, wxID_ANY), session_tab(page), _source(std::move(source)),
      _not_connected_text(std::move(not_connected_text)) {
  // The start folder is the host's program folder. Without a host, or when that is no folder, it
  // is the working directory. _refresh_local falls back to local_path whenever the typed path is
  // unusable, so it needs a real folder from the beginning.
  if (PageHost* host = host_of(parent)) local_path = host->program_dir().string();
  std::error_code ec;
  if (local_path.empty() || !fs::is_directory(local_path, ec)) local_path = fs::current_path(ec).string();

  auto* root = new wxBoxSizer(wxVERTICAL);

  auto* header = new wxBoxSizer(wxHORIZONTAL);
  auto* title = new wxStaticText(this, wxID_ANY, "SFTP");
  wxFont bold = title->GetFont();
  bold.SetWeight(wxFONTWEIGHT_BOLD);
  title->SetFont(bold);
  header->Add(title, 0, wxALIGN_CENTER_VERTICAL);
  header->AddStretchSpacer();
    // Exact fit: GTK's button padding leaves no room for the label at 32 x 28 otherwise.
  close_btn = new wxButton(this, wxID_ANY, wxString::FromUTF8("×"), wxDefaultPosition, wxSize(32, 28),
                           wxBU_EXACTFIT);
  header->Add(close_btn, 0);
  root->Add(header, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 6);

  auto* paths = new wxBoxSizer(wxHORIZONTAL);
  paths->Add(new wxStaticText(this, wxID_ANY, T("Local")), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
  local_dir = new wxTextCtrl(this, wxID_ANY, wxs(local_path), wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER);
  paths->Add(local_dir, 1, wxRIGHT, 6);
  local_up_btn = new wxButton(this, wxID_ANY, T("上一级"));
  paths->Add(local_up_btn, 0, wxRIGHT, 10);
  paths->Add(new wxStaticText(this, wxID_ANY, T("Remote")), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
  remote_dir = new wxTextCtrl(this, wxID_ANY, ".", wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER);
  paths->Add(remote_dir, 1, wxRIGHT, 6);
  remote_up_btn = new wxButton(this, wxID_ANY, T("上一级"));
  paths->Add(remote_up_btn, 0);
  root->Add(paths, 0, wxEXPAND | wxALL, 6);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  upload_btn = new wxButton(this, wxID_ANY, T("上传 ->"));
  download_btn = new wxButton(this, wxID_ANY, T("<- 下载"));
  refresh_btn = new wxButton(this, wxID_ANY, T("刷新"));
  buttons->Add(upload_btn, 0, wxRIGHT, 6);
  buttons->Add(download_btn, 0, wxRIGHT, 6);
  buttons->Add(refresh_btn, 0);
  root->Add(buttons, 0, wxLEFT | wxRIGHT | wxBOTTOM, 6);

  // The transfer strip: hidden while nothing is copied.
  transfer_strip = new wxPanel(this, wxID_ANY);
  auto* strip = new wxBoxSizer(wxHORIZONTAL);
  // The range of 1000 belongs to _show_progress, which scales the finished fraction by the same
  // number; change both together.
  transfer_gauge = new wxGauge(transfer_strip, wxID_ANY, 1000, wxDefaultPosition, wxSize(160, -1));
  transfer_text = new LiveText(transfer_strip, wxELLIPSIZE_MIDDLE);  // changes ten times a second
  cancel_btn = new wxButton(transfer_strip, wxID_ANY, T("取消"));
  strip->Add(transfer_gauge, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
  strip->Add(transfer_text, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
  strip->Add(cancel_btn, 0, wxALIGN_CENTER_VERTICAL);
  transfer_strip->SetSizer(strip);
  transfer_strip->Hide();
  root->Add(transfer_strip, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 6);

  auto* lists = new wxBoxSizer(wxHORIZONTAL);
  local_list = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT);
  auto* remote_side = new wxBoxSizer(wxVERTICAL);
  remote_list = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT);
  // Sits above the remote list and stays hidden until a listing fails with kNoSftpService. The
  // next successful listing or a disconnect hides it again.
  remote_note = new wxStaticText(this, wxID_ANY, wxString());
  remote_note->Hide();
  remote_side->Add(remote_note, 0, wxEXPAND | wxBOTTOM, 4);
  remote_side->Add(remote_list, 1, wxEXPAND);
  setup_columns(local_list);
  setup_columns(remote_list);
  lists->Add(local_list, 1, wxEXPAND | wxRIGHT, 6);
  lists->Add(remote_side, 1, wxEXPAND);
  root->Add(lists, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 6);
  SetSizer(root);

  // The list takes ownership of its drop target. The side is passed as a plain word, and
  // take_dropped compares it with "remote" to choose the direction.
  local_list->SetDropTarget(new TransferDropTarget(this, "local"));
  remote_list->SetDropTarget(new TransferDropTarget(this, "remote"));

  local_up_btn->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { _on_local_up(); });
  remote_up_btn->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { _on_remote_up(); });
  upload_btn->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { _on_upload(); });
  download_btn->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { _on_download(); });
  refresh_btn->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { refresh(); });
  close_btn->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { session_tab.toggle_sftp(); });
  cancel_btn->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { _on_cancel(); });
  local_dir->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { _refresh_local(); });
  // Enter without a connection does nothing. A failed listing started from here empties the list
  // and leaves a line on stderr, but opens no message box.
  remote_dir->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) {
    if (_sftp_ready()) _refresh_remote(false);
  });
  local_list->Bind(wxEVT_LIST_ITEM_ACTIVATED, &SFTPPanel::_on_local_activate, this);
  remote_list->Bind(wxEVT_LIST_ITEM_ACTIVATED, &SFTPPanel::_on_remote_activate, this);
  local_list->Bind(wxEVT_LIST_BEGIN_DRAG, &SFTPPanel::_on_local_begin_drag, this);
  remote_list->Bind(wxEVT_LIST_BEGIN_DRAG, &SFTPPanel::_on_remote_begin_drag, this);
  for (wxListCtrl* list : {local_list, remote_list}) {
    list->Bind(wxEVT_KEY_DOWN, [this, list](wxKeyEvent& e) { _on_key(list, e); });
    // A right click on an entry or beside the entries, and the menu key.
    // GTK hands one right click to the list's inner window and then to the list: one menu.
    list->Bind(wxEVT_CONTEXT_MENU, [this, list](wxContextMenuEvent& e) {
      if (_menu_shown) return;
      auto self = _anchor.ref();
      _on_context_menu(list, e.GetPosition());
      if (!self.alive()) return;  // the page closed while the menu or a dialog was open
      // Set after the menu has returned, so that the second event of the same click finds it and
      // is dropped. The deferred call clears it from the event loop, and the next real click gets
      // its menu.
      _menu_shown = true;
      CallAfter([this] { _menu_shown = false; });
    });
  }
  // Kept as a replaceable function: _open_remote_file and _opened call it with the local copy and
  // show the text it leaves in error when it returns false.
  open_file = [](const fs::path& file, std::string& error) { return launcher().open_file(file, error); };
  // Only bound here. The timer starts when the first opened copy has arrived, in _opened, so a
  // page that opens no file never polls.
  _edit_timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { _poll_copies(); });

  refresh();
}

SFTPPanel::~SFTPPanel() {
  // Detached before anything else is taken down, so that results the worker's threads still post
  // do not reach a half-destroyed panel.
  _anchor.detach();
  _edit_timer.Stop();
  // The opened copies go with the page (an editor that still shows one keeps its own buffer).
  if (!_open_dir.empty()) {
    std::error_code ec;
    fs::remove_all(_open_dir, ec);
  }
  // The worker's threads may be waiting for the board or for an answer that this thread would
  // give: they are joined elsewhere, never here.
  if (_worker_ptr) {
    // Two different resets: this one is the worker's own method, while w.reset() in the thread is
    // the smart pointer's and destroys the worker. The destruction may block, hence the detached
    // thread that owns the pointer.
    _worker_ptr->reset();
    std::thread([w = std::move(_worker_ptr)]() mutable { w.reset(); }).detach();
  }
}

// Creates the worker at first use and hands it the opener on each call, so a job is posted with
// what the page's source answers now, not with what it answered at construction. Code that must
// not create a worker, such as the cancel button, uses _worker_ptr directly.
SftpWorker& SFTPPanel::_worker() {
  if (!_worker_ptr) _worker_ptr = std::make_unique<SftpWorker>(nullptr);
  _worker_ptr->set_opener(_source ? _source() : SftpWorker::Opener{});
  return *_worker_ptr;
}

// Both counters are raised when a job is posted and lowered in the post that reports its end, so
// they are touched on the GUI thread alone. _listings also counts the check behind a double click
// and the remote changes, not just listings.
bool SFTPPanel::busy() const { return _listings > 0 || _transfers > 0; }

void SFTPPanel::hide_close_button() {
  close_btn->Hide();
  Layout();
}

void SFTPPanel::refresh() {
  _refresh_local();
  if (_sftp_ready()) {
    _refresh_remote(true);
  } else {
    ++_listing_serial;  // a listing still on its way is not shown
    remote_list->DeleteAllItems();
  }
}

// Empties the remote side but keeps remote_path and the address field, so a refresh after
// reconnecting lists the same folder again. The raised serial makes a listing that reports later
// drop its result instead of filling the emptied list.
void SFTPPanel::page_disconnected() {
  if (_worker_ptr) _worker_ptr->reset();
  ++_listing_serial;
  remote_list->DeleteAllItems();
  remote_note->Hide();
  Layout();
}

void SFTPPanel::_show_error(const wxString& message) { page_message_box(*this, message, "SFTP", wxOK | wxICON_ERROR); }

// Returns the names in row order. GetNextItem starts before the first row when given -1 and
// answers -1 when no selected row is left, so no selection gives an empty vector.
std::vector<std::string> SFTPPanel::_selected_names(wxListCtrl* ctrl) const {
  std::vector<std::string> out;
  for (long i = ctrl->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); i != -1;
       i = ctrl->GetNextItem(i, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
    out.push_back(u8s(ctrl->GetItemText(i, 0)));
  return out;
}

// ---------------------------------------------------------------------------------------------
// Listings

void SFTPPanel::_refresh_local() {
  // The address field is the input of this method: the up button and a double click write a path
  // there and then call it. An empty, invalid or vanished path falls back quietly to the folder
  // shown last.
  std::string typed = trim(u8s(local_dir->GetValue()));
  if (typed.empty()) typed = local_path;
  std::error_code ec;
  fs::path p = fs::absolute(typed, ec);
  if (ec || !fs::is_directory(p, ec)) p = local_path;
  local_path = p.lexically_normal().string();
  // A trailing slash has to go, or the up button would stand still: the parent of "/home/v/" is
  // "/home/v". Typing "/home/u/../v/" thus ends as "/home/v". The length check keeps the root "/"
  // intact.
  if (local_path.size() > 1 && local_path.back() == '/') local_path.pop_back();
  local_dir->ChangeValue(wxs(local_path));

  struct Row {
    std::string name;
    bool dir;
    std::uint64_t size;
  };
  std::vector<Row> rows;
  try {
    // The iterator throws when the folder cannot be read or the walk breaks off. The rows
    // collected until then are still shown, and the reason goes to stderr.
    for (const auto& e : fs::directory_iterator(local_path)) {
      std::error_code e1;
      bool dir = fs::is_directory(e.path(), e1);  // links followed
      // An entry whose size cannot be read, such as a link with a missing target, keeps its row
      // and shows 0. The error code is looked at only after this call has set it.
      std::uint64_t size = dir ? 0 : e.file_size(e1);
      rows.push_back({e.path().filename().string(), dir, e1 ? 0 : size});
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "SFTP local listing of %s stopped: %s\n", local_path.c_str(), e.what());
  }
  // Folders and files are mixed and ordered by lower-cased name. Names that differ only in case
  // keep the order in which the file system delivered them.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return lower(a.name) < lower(b.name); });
  wxWindowUpdateLocker freeze(local_list);
  local_list->DeleteAllItems();
  for (const auto& r : rows) append_row(local_list, r.name, r.dir, r.size);
}

// Takes the typed path on the GUI thread, resolves and lists it in the worker's Browse lane, and
// applies the result back on the GUI thread if no newer listing was begun meanwhile. show_error
// decides only whether a failure opens a message box. Callers check _sftp_ready() first.
void SFTPPanel::_refresh_remote(bool show_error) {
  std::string typed = trim(u8s(remote_dir->GetValue()));
  if (typed.empty()) typed = remote_path;
  std::string fallback = remote_path;
  std::uint64_t serial = ++_listing_serial;
  ++_listings;
  auto anchor = _anchor.ref();
  // The job reports through one post, success or not; on_error only hears of a connection that
  // could not be opened.
  auto report = [anchor, show_error, serial](std::string path, std::vector<RemoteEntry> entries, std::string error) {
    anchor.post([=](SFTPPanel& p) mutable {
      // Lowered before the serial is compared, because an outdated listing has ended as well;
      // otherwise busy() would stay true after two quick refreshes.
      --p._listings;
      // If listing 7 is still on its way when listing 8 starts, the answer to 7 finds 8 here and
      // is dropped. A slow folder therefore cannot overwrite the one asked for later.
      if (serial != p._listing_serial) return;
      if (error.empty()) {
        p.remote_note->Hide();
        p._fill_remote(path, std::move(entries));
        p.Layout();
        return;
      }
      // A failure clears the rows but leaves remote_path alone, so it still names the last folder
      // that was listed successfully.
      p.remote_list->DeleteAllItems();
      if (error == kNoSftpService) {
        // The board has no sftp-server: say so where its files would be.
        p.remote_note->SetLabel(wxs(error));
        p.remote_note->Show();
        p.Layout();
        return;
      }
      std::fprintf(stderr, "SFTP remote listing failed: %s\n", error.c_str());
      if (show_error) p._show_error(wxs(error));
    });
  };
  _worker().post(
      SftpWorker::Lane::Browse,
      [typed, fallback, report](SftpConnection& conn) {
        std::string path = fallback;
        // Listing errors are caught inside the job so that they do not also reach the second
        // function below, which would report again and lower _listings twice for one job.
        try {
          // Resolves what was typed to the board's own full path, which is what the field shows
          // afterwards. If the board gives no answer, the last listed folder is used instead.
          path = sftp_realpath(conn.client(), typed).value_or(fallback);
          report(path, sftp_list_dir(conn.client(), path), {});
        } catch (const std::exception& e) {
          report(path, {}, e.what());
        }
      },
      [fallback, report](const std::string& error) { report(fallback, {}, error); });
}

void SFTPPanel::_fill_remote(const std::string& path, std::vector<RemoteEntry> entries) {
  // Set here, after a successful listing, and not when a path is typed. Uploads and joined paths
  // therefore refer to the folder whose entries are on screen, even while the field holds
  // something else.
  remote_path = path;
  remote_dir->ChangeValue(wxs(remote_path));
  sort_entries(entries);
  wxWindowUpdateLocker freeze(remote_list);
  remote_list->DeleteAllItems();
  for (const auto& e : entries) {
    if (e.name == "." || e.name == "..") continue;  // the up button does what ".." would
    append_row(remote_list, e.name, e.is_dir, e.size);
  }
}

// ---------------------------------------------------------------------------------------------
// Navigation

void SFTPPanel::_on_local_up() {
  // "/home/u" leads to "/home", and the root is its own parent, so going up there lists it again.
  // An empty parent leaves the path as it is.
  fs::path parent = fs::path(local_path).parent_path();
  local_dir->ChangeValue(wxs(parent.empty() ? local_path : parent.string()));
  _refresh_local();
}

void SFTPPanel::_on_remote_up() {
  if (!_sftp_ready()) return;
  remote_dir->ChangeValue(wxs(remote_parent(remote_path)));
  _refresh_remote(false);
}

// Enters the first selected entry if it is a folder or a link to one. A double click on a local
// file does nothing.
void SFTPPanel::_on_local_activate(wxListEvent&) {
  auto names = _selected_names(local_list);
  if (names.empty()) return;
  fs::path p = fs::path(local_path) / names.front();
  std::error_code ec;
  if (!fs::is_directory(p, ec)) return;
  local_dir->ChangeValue(wxs(p.string()));
  _refresh_local();
}

// Whether the entry is a folder is asked of the board, because the answer decides between entering
// it and opening a copy. The question runs in the Browse lane, and the decision is made back on
// the GUI thread.
void SFTPPanel::_on_remote_activate(wxListEvent&) {
  if (!_sftp_ready()) return;
  auto names = _selected_names(remote_list);
  if (names.empty()) return;
  std::string path = _remote_join(remote_path, names.front());
  auto anchor = _anchor.ref();
  ++_listings;
  _worker().post(
      SftpWorker::Lane::Browse,
      [anchor, path](SftpConnection& conn) {
        auto st = sftp_stat(conn.client(), path);  // follows links: a link to a folder is entered
        // Throwing leaves the job before its success post, so the error function reports instead
        // and _listings is lowered exactly once.
        if (!st) throw std::runtime_error("Cannot open " + path + ": no such file or folder");
        bool dir = st->is_dir;
        anchor.post([path, dir](SFTPPanel& p) {
          --p._listings;
          if (!dir) return p._open_remote_file(path);
          p.remote_dir->ChangeValue(wxs(path));
          p._refresh_remote(true);
        });
      },
      [anchor](const std::string& error) {
        anchor.post([error](SFTPPanel& p) {
          --p._listings;
          p._show_error(wxs(error));
        });
      });
}

// ---------------------------------------------------------------------------------------------
// Transfers

void SFTPPanel::_on_upload() {
  if (!_sftp_ready()) return _show_error("Connect SSH before using SFTP.");
  auto names = _selected_names(local_list);
  if (names.empty()) return _show_error("Select local files or folders first.");
  std::vector<std::string> paths;
  for (const auto& n : names) paths.push_back((fs::path(local_path) / n).string());
  upload_paths(paths);
}

void SFTPPanel::_on_download() {
  if (!_sftp_ready()) return _show_error("Connect SSH before using SFTP.");
  auto names = _selected_names(remote_list);
  if (names.empty()) return _show_error("Select remote files or folders first.");
  std::vector<std::string> paths;
  for (const auto& n : names) paths.push_back(_remote_join(remote_path, n));
  download_paths(paths);
}

// Shared by the upload button and by drops on the remote list. It queues one job for all the paths
// and returns at once; the connection must have been checked by the caller.
void SFTPPanel::upload_paths(const std::vector<std::string>& paths) {
  std::vector<fs::path> sources(paths.begin(), paths.end());
  // Copied when the job is queued: browsing to another folder while it waits or runs does not
  // redirect the upload.
  std::string dest = remote_path;
  auto anchor = _anchor.ref();
  SftpWorker& worker = _worker();
  // The flag lives in the worker and is polled by the copy through its options. That is how a
  // press on the cancel button on the GUI thread reaches a transfer running on another thread.
  const std::atomic<bool>* cancel = &worker.transfer_cancel_flag();
  // Counted when queued, not when started, so the strip appears at once and the waiting jobs can
  // be shown as a number.
  ++_transfers;
  _update_strip();
  debug_print("SFTP upload of " + std::to_string(paths.size()) + " item(s) to " + dest);
  worker.post(
      SftpWorker::Lane::Transfer,
      [anchor, sources, dest, cancel](SftpConnection& conn) {
        TransferOptions opt;
        opt.cancel = cancel;
        // Called on the worker's thread during the copy. Controls may be touched on the GUI thread
        // only, so each report is copied and posted there.
        opt.progress = [anchor](const TransferProgress& p) {
          anchor.post([p](SFTPPanel& panel) { panel._show_progress(p); });
        };
        // The namespace is spelled out because the plain name would find this class's own method
        // of the same name.
        korvanex::upload_paths(conn, sources, dest, opt);
        anchor.post([](SFTPPanel& p) {
          p._transfer_ended({});
          // The connection may have gone between the end of the copy and this call, so it is
          // checked again before another job is posted.
          if (p._sftp_ready()) p._refresh_remote(true);
        });
      },
      [anchor](const std::string& error) {
        anchor.post([error](SFTPPanel& p) {
          p._transfer_ended(error);
          // Entries copied before the failure should show, but a failing refresh stays silent
          // here, as the transfer's own error has just been shown.
          if (p._sftp_ready()) p._refresh_remote(false);
        });
      });
}

// The mirror of upload_paths, with the target folder also fixed when the job is queued. The local
// list is refreshed after success and failure alike and needs no connection for it.
void SFTPPanel::download_paths(const std::vector<std::string>& paths) {
  std::string dest = local_path;
  auto anchor = _anchor.ref();
  SftpWorker& worker = _worker();
  const std::atomic<bool>* cancel = &worker.transfer_cancel_flag();
  ++_transfers;
  _update_strip();
  debug_print("SFTP download of " + std::to_string(paths.size()) + " item(s) to " + dest);
  worker.post(
      SftpWorker::Lane::Transfer,
      [anchor, paths, dest, cancel](SftpConnection& conn) {
        TransferOptions opt;
        opt.cancel = cancel;
        opt.progress = [anchor](const TransferProgress& p) {
          anchor.post([p](SFTPPanel& panel) { panel._show_progress(p); });
        };
        korvanex::download_paths(conn, paths, dest, opt);
        anchor.post([](SFTPPanel& p) {
          p._transfer_ended({});
          p._refresh_local();
        });
      },
      [anchor](const std::string& error) {
        anchor.post([error](SFTPPanel& p) {
          p._transfer_ended(error);
          p._refresh_local();
        });
      });
}

void SFTPPanel::_on_cancel() {
  // Does not lower _transfers: the strip stays until the jobs themselves report their end through
  // _transfer_ended. Without a worker there is nothing to cancel, and none is created for it.
  if (_worker_ptr) _worker_ptr->cancel_transfers();
  transfer_text->SetLabel(T("正在取消..."));
}

// Takes one job off the count and updates the strip before any message box opens, so the strip
// does not hang there behind the box. Errors arrive as text, so a cancel is recognised by its
// message and not shown as a failure.
void SFTPPanel::_transfer_ended(const std::string& error) {
  _transfers = std::max(0, _transfers - 1);
  _update_strip();
  if (!error.empty() && error != TransferCancelled().what()) _show_error(wxs(error));
}

void SFTPPanel::_update_strip() {
  bool show = _transfers > 0;
  // Acts only when the strip appears or disappears. A second job queued behind a running one must
  // not put the gauge back to zero.
  if (show == transfer_strip->IsShown()) return;
  if (show) {
    transfer_gauge->SetValue(0);
    transfer_text->SetLabel(T("等待传输..."));
  }
  transfer_strip->Show(show);
  Layout();
}

void SFTPPanel::_show_progress(const TransferProgress& p) {
  // A progress report can still arrive after its job was counted as ended; with nothing left to
  // copy it is ignored.
  if (_transfers == 0) return;
  // With 30 MB of 120 MB done after 10 seconds, the fraction is 0.25, the gauge stands at 250 and
  // the text says 25%. The rate is 3 MB/s, and the remaining 90 MB give "0:30". An unknown total
  // of 0 counts as no progress instead of dividing by zero.
  double fraction = p.total ? double(p.done) / double(p.total) : 0;
  transfer_gauge->SetValue(int(std::clamp(fraction, 0.0, 1.0) * 1000));
  // In the first 0.2 seconds a rate would be mostly noise, so none is given; the zero also hides
  // the remaining time, which is divided by it.
  double rate = p.seconds > 0.2 ? double(p.done) / p.seconds : 0;
  std::string line = p.current + "   " + human_bytes(double(p.done)) + " / " + human_bytes(double(p.total)) + "  (" +
                     std::to_string(int(fraction * 100)) + "%)";
  if (rate > 0) {
    line += "   " + human_bytes(rate) + "/s";
    if (p.total > p.done) line += "   " + u8s(T("剩余")) + " " + human_time(double(p.total - p.done) / rate);
  }
  if (p.files_total > 1)
    line += "   " + std::to_string(p.files_done) + "/" + std::to_string(p.files_total) + " " + u8s(T("个文件"));
  // The count includes the job being copied, so three transfers show as "+2" waiting.
  if (_transfers > 1) line += "   +" + std::to_string(_transfers - 1) + " " + u8s(T("排队"));
  transfer_text->SetLabel(wxs(line));
}

// ---------------------------------------------------------------------------------------------
// Dragging

void SFTPPanel::_start_drag(const std::string& payload, wxListCtrl* source) {
  wxTextDataObject data(wxs(payload));
  wxDropSource drag(data, source);
  auto self = _anchor.ref();
  _dragging = true;
  {
    // wxGTK starts a drag with a trace message that names each format of the data, and it never
    // frees the names it formats (two per drag); below wxLOG_Trace the message is not built.
    // Nothing shows trace messages unless a developer asks wx for them.
    const wxLogLevel level = wxLog::GetLogLevel();
    wxLog::SetLogLevel(std::min<wxLogLevel>(level, wxLOG_Debug));
    drag.DoDragDrop(wxDrag_CopyOnly);  // a modal loop: the page may be closed inside it
    wxLog::SetLogLevel(level);
  }
  if (self.alive()) _dragging = false;
}

void SFTPPanel::_on_local_begin_drag(wxListEvent&) {
  auto names = _selected_names(local_list);
  if (names.empty()) return;
  std::vector<std::string> paths;
  for (const auto& n : names) paths.push_back((fs::path(local_path) / n).string());
  _start_drag(make_drag_payload(true, paths), local_list);
}

void SFTPPanel::_on_remote_begin_drag(wxListEvent&) {
  // Asks only whether the page offers SFTP at all. Whether it is connected is checked at the drop,
  // in take_dropped.
  if (!session_tab.supports_sftp()) return;
  auto names = _selected_names(remote_list);
  if (names.empty()) return;
  std::vector<std::string> paths;
  for (const auto& n : names) paths.push_back(_remote_join(remote_path, n));
  _start_drag(make_drag_payload(false, paths), remote_list);
}

// ---------------------------------------------------------------------------------------------
// Context menu and keys

int SFTPPanel::_show_modal(wxDialog& dialog) {
  // The dialog runs a modal loop in which the page can be closed. A caller must take an anchor
  // reference before calling this and check it before touching a member afterwards.
  PageHost* host = host_of(this);
  return host ? host->show_dialog(dialog) : dialog.ShowModal();
}

// Keys handled here are not passed on to the list. All others have to be skipped, or the list
// would lose its own handling, such as moving with the arrow keys.
void SFTPPanel::_on_key(wxListCtrl* list, wxKeyEvent& e) {
  bool local = list == local_list;
  switch (e.GetKeyCode()) {
    case WXK_F5:
      if (local) _refresh_local();
      else if (_sftp_ready()) _refresh_remote(true);
      return;
    case WXK_DELETE:
    case WXK_NUMPAD_DELETE:
      _delete(local);
      return;
    default:
      e.Skip();
  }
}

void SFTPPanel::_on_context_menu(wxListCtrl* list, wxPoint screen) {
  bool local = list == local_list;
  if (!local && !_sftp_ready()) return;
  // A right click on an entry that is not selected makes it the selection, as file managers do;
  // a click beside the entries keeps the selection.
  if (screen != wxDefaultPosition) {
    wxPoint at = list->ScreenToClient(screen);
    // Tests only the rows that can be on screen, with one extra for a row cut off at the bottom.
    // With top row 20, 10 rows per page and 25 entries, the end is min(25, 31), so rows 20 to 24
    // are tried.
    for (long row = list->GetTopItem(), end = std::min<long>(list->GetItemCount(), row + list->GetCountPerPage() + 1);
         row >= 0 && row < end; ++row) {
      wxRect r;
      if (!list->GetItemRect(row, r) || !r.Contains(at)) continue;
      // A click on an entry that is already selected leaves a multiple selection whole, so that
      // Delete and Copy path act on all of it.
      if (!list->GetItemState(row, wxLIST_STATE_SELECTED)) {
        for (long i = -1; (i = list->GetNextItem(i, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) != -1;)
          list->SetItemState(i, 0, wxLIST_STATE_SELECTED);
        list->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                           wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
      }
      break;
    }
  }
  std::size_t selected = std::size_t(list->GetSelectedItemCount());
  wxMenu menu;
  menu.Append(kNewFolder, T("New folder..."));
  menu.Append(kRename, T("Rename..."));
  menu.Append(kDelete, T("Delete"));
  menu.AppendSeparator();
  menu.Append(kCopyPath, T("Copy path"));
  menu.Enable(kRename, selected == 1);
  menu.Enable(kDelete, selected > 0);
  menu.Enable(kCopyPath, selected > 0);
  auto self = _anchor.ref();
  // When choose_menu_entry is set, it picks the entry in place of the popup; what follows is the
  // same for both.
  int chosen = choose_menu_entry
                   ? choose_menu_entry(menu)
                   : list->GetPopupMenuSelectionFromUser(
                         menu, screen == wxDefaultPosition ? wxDefaultPosition : list->ScreenToClient(screen));
  if (!self.alive()) return;  // the menu's loop may have closed the page
  switch (chosen) {
    case kNewFolder: return _new_folder(local);
    case kRename: return _rename(local);
    case kDelete: return _delete(local);
    case kCopyPath: return _copy_path(local);
    default: return;
  }
}

std::vector<std::string> SFTPPanel::_selected_paths(bool local) const {
  std::vector<std::string> out;
  for (const auto& n : _selected_names(local ? local_list : remote_list))
    out.push_back(local ? (fs::path(local_path) / n).string() : _remote_join(remote_path, n));
  return out;
}

// Decides whether the delete question warns about folder contents. It goes by the type shown in
// the row and asks neither the file system nor the board.
bool SFTPPanel::_any_selected_dir(wxListCtrl* list) const {
  for (long i = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); i != -1;
       i = list->GetNextItem(i, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
    if (list->GetItemText(i, 1) == "dir") return true;
  return false;
}

// Gives no name in three cases: the user cancelled, the page was closed during the question, or
// the name is unusable, which is reported here. As the panel may be gone, callers simply return
// when they get nothing.
std::optional<std::string> SFTPPanel::_ask_name(const wxString& title, const wxString& prompt, const std::string& initial) {
  wxTextEntryDialog dialog(wxGetTopLevelParent(this), prompt, title, wxs(initial));
  auto self = _anchor.ref();
  int answer = _show_modal(dialog);
  if (!self.alive() || answer != wxID_OK) return std::nullopt;
  std::string name = u8s(dialog.GetValue());
  // The name is joined to the current folder later, so something like "a/b" or ".." would reach
  // outside it; it is refused before any path is built.
  if (!is_safe_entry_name(name)) {
    _show_error(wxString::Format(T("\"%s\" cannot be a name: a name is not empty, not \".\" or \"..\", and holds no \"/\"."),
                                 wxs(name)));
    return std::nullopt;
  }
  return name;
}

// Lists at most five names: for eight items it shows five and "... and 3 more". It also answers
// false when the page closed during the question, so the caller returns without touching the
// panel.
bool SFTPPanel::_confirm_delete(const std::vector<std::string>& names, bool folders) {
  wxString text;
  if (names.size() == 1) {
    text = wxString::Format(T("Delete \"%s\"?"), wxs(names.front()));
  } else {
    constexpr std::size_t kShown = 5;
    text = wxString::Format(T("Delete %d items?"), int(names.size())) + "\n";
    for (std::size_t i = 0; i < names.size() && i < kShown; ++i) text += "\n" + wxs(names[i]);
    if (names.size() > kShown) text += "\n" + wxString::Format(T("... and %d more"), int(names.size() - kShown));
  }
  if (folders) text += "\n\n" + T("Folders are deleted with everything in them.");
  wxRichMessageDialog dialog(wxGetTopLevelParent(this), text, T("Delete"), wxYES_NO | wxNO_DEFAULT | wxICON_WARNING);
  auto self = _anchor.ref();
  int answer = _show_modal(dialog);
  return self.alive() && answer == wxID_YES;
}

// The common frame for creating, renaming and deleting on the board. The job runs in the Browse
// lane and reports failure by throwing; either way the folder is listed again. It is counted in
// _listings, so busy() covers it.
void SFTPPanel::_remote_change(std::function<void(SftpConnection&)> job) {
  auto anchor = _anchor.ref();
  ++_listings;
  _worker().post(
      SftpWorker::Lane::Browse,
      [anchor, job](SftpConnection& conn) {
        job(conn);
        anchor.post([](SFTPPanel& p) {
          --p._listings;
          if (p._sftp_ready()) p._refresh_remote(true);
        });
      },
      [anchor](const std::string& error) {
        anchor.post([error](SFTPPanel& p) {
          --p._listings;
          p._show_error(wxs(error));
          if (p._sftp_ready()) p._refresh_remote(false);  // what went before the failure shows
        });
      });
}

void SFTPPanel::_new_folder(bool local) {
  if (!local && !_sftp_ready()) return _show_error("Connect SSH before using SFTP.");
  auto name = _ask_name(T("New folder"), T("Name of the new folder:"), {});
  if (!name) return;
  if (local) {
    fs::path p = fs::path(local_path) / *name;
    std::error_code ec;
    // Looks at the entry itself and not through a link, so a dangling link counts as existing too.
    // The check is needed because create_directory reports no error when the folder is already
    // there.
    if (fs::symlink_status(p, ec).type() != fs::file_type::not_found)
      _show_error(wxs("Cannot create the folder " + p.string() + ": it already exists"));
    else if (fs::create_directory(p, ec); ec)
      _show_error(wxs("Cannot create the folder " + p.string() + ": " + ec.message()));
    _refresh_local();
    return;
  }
  std::string path = _remote_join(remote_path, *name);
  _remote_change([path](SftpConnection& conn) {
    // Throwing here ends the job before anything is created, and _remote_change shows the text.
    if (sftp_lstat(conn.client(), path)) throw std::runtime_error("Cannot create the folder " + path + ": it already exists");
    sftp_make_dir(conn.client(), path);
  });
}

void SFTPPanel::_rename(bool local) {
  wxListCtrl* list = local ? local_list : remote_list;
  auto names = _selected_names(list);
  if (names.size() != 1) return;
  if (!local && !_sftp_ready()) return _show_error("Connect SSH before using SFTP.");
  const std::string& old_name = names.front();
  auto name = _ask_name(T("Rename"), wxString::Format(T("New name for \"%s\":"), wxs(old_name)), old_name);
  // An unchanged name ends here quietly; further down, the check for an existing target would find
  // the entry itself and report an error.
  if (!name || *name == old_name) return;
  if (local) {
    fs::path from = fs::path(local_path) / old_name, to = fs::path(local_path) / *name;
    std::error_code ec;
    // rename() would replace a file of that name without a word.
    if (fs::symlink_status(to, ec).type() != fs::file_type::not_found)
      _show_error(wxs("Cannot rename " + from.string() + " to " + to.string() + ": it already exists"));
    else if (fs::rename(from, to, ec); ec)  // a link is renamed, not what it points to
      _show_error(wxs("Cannot rename " + from.string() + " to " + to.string() + ": " + ec.message()));
    _refresh_local();
    return;
  }
  // The old name comes from the board's listing and not from the user, so it gets the same check
  // before it becomes part of a path.
  if (!is_safe_entry_name(old_name)) return _show_error(wxs("Cannot rename " + old_name + ": the board lists an unusable name."));
  std::string from = _remote_join(remote_path, old_name), to = _remote_join(remote_path, *name);
  _remote_change([from, to](SftpConnection& conn) { sftp_rename_entry(conn.client(), from, to); });
}

void SFTPPanel::_delete(bool local) {
  wxListCtrl* list = local ? local_list : remote_list;
  auto names = _selected_names(list);
  if (names.empty()) return;
  if (!local && !_sftp_ready()) return _show_error("Connect SSH before using SFTP.");
  if (!local) {
    // One unusable name refuses the whole deletion before the question is asked, so nothing is
    // deleted in part because of it.
    for (const auto& n : names)
      if (!is_safe_entry_name(n)) return _show_error(wxs("Cannot delete " + n + ": the board lists an unusable name."));
  }
  // Collected before the question, because its modal loop lets a refresh change the list and its
  // selection. What is deleted is what the user was asked about.
  auto paths = _selected_paths(local);
  if (!_confirm_delete(names, _any_selected_dir(list))) return;
  if (local) {
    // Stops at the first entry that fails. Those before it are already gone, which the refresh
    // below then shows.
    for (const auto& p : paths) {
      std::error_code ec;
      fs::remove_all(p, ec);  // links are removed, never followed
      if (ec) {
        _show_error(wxs("Cannot delete " + p + ": " + ec.message()));
        break;
      }
    }
    _refresh_local();
    return;
  }
  _remote_change([paths](SftpConnection& conn) {
    for (const auto& p : paths) sftp_remove_tree(conn.client(), p);
  });
}

void SFTPPanel::_copy_path(bool local) {
  auto paths = _selected_paths(local);
  if (paths.empty()) return;
  std::string text;
  for (std::size_t i = 0; i < paths.size(); ++i) text += (i ? "\n" : "") + paths[i];
  wxClipboardLocker lock;
  if (!lock) return _show_error(T("The clipboard cannot be opened."));
  // The clipboard takes ownership of the new data object. The locker opened the clipboard and
  // closes it again when the function ends.
  wxTheClipboard->SetData(new wxTextDataObject(wxs(text)));
}

// ---------------------------------------------------------------------------------------------
// Opening a board's file with the desktop's application, and sending the edits back

fs::path SFTPPanel::_copy_folder() {
  // Made at the first opened file and reused for the rest of the panel's life. If it cannot be
  // made, the empty path goes back to the caller, and the next call tries again.
  if (_open_dir.empty()) {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string tmpl = (base / "korvanex-open-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) _open_dir = tmpl;  // 0700: only this user reads the board's files
  }
  return _open_dir;
}

// A remote path is in one of three states here: unknown, so it is downloaded; known and busy, so
// the request is dropped; or known and idle, so the existing copy is shown again without a new
// download.
void SFTPPanel::_open_remote_file(const std::string& remote) {
  std::string name = remote_basename(remote);
  if (!is_safe_entry_name(name)) return _show_error(wxs("Cannot open " + remote + ": the board lists an unusable name."));
  if (auto it = _copies.find(remote); it != _copies.end()) {
    if (it->second.busy) return;  // on its way, or its upload is being asked about
    // Opened before: the copy, with whatever was edited in it, is shown again.
    std::string error;
    if (!open_file(it->second.local, error)) _show_error(wxs(error));
    return;
  }
  fs::path folder = _copy_folder();
  if (folder.empty()) return _show_error(wxs("Cannot open " + remote + ": no temporary folder could be made."));
  // Each copy gets a numbered folder of its own, so files of the same name do not collide while
  // each keeps its name: /etc/a.conf and /opt/a.conf become 1/a.conf and 2/a.conf.
  fs::path sub = folder / std::to_string(++_copy_serial);
  if (::mkdir(sub.c_str(), 0700) != 0)
    return _show_error(wxs("Cannot open " + remote + ": " + std::error_code(errno, std::generic_category()).message()));
  fs::path local = sub / name;
  // Entered as busy before the job is posted: a second double click then starts no second
  // download, and _poll_copies does not take the half-written file for an edit.
  _copies.try_emplace(remote, OpenedCopy{remote, local, EditWatch(FileStamp{}), true});

  auto anchor = _anchor.ref();
  SftpWorker& worker = _worker();
  const std::atomic<bool>* cancel = &worker.transfer_cancel_flag();
  ++_transfers;
  _update_strip();
  worker.post(
      SftpWorker::Lane::Transfer,
      [anchor, remote, local, cancel](SftpConnection& conn) {
        TransferOptions opt;
        opt.cancel = cancel;
        opt.progress = [anchor](const TransferProgress& p) {
          anchor.post([p](SFTPPanel& panel) { panel._show_progress(p); });
        };
        download_file(conn, remote, local, opt);
        // The copy is for reading and editing: an executable bit from the board would let some
        // desktops run it instead of showing it.
        std::error_code ec;
        fs::permissions(local, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
        anchor.post([remote, local](SFTPPanel& p) {
          p._transfer_ended({});
          p._opened(remote, local);
        });
      },
      [anchor, remote](const std::string& error) {
        anchor.post([remote, error](SFTPPanel& p) {
          // Forgets the copy after a failed or cancelled download, so that the next double click
          // fetches the file anew instead of opening what is left of it.
          p._copies.erase(remote);
          p._transfer_ended(error);
        });
      });
}

void SFTPPanel::_opened(const std::string& remote, const fs::path& local) {
  auto it = _copies.find(remote);
  if (it == _copies.end()) return;
  // The baseline is the stamp of the finished download, taken before the application is started,
  // so that only later changes count as edits.
  it->second.watch = EditWatch(stamp_of(local));
  it->second.busy = false;
  if (!_edit_timer.IsRunning()) _edit_timer.Start(edit_poll_ms);
  std::string error;
  if (!open_file(local, error)) _show_error(wxs(error));
}

void SFTPPanel::_poll_copies() {
  if (_asking) return;  // the timer also fires inside the question's own loop
  ++_edit_polls;
  // The changed copies are collected first and offered afterwards. A question runs an event loop
  // in which _copies can change, which must not happen while the map is being walked.
  std::vector<std::string> ready;
  for (auto& [remote, copy] : _copies)
    if (!copy.busy && copy.watch.poll(stamp_of(copy.local))) ready.push_back(remote);
  // Offered while the page is connected; a change made meanwhile waits for the connection.
  if (!_sftp_ready()) return;
  auto self = _anchor.ref();
  for (const auto& remote : ready) {
    _offer_upload(remote);
    if (!self.alive()) return;
  }
}

// Asks unless the user has agreed for the whole page, then hands over to _upload_copy. An entry
// that has gone or is busy is passed over.
void SFTPPanel::_offer_upload(const std::string& remote) {
  auto it = _copies.find(remote);
  if (it == _copies.end() || it->second.busy) return;
  if (!_upload_consent) {
    wxRichMessageDialog dialog(
        wxGetTopLevelParent(this),
        wxString::Format(T("The opened copy of %s was changed.\n\nUpload it to the board, replacing the file there?"),
                         wxs(remote)),
        "SFTP", wxYES_NO | wxYES_DEFAULT | wxICON_QUESTION);
    dialog.ShowCheckBox(T("Don't ask again for this page"));
    // Busy stops a double click from opening this copy again during the question, and _asking
    // stops the timer from raising a second question over the first.
    it->second.busy = true;
    _asking = true;
    auto self = _anchor.ref();
    int answer = _show_modal(dialog);
    if (!self.alive()) return;
    _asking = false;
    // Looked up again because the entry may have been removed while the dialog was open, which
    // would leave the old iterator dangling.
    it = _copies.find(remote);
    if (it == _copies.end()) return;
    it->second.busy = false;
    if (answer != wxID_YES) {
      // Not now: asked again after the next change.
      it->second.watch.settled(stamp_of(it->second.local));
      return;
    }
    // Reached only after Yes: ticking the box and answering No gives no lasting consent. Once set,
    // it covers all opened copies of this page.
    if (dialog.IsCheckBoxChecked()) _upload_consent = true;
  }
  _upload_copy(remote);
}

void SFTPPanel::_upload_copy(const std::string& remote) {
  auto it = _copies.find(remote);
  if (it == _copies.end()) return;
  OpenedCopy& copy = it->second;
  copy.busy = true;
  // Taken before the upload begins. If the user saves again while it runs, the file's stamp
  // differs from this one, and the newer edit is noticed by a later poll.
  FileStamp sent = stamp_of(copy.local);
  fs::path local = copy.local;
  auto anchor = _anchor.ref();
  SftpWorker& worker = _worker();
  const std::atomic<bool>* cancel = &worker.transfer_cancel_flag();
  ++_transfers;
  _update_strip();
  debug_print("SFTP upload of an opened copy to " + remote);
  // Either way the copy counts as settled at what was sent: a failure is shown once, and the
  // next change is offered again.
  auto settle = [remote, sent](SFTPPanel& p) {
    // Found again by its path instead of through the reference above, because the entry may have
    // gone by the time the upload ends.
    if (auto c = p._copies.find(remote); c != p._copies.end()) {
      c->second.busy = false;
      c->second.watch.settled(sent);
    }
  };
  worker.post(
      SftpWorker::Lane::Transfer,
      [anchor, remote, local, cancel, settle](SftpConnection& conn) {
        TransferOptions opt;
        opt.cancel = cancel;
        opt.progress = [anchor](const TransferProgress& p) {
          anchor.post([p](SFTPPanel& panel) { panel._show_progress(p); });
        };
        // Read before the upload, since the file that carries these permissions is replaced by it.
        // If the file no longer exists there, no permissions are set afterwards.
        auto before = sftp_stat(conn.client(), remote);
        // Written under a temporary name and renamed over the board's file once whole.
        upload_file(conn, local, remote, opt);
        // The copy's own bits are 0600; the board's file keeps its own.
        if (before) sftp_set_permissions(conn.client(), remote, before->permissions);
        anchor.post([remote, settle](SFTPPanel& p) {
          settle(p);
          p._transfer_ended({});
          // Lists again only when the folder on screen holds the uploaded file; another folder
          // would show no difference.
          if (p._sftp_ready() && remote_parent(remote) == p.remote_path) p._refresh_remote(false);
        });
      },
      [anchor, settle](const std::string& error) {
        anchor.post([error, settle](SFTPPanel& p) {
          // Settled before _transfer_ended, whose message box runs an event loop: the timer may
          // poll there and should already find this copy idle with the sent stamp.
          settle(p);
          p._transfer_ended(error);
        });
      });
}

}  // namespace korvanex
