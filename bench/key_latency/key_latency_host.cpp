// key_latency_host: a Korvanex main window with one local-shell page running /bin/sh, for
// key_latency to type into. Runs the normal event loop until it is killed; prints "ready" once
// the shell's prompt is painted and the terminal has the keyboard focus.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/utils.h>

#include "gui/main_window/main_frame.h"
#include "gui/session/session_tab.h"
#include "gui/terminal/terminal_canvas.h"

using namespace korvanex;

namespace {

void pump_for(double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    wxTheApp->ProcessPendingEvents();
    wxYield();
    wxMilliSleep(1);
  }
}

class HostApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
  wxApp::SetInstance(new HostApp);
  if (!wxEntryStart(argc, argv)) return 1;
  wxTheApp->CallOnInit();
  const auto dir = std::filesystem::temp_directory_path() / ("korvanex-latency-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  MainFrameOptions options;
  options.program_dir = dir;
  options.redirect_logs = false;
  auto* frame = new MainFrame(options);
  frame->SetSize(900, 500);
  frame->Show();
  pump_for(0.5);

  SessionConfig local;
  local.session_type = "LOCAL";
  local.host = "/bin/sh";
  auto* page = dynamic_cast<SessionTab*>(frame->_add_session(&local, true));
  page->connect();
  pump_for(1.0);
  page->canvas->SetFocus();
  pump_for(0.5);
  std::printf("ready\n");
  std::fflush(stdout);
  wxTheApp->OnRun();
  wxEntryCleanup();
  std::filesystem::remove_all(dir);
  return 0;
}
