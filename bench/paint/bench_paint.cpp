// bench_paint: how long the canvas takes to paint a full 120x32 screen of dense mixed-colour
// text, against a baseline that paints the same characters with one DrawText per row in one
// colour (the toolkit's floor for putting that much text on screen), both into the same kind
// of memory DC in the same run, interleaved, median of many frames. Then the frames painted
// per second while a flood of output is fed as a session page feeds it (8000 characters every
// 33 ms), through the real window and event loop.
//
//   bench_paint [--frames N] [--flood-seconds S]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/timer.h>

#include "gui/terminal/terminal_canvas.h"
#include "terminal/key_encoder.h"

namespace {

using korvanex::TerminalBuffer;
using korvanex::TerminalCanvas;
using Clock = std::chrono::steady_clock;

constexpr int kCols = 120;
constexpr int kRows = 32;

// Words in changing 256-colour and 24-bit foregrounds, some with backgrounds and bold, so that
// a row holds about twenty runs.
std::u32string dense_screen(unsigned seed) {
  std::mt19937 rng(seed);
  const char32_t* words[] = {U"alpha", U"beta", U"kernel", U"eth0", U"0x7fff", U"mmcblk0p2",
                             U"systemd", U"[ OK ]", U"rx=1832", U"cpu3", U"while", U"return;"};
  std::u32string out;
  for (int row = 0; row < kRows; ++row) {
    int col = 0;
    out += U"\x1b[" + std::u32string(1, U'0' + 0) + U"m";
    while (true) {
      const std::u32string w = words[rng() % std::size(words)];
      if (col + static_cast<int>(w.size()) + 1 > kCols) break;
      std::string sgr = "\x1b[0";
      switch (rng() % 4) {
        case 0: sgr += ";38;5;" + std::to_string(16 + rng() % 216); break;
        case 1: sgr += ";38;2;" + std::to_string(rng() % 256) + ";" + std::to_string(rng() % 256) + ";200"; break;
        case 2: sgr += ";" + std::to_string(31 + rng() % 7); break;
        default: sgr += ";1;" + std::to_string(91 + rng() % 6); break;
      }
      if (rng() % 5 == 0) sgr += ";48;5;" + std::to_string(232 + rng() % 10);
      sgr += "m";
      out += std::u32string(sgr.begin(), sgr.end());
      out += w;
      out += U"\x1b[0m ";
      col += static_cast<int>(w.size()) + 1;
    }
    if (row + 1 < kRows) out += U"\r\n";
  }
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

class BenchApp : public wxApp {
 public:
  bool OnInit() override {
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i].ToStdString();
      if (a == "--frames" && i + 1 < argc) frames_ = std::stoi(argv[++i].ToStdString());
      if (a == "--flood-seconds" && i + 1 < argc) flood_s_ = std::stod(argv[++i].ToStdString());
    }
    term_ = std::make_unique<TerminalBuffer>(kCols, kRows, 8000);
    frame_ = new wxFrame(nullptr, wxID_ANY, "bench_paint", wxPoint(0, 0));
    canvas_ = new TerminalCanvas(frame_, term_.get());
    frame_->SetClientSize(kCols * canvas_->_cell_w + 20, kRows * canvas_->_cell_h + canvas_->bottom_pad_px);
    frame_->Show();
    CallAfter([this] { run_static(); });
    return true;
  }

