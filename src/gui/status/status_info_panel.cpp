// See status_info_panel.h.
#include "gui/status/status_info_panel.h"
#include "gui/common/live_text.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <wx/dcbuffer.h>
#include <wx/graphics.h>
#include <wx/settings.h>
#include <wx/wupdlock.h>

#include "gui/common/i18n.h"
#include "platform/trace.h"
#include "remote/status_feed.h"
#include "transport/ssh_session.h"

namespace korvanex {

namespace {

// The memory graph and the graph in each core row share this width, so the same number of samples
// covers the same distance in both.
constexpr int kGraphWidth = 120;

wxColour accent() { return wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT); }

// Reads the number at the start of a cell and ignores what follows, so "93%" gives 93. Text that
// starts with no number, such as "-" or an empty cell, counts as 0. The process sort also uses it
// for PIDs.
double percent_of(const std::string& text) {
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  return end == text.c_str() ? 0.0 : v;
}

// A table brought to `rows`: a row per entry, a cell per string, missing strings empty. Rows
// are kept and only cells whose text changed are set, so a refresh that moves a few numbers
// repaints those, not the whole table.
void fill_list(wxListCtrl* list, const std::vector<std::vector<std::string>>& rows, int columns) {
  // Surplus rows are removed from the end first; the loop below then updates the rows that remain
  // and adds those still missing.
  const long want = long(rows.size());
  while (list->GetItemCount() > want) list->DeleteItem(list->GetItemCount() - 1);
  for (long r = 0; r < want; ++r) {
    // Rows before r exist by now, so r equals the item count here and the new row goes to the end.
    // Growing from 2 rows to 4 inserts at r = 2 and r = 3.
    if (r >= list->GetItemCount()) list->InsertItem(r, wxString());
    const auto& row = rows[std::size_t(r)];
    for (int c = 0; c < columns; ++c) {
      // A row may have fewer cells than the table has columns. The empty text then overwrites what
      // an earlier record left in that cell.
      const wxString text = std::size_t(c) < row.size() ? wxs(row[std::size_t(c)]) : wxString();
      if (list->GetItemText(r, c) != text) list->SetItem(r, c, text);
    }
  }
}

}  // namespace

// --- StatusGraph ---

StatusGraph::StatusGraph(wxWindow* parent, wxSize size) : wxWindow(parent, wxID_ANY, wxDefaultPosition, size) {
  SetMinSize(size);
  // wxAutoBufferedPaintDC needs this style. The toolkit no longer erases the background, so
  // _on_paint must cover the whole client area itself.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_PAINT, &StatusGraph::_on_paint, this);
}

// Takes a copy, so the caller may change its history afterwards. An empty deque leaves only the
// frame and background.
void StatusGraph::set_values(const std::deque<double>& values) {
  _values.assign(values.begin(), values.end());
  Refresh(false);
}

void StatusGraph::_on_paint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  const wxSize size = GetClientSize();
  dc.SetBackground(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW)));
  dc.Clear();
  // Create may return null; the window then shows just the cleared background.
  std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
  if (!gc) return;
  const double w = size.x, h = size.y;
  gc->SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW)));
  gc->SetBrush(*wxTRANSPARENT_BRUSH);
  gc->DrawRectangle(0, 0, w - 1, h - 1);
  if (_values.empty()) return;
  // The newest value sits at the right edge; five minutes fill the width.
  const double step = (w - 2) / double(StatusHistory::kSamples - 1);
  // Maps 0..100 to the inside of the frame, with y growing downwards. At h = 16, a value of 100
  // lands on y = 1, 50 on y = 8 and 0 on y = 15. Values outside the range are clamped, so they
  // can't leave the frame.
  auto y_of = [&](double v) { return 1 + (h - 2) * (1.0 - std::clamp(v, 0.0, 100.0) / 100.0); };
  wxGraphicsPath area = gc->CreatePath();
  wxGraphicsPath line = gc->CreatePath();
  const std::size_t n = _values.size();
  // Counts back from the right edge, so a short history leaves the left part blank. With w = 120 a
  // single value sits at x = 119, and a full set of kSamples values starts at x = 1.
  const double x0 = w - 1 - step * double(n - 1);
  // Two paths follow the same points. The area starts and ends on the bottom edge so that it
  // closes into a shape to fill; the line holds only the values, so the stroke draws no sides or
  // base.
  area.MoveToPoint(x0, h - 1);
  for (std::size_t i = 0; i < n; ++i) {
    double x = x0 + step * double(i), y = y_of(_values[i]);
    area.AddLineToPoint(x, y);
    if (i == 0)
      line.MoveToPoint(x, y);
    else
      line.AddLineToPoint(x, y);
  }
  area.AddLineToPoint(w - 1, h - 1);
  area.CloseSubpath();
  wxColour c = accent();
  gc->SetPen(*wxTRANSPARENT_PEN);
  // The fill is translucent, and the opaque line is stroked after it so that it stays on top.
  gc->SetBrush(wxBrush(wxColour(c.Red(), c.Green(), c.Blue(), 90)));
  gc->FillPath(area);
  gc->SetPen(wxPen(c, 1));
  gc->StrokePath(line);
}

