// terminal_throughput: feeds ~20 MB workloads in 64 KiB chunks into our TerminalBuffer
// (UTF-8 decoding included), libvterm (screen layer, scrollback lines copied out as a
// terminal keeps them) and libtsm (screen with an 8000-line scrollback), all at 120 x 32,
// and prints MB/s (bytes per second of the feeding thread's CPU time) per workload and engine
// and our ratio to each reference. First the cell size and the memory one full 8000-line
// scrollback costs, then the memory of a page with 100,000 and 1,000,000 lines of coloured
// listing in its scrollback and the time a find through all of them takes (workload
// "scrollback" runs only that; KORVANEX_BENCH_SCROLLBACK=0 leaves it out).
// KORVANEX_BENCH_ROUNDS=1 prints every round with the page faults each engine took;
// KORVANEX_BENCH_WARM=1 times a second feed of the workload into the same terminal.
// KORVANEX_BENCH_SAVE=DIR writes each workload's bytes to DIR/<name>.vt (scripts/bench-scrollback.sh).
// KORVANEX_BENCH_REPLAY=PATH (a vt-replay executable) also runs that tool as a whole process on
// a file of each workload's bytes, once per round beside the engines, and prints its speed and
// its ratio to libtsm fed in-process in the same round: by the child's CPU time (user + system,
// as the engines' thread time) and by wall time from spawn to exit (start-up, reading the
// file and printing the screen included). scripts/bench-terminal.sh sets it with --replay.
//
// Usage: terminal_throughput [MB per workload, default 20] [rounds, default 5] [workload]
// (a workload name, or a part of one, runs only the workloads that contain it)
#include <libtsm.h>
#include <vterm.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "terminal/search.h"
#include "terminal/terminal_buffer.h"
#include "text/utf8.h"

