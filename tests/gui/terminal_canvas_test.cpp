// TerminalCanvas under a real display: pixels of a painted buffer, key and mouse events through
// the canvas to on_key_bytes, the follow and wheel rules, repaint coalescing, selection, copy,
// paste and find.
#include "gui/terminal/terminal_canvas.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <wx/bitmap.h>
#include <wx/clipbrd.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/settings.h>
#include <wx/uiaction.h>

#include "gui_test_util.h"
#include "text/utf8.h"

namespace korvanex {
namespace {

using korvanex::testing::pump;
using korvanex::testing::pump_until;

struct Pixel {
  int r, g, b;
  friend bool operator==(const Pixel&, const Pixel&) = default;
};
std::ostream& operator<<(std::ostream& os, const Pixel& p) {
  return os << "(" << p.r << "," << p.g << "," << p.b << ")";
}

// A frame with one canvas over its own buffer, sized to `rows` rows of the canvas's cells.
class CanvasFixture : public ::testing::Test {
 protected:
  void make(int cols, int rows, int scrollback = 500) {
    term = std::make_unique<TerminalBuffer>(cols, rows, scrollback);
    frame = new wxFrame(nullptr, wxID_ANY, "canvas test");
    canvas = new TerminalCanvas(frame, term.get());
    canvas->on_key_bytes = [this](std::string_view b) { sent.append(b); };
    // Text as the page's session would send it in UTF-8; pastes are kept as handed over.
    canvas->on_text = [this](std::u32string_view t, bool esc_prefix) { sent += (esc_prefix ? "\x1b" : "") + encode_utf8(t); };
    canvas->on_paste = [this](std::u32string_view t) { pasted.push_back(encode_utf8(t)); };
    const int sb = wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, canvas);
    frame->SetClientSize(cols * canvas->_cell_w + std::max(sb, 20),
                         rows * canvas->_cell_h + canvas->bottom_pad_px);
    frame->Show();
    pump(10);
  }
  void TearDown() override {
    if (frame) frame->Destroy();
    pump();
  }
  void feed(std::u32string_view s) {
    term->feed(s);
    canvas->notify_updated();
  }

  // Paints the screen (view lines from `first`) into a memory bitmap.
  wxImage render(int first = 0) {
    const int w = term->cols() * canvas->_cell_w;
    const int h = term->rows() * canvas->_cell_h;
    wxBitmap bmp(w, h, 24);
    {
      wxMemoryDC dc(bmp);
      dc.SetBackground(*wxWHITE_BRUSH);
      dc.Clear();
      canvas->draw_lines(dc, first, first + term->rows(), 0, w);
    }
    return bmp.ConvertToImage();
  }
  Pixel at(const wxImage& img, int x, int y) {
    return Pixel{img.GetRed(x, y), img.GetGreen(x, y), img.GetBlue(x, y)};
  }
  // A pixel near the top-left corner of a cell: background, never glyph ink.
  Pixel cell_bg(const wxImage& img, int col, int row) {
    return at(img, col * canvas->_cell_w + 1, row * canvas->_cell_h + 1);
  }
  Pixel cell_centre(const wxImage& img, int col, int row) {
    return at(img, col * canvas->_cell_w + canvas->_cell_w / 2,
              row * canvas->_cell_h + canvas->_cell_h / 2);
  }
  bool cell_has(const wxImage& img, int col, int row, Pixel p) {
    for (int y = row * canvas->_cell_h; y < (row + 1) * canvas->_cell_h; ++y) {
      for (int x = col * canvas->_cell_w; x < (col + 1) * canvas->_cell_w; ++x) {
        if (at(img, x, y) == p) return true;
      }
    }
    return false;
  }

