/*
 * Brings up the main window from the state gathered before the wxWidgets application object
 * existed, and spreads one font face through a window tree. OnInit copies that state into the
 * frame's options, builds the frame, restyles it, lays it out and shows it, then handles the
 * update hand-over last.
 */
#include "gui/main_window/app.h"

#include <wx/font.h>

#include "gui/main_window/main_frame.h"
#include "gui/common/standard_button.h"
#include "platform/trace.h"

namespace korvanex {

void apply_gui_font(wxWindow* window, const wxString& face_name) {
  if (!window) return;
  // Windows that draw their own text keep their font, and so do their children.
  if (dynamic_cast<StandardButtonBase*>(window) || window->GetName() == "TerminalCanvas") return;
  wxFont current = window->GetFont();
  wxFont font;
  if (current.IsOk()) {
    // A size that is zero or negative falls back to 9 points; a 12-point bold font stays 12-point
    // bold and changes only its face.
    int size = current.GetPointSize() > 0 ? current.GetPointSize() : 9;
    font = wxFont(size, current.GetFamily(), current.GetStyle(), current.GetWeight(),
                  current.GetUnderlined(), face_name);
  } else {
    font = wxFont(9, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, face_name);
  }
  // An unusable font leaves this window as it was, but its children are still visited.
  if (font.IsOk()) window->SetFont(font);
  for (wxWindow* child : window->GetChildren()) apply_gui_font(child, face_name);
}

bool App::OnInit() {
  MainFrameOptions options;
  options.program_dir = _state.program_dir;
  // An empty data directory means the settings live beside the program.
  options.data_dir = _state.data.dir.empty() ? _state.program_dir : _state.data.dir;
  options.first_trace_lines.push_back(_state.data.message);
  for (const std::string& note : _state.language_notes) options.first_trace_lines.push_back(note);
  _frame = new MainFrame(options);
  // Runs before Layout(), since a new face changes the sizes the controls ask for.
  apply_gui_font(_frame);
  _frame->Layout();
  _frame->Show();
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                       _state.started);
  debug_print("main window shown " + std::to_string(elapsed.count()) + " ms after start");
  if (_state.update_copy) replace_main_executable(_state.program_dir, _state.executable);
  return true;
}

}  // namespace korvanex