namespace {

constexpr int kCols = 120;
constexpr int kRows = 32;
constexpr int kScrollback = 8000;
// Lines of scrollback our engine keeps in the throughput runs: kScrollback, or
// KORVANEX_BENCH_OURS_SCROLLBACK (to see what a long, partly compact scrollback costs a flood).
int ours_scrollback() {
  const char* v = std::getenv("KORVANEX_BENCH_OURS_SCROLLBACK");
  return v ? std::max(0, std::atoi(v)) : kScrollback;
}
constexpr std::size_t kChunk = 64 * 1024;

// ---- workloads ----

void append_utf8(std::string& s, char32_t c) { korvanex::append_utf8(s, c); }

std::string plain_lines(std::size_t size, std::mt19937& rng) {
  std::string s;
  std::uniform_int_distribution<int> len(20, 118), ch(0x21, 0x7e);
  while (s.size() < size) {
    const int n = len(rng);
    for (int i = 0; i < n; ++i) s += (i % 9 == 8) ? ' ' : static_cast<char>(ch(rng));
    s += "\r\n";
  }
  return s;
}

std::string ls_color(std::size_t size, std::mt19937& rng) {
  static const char* const colors[] = {"01;34", "01;32", "01;36", "00", "01;31", "01;35", "40;33;01"};
  std::string s;
  int n = 0;
  while (s.size() < size) {
    char buf[160];
    const char* c = colors[rng() % 7];
    std::snprintf(buf, sizeof buf, "%s 1 dev dev %8u Jan %2d 12:%02d \x1b[%sm%s_%05d.%s\x1b[0m\r\n",
                  (n % 3) ? "-rw-r--r--" : "drwxr-xr-x", static_cast<unsigned>(rng() % 100000), n % 28 + 1,
                  n % 60, c, (n % 3) ? "file" : "directory", n, (n % 2) ? "c" : "txt");
    s += buf;
    if (n % 40 == 0) s += "\r\n./sub/dir" + std::to_string(n) + ":\r\ntotal 48\r\n";
    ++n;
  }
  return s;
}

std::string dense_256(std::size_t size, std::mt19937& rng) {
  std::string s;
  int x = 0;
  while (s.size() < size) {
    s += "\x1b[38;5;" + std::to_string(rng() % 256) + ";48;5;" + std::to_string(rng() % 256) + "m";
    s += static_cast<char>('A' + rng() % 26);
    if (++x == kCols) {
      s += "\x1b[0m\r\n";
      x = 0;
    }
  }
  return s;
}

std::string dense_truecolor(std::size_t size, std::mt19937& rng) {
  std::string s;
  int x = 0;
  while (s.size() < size) {
    const unsigned v = rng();
    s += "\x1b[38;2;" + std::to_string(v & 255) + ";" + std::to_string((v >> 8) & 255) + ";" +
         std::to_string((v >> 16) & 255) + "m";
    s += static_cast<char>('a' + rng() % 26);
    if (++x == kCols) {
      s += "\x1b[0m\r\n";
      x = 0;
    }
  }
  return s;
}

std::string cjk_combining(std::size_t size, std::mt19937& rng) {
  std::string s;
  while (s.size() < size) {
    int w = 0;
    const int target = 40 + static_cast<int>(rng() % 78);
    while (w < target) {
      const unsigned r = rng() % 10;
      if (r < 6) {
        append_utf8(s, 0x4E00 + rng() % 0x5000);  // CJK ideographs
        w += 2;
      } else if (r < 8) {
        s += static_cast<char>('a' + rng() % 26);
        append_utf8(s, 0x0300 + rng() % 0x30);  // a combining mark
        w += 1;
      } else {
        append_utf8(s, 0x3041 + rng() % 0x50);  // hiragana
        w += 2;
      }
    }
    s += "\r\n";
  }
  return s;
}

std::string cjk_mix(std::size_t size, std::mt19937& rng) {
  // East Asian text as it comes from real files and programs: ideographs, Hangul syllables,
  // hiragana, katakana and fullwidth forms mixed with ASCII words, Latin letters with one or
  // two combining marks, precomposed Latin letters, and line ends.
  std::string s;
  while (s.size() < size) {
    int w = 0;
    const int target = 20 + static_cast<int>(rng() % 99);
    while (w < target) {
      const unsigned r = rng() % 100;
      if (r < 20) {
        append_utf8(s, 0x4E00 + rng() % 0x5200);  // CJK ideographs
        w += 2;
      } else if (r < 35) {
        append_utf8(s, 0xAC00 + rng() % 11172);  // Hangul syllables
        w += 2;
      } else if (r < 45) {
        append_utf8(s, 0x3041 + rng() % 86);  // hiragana
        w += 2;
      } else if (r < 55) {
        append_utf8(s, 0x30A1 + rng() % 90);  // katakana
        w += 2;
      } else if (r < 62) {
        append_utf8(s, 0xFF01 + rng() % 94);  // fullwidth forms
        w += 2;
      } else if (r < 72) {
        s += static_cast<char>('a' + rng() % 26);
        for (unsigned m = 1 + rng() % 2; m > 0; --m) append_utf8(s, 0x0300 + rng() % 0x70);
        w += 1;
      } else if (r < 76) {
        append_utf8(s, 0xC0 + rng() % 0x40);  // precomposed Latin-1 letters
        w += 1;
      } else {
        const int n = 1 + static_cast<int>(rng() % 8);
        for (int i = 0; i < n; ++i) s += static_cast<char>('a' + rng() % 26);
        s += ' ';
        w += n + 1;
      }
    }
    s += "\r\n";
  }
  return s;
}

std::string full_redraw(std::size_t size, std::mt19937& rng) {
  // What htop and vim send: position every row, paint it with a few colour runs, clear the rest.
  std::string s;
  int frame = 0;
  while (s.size() < size) {
    s += "\x1b[?25l";
    for (int y = 1; y <= kRows; ++y) {
      s += "\x1b[" + std::to_string(y) + ";1H";
      int x = 0;
      while (x < 100) {
        const int run = 5 + static_cast<int>(rng() % 20);
        s += "\x1b[" + std::to_string(30 + rng() % 8) + (rng() % 4 ? "" : ";1") + "m";
        for (int i = 0; i < run; ++i) s += static_cast<char>('0' + (frame + x + i) % 75);
        x += run;
      }
      s += "\x1b[m\x1b[K";
    }
    s += "\x1b[?25h";
    ++frame;
  }
  return s;
}

std::string coloured_redraw(std::size_t size, std::mt19937& rng) {
  // What mc, dialog and htop's menus send: the screen cleared in a background colour, rows
  // painted in colour runs on it, the rest of each row and boxes blanked with erases and
  // insertions that take the background, and scrolls that bring in coloured rows.
  static const char* const bgs[] = {"44", "46", "47", "48;5;24", "48;2;30;40;90"};
  std::string s;
  int frame = 0;
  while (s.size() < size) {
    s += "\x1b[?25l\x1b[" + std::string(bgs[frame % 5]) + "m\x1b[2J";
    for (int y = 1; y <= kRows; ++y) {
      s += "\x1b[" + std::to_string(y) + ";1H";
      int x = 0;
      while (x < 60) {
        const int run = 5 + static_cast<int>(rng() % 20);
        s += "\x1b[" + std::to_string(30 + rng() % 8) + "m";
        for (int i = 0; i < run; ++i) s += static_cast<char>('0' + (frame + x + i) % 75);
        x += run;
      }
      s += "\x1b[" + std::string(bgs[(frame + y) % 5]) + "m\x1b[K\x1b[10G\x1b[20X\x1b[3@";
    }
    s += "\x1b[5;28r\x1b[28;1H\n\n\x1b[5;1H\x1b[2L\x1b[r\x1b[m\x1b[?25h";
    ++frame;
  }
  return s;
}

std::string region_scroll(std::size_t size, std::mt19937& rng) {
  // A pager or editor scrolling a region under a fixed status line, both ways.
  std::string s = "\x1b[2;31r";
  int n = 0;
  while (s.size() < size) {
    if (n % 50 < 40) {
      s += "\x1b[31;1H\n";
    } else {
      s += "\x1b[2;1H\x1bM";
    }
    s += "line " + std::to_string(n) + ": ";
    const int len = 30 + static_cast<int>(rng() % 80);
    for (int i = 0; i < len; ++i) s += static_cast<char>('a' + (n + i) % 26);
    if (n % 16 == 0) s += "\x1b[32;1H\x1b[7m status " + std::to_string(n) + " \x1b[m\x1b[K";
    ++n;
  }
  return s + "\x1b[r";
}

std::string wrapping_lines(std::size_t size, std::mt19937& rng) {
  std::string s;
  while (s.size() < size) {
    const int n = 130 + static_cast<int>(rng() % 300);
    for (int i = 0; i < n; ++i) s += static_cast<char>(0x21 + (i * 7 + n) % 94);
    s += "\r\n";
  }
  return s;
}

// ---- engines ----

struct Engine {
  const char* name;
  std::function<void()> make;
  std::function<void(const char*, std::size_t)> feed;
  std::function<void()> destroy;
};

// Ours.
korvanex::TerminalBuffer* g_ours = nullptr;
korvanex::Utf8Decoder g_decoder;
std::u32string g_text;

// libvterm, with scrollback lines copied into a ring as a terminal keeps them.
VTerm* g_vt = nullptr;
std::vector<VTermScreenCell> g_vt_sb;
std::size_t g_vt_sb_next = 0;
int vt_pushline(int cols, const VTermScreenCell* cells, void*) {
  std::copy(cells, cells + std::min(cols, kCols), g_vt_sb.begin() + static_cast<std::ptrdiff_t>(g_vt_sb_next * kCols));
  g_vt_sb_next = (g_vt_sb_next + 1) % kScrollback;
  return 1;
}
VTermScreenCallbacks g_vt_callbacks{};

// libtsm.
tsm_screen* g_tsm_screen = nullptr;
tsm_vte* g_tsm_vte = nullptr;
void tsm_write(tsm_vte*, const char*, std::size_t, void*) {}

std::vector<Engine> engines() {
  return {
      {"ours",
       [] {
         g_ours = new korvanex::TerminalBuffer(kCols, kRows, ours_scrollback());
         g_decoder = korvanex::Utf8Decoder();
       },
       [](const char* p, std::size_t n) {
         g_text.clear();
         g_decoder.decode(std::string_view(p, n), g_text);
         g_ours->feed(g_text);
       },
       [] {
         delete g_ours;
         g_ours = nullptr;
       }},
      {"libvterm",
       [] {
         g_vt = vterm_new(kRows, kCols);
         vterm_set_utf8(g_vt, 1);
         VTermScreen* screen = vterm_obtain_screen(g_vt);
         g_vt_callbacks.sb_pushline = vt_pushline;
         vterm_screen_set_callbacks(screen, &g_vt_callbacks, nullptr);
         vterm_screen_enable_altscreen(screen, 1);
         vterm_screen_reset(screen, 1);
         g_vt_sb.assign(static_cast<std::size_t>(kCols) * kScrollback, VTermScreenCell{});
         g_vt_sb_next = 0;
       },
       [](const char* p, std::size_t n) { vterm_input_write(g_vt, p, n); },
       [] {
         vterm_free(g_vt);
         g_vt = nullptr;
       }},
      {"libtsm",
       [] {
         tsm_screen_new(&g_tsm_screen, nullptr, nullptr);
         tsm_screen_resize(g_tsm_screen, kCols, kRows);
         tsm_screen_set_max_sb(g_tsm_screen, kScrollback);
         tsm_vte_new(&g_tsm_vte, g_tsm_screen, tsm_write, nullptr, nullptr, nullptr);
       },
       [](const char* p, std::size_t n) { tsm_vte_input(g_tsm_vte, p, n); },
       [] {
         tsm_vte_unref(g_tsm_vte);
         tsm_screen_unref(g_tsm_screen);
       }},
  };
}

// CPU time of this thread: time the thread waits for a core on a busy machine does not count,
// so the figures of the engines stay comparable while other work runs.
double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Page faults of this thread so far (first touches of fresh memory cost a fault each, which
// is a large part of a flood's time on some virtual machines).
long thread_faults() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_minflt + u.ru_majflt;
}

long g_last_faults = 0;  // page faults of the last run's feeding

double run(const Engine& e, const std::string& data) {
  e.make();
  // KORVANEX_BENCH_WARM=1 feeds the workload once before the timed feed, so the scrollback is
  // full and its memory in use: what a flood costs a terminal that has run for a while,
  // without the first touches of fresh memory.
  if (std::getenv("KORVANEX_BENCH_WARM")) {
    for (std::size_t pos = 0; pos < data.size(); pos += kChunk)
      e.feed(data.data() + pos, std::min(kChunk, data.size() - pos));
  }
  const long faults = thread_faults();
  const double start = thread_seconds();
  for (std::size_t pos = 0; pos < data.size(); pos += kChunk)
    e.feed(data.data() + pos, std::min(kChunk, data.size() - pos));
  const double s = thread_seconds() - start;
  g_last_faults = thread_faults() - faults;
  e.destroy();
  return static_cast<double>(data.size()) / s / 1e6;
}

// ---- a whole vt-replay process ----

extern "C" char** environ;

// Writes the workload to a private temporary file for the child to read; "" when it cannot.
std::string write_temp(const std::string& data) {
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/korvanex-bench-XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0) return "";
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  if (done != data.size()) {
    unlink(path.c_str());
    return "";
  }
  return path;
}

