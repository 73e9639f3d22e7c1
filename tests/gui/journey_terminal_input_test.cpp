// A terminal page used as a person uses it, with real key and pointer events sent through the X
// server (XTest): find in the scrollback and back to typing, copy and paste with the keys of
// Linux terminals and the middle button, control keys that must reach the host. The page runs
// over an echo transport, so whatever reaches the host comes back onto the screen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/dcclient.h>
#include <wx/uiaction.h>

#include "gui/terminal/find_bar.h"
#include "gui/main_window/main_frame.h"
#include "gui/session/session_tab.h"
#include "gui/terminal/terminal_canvas.h"
#include "gui/terminal/view_scroll_bar.h"
#include "gui_test_util.h"
#include "terminal/screen_text.h"
#include "transport/echo_transport.h"

namespace korvanex {
namespace {

using testing::pump;
using testing::shot;
using testing::pump_until;

// Saves a screenshot of the screen when KORVANEX_SCREENSHOTS names a folder.
class TerminalInputJourney : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("korvanex-journey-input-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    if (const std::string ini = config_ini(); !ini.empty()) {
      std::ofstream(dir / "config.ini") << ini;
    }
    MainFrameOptions options;
    options.program_dir = dir;
    options.redirect_logs = false;
    frame = new MainFrame(options);
    frame->page_hooks().transport_factory = [this](SessionTab&, const SessionConfig&, Cols, Rows) {
      echo = std::make_shared<EchoTransport>("utf-8");
      return echo;
    };
    frame->page_hooks().message_box = [](const wxString&, const wxString&, long) {};
    frame->SetSize(wxSize(1000, 700));
    frame->Show();
    pump();
    SessionConfig c;
    c.session_type = "LOCAL";
    c.host = "sh";
    page = dynamic_cast<SessionTab*>(frame->_add_session(&c, true));
    ASSERT_TRUE(page);
    page->connect();
    ASSERT_TRUE(pump_until([&] { return page->is_connected() && echo; }, 10000));
    canvas = page->canvas;
    frame->Raise();
    canvas->SetFocus();
    ASSERT_TRUE(pump_until([&] { return wxWindow::FindFocus() == canvas; }, 5000))
        << "the terminal must be able to take the keyboard focus";
  }
  // The program's config.ini before it starts ("" leaves it to write its own).
  virtual std::string config_ini() const { return ""; }
  void TearDown() override {
    if (frame) frame->Destroy();
    pump();
    std::filesystem::remove_all(dir);
  }

  // Output from the far end, waited for until the page has shown it.
  void output(const std::string& bytes, const std::string& last_words) {
    echo->inject(bytes);
    ASSERT_TRUE(pump_until([&] { return screen().find(last_words) != std::string::npos; }, 5000))
        << screen();
  }
  std::string screen() const { return screen_text(page->term); }

  // Types keys through the display and waits until the host has received `want` (appended to
  // what it had), or the time runs out.
  bool host_gets(const std::string& want, int timeout_ms = 5000) {
    const std::string target = before + want;
    const bool ok = pump_until([&] { return sent().size() >= target.size(); }, timeout_ms);
    pump(3);
    return ok && sent() == target;
  }
  void mark() { before = sent(); }
  // What the host received: everything the page sent, whichever way it went out.
  std::string sent() const { return echo ? echo->sent() : std::string(); }

