// updateWindow: the update's progress window ("资源包更新"). A small dialog with a gauge that
// follows the "UpdateGauge" topic while the current file operation is for "main_program.zip".
//
// The update's worker publishes on its own thread; the listener hands the value to the GUI
// thread (only when the whole percentage changes, so a fast download does not flood the event
// queue), where updateDisplay sets the gauge. At 100 % the window stops listening. It is shown
// modally by UpdateController and closed by it when the run that opened it ends, or by the user.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <wx/dialog.h>
#include <wx/gauge.h>
#include <wx/stattext.h>

#include "app/update/update_gauge.h"
#include "gui/common/gui_call.h"

namespace korvanex {

class updateWindow : public wxDialog {
 public:
  // `current_file` answers the file name of the latest file operation (global_filename).
  updateWindow(wxWindow* parent, const wxString& title, update::UpdateGauge& gauge,
               std::function<std::string()> current_file);
  ~updateWindow() override;

  // GUI thread: one progress value.
  void updateDisplay(double mstatus);

  wxGauge* gauge = nullptr;
  wxStaticText* label = nullptr;

 private:
  void _unsubscribe();

  update::UpdateGauge& _topic;
  std::function<std::string()> _current_file;
  int _subscription = 0;
  std::shared_ptr<std::atomic<int>> _last_posted = std::make_shared<std::atomic<int>>(-1);
  GuiAnchor<updateWindow> _anchor{this};
};

}  // namespace korvanex