// --- FilesystemBars ---

FilesystemBars::FilesystemBars(wxWindow* parent) : wxWindow(parent, wxID_ANY) {
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetMinSize(wxSize(-1, 0));
  Bind(wxEVT_PAINT, &FilesystemBars::_on_paint, this);
}

// Each row is a mount and its use as text. Returns true only when the number of rows, and with it
// the minimum height, changed: the caller must then lay out its window. Changed texts in the same
// number of rows only repaint, and equal rows do nothing.
bool FilesystemBars::set_filesystems(std::vector<std::pair<std::string, std::string>> rows) {
  if (rows == _rows) return false;
  const bool resized = rows.size() != _rows.size();
  _rows = std::move(rows);
  // _on_paint uses the same row height; the two must change together, or rows are cut off or leave
  // a gap.
  const int line = GetCharHeight() + 4;
  if (resized) SetMinSize(wxSize(-1, int(_rows.size()) * line));
  Refresh(false);
  return resized;
}

void FilesystemBars::_on_paint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  dc.SetBackground(wxBrush(GetParent()->GetBackgroundColour()));
  dc.Clear();
  std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
  if (!gc) return;
  const int line = GetCharHeight() + 4;
  const int w = GetClientSize().x;
  // Labels take a third of the width, up to 140 pixels: 100 at w = 300, 140 at w = 600. The text
  // column is measured for the widest usual value.
  const int label_w = std::min(140, w / 3), pct_w = GetTextExtent("100%").x + 6;
  gc->SetFont(GetFont(), wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
  for (std::size_t i = 0; i < _rows.size(); ++i) {
    const double y = double(i) * line;
    const auto& [mount, use] = _rows[i];
    // A label that is too wide loses its beginning, as the end of a path tells mounts apart
    // better. The first pass turns "/mnt/data/logs" into "…nt/data/logs"; each further pass drops
    // the old ellipsis and one more character, until it fits or one character is left.
    wxString label = wxs(mount);
    while (label.size() > 1 && GetTextExtent(label).x > label_w - 4) label = "…" + label.Mid(2);
    gc->DrawText(label, 0, y + 1);
    // The lower limit keeps the bar's width positive when the pane is very narrow.
    const double bx = label_w, bw = std::max(10, w - label_w - pct_w), bh = line - 6;
    // "93%" gives 0.93; text without a number gives an empty bar.
    const double frac = std::clamp(percent_of(use) / 100.0, 0.0, 1.0);
    gc->SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW)));
    gc->SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW)));
    gc->DrawRectangle(bx, y + 3, bw, bh);
    // Nearly full file systems stand out: that is what fails a build or a log on a board.
    gc->SetPen(*wxTRANSPARENT_PEN);
    gc->SetBrush(wxBrush(frac >= 0.9 ? wxColour(200, 60, 40) : accent()));
    gc->DrawRectangle(bx + 1, y + 4, (bw - 2) * frac, bh - 2);
    gc->DrawText(wxs(use), bx + bw + 4, y + 1);
  }
}