  wxPoint centre_of(wxWindow* w) const {
    return w->ClientToScreen(wxPoint(w->GetClientSize().x / 2, w->GetClientSize().y / 2));
  }
  // The cell `col` of view line `line` (0 = the oldest line kept), where the view shows it now.
  wxPoint cell_of_line(int col, int line, double x_frac = 0.5) const {
    return canvas->ClientToScreen(wxPoint(static_cast<int>((col + x_frac) * canvas->_cell_w),
                                          (line - canvas->first_visible_line()) * canvas->_cell_h +
                                              canvas->_cell_h / 2));
  }
  wxPoint cell_on_screen(int col, int screen_row, double x_frac = 0.5) const {
    const int line = page->term.scrollback_size() + screen_row - canvas->first_visible_line();
    return canvas->ClientToScreen(wxPoint(static_cast<int>((col + x_frac) * canvas->_cell_w),
                                          line * canvas->_cell_h + canvas->_cell_h / 2));
  }
  void click(wxWindow* w) {
    sim.MouseMove(centre_of(w));
    pump_until([&] { return w->GetScreenRect().Contains(wxGetMousePosition()); }, 2000);
    sim.MouseClick();
  }
  // A drag with the left button along `path`: pressed at its first point, released at its last.
  void drag(std::initializer_list<wxPoint> path) {
    bool first = true;
    for (const wxPoint& at : path) {
      sim.MouseMove(at);
      pump(3);
      if (first) {
        sim.MouseDown();
        pump(3);
        first = false;
      }
    }
    sim.MouseUp();
  }
  static void set_clipboard(const char* text) {
    if (wxTheClipboard->Open()) {
      wxTheClipboard->SetData(new wxTextDataObject(text));
      wxTheClipboard->Close();
    }
  }
  // The clipboard's text ("" when it cannot be read).
  static wxString clipboard_text() {
    if (!wxTheClipboard->Open()) return "";
    wxTextDataObject data;
    const bool got = wxTheClipboard->GetData(data);
    wxTheClipboard->Close();
    return got ? data.GetText() : wxString();
  }
  FindBar* find_bar() const {
    return dynamic_cast<FindBar*>(wxWindow::FindWindowByName("TerminalFindBar", canvas));
  }
  // Opens the bar with the keys and waits until its text field has the focus.
  void open_find() {
    sim.Char('f', wxMOD_CONTROL | wxMOD_SHIFT);
    ASSERT_TRUE(pump_until([&] {
      return find_bar() && find_bar()->IsShown() && wxWindow::FindFocus() == find_bar()->text;
    })) << "Ctrl+Shift+F opens the find bar with the focus in its text field";
  }
  // After the bar closed, a typed key goes to the host again.
  void typing_reaches_the_host(const char* when) {
    ASSERT_TRUE(pump_until([&] { return !canvas->find_bar_shown(); })) << when;
    EXPECT_TRUE(pump_until([&] { return wxWindow::FindFocus() == canvas; })) << when;
    mark();
    sim.Text("ok");
    EXPECT_TRUE(host_gets("ok")) << when << ": sent " << sent().substr(before.size());
  }

  std::filesystem::path dir;
  std::shared_ptr<EchoTransport> echo;
  MainFrame* frame = nullptr;
  SessionTab* page = nullptr;
  TerminalCanvas* canvas = nullptr;
  std::string before;
  wxUIActionSimulator sim;
};

