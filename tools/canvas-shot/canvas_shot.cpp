// canvas_shot: feeds recorded terminal output (or a built-in test pattern) into a buffer and
// shows it in a TerminalCanvas window, then prints "ready" and keeps the window up for a while
// so that a screenshot can be taken. Optionally writes what the canvas paints to a PNG itself.
//
//   canvas_shot [--cols N] [--rows N] [--hold SECONDS] [--png FILE] [--find TEXT]
//               [--select L1,C1,L2,C2] [--unfocused] (--pattern | FILE...)
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/timer.h>

#include "gui/terminal/terminal_canvas.h"
#include "transport/text_codec.h"

namespace {

using korvanex::TerminalBuffer;
using korvanex::TerminalCanvas;

// Every attribute, colour kind and the characters that need their own placement.
std::string test_pattern() {
  std::string s = "\x1b[1mKorvanex canvas test pattern\x1b[0m\r\n";
  s += "attrs: normal \x1b[1mbold\x1b[0m \x1b[2mfaint\x1b[0m \x1b[3mitalic\x1b[0m "
       "\x1b[4munderline\x1b[0m \x1b[9mstrike\x1b[0m \x1b[7minverse\x1b[0m "
       "[\x1b[8mhidden\x1b[0m] \x1b[1;3;4mbold-italic-underline\x1b[0m\r\n";
  s += "16:  ";
  for (int i = 0; i < 8; ++i) s += "\x1b[" + std::to_string(30 + i) + "m fg" + std::to_string(i);
  s += "\x1b[0m\r\n     ";
  for (int i = 0; i < 8; ++i) s += "\x1b[" + std::to_string(90 + i) + "m fg" + std::to_string(8 + i);
  s += "\x1b[0m\r\n     ";
  // Sixteen palette backgrounds, each three blanks wide, so the colour shows without any glyph
  // over it.
  for (int i = 0; i < 16; ++i) {
    s += "\x1b[48;5;" + std::to_string(i) + "m   ";
  }
  s += "\x1b[0m\r\n256: ";
  // The remaining 240 palette entries take one cell each. A row ends when (i - 16) % 108 is 107,
  // at i = 123 and i = 231, giving rows of 108, 108 and 24. The reset comes before the line break
  // so that the background does not run on into the next row's indent.
  for (int i = 16; i < 256; ++i) {
    s += "\x1b[48;5;" + std::to_string(i) + "m ";
    if ((i - 16) % 108 == 107) s += "\x1b[0m\r\n     ";
  }
  s += "\x1b[0m\r\nrgb: ";
  for (int i = 0; i < 108; ++i) {
    // 107 is the last index, so both ends are reached exactly: i = 0 gives red 255, green 0, and i
    // = 107 gives red 0, green 255. Multiplying before dividing keeps the integer steps fine; i =
    // 53 gives 129 and 126.
    const int r = 255 - i * 255 / 107, g = i * 255 / 107, b = 128;
    s += "\x1b[48;2;" + std::to_string(r) + ";" + std::to_string(g) + ";" + std::to_string(b) + "m ";
  }
  s += "\x1b[0m\r\n";
  // The bars after the wide characters and the emoji show whether the text that follows them still
  // starts on its proper cell.
  s += "wide: \xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97\xe7\xac\xa6 \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e "
       "\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4|end  combining: e\xcc\x81 a\xcc\x8a n\xcc\x83 "
       "emoji: \xf0\x9f\x98\x80|\r\n";
  // ESC ( 0 switches to the DEC line-drawing set, where l, q, w and k are corners, lines and a
  // tee. ESC ( B must switch back, or the plain text after it would turn into line pieces too.
  s += "DEC:  \x1b(0lqqqqwqqqqk\x1b(B  box: \xe2\x95\x94\xe2\x95\x90\xe2\x95\xa6\xe2\x95\x90\xe2\x95\x97"
       " \xe2\x94\x8f\xe2\x94\x81\xe2\x94\xb3\xe2\x94\x81\xe2\x94\x93 \xe2\x95\xad\xe2\x94\x80\xe2\x95\xae"
       "  blocks: \xe2\x96\x88\xe2\x96\x93\xe2\x96\x92\xe2\x96\x91 \xe2\x96\x80\xe2\x96\x84\xe2\x96\x8c\xe2\x96\x90"
       " \xe2\x96\x81\xe2\x96\x82\xe2\x96\x83\xe2\x96\x84\xe2\x96\x85\xe2\x96\x86\xe2\x96\x87\xe2\x96\x88\r\n";
  s += "      \x1b(0x    x    x\x1b(B       \xe2\x95\x91 \xe2\x95\x91 \xe2\x95\x91"
       " \xe2\x94\x83 \xe2\x94\x83 \xe2\x94\x83 \xe2\x94\x82 \xe2\x94\x82\r\n";
  s += "      \x1b(0tqqqqnqqqqu\x1b(B       \xe2\x95\xa0\xe2\x95\x90\xe2\x95\xac\xe2\x95\x90\xe2\x95\xa3"
       " \xe2\x94\xa3\xe2\x94\x81\xe2\x95\x8b\xe2\x94\x81\xe2\x94\xab \xe2\x95\xb0\xe2\x94\x80\xe2\x95\xaf\r\n";
  s += "      \x1b(0mqqqqvqqqqj\x1b(B       \xe2\x95\x9a\xe2\x95\x90\xe2\x95\xa9\xe2\x95\x90\xe2\x95\x9d"
       " \xe2\x94\x97\xe2\x94\x81\xe2\x94\xbb\xe2\x94\x81\xe2\x94\x9b\r\n";
  s += "a long command that the shell wraps onto the next row because it does not fit in one row "
       "of this terminal at all, really\r\n";
  s += "$ \x1b[7m \x1b[0m";
  return s;
}

// OnInit does the whole setup before the event loop runs; two one-shot timers then drive the rest,
// first on_ready and later the close.
class ShotApp : public wxApp {
 public:
  bool OnInit() override {
    int cols = 120, rows = 32;
    double hold = 3.0;
    std::vector<std::string> files;
    bool pattern = false;
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i].ToStdString();
      // Steps past the value so that it is not read as a file name. A missing value becomes an
      // empty string, which for --png, --find and --select is the same as not giving the option.
      auto next = [&]() { return i + 1 < argc ? argv[++i].ToStdString() : std::string(); };
      if (a == "--cols") cols = std::stoi(next());
      else if (a == "--rows") rows = std::stoi(next());
      else if (a == "--hold") hold = std::stod(next());
      else if (a == "--png") png_ = next();
      else if (a == "--find") find_ = next();
      else if (a == "--select") select_ = next();
      else if (a == "--unfocused") unfocused_ = true;
      else if (a == "--pattern") pattern = true;
      else files.push_back(a);
    }
    term_ = std::make_unique<TerminalBuffer>(cols, rows, 8000);
    frame_ = new wxFrame(nullptr, wxID_ANY, "canvas_shot", wxPoint(0, 0));
    canvas_ = new TerminalCanvas(frame_, term_.get());
    canvas_->on_key_bytes = [](std::string_view) {};
    // The cell size comes from the canvas, so the window can be sized only once the canvas exists.
    frame_->SetClientSize(cols * canvas_->_cell_w + 16, rows * canvas_->_cell_h + canvas_->bottom_pad_px);
    frame_->Show();