// --- StatusInfoPanel ---

StatusInfoPanel::StatusInfoPanel(wxWindow* parent, SessionPage& page,
                                 std::function<std::shared_ptr<SSHSession>()> connection)
    : wxPanel(parent, wxID_ANY), session_tab(page), _refresh_timer(this), _connection(std::move(connection)) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);

  auto* header = new wxBoxSizer(wxHORIZONTAL);
  auto* title = new wxStaticText(this, wxID_ANY, T("Status"));
  wxFont bold = GetFont();
  bold.SetWeight(wxFONTWEIGHT_BOLD);
  title->SetFont(bold);
  header->Add(title, 0, wxALIGN_CENTER_VERTICAL);
  header->AddStretchSpacer();
  close_btn = new wxButton(this, wxID_ANY, wxString::FromUTF8("×"), wxDefaultPosition, wxSize(32, 28), wxBU_EXACTFIT);
  // The page owns the panel's visibility, so the button asks it to toggle instead of hiding the
  // panel here.
  close_btn->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { session_tab.toggle_status_panel(); });
  header->Add(close_btn, 0);
  sizer->Add(header, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 6);

  sizer->Add(new wxStaticText(this, wxID_ANY, T("CPU Cores")), 0, wxLEFT | wxRIGHT | wxBOTTOM, 6);
  // Core rows scroll inside a fixed minimum height, so a board with many cores does not push the
  // tables below out of view.
  cpu_panel = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL);
  cpu_panel->SetScrollRate(0, 12);
  cpu_panel->SetMinSize(wxSize(-1, 80));
  cpu_sizer = new wxBoxSizer(wxVERTICAL);
  cpu_panel->SetSizer(cpu_sizer);
  sizer->Add(cpu_panel, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 6);

  mem_text = new LiveText(this);  // changes with every record
  mem_text->SetLabel(T("Memory:") + " -");
  sizer->Add(mem_text, 0, wxEXPAND | wxLEFT | wxRIGHT, 6);
  auto* mem_row = new wxBoxSizer(wxHORIZONTAL);
  mem_gauge = new wxGauge(this, wxID_ANY, 100, wxDefaultPosition, wxSize(-1, 16));
  mem_row->Add(mem_gauge, 1, wxEXPAND | wxRIGHT, 8);
  mem_graph = new StatusGraph(this, wxSize(kGraphWidth, 16));
  mem_row->Add(mem_graph, 0);
  sizer->Add(mem_row, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 6);

  board_text = new wxStaticText(this, wxID_ANY, wxString());
  sizer->Add(board_text, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 6);

  sizer->Add(new wxStaticText(this, wxID_ANY, T("Filesystem")), 0, wxLEFT | wxRIGHT | wxBOTTOM, 6);
  fs_bars = new FilesystemBars(this);
  sizer->Add(fs_bars, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 6);
  fs_list = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT);
  // The order must match the cells of a file system row: _apply_info reads cell 4 as the use and
  // cell 5 as the mount for the bars.
  const std::pair<const char*, int> fs_columns[] = {{"Filesystem", 130}, {"Size", 70}, {"Used", 70},
                                                    {"Avail", 70},      {"Use%", 60}, {"Mount", 120}};
  for (int i = 0; i < 6; ++i) fs_list->InsertColumn(i, fs_columns[i].first, wxLIST_FORMAT_LEFT, fs_columns[i].second);
  sizer->Add(fs_list, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 6);

  sizer->Add(new wxStaticText(this, wxID_ANY, T("Processes")), 0, wxLEFT | wxRIGHT | wxBOTTOM, 6);
  proc_list = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT);
  // sort_processes_by and _fill_processes rely on these positions: column 1 is compared as text,
  // the others as numbers.
  const std::pair<const char*, int> proc_columns[] = {{"PID", 70}, {"Command", 150}, {"CPU%", 60}, {"MEM%", 60}};
  for (int i = 0; i < 4; ++i)
    proc_list->InsertColumn(i, proc_columns[i].first, wxLIST_FORMAT_LEFT, proc_columns[i].second);
  proc_list->Bind(wxEVT_LIST_COL_CLICK, &StatusInfoPanel::_on_header_click, this);
  sizer->Add(proc_list, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 6);

  SetSizer(sizer);
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { refresh(); }, _refresh_timer.GetId());
}