TEST_F(TerminalInputJourney, FindTypedInTheBarThenCloseItAndTypeAgain) {
  std::string lines = "old needle in the scrollback\r\n";
  for (int i = 0; i < 150; ++i) lines += "filler " + std::to_string(i) + "\r\n";
  lines += "a needle on the screen\r\nlast line";
  output(lines, "last line");
  ASSERT_GT(page->term.scrollback_size(), 100);
  int old_line = -1;
  for (int i = 0; i < page->term.scrollback_size() && old_line < 0; ++i) {
    if (page->term.get_line(i)[4].ch() == U'n') old_line = i;
  }
  ASSERT_GE(old_line, 0);
  const int screen_line = page->term.total_lines() - 2;

  open_find();
  sim.Text("needle");
  ASSERT_TRUE(pump_until([&] { return find_bar()->text->GetValue() == "needle"; }));
  ASSERT_TRUE(pump_until([&] { return canvas->current_match().has_value(); }))
      << "text typed into the bar is searched for";
  EXPECT_EQ(canvas->current_match()->line, screen_line) << "the newest match first";
  EXPECT_EQ(canvas->current_match()->first_col, 2);
  const wxColour kNotFound(255, 200, 200);
  EXPECT_NE(find_bar()->text->GetBackgroundColour(), kNotFound);
  shot("find-bar-match");

  // Enter steps to the older match in the scrollback and scrolls to it.
  sim.Char(WXK_RETURN);
  ASSERT_TRUE(pump_until([&] { return canvas->current_match()->line == old_line; }));
  EXPECT_LE(canvas->first_visible_line(), old_line);
  EXPECT_GT(canvas->first_visible_line() + canvas->visible_lines(), old_line);
  // Shift+Enter goes the other way, round to the newest.
  sim.Char(WXK_RETURN, wxMOD_SHIFT);
  ASSERT_TRUE(pump_until([&] { return canvas->current_match()->line == screen_line; }));
  // A text that is nowhere marks the field and nothing is current; Backspace finds again.
  sim.Char('x');
  ASSERT_TRUE(pump_until([&] { return !canvas->current_match(); }));
  EXPECT_EQ(find_bar()->text->GetBackgroundColour(), kNotFound);
  sim.Char(WXK_BACK);
  ASSERT_TRUE(pump_until([&] { return canvas->current_match().has_value(); }));
  EXPECT_NE(find_bar()->text->GetBackgroundColour(), kNotFound);
  // The buttons step with the pointer.
  click(find_bar()->previous_button);
  ASSERT_TRUE(pump_until([&] { return canvas->current_match()->line == old_line; }));
  click(find_bar()->next_button);
  ASSERT_TRUE(pump_until([&] { return canvas->current_match()->line == screen_line; }));
  EXPECT_EQ(sent(), "") << "nothing typed into the bar reaches the host";

  // Escape with the focus on a button closes the bar too, and typing goes to the host again.
  ASSERT_TRUE(pump_until([&] { return wxWindow::FindFocus() == find_bar()->next_button; }))
      << "a clicked button has the focus";
  sim.Char(WXK_ESCAPE);
  typing_reaches_the_host("closed with Escape on a button");

  // Escape in the text field.
  open_find();
  EXPECT_EQ(find_bar()->text->GetStringSelection(), find_bar()->text->GetValue())
      << "reopening selects the old text, so typing replaces it";
  sim.Char(WXK_ESCAPE);
  typing_reaches_the_host("closed with Escape in the text field");

  // The close button.
  open_find();
  click(find_bar()->close_button);
  typing_reaches_the_host("closed with the close button");
  EXPECT_TRUE(pump_until([&] { return screen().find("okokok") != std::string::npos; })) << screen();
}