struct ProcessRun {
  double cpu_mbps = 0;   // by the child's user + system time
  double wall_mbps = 0;  // by the time from spawn to exit
  bool ok = false;
};

double wall_seconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Runs `tool FILE` at the benchmark's size with its output (the screen) thrown away.
ProcessRun run_process(const char* tool, const std::string& file, std::size_t bytes) {
  ProcessRun r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const std::string cols = std::to_string(kCols), rows = std::to_string(kRows);
  char* const argv[] = {const_cast<char*>(tool), const_cast<char*>("--cols"), const_cast<char*>(cols.c_str()),
                        const_cast<char*>("--rows"), const_cast<char*>(rows.c_str()),
                        const_cast<char*>(file.c_str()), nullptr};
  const double start = wall_seconds();
  pid_t pid = 0;
  const int err = posix_spawn(&pid, tool, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return r;
  int status = 0;
  rusage u{};
  if (wait4(pid, &status, 0, &u) != pid) return r;
  const double wall = wall_seconds() - start;
  const double cpu = static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                     static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && cpu > 0 && wall > 0;
  r.cpu_mbps = static_cast<double>(bytes) / cpu / 1e6;
  r.wall_mbps = static_cast<double>(bytes) / wall / 1e6;
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

long rss_kib() {
  std::ifstream f("/proc/self/statm");
  long pages = 0, resident = 0;
  f >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mb = argc > 1 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[1]))) : 20;
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::string only = argc > 3 ? argv[3] : "";

  // Memory first, before other allocations blur the resident size.
  {
    const long before = rss_kib();
    auto* t = new korvanex::TerminalBuffer(kCols, kRows, kScrollback);
    std::string line(kCols, 'x');
    std::u32string text = korvanex::decode_utf8(line);
    for (int i = 0; i < kScrollback + kRows + 10; ++i) {
      t->feed(text);
      t->feed(U"\r\n");
    }
    const long after = rss_kib();
    std::printf("cell size: %zu bytes; line object: %zu bytes\n", sizeof(korvanex::Cell), sizeof(korvanex::Line));
    std::printf("full scrollback (%d lines x %d columns): resident +%.2f MiB (%.0f bytes per line), "
                "counted %.2f MiB\n",
                t->scrollback_size(), kCols, (after - before) / 1024.0,
                (after - before) * 1024.0 / (kScrollback + 2 * kRows),
                static_cast<double>(t->memory_bytes()) / (1024.0 * 1024.0));
    delete t;
  }

  // A page's memory with a long scrollback of coloured listing, and finding a text that is not
  // there (every line read once). KORVANEX_BENCH_SCROLLBACK=0 skips it.
  const char* sb_env = std::getenv("KORVANEX_BENCH_SCROLLBACK");
  if (!(sb_env && std::string(sb_env) == "0") && (only.empty() || only == "scrollback")) {
    std::printf("\n%-22s %14s %14s %12s %12s\n", "scrollback (ls -lR)", "resident MiB", "counted MiB",
                "bytes/line", "find ms");
    for (int lines : {100000, 1000000}) {
      std::mt19937 rng(7);
      const long before = rss_kib();
      auto* t = new korvanex::TerminalBuffer(kCols, kRows, lines);
      std::u32string text;
      while (t->scrollback_size() < lines) {
        text.clear();
        korvanex::Utf8Decoder dec;
        dec.decode(ls_color(1 << 20, rng), text);
        t->feed(text);
      }
      const long after = rss_kib();
      const double start = thread_seconds();
      const auto found = korvanex::find_next(*t, U"no such text here", false, std::nullopt, true);
      const double find_ms = (thread_seconds() - start) * 1000;
      std::printf("%-22d %14.1f %14.1f %12.0f %12.1f%s\n", lines, (after - before) / 1024.0,
                  static_cast<double>(t->memory_bytes()) / (1024.0 * 1024.0),
                  (after - before) * 1024.0 / lines, find_ms, found ? " (found?)" : "");
      std::fflush(stdout);
      delete t;
    }
    if (only == "scrollback") return 0;
  }

  const std::size_t size = mb * 1000 * 1000;
  struct Workload {
    const char* name;
    std::string (*make)(std::size_t, std::mt19937&);
    double goal;  // minimum ratio to libtsm
  };
  // The goal is 5x libtsm on every workload, in-process and for a whole vt-replay process.
  const Workload workloads[] = {
      {"plain lines", plain_lines, 5},
      {"ls -lR --color", ls_color, 5},
      {"256-colour cells", dense_256, 5},
      {"truecolor cells", dense_truecolor, 5},
      {"CJK + combining", cjk_combining, 5},
      {"CJK mix", cjk_mix, 5},
      {"full-screen redraw", full_redraw, 5},
      {"coloured erases", coloured_redraw, 5},
      {"region scrolling", region_scroll, 5},
      {"wrapping lines", wrapping_lines, 5},
  };

  std::printf("\n%-20s %10s %10s %10s %10s %10s %6s\n", "workload (MB/s)", "ours", "libvterm", "libtsm",
              "/libvterm", "/libtsm", "goal");
  bool all_met = true;
  const char* replay_tool = std::getenv("KORVANEX_BENCH_REPLAY");
  if (replay_tool && !*replay_tool) replay_tool = nullptr;
  struct ReplayRow {
    const char* name;
    double best_cpu, best_wall, best_tsm, ratio_cpu, ratio_wall, goal;
  };
  std::vector<ReplayRow> replay_rows;
  bool replay_failed = false;
  for (const auto& w : workloads) {
    if (std::string(w.name).find(only) == std::string::npos) continue;
    std::mt19937 rng(7);  // the same bytes whichever workloads run
    const std::string data = w.make(size, rng);
    if (const char* dir = std::getenv("KORVANEX_BENCH_SAVE"); dir && *dir) {
      // The workload's bytes as a file, for timing other builds' tools on the same input.
      std::string slug;
      for (const char* c = w.name; *c; ++c) slug += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '-';
      std::ofstream(std::string(dir) + "/" + slug + ".vt", std::ios::binary) << data;
    }
    // Each round runs the three engines back to back; a ratio compares runs of one round, so
    // a machine whose speed drifts (shared hosts do) moves both sides of it. Printed: the best
    // speed of each engine and the median of the rounds' ratios.
    double best[3] = {0, 0, 0};
    std::vector<double> to_vterm, to_tsm;
    const auto es = engines();
    // KORVANEX_BENCH_OURS_ONLY=1 skips the references (for profiling our engine alone).
    const std::size_t engine_count = std::getenv("KORVANEX_BENCH_OURS_ONLY") ? 1 : es.size();
    const std::string replay_file = replay_tool && engine_count == es.size() ? write_temp(data) : "";
    if (replay_tool && replay_file.empty()) replay_failed = true;
    ReplayRow replay{w.name, 0, 0, 0, 0, 0, w.goal};
    std::vector<double> replay_cpu, replay_wall;
    for (int r = 0; r < repeats; ++r) {
      double speed[3] = {0, 0, 0};
      long faults[3] = {0, 0, 0};
      for (std::size_t i = 0; i < engine_count; ++i) {
        speed[i] = run(es[i], data);
        faults[i] = g_last_faults;
        best[i] = std::max(best[i], speed[i]);
      }
      // KORVANEX_BENCH_ROUNDS=1 shows every round (to see how much a figure moves), with the
      // page faults each engine took while it was fed.
      if (std::getenv("KORVANEX_BENCH_ROUNDS"))
        std::fprintf(stderr, "  %s round %d: %.1f %.1f %.1f MB/s (page faults %ld %ld %ld)\n", w.name,
                     r + 1, speed[0], speed[1], speed[2], faults[0], faults[1], faults[2]);
      to_vterm.push_back(speed[0] / speed[1]);
      to_tsm.push_back(speed[0] / speed[2]);
      if (!replay_file.empty()) {
        const ProcessRun p = run_process(replay_tool, replay_file, data.size());
        if (!p.ok) {
          replay_failed = true;
          continue;
        }
        if (std::getenv("KORVANEX_BENCH_ROUNDS"))
          std::fprintf(stderr, "  %s round %d: vt-replay %.1f MB/s by CPU time, %.1f by wall time\n", w.name,
                       r + 1, p.cpu_mbps, p.wall_mbps);
        replay.best_cpu = std::max(replay.best_cpu, p.cpu_mbps);
        replay.best_wall = std::max(replay.best_wall, p.wall_mbps);
        replay.best_tsm = std::max(replay.best_tsm, speed[2]);
        replay_cpu.push_back(p.cpu_mbps / speed[2]);
        replay_wall.push_back(p.wall_mbps / speed[2]);
      }
    }
    if (!replay_file.empty()) {
      unlink(replay_file.c_str());
      if (!replay_cpu.empty()) {
        replay.ratio_cpu = median(replay_cpu);
        replay.ratio_wall = median(replay_wall);
        replay_rows.push_back(replay);
      }
    }
    const double ratio_tsm = median(to_tsm);
    const bool met = ratio_tsm >= w.goal;
    all_met = all_met && met;
    std::printf("%-20s %10.1f %10.1f %10.1f %9.1fx %9.1fx %5.0fx%s\n", w.name, best[0], best[1], best[2],
                median(to_vterm), ratio_tsm, w.goal, met ? "" : "  (below goal)");
    std::fflush(stdout);
  }
  if (replay_tool) {
    // The whole process against the in-process reference: what a user who times the tool sees.
    std::printf("\n%-20s %12s %12s %10s %10s %10s %6s\n", "vt-replay (MB/s)", "process CPU", "process wall",
                "libtsm", "CPU/libtsm", "wall/tsm", "goal");
    for (const ReplayRow& r : replay_rows) {
      const bool met = r.ratio_cpu >= r.goal && r.ratio_wall >= r.goal;
      all_met = all_met && met;
      std::printf("%-20s %12.1f %12.1f %10.1f %9.1fx %9.1fx %5.0fx%s\n", r.name, r.best_cpu, r.best_wall,
                  r.best_tsm, r.ratio_cpu, r.ratio_wall, r.goal, met ? "" : "  (below goal)");
    }
    if (replay_failed) {
      std::printf("vt-replay could not be run on every workload (%s)\n", replay_tool);
      all_met = false;
    }
  }
  if (std::getenv("KORVANEX_BENCH_OURS_ONLY")) {
    std::printf("\nreferences skipped: no ratios\n");
  } else {
    std::printf("\n%s\n", all_met ? "all ratio goals met" : "some ratio goals not met");
  }
  return 0;
}