StatusInfoPanel::~StatusInfoPanel() {
  // Detaching comes first, so that nothing the feed posts while it is being stopped reaches a
  // half-destroyed panel. The timer stops before the feed, as a tick would start a new one.
  _anchor.detach();
  _refresh_timer.Stop();
  _stop_feed();
}

// The timer does not fetch data: records arrive from the feed. Each tick lets refresh() notice
// that a connection came, went or was replaced; the direct call saves waiting for the first tick.
void StatusInfoPanel::start_auto_refresh() {
  _refresh_timer.Start(1000);
  refresh();
}

// The timer goes first, or its next tick would start the feed again. The values last shown stay in
// place.
void StatusInfoPanel::stop_auto_refresh() {
  _refresh_timer.Stop();
  _stop_feed();
}

// Resetting the pointer also makes records already posted fail the check in refresh(), so they are
// dropped. Does nothing when no feed runs.
void StatusInfoPanel::_stop_feed() {
  if (_feed) _feed->stop();
  _feed.reset();
}

void StatusInfoPanel::refresh() {
  std::shared_ptr<SSHSession> ssh;
  // The connection is asked for only when the page is connected and supports the panel; an empty
  // callback counts as no connection.
  if (session_tab.is_connected() && session_tab.supports_status_panel() && _connection) ssh = _connection();
  if (!ssh) {
    _stop_feed();
    clear();
    return;
  }
  // One feed per connection: a reconnected page has a new transport, and gets a new feed.
  if (_feed && _feed->session() == ssh) return;
  _stop_feed();
  GuiRef<StatusInfoPanel> ref = _anchor.ref();
  // What a stopped feed still had under way is dropped on arrival.
  const unsigned generation = ++_feed_generation;
  // Both tests are needed: a null _feed means it was stopped and not replaced, while a differing
  // number means a newer one runs. A record posted by feed 3 that arrives once feed 4 has started
  // is ignored.
  auto current = [generation](StatusInfoPanel& panel) { return panel._feed && panel._feed_generation == generation; };
  auto feed = std::make_shared<StatusFeed>(
      ssh,
      [ref, current](RemoteStatus record) {
        // Shared ownership lets the posted call be copied without copying the record's tables.
        auto shared = std::make_shared<RemoteStatus>(std::move(record));
        ref.post([shared, current](StatusInfoPanel& panel) {
          if (current(panel)) panel._apply_info(*shared);
        });
      },
      [ref, current](std::string) {
        ref.post([current](StatusInfoPanel& panel) {
          if (current(panel)) panel._on_feed_failure();
        });
      });
  // Stored before the start, because a record is accepted only while _feed is set.
  _feed = feed;
  feed->start();
}

void StatusInfoPanel::_on_feed_failure() {
  // A failed probe clears the panel without a message; the feed goes on trying.
  clear();
}

void StatusInfoPanel::clear() {
  // Holds back repainting until the function returns, so the emptying shows as one step.
  wxWindowUpdateLocker freeze(this);
  mem_text->SetLabel(T("Memory:") + " -");
  mem_gauge->SetValue(0);
  fs_list->DeleteAllItems();
  proc_list->DeleteAllItems();
  _processes.clear();
  fs_bars->set_filesystems({});
  board_text->SetLabel(wxString());
  // The samples go too, so that graphs of a later connection do not continue the curves of this
  // one. The chosen sort column is kept.
  history.clear();
  mem_graph->set_values({});
  _rebuild_cpu_bars({});
  Layout();
}