TEST_F(TerminalInputJourney, CopyAndPasteWithTheKeysAndTheMiddleButton) {
  output("\x1b[2J\x1b[Hone copyable word\r\n$ ", "word\n$");
  // Drag over "copyable" with the pointer: from the left half of its first cell to the right
  // half of its last.
  drag({cell_on_screen(4, 0, 0.3), cell_on_screen(8, 0), cell_on_screen(11, 0, 0.7)});
  ASSERT_TRUE(pump_until([&] { return canvas->selection_text_now() == U"copyable"; }))
      << "selected: " << to_utf8(canvas->selection_text_now());
  shot("selection-dragged");
  EXPECT_TRUE(canvas->has_selection()) << "the selection stays while its text does";

  // Plain Ctrl+C goes to the host as ^C.
  mark();
  sim.Char('c', wxMOD_CONTROL);
  EXPECT_TRUE(host_gets("\x03"));

  // Selecting again and Ctrl+Shift+C copies, sends nothing and keeps the selection.
  drag({cell_on_screen(4, 0, 0.3), cell_on_screen(11, 0, 0.7)});
  ASSERT_TRUE(pump_until([&] { return canvas->selection_text_now() == U"copyable"; }));
  set_clipboard("stale");
  mark();
  sim.Char('c', wxMOD_CONTROL | wxMOD_SHIFT);
  EXPECT_TRUE(pump_until([&] { return clipboard_text() == "copyable"; })) << "Ctrl+Shift+C puts the selection on the clipboard";
  EXPECT_EQ(sent(), before) << "Ctrl+Shift+C sends nothing";
  EXPECT_TRUE(canvas->has_selection());

  // Ctrl+Shift+V and Shift+Insert paste the clipboard; plain Ctrl+V is ^V for the host.
  mark();
  sim.Char('v', wxMOD_CONTROL | wxMOD_SHIFT);
  EXPECT_TRUE(host_gets("copyable"));
  mark();
  sim.Char(WXK_INSERT, wxMOD_SHIFT);
  EXPECT_TRUE(host_gets("copyable"));
  mark();
  sim.Char('v', wxMOD_CONTROL);
  EXPECT_TRUE(host_gets("\x16"));

  // A double-click selects a word, which becomes the primary selection: the middle button
  // pastes it, whatever the clipboard holds.
  set_clipboard("clipboard text");
  sim.MouseMove(cell_on_screen(14, 0));
  pump(3);
  sim.MouseDblClick();
  ASSERT_TRUE(pump_until([&] { return canvas->selection_text_now() == U"word"; }));
  mark();
  sim.MouseClick(wxMOUSE_BTN_MIDDLE);
  EXPECT_TRUE(host_gets("word"));

  // A single click leaves nothing selected (on another row: a click on the double-clicked row
  // this soon would be a triple click).
  sim.MouseMove(cell_on_screen(1, 1));
  pump(3);
  sim.MouseClick();
  ASSERT_TRUE(pump_until([&] { return !canvas->has_selection(); }));
  pump(3);
  EXPECT_FALSE(canvas->_sel.bounds()) << "no cell stays marked after a click";

  // The word stays the primary selection until its page goes, and goes with it.
  auto primary_text = [] {
    wxString text;
    wxTheClipboard->UsePrimarySelection(true);
    if (wxTheClipboard->Open()) {
      wxTextDataObject data;
      if (wxTheClipboard->IsSupported(wxDF_UNICODETEXT) && wxTheClipboard->GetData(data)) text = data.GetText();
      wxTheClipboard->Close();
    }
    wxTheClipboard->UsePrimarySelection(false);
    return text;
  };
  EXPECT_EQ(primary_text(), "word");
  frame->Destroy();
  frame = nullptr;
  pump();
  EXPECT_EQ(primary_text(), "") << "the primary selection outlived the page it was selected in";
}

TEST_F(TerminalInputJourney, ASelectionGoesWhenTheTextUnderItChanges) {
  output("\x1b[2J\x1b[Hkeep this\r\nchange that\r\n$ ", "that\n$");
  sim.MouseMove(cell_on_screen(0, 1));
  pump(3);
  sim.MouseDblClick();
  ASSERT_TRUE(pump_until([&] { return canvas->selection_text_now() == U"change"; }));
  // Output on another row leaves it.
  output("typing", "$ typing");
  EXPECT_TRUE(canvas->has_selection());
  // Output over its row drops it.
  output("\x1b[2;1HCHANGE", "CHANGE");
  EXPECT_TRUE(pump_until([&] { return !canvas->has_selection(); }));
}