  std::unique_ptr<TerminalBuffer> term;
  wxFrame* frame = nullptr;
  TerminalCanvas* canvas = nullptr;
  std::string sent;
  std::vector<std::string> pasted;
};

const Pixel kBlack{0, 0, 0};
const Pixel kWhite7{229, 229, 229};
const Pixel kCursor{200, 200, 200};

TEST_F(CanvasFixture, PaintsColoursAndAttributes) {
  make(30, 6);
  // Row 0: colours of full blocks (their ink is exactly the foreground) and backgrounds.
  feed(U"\x1b[31m\u2588\x1b[0m"                   // col 0: red block
       U"\x1b[42m \x1b[0m"                          // col 1: green background
       U"\x1b[7m \x1b[0m"                           // col 2: inverse blank: white background
       U"\x1b[38;5;196m\u2588\x1b[0m"               // col 3: 256-colour cube red
       U"\x1b[48;5;21m \x1b[0m"                     // col 4: 256-colour blue background
       U"\x1b[48;5;244m \x1b[0m"                    // col 5: grey ramp
       U"\x1b[38;2;10;20;30;48;2;200;100;50m\u2588" // col 6: 24-bit foreground
       U" \x1b[0m"                                  // col 7: 24-bit background
       U"\x1b[1;91mH\x1b[0m"                        // col 8: bright red text
       U"\x1b[8;31m\u2588\x1b[0m"                   // col 9: hidden
       U"\x1b[4;32m \x1b[0m"                        // col 10: underlined blank
       U"\x1b[7;31;44m \x1b[0m"                     // col 11: inverse: red background
       U"\u4e2d"                                    // cols 12-13: a wide character
       U"\r\n");
  const wxImage img = render();
  EXPECT_EQ(cell_centre(img, 0, 0), (Pixel{205, 49, 49}));
  EXPECT_EQ(cell_bg(img, 1, 0), (Pixel{13, 188, 121}));
  EXPECT_EQ(cell_bg(img, 2, 0), kWhite7);
  EXPECT_EQ(cell_centre(img, 3, 0), (Pixel{255, 0, 0}));
  EXPECT_EQ(cell_bg(img, 4, 0), (Pixel{0, 0, 255}));
  EXPECT_EQ(cell_bg(img, 5, 0), (Pixel{128, 128, 128}));
  EXPECT_EQ(cell_centre(img, 6, 0), (Pixel{10, 20, 30}));
  EXPECT_EQ(cell_bg(img, 7, 0), (Pixel{200, 100, 50}));
  EXPECT_TRUE(cell_has(img, 8, 0, Pixel{241, 76, 76})) << "bright red ink of H";
  EXPECT_EQ(cell_centre(img, 9, 0), kBlack) << "hidden text draws no ink";
  EXPECT_TRUE(cell_has(img, 10, 0, Pixel{13, 188, 121})) << "underline in the foreground";
  EXPECT_EQ(cell_bg(img, 11, 0), (Pixel{205, 49, 49}));
  EXPECT_EQ(cell_bg(img, 15, 0), kBlack);

  // Selection swaps colours once more: a selected inverse cell shows its plain colours, a
  // selected plain cell the swapped ones.
  canvas->_sel.set({0, 1}, {0, 2});
  const wxImage sel = render();
  EXPECT_EQ(cell_bg(sel, 1, 0), kWhite7) << "selected green-background blank";
  EXPECT_EQ(cell_bg(sel, 2, 0), kBlack) << "selected inverse blank";
  canvas->_sel.clear();
}

TEST_F(CanvasFixture, CursorFollowsModeStyleAndFocus) {
  make(20, 4);
  feed(U"ab");
  const int cx = 2;
  canvas->focused_override = true;
  wxImage img = render();
  EXPECT_EQ(cell_centre(img, cx, 0), kCursor) << "focused: a filled block";

  canvas->focused_override = false;
  img = render();
  EXPECT_EQ(cell_centre(img, cx, 0), kBlack) << "unfocused: only an outline";
  EXPECT_EQ(at(img, cx * canvas->_cell_w, canvas->_cell_h / 2), kCursor);

  canvas->focused_override = true;
  feed(U"\x1b[6 q");  // steady bar
  img = render();
  EXPECT_EQ(at(img, cx * canvas->_cell_w, canvas->_cell_h / 2), kCursor);
  EXPECT_EQ(cell_centre(img, cx, 0), kBlack);

  feed(U"\x1b[2 q\x1b[?25l");  // block, but hidden by the host
  img = render();
  EXPECT_FALSE(cell_has(img, cx, 0, kCursor));
  feed(U"\x1b[?25h");
  img = render();
  EXPECT_EQ(cell_centre(img, cx, 0), kCursor);
}

// Sends a key as the toolkit does: key-down first, a character event if it was passed on.
void press(wxWindow* w, int code, wxChar uni, bool shift = false, bool ctrl = false,
           bool alt = false) {
  wxKeyEvent down(wxEVT_KEY_DOWN);
  down.m_keyCode = code;
  down.m_uniChar = uni;
  down.SetShiftDown(shift);
  down.SetControlDown(ctrl);
  down.SetAltDown(alt);
  down.SetEventObject(w);
  if (w->GetEventHandler()->ProcessEvent(down)) return;
  wxKeyEvent ch(down);
  ch.SetEventType(wxEVT_CHAR);
  w->GetEventHandler()->ProcessEvent(ch);
}

TEST_F(CanvasFixture, KeyEventsBecomeBytes) {
  make(20, 4);
  bool caps = false;
  canvas->caps_lock_state = [&caps] { return caps; };
  struct Case {
    int code;
    wxChar uni;
    bool shift, ctrl, alt;
    std::string bytes;
  };
  const Case cases[] = {
      {'A', 'a', false, false, false, "a"},
      {'A', 'A', true, false, false, "A"},
      {'X', 'x', false, false, true, "\x1bx"},
      {'C', 'c', false, true, false, "\x03"},
      {'V', 'v', false, true, false, "\x16"},
      {'L', 'l', false, true, false, "\x0c"},
      {'A', 'a', false, true, true, "\x01"},
      {WXK_SPACE, ' ', false, true, false, std::string(1, '\0')},
      {'[', '[', false, true, false, "\x1b"},
      {']', ']', false, true, false, "\x1d"},
      {WXK_RETURN, '\r', false, false, false, "\r"},
      {WXK_BACK, 8, false, false, false, "\x7f"},
      {WXK_BACK, 8, false, false, true, "\x1b\x7f"},
      {WXK_TAB, '\t', true, false, false, "\x1b[Z"},
      {WXK_UP, 0, false, false, false, "\x1b[A"},
      {WXK_RIGHT, 0, false, true, false, "\x1b[1;5C"},
      {WXK_HOME, 0, false, false, false, "\x1b[H"},
      {WXK_PAGEDOWN, 0, false, false, true, "\x1b[6;3~"},
      {WXK_INSERT, 0, false, true, false, "\x1b[2;5~"},  // Ctrl+Insert with nothing to copy
      {WXK_F1, 0, false, false, false, "\x1bOP"},
      {WXK_F12, 0, false, false, false, "\x1b[24~"},
      {WXK_ESCAPE, 27, false, false, false, "\x1b"},
      {WXK_NUMPAD_ENTER, 0, false, false, false, "\r"},
      {'1', '1', false, false, false, "1"},
      {0, 0x4e2d, false, false, false, "\xe4\xb8\xad"},
      {0, 0x00a0, false, false, false, ""},  // a lone no-break space sends nothing
  };
  for (const auto& c : cases) {
    sent.clear();
    press(canvas, c.code, c.uni, c.shift, c.ctrl, c.alt);
    EXPECT_EQ(sent, c.bytes) << "key " << c.code << " char " << static_cast<int>(c.uni);
  }

  // Caps Lock: Shift+A gives a, A alone gives A.
  caps = true;
  sent.clear();
  press(canvas, 'A', 'A', true);
  press(canvas, 'A', 'a');
  EXPECT_EQ(sent, "aA");
  caps = false;

  // Application cursor keys and keypad from the host's modes.
  feed(U"\x1b[?1h\x1b=");
  sent.clear();
  press(canvas, WXK_UP, 0);
  press(canvas, WXK_END, 0);
  press(canvas, WXK_NUMPAD_ENTER, 0);
  EXPECT_EQ(sent, "\x1bOA\x1bOF\x1bOM");
  feed(U"\x1b[?1l\x1b>");

  // Typed text goes out as text (the session encodes it).
  sent.clear();
  press(canvas, 0, 0x4e2d);
  press(canvas, 0, 0x1F600);
  EXPECT_EQ(sent, "\xe4\xb8\xad\xf0\x9f\x98\x80");

  // Ctrl+C clears the selection as well.
  canvas->_sel.set({0, 0}, {0, 3});
  sent.clear();
  press(canvas, 'C', 'c', false, true);
  EXPECT_EQ(sent, "\x03");
  EXPECT_FALSE(canvas->_sel.bounds());

  // Without a sender the keys go to the toolkit.
  canvas->on_key_bytes = nullptr;
  wxKeyEvent down(wxEVT_KEY_DOWN);
  down.m_keyCode = WXK_UP;
  EXPECT_FALSE(canvas->GetEventHandler()->ProcessEvent(down));
}

TEST_F(CanvasFixture, ViewKeysScrollZoomAndCopyWithoutReachingTheHost) {
  make(40, 10, 1000);
  for (int i = 0; i < 100; ++i) feed(U"line\r\n");
  const int bottom = canvas->first_visible_line();
  sent.clear();
  press(canvas, WXK_PAGEUP, 0, true);
  EXPECT_EQ(canvas->first_visible_line(), bottom - 10) << "Shift+PageUp: one page up";
  EXPECT_FALSE(canvas->follow_tail());
  press(canvas, WXK_HOME, 0, true);
  EXPECT_EQ(canvas->first_visible_line(), 0);
  press(canvas, WXK_PAGEUP, 0, true);
  EXPECT_EQ(canvas->first_visible_line(), 0) << "never above the first line";
  press(canvas, WXK_PAGEDOWN, 0, true);
  EXPECT_EQ(canvas->first_visible_line(), 10);
  press(canvas, WXK_END, 0, true);
  EXPECT_EQ(canvas->first_visible_line(), bottom);
  EXPECT_TRUE(canvas->follow_tail());
  EXPECT_EQ(sent, "");
  // Full-screen programs have no scrollback: they get the key.
  feed(U"\x1b[?1049h");
  press(canvas, WXK_PAGEUP, 0, true);
  EXPECT_EQ(sent, "\x1b[5;2~");
  feed(U"\x1b[?1049l");

  // Zoom: larger cells, the page is told; Ctrl+0 restores; the size stays within its limits.
  int told = 0;
  canvas->on_geometry_changed = [&told] { ++told; };
  const int points = canvas->font_points();
  const int cell_w = canvas->_cell_w, cell_h = canvas->_cell_h;
  sent.clear();
  press(canvas, '=', '=', false, true);
  press(canvas, '=', '+', true, true);
  EXPECT_EQ(canvas->font_points(), points + 2);
  EXPECT_GT(canvas->_cell_h, cell_h);
  EXPECT_GE(told, 2);
  press(canvas, '-', '-', false, true);
  EXPECT_EQ(canvas->font_points(), points + 1);
  press(canvas, '0', '0', false, true);
  EXPECT_EQ(canvas->font_points(), points);
  EXPECT_EQ(canvas->_cell_w, cell_w);
  EXPECT_EQ(canvas->_cell_h, cell_h);
  for (int i = 0; i < 100; ++i) press(canvas, '-', '-', false, true);
  EXPECT_EQ(canvas->font_points(), TerminalCanvas::kMinFontPoints);
  press(canvas, '0', '0', false, true);
  EXPECT_EQ(sent, "") << "zoom keys send nothing";
  press(canvas, '-', '_', true, true);
  EXPECT_EQ(sent, "\x1f") << "Ctrl+Shift+- is still Ctrl+_";

  // Ctrl+Shift+C copies and keeps the selection; without one it sends nothing either.
  canvas->_sel.set({0, 0}, {0, 3});
  sent.clear();
  press(canvas, 'C', 'C', true, true);
  EXPECT_TRUE(canvas->has_selection());
  canvas->clear_selection();
  press(canvas, 'C', 'C', true, true);
  EXPECT_EQ(sent, "");
}

// Keys typed through the X server (XTest), so the toolkit's own key and character events reach
// the canvas.
TEST_F(CanvasFixture, KeysTypedThroughTheDisplay) {
  make(20, 4);
  canvas->caps_lock_state = [] { return false; };
  frame->Raise();
  canvas->SetFocus();
  if (!pump_until([&] { return wxWindow::FindFocus() == canvas; }, 2000)) {
    GTEST_SKIP() << "the canvas cannot get the keyboard focus on this display";
  }
  wxUIActionSimulator sim;
  sent.clear();
  const std::string want = "a\x1b[A\x03\x1bx\x1b[Z\r";
  sim.Char('a');
  sim.Char(WXK_UP);
  sim.Char('c', wxMOD_CONTROL);
  sim.Char('x', wxMOD_ALT);
  sim.Char(WXK_TAB, wxMOD_SHIFT);
  sim.Char(WXK_RETURN);
  pump_until([&] { return sent.size() >= want.size(); }, 3000);
  EXPECT_EQ(sent, want);
}

TEST_F(CanvasFixture, PasteKeysHandTheClipboardTextOver) {
  make(20, 4);
  if (!wxTheClipboard->Open()) GTEST_SKIP() << "no clipboard";
  wxTheClipboard->SetData(new wxTextDataObject("ls\x1b[201~ x\r\nb"));
  wxTheClipboard->Close();
  pump();

  // Ctrl+Shift+V and Shift+Insert hand the clipboard's text over as it is; the session frames it.
  sent.clear();
  press(canvas, 'V', 'V', true, true);
  press(canvas, WXK_INSERT, 0, true);
  EXPECT_EQ(pasted, (std::vector<std::string>{"ls\x1b[201~ x\r\nb", "ls\x1b[201~ x\r\nb"}));
  EXPECT_EQ(sent, "") << "no key of a paste reaches the host as a key";
}

// Delivers an event to a window's handlers as the toolkit would; true when it was handled.
template <class E>
bool deliver(wxWindow* w, E ev) {
  ev.SetEventObject(w);
  return w->GetEventHandler()->ProcessEvent(ev);
}

wxMouseEvent mouse_event(wxEventType type, int x, int y, bool shift = false) {
  wxMouseEvent ev(type);
  ev.m_x = x;
  ev.m_y = y;
  ev.SetShiftDown(shift);
  if (type == wxEVT_LEFT_DOWN || type == wxEVT_MOTION) ev.m_leftDown = true;
  return ev;
}

wxMouseEvent wheel(int rotation, bool shift = false) {
  wxMouseEvent ev(wxEVT_MOUSEWHEEL);
  ev.m_wheelRotation = rotation;
  ev.m_wheelDelta = 120;
  ev.m_linesPerAction = 3;
  ev.m_wheelAxis = wxMOUSE_WHEEL_VERTICAL;
  ev.SetShiftDown(shift);
  return ev;
}

TEST_F(CanvasFixture, FollowTailAndWheel) {
  make(40, 10, 1000);
  ASSERT_EQ(canvas->visible_lines(), 10);
  for (int i = 0; i < 100; ++i) feed(U"line " + std::u32string(1, U'0' + i % 10) + U"\r\n");
  const int total = term->total_lines();
  EXPECT_EQ(canvas->first_visible_line(), total - 10);
  EXPECT_TRUE(canvas->follow_tail());

  // One notch: three lines towards older output; the view then stays put while output arrives.
  deliver(canvas, wheel(120));
  EXPECT_EQ(canvas->first_visible_line(), total - 13);
  EXPECT_FALSE(canvas->follow_tail());
  feed(U"more\r\n");
  EXPECT_EQ(canvas->first_visible_line(), total - 13);
  // A quarter notch scrolls nothing.
  deliver(canvas, wheel(30));
  EXPECT_EQ(canvas->first_visible_line(), total - 13);
  // Back down to within one line of the end: following again with the next update.
  deliver(canvas, wheel(-120));
  EXPECT_TRUE(canvas->follow_tail());
  feed(U"again\r\n");
  EXPECT_EQ(canvas->first_visible_line(), term->total_lines() - 10);
  // Never above the first line.
  deliver(canvas, wheel(120 * 100));
  EXPECT_EQ(canvas->first_visible_line(), 0);

  // The alternate screen shows from the top, follows, and the wheel becomes cursor keys.
  feed(U"\x1b[?1049h");
  EXPECT_EQ(canvas->first_visible_line(), 0);
  sent.clear();
  deliver(canvas, wheel(120));
  EXPECT_EQ(sent, "\x1b[A\x1b[A\x1b[A");
  feed(U"\x1b[?1h");
  sent.clear();
  deliver(canvas, wheel(-120));
  EXPECT_EQ(sent, "\x1bOB\x1bOB\x1bOB");
  // A host that reports the mouse gets wheel reports instead.
  feed(U"\x1b[?1000h\x1b[?1006h");
  sent.clear();
  deliver(canvas, wheel(120));
  EXPECT_EQ(sent, "\x1b[<64;1;1M");
  feed(U"\x1b[?1000l\x1b[?1006l\x1b[?1l\x1b[?1049l");
  EXPECT_TRUE(canvas->follow_tail());
  EXPECT_EQ(canvas->first_visible_line(), term->total_lines() - 10);
}

TEST_F(CanvasFixture, MouseReportingAndShiftSelection) {
  make(40, 10);
  feed(U"hello world\r\n\x1b[?1002h\x1b[?1006h");
  const int cw = canvas->_cell_w, ch = canvas->_cell_h;
  sent.clear();
  deliver(canvas, mouse_event(wxEVT_LEFT_DOWN, 2 * cw + 1, 1));
  deliver(canvas, mouse_event(wxEVT_MOTION, 4 * cw + 1, ch + 1));
  deliver(canvas, mouse_event(wxEVT_LEFT_UP, 4 * cw + 1, ch + 1));
  EXPECT_EQ(sent, "\x1b[<0;3;1M\x1b[<32;5;2M\x1b[<0;5;2m");
  EXPECT_FALSE(canvas->_sel.bounds()) << "reported clicks select nothing";

  // Shift keeps the mouse local.
  sent.clear();
  deliver(canvas, mouse_event(wxEVT_LEFT_DOWN, 1, 1, true));
  deliver(canvas, mouse_event(wxEVT_MOTION, 4 * cw + cw - 1, 1, true));
  deliver(canvas, mouse_event(wxEVT_LEFT_UP, 4 * cw + cw - 1, 1, true));
  EXPECT_EQ(sent, "");
  EXPECT_EQ(canvas->selection_text_now(), U"hello");
}

TEST_F(CanvasFixture, DoubleAndTripleClickSelectWordAndWrappedLine) {
  make(10, 6);
  feed(U"$ echo aaa bbb ccc\r\nok");
  const int cw = canvas->_cell_w;
  // A double-click selects the word; a third click soon after selects the logical line.
  deliver(canvas, mouse_event(wxEVT_LEFT_DOWN, 3 * cw + 1, 1));
  deliver(canvas, mouse_event(wxEVT_LEFT_UP, 3 * cw + 1, 1));
  deliver(canvas, mouse_event(wxEVT_LEFT_DCLICK, 3 * cw + 1, 1));
  EXPECT_EQ(canvas->selection_text_now(), U"echo");
  deliver(canvas, mouse_event(wxEVT_LEFT_UP, 3 * cw + 1, 1));
  deliver(canvas, mouse_event(wxEVT_LEFT_DOWN, 3 * cw + 1, 1));
  deliver(canvas, mouse_event(wxEVT_LEFT_UP, 3 * cw + 1, 1));
  EXPECT_EQ(canvas->selection_text_now(), U"$ echo aaa bbb ccc");

  // Copy puts the joined line on the clipboard.
  if (!canvas->copy_selection()) GTEST_SKIP() << "no clipboard";
  pump();
  ASSERT_TRUE(wxTheClipboard->Open());
  wxTextDataObject data;
  ASSERT_TRUE(wxTheClipboard->GetData(data));
  wxTheClipboard->Close();
  EXPECT_EQ(data.GetText(), "$ echo aaa bbb ccc");
}

TEST_F(CanvasFixture, TenUpdatesWithinTheDelayGiveOnePaint) {
  make(40, 10);
  feed(U"start");
  ASSERT_TRUE(pump_until([&] { return canvas->paint_count() > 0; }));
  pump(10);
  wxMilliSleep(100);
  pump(10);
  const int before = canvas->paint_count();
  for (int i = 0; i < 10; ++i) feed(U"x");
  pump_until([&] { return canvas->paint_count() > before; }, 1000);
  wxMilliSleep(100);
  pump(10);
  EXPECT_EQ(canvas->paint_count(), before + 1);
}

TEST_F(CanvasFixture, OnlyChangedRowsAreRepainted) {
  make(40, 10);
  canvas->focused_override = true;
  feed(U"one\r\ntwo\r\nthree");
  ASSERT_TRUE(pump_until([&] { return canvas->paint_count() > 0; }));
  wxMilliSleep(100);
  pump(10);
  // Row 1 changes and the cursor moves there from row 2: those two rows, not the screen.
  int before = canvas->paint_count();
  feed(U"\x1b[2;1Hxx");
  ASSERT_TRUE(pump_until([&] { return canvas->paint_count() > before; }, 1000));
  wxMilliSleep(50);
  pump(5);
  EXPECT_LE(canvas->last_paint_rows(), 2);
  EXPECT_GE(canvas->last_paint_rows(), 1);
  // A line feed at the bottom moves the whole view: everything is repainted.
  before = canvas->paint_count();
  feed(U"\x1b[10;1H\r\n\r\n");
  ASSERT_TRUE(pump_until([&] { return canvas->paint_count() > before; }, 1000));
  wxMilliSleep(50);
  pump(5);
  EXPECT_GE(canvas->last_paint_rows(), 10);
}

TEST_F(CanvasFixture, FindHighlightsAndScrollsToMatches) {
  make(40, 10, 2000);
  for (int i = 0; i < 300; ++i) {
    feed(i == 20 ? U"an Error here\r\n" : i == 200 ? U"another error\r\n" : U"plain\r\n");
  }
  sent.clear();
  press(canvas, 'F', 'F', true, true);
  EXPECT_TRUE(canvas->find_bar_shown());
  EXPECT_EQ(sent, "") << "Ctrl+Shift+F opens the bar and sends nothing";

  canvas->set_find_text(U"error", false);
  ASSERT_TRUE(canvas->current_match());
  EXPECT_EQ(canvas->current_match()->line, 200) << "the newest match first";
  EXPECT_FALSE(canvas->follow_tail());
  const int first = canvas->first_visible_line();
  EXPECT_LE(first, 200);
  EXPECT_GT(first + canvas->visible_lines(), 200);
  // The current match is painted on an orange background.
  const wxImage img = render(first);
  EXPECT_EQ(cell_bg(img, 8, 200 - first), (Pixel{255, 140, 0}));

  EXPECT_TRUE(canvas->find_next_match(false));
  EXPECT_EQ(canvas->current_match()->line, 20);
  EXPECT_EQ(canvas->current_match()->first_col, 3);
  EXPECT_TRUE(canvas->find_next_match(false));
  EXPECT_EQ(canvas->current_match()->line, 200);
  canvas->set_find_text(U"error", true);
  EXPECT_EQ(canvas->current_match()->line, 200);
  canvas->set_find_text(U"absent", false);
  EXPECT_FALSE(canvas->current_match());

  canvas->close_find_bar();
  EXPECT_FALSE(canvas->find_bar_shown());
}

}  // namespace
}  // namespace korvanex