// A record changes numbers, and only now and then what there is to show (a core, a file system,
// a longer board line). Every change of a label or a size makes the toolkit lay out and repaint
// the whole window, so only what changed is set, and the panel is laid out again only when its
// parts changed.
void StatusInfoPanel::_apply_info(const RemoteStatus& info) {
  // Must come before the graphs are set: the memory graph and the core rows below read their
  // values from the history, this record included.
  history.add(info);
  bool relayout = false;
  const wxString memory = T("Memory:") + " " + wxs(info.memory.empty() ? std::string("-") : info.memory);
  mem_text->SetLabel(memory);  // with the whole line as its tip, where the pane is narrower
  if (gauge_value(info.memory_percent) != mem_gauge->GetValue()) mem_gauge->SetValue(gauge_value(info.memory_percent));
  mem_graph->set_values(history.memory());
  // The |= always makes the call. With || an already pending layout would skip the update of the
  // bars.
  relayout |= _rebuild_cpu_bars(info.cpu_cores);

  const wxString summary = board_summary(info);
  if (summary != board_text->GetLabel()) {
    board_text->SetLabel(summary);
    board_text->Wrap(std::max(100, GetClientSize().x - 12));
    relayout = true;
  }
  // Bars take the mount from cell 5 and the use from cell 4; a short row gives empty texts and
  // thus an empty bar.
  std::vector<std::pair<std::string, std::string>> bars;
  for (const auto& fs : info.filesystems)
    bars.emplace_back(fs.size() > 5 ? fs[5] : std::string(), fs.size() > 4 ? fs[4] : std::string());
  relayout |= fs_bars->set_filesystems(std::move(bars));
  fill_list(fs_list, info.filesystems, 6);
  // Kept in the order received, so a header click can sort again without waiting for the next
  // record.
  _processes = info.processes;
  _fill_processes();
  if (relayout) Layout();
  // Called last, when the panel already shows the record. The callback is optional.
  if (on_record_shown) on_record_shown(info);
}