TEST_F(TerminalInputJourney, ZoomTellsTheFarEndItsNewSizeAndShiftPageUpScrolls) {
  std::string lines;
  for (int i = 0; i < 200; ++i) lines += "row " + std::to_string(i) + "\r\n";
  output(lines + "end", "end");
  const int bottom = canvas->first_visible_line();
  mark();
  sim.Char(WXK_PAGEUP, wxMOD_SHIFT);
  ASSERT_TRUE(pump_until([&] { return canvas->first_visible_line() < bottom; }))
      << "Shift+PageUp scrolls the view";
  sim.Char(WXK_END, wxMOD_SHIFT);
  ASSERT_TRUE(pump_until([&] { return canvas->first_visible_line() == bottom; }));
  EXPECT_EQ(sent(), before) << "the scroll keys stay in the view";

  // Two steps larger: the far end hears of fewer columns and rows, as after a resize.
  const int cols = page->term.cols(), rows = page->term.rows();
  sim.Char('=', wxMOD_CONTROL);
  sim.Char('=', wxMOD_CONTROL);
  auto told = [&](int c, int r) {
    const auto sizes = echo->sizes();
    return !sizes.empty() && sizes.back().cols == c && sizes.back().rows == r;
  };
  ASSERT_TRUE(pump_until([&] {
    auto [c, r] = page->_calc_cols_rows();
    return c < cols && r < rows && page->term.cols() == c && page->term.rows() == r && told(c, r);
  })) << "now " << page->term.cols() << "x" << page->term.rows();
  sim.Char('0', wxMOD_CONTROL);
  ASSERT_TRUE(pump_until([&] {
    return page->term.cols() == cols && page->term.rows() == rows && told(cols, rows);
  }));
  EXPECT_EQ(sent(), before) << "the zoom keys stay in the view";
}

// The scroll bar beside the text, used with the pointer: dragging its thumb up shows older lines
// and keeps them while output goes on, a click on the track below the thumb goes one page down,
// the thumb dragged to the bottom follows the output again, and the keyboard stays with the
// terminal all along.
TEST_F(TerminalInputJourney, TheScrollBarsThumbAndTrackMoveTheViewAndTheKeysStayWithTheTerminal) {
  std::string lines;
  for (int i = 0; i < 300; ++i) lines += "row " + std::to_string(i) + "\r\n";
  output(lines + "end", "end");
  ViewScrollBar* bar = page->terminal_pane->bar;
  const int bottom = canvas->first_visible_line();
  ASSERT_GT(bottom, 200);
  EXPECT_EQ(bar->position(), bottom);
  auto drag_thumb_to = [&](int screen_y) {
    const wxRect thumb = bar->thumb_rect();
    const wxPoint grab = bar->ClientToScreen(wxPoint(thumb.x + thumb.width / 2, thumb.y + thumb.height / 2));
    sim.MouseMove(grab);
    pump_until([&] { return wxGetMousePosition() == grab; }, 2000);
    sim.MouseDown();
    pump(3);
    const int step = screen_y < grab.y ? -15 : 15;
    for (int y = grab.y; (step < 0) ? y > screen_y : y < screen_y; y += step) {
      sim.MouseMove(grab.x, y);
      pump(2);
    }
    sim.MouseMove(grab.x, screen_y);
    pump(3);
    sim.MouseUp();
    pump(3);
  };

  drag_thumb_to(bar->GetScreenPosition().y + bar->GetClientSize().y / 4);
  ASSERT_TRUE(pump_until([&] { return canvas->first_visible_line() < bottom / 2; }))
      << "the view is at line " << canvas->first_visible_line();
  EXPECT_FALSE(canvas->follow_tail());
  const int held = canvas->first_visible_line();
  EXPECT_EQ(bar->position(), held);
  output("\r\nmore output", "more output");
  EXPECT_EQ(canvas->first_visible_line(), held) << "output does not pull a view that was moved away";

  const wxRect thumb = bar->thumb_rect();
  const wxPoint below = bar->ClientToScreen(
      wxPoint(bar->GetClientSize().x / 2, std::min(bar->GetClientSize().y - 3, thumb.GetBottom() + 12)));
  sim.MouseMove(below);
  pump_until([&] { return wxGetMousePosition() == below; }, 2000);
  sim.MouseClick();
  ASSERT_TRUE(pump_until([&] { return canvas->first_visible_line() == held + bar->page(); }))
      << "a click on the track goes one page: at " << canvas->first_visible_line() << ", from " << held;

  drag_thumb_to(bar->GetScreenPosition().y + bar->GetClientSize().y + 40);
  ASSERT_TRUE(pump_until([&] { return canvas->follow_tail(); })) << "at " << canvas->first_visible_line();
  output("\r\nlast words", "last words");
  EXPECT_EQ(canvas->first_visible_line(), page->term.total_lines() - canvas->visible_lines());
  shot("scroll-bar-dragged");

  EXPECT_EQ(wxWindow::FindFocus(), canvas) << "the bar never takes the keyboard";
  mark();
  sim.Text("ok");
  EXPECT_TRUE(host_gets("ok")) << "sent " << sent().substr(before.size());
}

