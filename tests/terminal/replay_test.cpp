// Replays of recorded output of real programs (bash, vim, htop, less, tmux, dialog, ...):
// each replays/<name>.out holds the raw bytes a program wrote to a 120 x 32 pty, and
// replays/<name>.screen the final screen that an independent terminal engine showed for
// them, replays/<name>.bg the background colours of its cells (both rendered by
// recorder/make_fixtures.sh). The buffer must show the same rows in the same backgrounds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "terminal/screen_text.h"
#include "terminal/terminal_buffer.h"
#include "text/utf8.h"

namespace korvanex {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<fs::path> recordings() {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(KORVANEX_REPLAY_DIR))
    if (e.path().extension() == ".out") out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// Runs of cells with the same background other than the default, in the reference's form:
// "@ROW:FIRST-LAST bg=COLOUR"; a two-cell character's right half counts with its left half.
std::string background_runs(const TerminalBuffer& term) {
  std::string out;
  for (int y = 0; y < term.rows(); ++y) {
    const Line& line = term.screen_line(y);
    std::vector<std::string> bg(static_cast<std::size_t>(line.size()));
    for (int x = 0; x < line.size(); ++x) {
      const int from = line[x].is_cont() && x > 0 ? x - 1 : x;
      const Style st = line.cell_style(from);
      if (!st.bg.is_default()) bg[static_cast<std::size_t>(x)] = style_text(Style{Color{}, st.bg, 0}).substr(3);
    }
    for (std::size_t x = 0; x < bg.size();) {
      std::size_t end = x + 1;
      while (end < bg.size() && bg[end] == bg[x]) ++end;
      if (!bg[x].empty())
        out += "@" + std::to_string(y) + ":" + std::to_string(x) + "-" + std::to_string(end - 1) + " bg=" + bg[x] + "\n";
      x = end;
    }
  }
  return out;
}

class Replay : public ::testing::TestWithParam<fs::path> {};

TEST_P(Replay, FinalScreenMatchesReference) {
  const fs::path out = GetParam();
  fs::path screen = out;
  screen.replace_extension(".screen");
  ASSERT_TRUE(fs::exists(screen)) << screen;
  const std::string bytes = read_file(out);
  TerminalBuffer term(120, 32, 8000);
  Utf8Decoder dec;
  std::u32string text;
  for (std::size_t pos = 0; pos < bytes.size(); pos += 65536) {
    text.clear();
    dec.decode(std::string_view(bytes).substr(pos, 65536), text);
    term.feed(text);
  }
  EXPECT_EQ(screen_text(term), read_file(screen)) << out.filename();
  fs::path backgrounds = out;
  backgrounds.replace_extension(".bg");
  ASSERT_TRUE(fs::exists(backgrounds)) << backgrounds;
  EXPECT_EQ(background_runs(term), read_file(backgrounds)) << out.filename();
}

INSTANTIATE_TEST_SUITE_P(Programs, Replay, ::testing::ValuesIn(recordings()),
                         [](const auto& info) {
                           std::string n = info.param.stem().string();
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Replay);

}  // namespace
}  // namespace korvanex