 private:
  void run_static() {
    term_->feed(U"\x1b[2J\x1b[H");
    term_->feed(dense_screen(7));
    canvas_->notify_updated();
    canvas_->focused_override = true;
    const int w = kCols * canvas_->_cell_w;
    const int h = kRows * canvas_->_cell_h;
    wxBitmap bmp(w, h, 24);
    wxMemoryDC dc(bmp);

    // The baseline paints the same characters, one DrawText per row, in one colour.
    std::vector<wxString> rows;
    for (int y = 0; y < kRows; ++y) {
      wxString s;
      const auto& line = term_->screen_line(y);
      for (int x = 0; x < line.size(); ++x) s.Append(static_cast<wxUniChar>(static_cast<unsigned>(line[x].ch())));
      rows.push_back(s);
    }
    auto baseline = [&] {
      dc.SetBackground(*wxBLACK_BRUSH);
      dc.Clear();
      dc.SetFont(canvas_->terminal_font());
      dc.SetTextForeground(wxColour(229, 229, 229));
      for (int y = 0; y < kRows; ++y) dc.DrawText(rows[y], 0, y * canvas_->_cell_h + canvas_->_text_y_offset);
    };
    auto canvas = [&] { canvas_->draw_lines(dc, 0, kRows, 0, w); };
    auto time_ms = [](auto&& f) {
      const auto t0 = Clock::now();
      f();
      return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    };
    for (int i = 0; i < 20; ++i) {  // warm-up: font caches, glyph caches
      baseline();
      canvas();
    }
    std::vector<double> base_ms, canvas_ms;
    for (int i = 0; i < frames_; ++i) {
      base_ms.push_back(time_ms(baseline));
      canvas_ms.push_back(time_ms(canvas));
    }
    const double b = median(base_ms), c = median(canvas_ms);
    std::printf("full repaint 120x32 dense mixed colours, median of %d frames\n", frames_);
    std::printf("  baseline (one DrawText per row, one colour): %8.3f ms\n", b);
    std::printf("  canvas (runs, every attribute):             %8.3f ms\n", c);
    std::printf("  ratio canvas / baseline:                    %8.2f  (goal <= 2.00)\n", c / b);
#ifdef KORVANEX_HAVE_PANGOCAIRO
    const char* path = canvas_->run_painting() ? "one Pango layout per row" : "one call per glyph";
#else
    const char* path = canvas_->run_painting() ? "one text call per run" : "one call per glyph";
#endif
    std::printf("  text path: %s\n", path);
    std::fflush(stdout);
    dc.SelectObject(wxNullBitmap);
    run_flood();
  }

  // A sustained flood: every 33 ms 8000 characters of coloured lines are fed and the canvas is
  // told, as the session page does; the canvas paints through the real window.
  void run_flood() {
    flood_text_.clear();
    std::mt19937 rng(3);
    while (flood_text_.size() < 8000) {
      std::string line = "\x1b[38;5;" + std::to_string(16 + rng() % 216) + "m" +
                         std::to_string(rng()) + " flood line with some text \x1b[1;32mOK\x1b[0m " +
                         std::to_string(flood_text_.size()) + "\r\n";
      flood_text_ += std::u32string(line.begin(), line.end());
    }
    flood_text_.resize(8000);
    paints_before_ = canvas_->paint_count();
    flood_start_ = Clock::now();
    feed_timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { feed_tick(); });
    feed_timer_.Start(33);
  }

  void feed_tick() {
    const double elapsed = std::chrono::duration<double>(Clock::now() - flood_start_).count();
    if (elapsed >= flood_s_) {
      feed_timer_.Stop();
      const int paints = canvas_->paint_count() - paints_before_;
      std::printf("sustained flood (8000 characters per 33 ms tick) for %.1f s\n", elapsed);
      std::printf("  characters fed: %llu, lines scrolled: %llu\n",
                  static_cast<unsigned long long>(ticks_) * 8000ull,
                  static_cast<unsigned long long>(term_->scrolled_lines()));
      std::printf("  frames painted per second: %.1f (feed ticks per second: %.1f)\n",
                  paints / elapsed, ticks_ / elapsed);
      std::fflush(stdout);
      frame_->Close(true);
      return;
    }
    ++ticks_;
    term_->feed(flood_text_);
    canvas_->notify_updated();
  }

  std::unique_ptr<TerminalBuffer> term_;
  wxFrame* frame_ = nullptr;
  TerminalCanvas* canvas_ = nullptr;
  int frames_ = 300;
  double flood_s_ = 5.0;
  wxTimer feed_timer_;
  std::u32string flood_text_;
  int paints_before_ = 0;
  int ticks_ = 0;
  Clock::time_point flood_start_;
};

}  // namespace

wxIMPLEMENT_APP(BenchApp);