// Lines of output move the view and its bar, and repaint nothing else in the window. A toolkit
// scroll bar used to make every new line repaint the whole window, panels beside the terminal
// included; a window of our own beside the page counts its repaints while lines arrive.
TEST_F(TerminalInputJourney, NewLinesRepaintTheTerminalAndItsBarButNothingElse) {
  struct Counter : wxWindow {
    explicit Counter(wxWindow* parent) : wxWindow(parent, wxID_ANY, wxPoint(0, 0), wxSize(40, 40)) {
      Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
        wxPaintDC dc(this);
        ++paints;
      });
    }
    int paints = 0;
  };
  auto* counter = new Counter(frame);
  counter->Raise();
  pump_until([&] { return counter->paints > 0; }, 2000);
  pump(10);
  const int paints_before = counter->paints;
  const int canvas_before = canvas->paint_count();
  for (int i = 0; i < 60; ++i) {
    const std::string line = "\r\nline " + std::to_string(i);
    const int painted = canvas->paint_count();
    output(line, "line " + std::to_string(i));
    ASSERT_TRUE(pump_until([&] { return canvas->paint_count() > painted; }, 2000)) << "line " << i << " shown";
  }
  EXPECT_GE(canvas->paint_count() - canvas_before, 60);
  EXPECT_LE(counter->paints - paints_before, 2) << "a window beside the terminal was repainted per line";
}

// A scrollback set longer than the page keeps as rows: its older lines are stored compactly,
// and a person finds, sees, selects and copies them as any other.
class LongScrollbackJourney : public TerminalInputJourney {
 protected:
  std::string config_ini() const override { return "[terminal]\nscrollback = 20000\n"; }
};

TEST_F(LongScrollbackJourney, AnOldLineIsFoundShownSelectedAndCopied) {
  ASSERT_EQ(page->term.max_scrollback(), 20000) << "the setting applies to a new page";
  std::string lines = "an old needle, long gone by\r\n";
  for (int i = 0; i < 1200; ++i) lines += "filler " + std::to_string(i) + "\r\n";
  lines += "last line";
  output(lines, "last line");
  ASSERT_GT(page->term.scrollback_size(), TerminalBuffer::kRowsBeforeStore + 900)
      << "the needle's line is among the compact ones";

  open_find();
  sim.Text("needle");
  ASSERT_TRUE(pump_until([&] { return canvas->current_match().has_value(); }));
  EXPECT_EQ(canvas->current_match()->line, 0);
  EXPECT_EQ(canvas->current_match()->first_col, 7);
  EXPECT_EQ(canvas->first_visible_line(), 0) << "the view goes up to the match";
  sim.Char(WXK_ESCAPE);
  ASSERT_TRUE(pump_until([&] { return !canvas->find_bar_shown() && wxWindow::FindFocus() == canvas; }));
  EXPECT_EQ(canvas->first_visible_line(), 0) << "and stays there when the bar closes";
  shot("long-scrollback-found");

  // Drag over "needle" on that line, then Ctrl+Shift+C.
  drag({cell_of_line(7, 0, 0.3), cell_of_line(10, 0), cell_of_line(12, 0, 0.7)});
  ASSERT_TRUE(pump_until([&] { return canvas->selection_text_now() == U"needle"; }))
      << "selected: " << to_utf8(canvas->selection_text_now());
  set_clipboard("stale");
  mark();
  sim.Char('c', wxMOD_CONTROL | wxMOD_SHIFT);
  EXPECT_TRUE(pump_until([&] { return clipboard_text() == "needle"; })) << "the selected text of the old line is copied";
  EXPECT_EQ(sent(), before) << "copying sends nothing to the host";
}

}  // namespace
}  // namespace korvanex