    std::string bytes = pattern ? test_pattern() : std::string();
    // Files follow the pattern in command-line order and are decoded as one string, so a character
    // or escape sequence split between two files is still joined.
    for (const auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    term_->feed(korvanex::decode_text(bytes, "utf-8"));
    canvas_->notify_updated();
    if (unfocused_) {
      canvas_->focused_override = false;
    } else {
      canvas_->focused_override = true;
      canvas_->SetFocus();
    }
    if (!select_.empty()) {
      int l1, c1, l2, c2;
      if (std::sscanf(select_.c_str(), "%d,%d,%d,%d", &l1, &c1, &l2, &c2) == 4) {
        const int base = term_->is_alternate() ? 0 : term_->scrollback_size();
        canvas_->_sel.set({base + l1, c1}, {base + l2, c2});
      }
    }
    if (!find_.empty()) {
      canvas_->open_find_bar();
      canvas_->set_find_text(korvanex::from_utf8(find_), false);
    }
    std::printf("cell %dx%d runs %s\n", canvas_->_cell_w, canvas_->_cell_h,
                canvas_->run_painting() ? "one call per run" : "per glyph");
    ready_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { on_ready(); });
    ready_.StartOnce(700);
    quit_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { frame_->Close(true); });
    // Both delays start here, so the hold counts from on_ready: the default 3.0 closes the window
    // after 3700 ms.
    quit_.StartOnce(static_cast<int>(700 + hold * 1000));
    return true;
  }

 private:
  // The PNG is written before "ready" is printed, so a script waiting for that word finds the file
  // finished.
  void on_ready() {
    if (!png_.empty()) {
      const int w = term_->cols() * canvas_->_cell_w;
      const int h = term_->rows() * canvas_->_cell_h;
      wxBitmap bmp(w, h, 24);
      {
        // The inner scope destroys the DC, which releases the bitmap before it is converted.
        wxMemoryDC dc(bmp);
        const int first = canvas_->first_visible_line();
        canvas_->draw_lines(dc, first, first + term_->rows(), 0, w);
      }
      wxInitAllImageHandlers();
      bmp.ConvertToImage().SaveFile(png_, wxBITMAP_TYPE_PNG);
    }
    std::printf("ready\n");
    // Into a pipe stdout is block buffered, and without the flush the reader would see "ready"
    // only at exit.
    std::fflush(stdout);
  }

  // The canvas holds a plain pointer to this buffer, so it must outlive the canvas. The frame and
  // canvas belong to wxWidgets and are not deleted here.
  std::unique_ptr<TerminalBuffer> term_;
  wxFrame* frame_ = nullptr;
  TerminalCanvas* canvas_ = nullptr;
  wxTimer ready_, quit_;
  std::string png_, find_, select_;
  bool unfocused_ = false;
};

}  // namespace

wxIMPLEMENT_APP(ShotApp);