// Rows are matched by core name. Returns true when a row was added or removed, which tells
// _apply_info to lay out the panel; new usage values alone return false.
bool StatusInfoPanel::_rebuild_cpu_bars(const std::vector<std::pair<std::string, double>>& cpu_cores) {
  // Rows of cores no longer listed go; the others keep their place and are only updated.
  bool changed = false;
  for (auto it = _cpu_rows.begin(); it != _cpu_rows.end();) {
    bool listed = std::any_of(cpu_cores.begin(), cpu_cores.end(), [&](const auto& c) { return c.first == it->first; });
    if (listed) {
      ++it;
      continue;
    }
    cpu_sizer->Detach(it->second.panel);
    // Destroying the row's panel takes its label, gauge and graph with it, so the entry must leave
    // _cpu_rows right after.
    it->second.panel->Destroy();
    it = _cpu_rows.erase(it);
    changed = true;
  }
  for (const auto& [name, usage] : cpu_cores) {
    auto it = std::find_if(_cpu_rows.begin(), _cpu_rows.end(), [&](const auto& r) { return r.first == name; });
    if (it == _cpu_rows.end()) {
      CpuRow row;
      row.panel = new wxPanel(cpu_panel, wxID_ANY);
      auto* rs = new wxBoxSizer(wxHORIZONTAL);
      row.name = new wxStaticText(row.panel, wxID_ANY, wxs(name));
      rs->Add(row.name, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
      row.gauge = new wxGauge(row.panel, wxID_ANY, 100, wxDefaultPosition, wxSize(-1, 14));
      rs->Add(row.gauge, 1, wxEXPAND | wxRIGHT, 8);
      row.percent = new LiveText(row.panel);
      row.percent->SetLabel("0.0%");
      // Room for the widest value is reserved, so the gauge and graph don't shift when "9.5%"
      // becomes "10.0%".
      row.percent->SetMinSize(wxSize(row.percent->GetTextExtent("100.0%").x + 4, -1));
      rs->Add(row.percent, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
      row.graph = new StatusGraph(row.panel, wxSize(kGraphWidth, 14));
      rs->Add(row.graph, 0, wxALIGN_CENTER_VERTICAL);
      row.panel->SetSizer(rs);
      cpu_sizer->Add(row.panel, 0, wxEXPAND | wxBOTTOM, 4);
      _cpu_rows.emplace_back(name, row);
      // Taken after the insertion, since adding a row may invalidate older iterators.
      it = std::prev(_cpu_rows.end());
      changed = true;
    }
    CpuRow& row = it->second;
    if (row.gauge->GetValue() != gauge_value(usage)) row.gauge->SetValue(gauge_value(usage));
    row.percent->SetLabel(wxs(format_percent(usage)));
    row.graph->set_values(history.core(name));
  }
  if (changed) {
    // New rows need their own children placed first; FitInside then updates the scrollable height
    // to the number of rows.
    for (auto& [name, row] : _cpu_rows) row.panel->Layout();
    cpu_panel->Layout();
    cpu_panel->FitInside();
  }
  return changed;
}

void StatusInfoPanel::_on_header_click(wxListEvent& event) { sort_processes_by(event.GetColumn()); }

// A click on the current column reverses the order, and another column starts with its own
// default: CPU% sorts descending first, then ascending, while Command starts ascending. Columns
// outside 0..3 are ignored, such as the -1 of a click beside the headers.
void StatusInfoPanel::sort_processes_by(int column) {
  if (column < 0 || column > 3) return;
  if (proc_sort_column == column)
    proc_sort_descending = !proc_sort_descending;
  else
    proc_sort_descending = column != 1;  // numbers from the largest, names from A
  proc_sort_column = column;
  _fill_processes();
}

void StatusInfoPanel::_fill_processes() {
  // Sorts a copy, so _processes keeps the record's order. Until a column is chosen, the rows
  // appear in that order.
  std::vector<std::vector<std::string>> rows = _processes;
  if (proc_sort_column >= 0) {
    const auto c = std::size_t(proc_sort_column);
    auto cell = [c](const std::vector<std::string>& r) { return c < r.size() ? r[c] : std::string(); };
    // Stable, so processes with equal values keep the record's order and don't swap places at each
    // refresh.
    std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
      // Commands compare by character code, the other columns by number, so PID 99 comes before
      // 100. Descending swaps the operands instead of negating the result: a negated comparison
      // would be true for equal rows, which std::stable_sort does not allow.
      bool less = c == 1 ? cell(a) < cell(b) : percent_of(cell(a)) < percent_of(cell(b));
      bool more = c == 1 ? cell(b) < cell(a) : percent_of(cell(b)) < percent_of(cell(a));
      return proc_sort_descending ? more : less;
    });
  }
  fill_list(proc_list, rows, 4);
}

// Builds the board line from what the record holds; a missing part is left out along with its
// separator, and a record with none of them gives an empty text. A zone "cpu" at 48.23 degrees
// adds "cpu 48.2 °C", and a policy at 1800 adds its name and "1800 MHz".
wxString board_summary(const RemoteStatus& info) {
  wxString out;
  auto add = [&out](const wxString& part) {
    if (!out.empty()) out += "   ";
    out += part;
  };
  if (info.load_average) {
    const auto& l = *info.load_average;
    add(wxString::Format("%s %.2f %.2f %.2f", T("Load"), l[0], l[1], l[2]));
  }
  if (info.uptime_seconds) add(T("Up") + " " + wxs(format_uptime(*info.uptime_seconds)));
  for (const auto& [zone, degrees] : info.temperatures)
    add(wxs(zone) + wxString::Format(" %.1f", degrees) + wxString::FromUTF8(" °C"));
  for (const auto& [policy, mhz] : info.cpu_freq_mhz) add(wxs(policy) + wxString::Format(" %.0f MHz", mhz));
  for (const auto& n : info.net)
    add(wxs(n.name) + wxString::FromUTF8(" ↓") + wxs(format_rate(n.rx_bytes_per_s)) + wxString::FromUTF8(" ↑") +
        wxs(format_rate(n.tx_bytes_per_s)));
  return out;
}

}  // namespace korvanex
