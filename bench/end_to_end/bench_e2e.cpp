// End-to-end output speed of a terminal page: the page runs `cat FILE; echo MARKER` and the clock
// stops when the marker is in the buffer and the canvas has painted after it. A 2 ms repeating
// timer measures the longest time the event loop went without running it (the window's worst
// stall). Prints one line per page kind: seconds, MB/s, longest stall, resident memory.
//
//   bench_e2e FILE [ssh HOST PORT USER KEYFILE]
// KORVANEX_BENCH_PAGE_SCROLLBACK=N: the pages keep N lines of scrollback (config.ini's setting;
// default 10,000). KORVANEX_BENCH_FLOODS=N: each page shows the file N times (one after the
// other, its scrollback full from the first) and the median time is reported with each flood's
// time: a flood goes at the speed of the pty, which moves by up to two times from one run to the next.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/timer.h>

#include "gui/main_window/main_frame.h"
#include "gui/session/session_tab.h"
#include "gui/terminal/terminal_canvas.h"
#include "terminal/screen_text.h"

using namespace korvanex;
using Clock = std::chrono::steady_clock;

namespace {

long resident_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// CPU time of the calling thread: within a stall, how much of it the event loop's thread spent
// working, against waiting for a CPU (a loaded machine) or for a lock.
Clock::duration thread_cpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// Time the calling thread has spent runnable but waiting for a CPU (the kernel's schedstat; 0
// where there is none).
Clock::duration thread_run_queue_wait() {
  std::ifstream in("/proc/thread-self/schedstat");
  unsigned long long on_cpu = 0, waiting = 0;
  in >> on_cpu >> waiting;
  return std::chrono::nanoseconds(waiting);
}

class StallMeter : public wxTimer {
 public:
  void Notify() override {
    auto now = Clock::now();
    const auto cpu = thread_cpu();
    const auto queued = thread_run_queue_wait();
    if (last != Clock::time_point{} && now - last > worst) {
      worst = now - last;
      worst_end = now;
      worst_cpu = cpu - last_cpu;
      worst_queued = queued - last_queued;
    }
    last = now;
    last_cpu = cpu;
    last_queued = queued;
  }
  void begin(Clock::time_point t) {
    last = t;
    last_cpu = thread_cpu();
    last_queued = thread_run_queue_wait();
  }
  Clock::time_point last{};
  Clock::duration last_cpu{}, last_queued{};
  Clock::duration worst{};
  Clock::duration worst_cpu{};     // the event loop thread's CPU time within the longest gap
  Clock::duration worst_queued{};  // and its time runnable, waiting for a CPU
  Clock::time_point worst_end{};   // when the longest gap ended
};

void pump_until(const std::function<bool()>& done, double timeout_s) {
  auto end = Clock::now() + std::chrono::duration<double>(timeout_s);
  while (!done() && Clock::now() < end) {
    wxTheApp->ProcessPendingEvents();
    wxYield();
    wxMilliSleep(1);
  }
}

void run(MainFrame* frame, const SessionConfig& config, const std::string& file, const char* label) {
  frame->page_hooks().message_box = [](const wxString& m, const wxString& c, long) {
    fprintf(stderr, "%s: %s\n", c.utf8_str().data(), m.utf8_str().data());
  };
  frame->page_hooks().ask_host_key = [](wxWindow&, const HostKeyQuestion&) { return true; };
  auto* page = dynamic_cast<SessionTab*>(frame->_add_session(&config, true));
  frame->refresh_toolbar_state();
  page->connect();
  pump_until([&] { return page->is_connected(); }, 20);
  if (!page->is_connected()) {
    printf("%-6s could not connect\n", label);
    return;
  }
  pump_until([] { return false; }, 1.0);  // the prompt
  long rss_before = resident_kib();
  const char* floods_env = std::getenv("KORVANEX_BENCH_FLOODS");
  const int floods = floods_env ? std::max(1, std::atoi(floods_env)) : 1;
  const double mb = static_cast<double>(std::filesystem::file_size(file)) / 1e6;
  std::vector<double> times;
  Clock::duration worst_stall{};
  bool all_seen = true;
  for (int flood = 1; flood <= floods && all_seen; ++flood) {
    const std::string marker = "E2E-DONE-" + std::to_string(::getpid()) + "-" + std::to_string(flood);
    StallMeter stall;
    auto t0 = Clock::now();
    stall.begin(t0);  // a loop blocked from the very start counts too
    stall.Start(2);
    page->_send_key("cat '" + file + "'; echo " + marker.substr(0, 4) + "'" + marker.substr(4) + "'\r");
    bool seen = false;
    pump_until([&] {
      seen = screen_text(page->term).find(marker) != std::string::npos;
      return seen;
    }, 600);
    // The last screen must also be painted: force the pending repaint and wait for it.
    page->canvas->Update();
    auto t1 = Clock::now();
    stall.Stop();
    stall.worst = std::max(stall.worst, t1 - stall.last);
    worst_stall = std::max(worst_stall, stall.worst);
    all_seen = seen;
    times.push_back(std::chrono::duration<double>(t1 - t0).count());
    if (floods > 1)
      printf("  %s flood %d: %.2f s, longest stall %.0f ms (ending %.0f ms into the flood; the loop's thread "
             "ran %.0f ms of it and waited %.0f ms for a CPU)\n",
             label, flood, times.back(), std::chrono::duration<double, std::milli>(stall.worst).count(),
             std::chrono::duration<double, std::milli>(stall.worst_end - t0).count(),
             std::chrono::duration<double, std::milli>(stall.worst_cpu).count(),
             std::chrono::duration<double, std::milli>(stall.worst_queued).count());
  }
  // With several floods, the median time and the longest stall of them all.
  std::vector<double> sorted = times;
  std::sort(sorted.begin(), sorted.end());
  const double secs = sorted[sorted.size() / 2];
  char spread[64] = "";
  if (floods > 1)
    std::snprintf(spread, sizeof spread, " (median of %d floods, %.2f-%.2f s)", floods, sorted.front(),
                  sorted.back());
  printf("%-6s %s %.2f s  %.1f MB/s  longest stall %.0f ms  resident +%.1f MB (scrollback full)%s\n", label,
         all_seen ? "shown in" : "TIMED OUT after", secs, mb / secs,
         std::chrono::duration<double, std::milli>(worst_stall).count(),
         static_cast<double>(resident_kib() - rss_before) / 1024.0, spread);
  fflush(stdout);
}

}  // namespace

class BenchApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s FILE [ssh HOST PORT USER KEYFILE]\n", argv[0]);
    return 2;
  }
  std::string file = std::filesystem::absolute(argv[1]).string();
  wxApp::SetInstance(new BenchApp);
  if (!wxEntryStart(argc, argv)) return 1;
  wxTheApp->CallOnInit();
  auto dir = std::filesystem::temp_directory_path() / ("korvanex-e2e-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  MainFrameOptions options;
  options.program_dir = dir;
  options.redirect_logs = false;
  auto* frame = new MainFrame(options);
  if (const char* lines = std::getenv("KORVANEX_BENCH_PAGE_SCROLLBACK"); lines && *lines) {
    // The pages' scrollback, as a user sets it (read when a page is made).
    std::ofstream(frame->data_dir() / "config.ini") << "[terminal]\nscrollback=" << lines << "\n";
  }
  frame->SetSize(1280, 800);
  frame->Show();
  pump_until([] { return false; }, 0.5);
  printf("empty window resident: %.1f MB\n", static_cast<double>(resident_kib()) / 1024.0);

  SessionConfig local;
  local.session_type = "LOCAL";
  local.host = "/bin/sh";
  local.title = "";
  run(frame, local, file, "local");
  if (argc >= 7 && std::string(argv[2]) == "ssh") {
    SessionConfig ssh;
    ssh.session_type = "SSH";
    ssh.host = argv[3];
    ssh.port = std::stoi(argv[4]);
    ssh.username = argv[5];
    ssh.key_path = argv[6];
    ssh.title = "";
    run(frame, ssh, file, "ssh");
  }
  frame->Destroy();
  pump_until([] { return false; }, 0.2);
  wxEntryCleanup();
  std::filesystem::remove_all(dir);
  return 0;
}
