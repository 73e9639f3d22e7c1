// StatusInfoPanel: the board's state as board-status records give it (see remote/status_probe.h):
// one row per CPU core (name, gauge, percentage and a graph of the last five minutes), the
// memory line with a gauge and its graph, a line of what a board developer looks at first (load,
// uptime, temperatures, CPU frequencies, network rates), file systems as bars and as a table,
// and the busiest processes in a table sorted by a click on a column header.
//
// The panel holds no connection and never waits for the board. While its automatic refresh is
// on, a 1 s timer looks at its page: when the page is connected over SSH, the panel keeps one
// StatusFeed on the page's connection (a long-lived probe printing a record a second, run by a
// worker; never more than one per panel), whose records come back through the panel's anchor
// and are shown as they arrive; when the page is not connected, or the feed reports a failure
// (a board that stopped answering, a channel that closed), the panel clears itself without a
// message and the feed goes on trying, so the panel fills again when the board answers.
//
// It lives in a terminal page's right pane (shown by the page's toggle_status_panel) and as the
// whole body of a status-only page, which hides the close button. Its labels go through the
// catalog; the column titles and what the board prints are shown as they stand.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include "gui/common/gui_call.h"
#include "gui/common/live_text.h"
#include "gui/session/session_page.h"
#include "remote/status_history.h"
#include "remote/status_probe.h"


namespace korvanex {

class SSHSession;
class StatusFeed;

// A small area chart of percentages (0..100), oldest value left, newest at the right edge; the
// width holds StatusHistory::kSamples values.
class StatusGraph : public wxWindow {
 public:
  StatusGraph(wxWindow* parent, wxSize size);
  void set_values(const std::deque<double>& values);
  const std::vector<double>& values() const { return _values; }

 private:
  void _on_paint(wxPaintEvent& event);
  std::vector<double> _values;
};

// File systems as bars: mount point, a bar filled to the use percentage, the percentage.
class FilesystemBars : public wxWindow {
 public:
  explicit FilesystemBars(wxWindow* parent);
  // (mount point, use percentage as the board printed it, e.g. "34%")
  // True when the number of rows changed (the bars' height with it).
  bool set_filesystems(std::vector<std::pair<std::string, std::string>> rows);
  std::size_t count() const { return _rows.size(); }

 private:
  void _on_paint(wxPaintEvent& event);
  std::vector<std::pair<std::string, std::string>> _rows;
};

class StatusInfoPanel : public wxPanel {
 public:
  // `connection` answers the page's connected SSH transport, or null.
  StatusInfoPanel(wxWindow* parent, SessionPage& page, std::function<std::shared_ptr<SSHSession>()> connection);
  ~StatusInfoPanel() override;

  void start_auto_refresh();
  void stop_auto_refresh();
  bool auto_refresh() const { return _refresh_timer.IsRunning(); }
  void clear();
  // One look at the page (the timer's tick): clears when it is not connected, starts the feed
  // on its connection when none runs.
  void refresh();
  void _apply_info(const RemoteStatus& info);
  // True when rows came or went.
  bool _rebuild_cpu_bars(const std::vector<std::pair<std::string, double>>& cpu_cores);

  struct CpuRow {
    wxPanel* panel = nullptr;
    wxStaticText* name = nullptr;
    wxGauge* gauge = nullptr;
    LiveText* percent = nullptr;
    StatusGraph* graph = nullptr;
  };

  SessionPage& session_tab;
  wxTimer _refresh_timer;
  std::vector<std::pair<std::string, CpuRow>> _cpu_rows;  // in the order the rows were made
  wxButton* close_btn = nullptr;
  LiveText* mem_text = nullptr;
  wxGauge* mem_gauge = nullptr;
  StatusGraph* mem_graph = nullptr;
  wxStaticText* board_text = nullptr;
  wxScrolledWindow* cpu_panel = nullptr;
  wxBoxSizer* cpu_sizer = nullptr;
  FilesystemBars* fs_bars = nullptr;
  wxListCtrl* fs_list = nullptr;
  wxListCtrl* proc_list = nullptr;
  StatusHistory history;
  // Called after a record has been shown (tests wait on it).
  std::function<void(const RemoteStatus&)> on_record_shown;

  // Process table order: -1 as the board sent it (busiest first), else a column, and whether
  // it falls.
  int proc_sort_column = -1;
  bool proc_sort_descending = true;
  void sort_processes_by(int column);

 private:
  void _on_feed_failure();
  void _stop_feed();
  void _fill_processes();
  void _on_header_click(wxListEvent& event);

  std::function<std::shared_ptr<SSHSession>()> _connection;
  std::shared_ptr<StatusFeed> _feed;
  unsigned _feed_generation = 0;
  std::vector<std::vector<std::string>> _processes;
  GuiAnchor<StatusInfoPanel> _anchor{this};
};

// The line of extras of a record ("Load 0.52 0.58 0.59  Up 2 d 03:04  cpu-thermal 48.7 °C ..."),
// empty when the record has none.
wxString board_summary(const RemoteStatus& info);

}  // namespace korvanex
