// App: the wxWidgets application object. Start-up decisions that need no window (program
// directory, update hand-over, language) are taken in main() before it exists; OnInit builds and
// shows the main window.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>
#include <wx/app.h>

#include "app/startup.h"

namespace korvanex {

class MainFrame;

struct StartupState {
  std::filesystem::path program_dir;
  std::filesystem::path executable;
  bool update_copy = false;  // this process runs from the "temp" update folder
  DataDir data;              // where settings, history, logs and known_hosts live
  std::vector<std::string> language_notes;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

class App : public wxApp {
 public:
  explicit App(StartupState state) : _state(std::move(state)) {}
  bool OnInit() override;

 private:
  StartupState _state;
  MainFrame* _frame = nullptr;
};

// Gives a window and its descendants the GUI font face; our own drawn controls keep theirs.
void apply_gui_font(wxWindow* window, const wxString& face_name = "Microsoft YaHei");

}  // namespace korvanex
