// ReconnectBar: the bar an SSH page shows above its body while it brings a lost connection back
// (app/ssh_reconnect.h): "Connection lost. Reconnecting in 4 s..." counting down once a second,
// "Connection lost. Reconnecting..." while a try runs, and two buttons, [Reconnect now] and
// [Stop], which call the page's handlers. Terminal, SFTP-only and status-only pages use the same
// bar. Hidden until show_bar(true); the page's sizer holds it at the top.
#pragma once

#include <chrono>
#include <functional>
#include <wx/button.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/timer.h>

namespace korvanex {

class ReconnectBar : public wxPanel {
 public:
  ReconnectBar(wxWindow* parent, std::function<void()> on_now, std::function<void()> on_stop);
  ~ReconnectBar() override;

  // Shows or hides the bar and lays the page out again; hiding stops the countdown.
  void show_bar(bool show);
  // The next try starts in `pause` (0: one runs now).
  void retry_in(std::chrono::milliseconds pause);

  wxStaticText* text = nullptr;
  wxButton* now_button = nullptr;
  wxButton* stop_button = nullptr;

 private:
  void _update();

  wxTimer _countdown;
  std::chrono::steady_clock::time_point _retry_at;
  bool _trying = false;
};

// [ssh] reconnect in the config.ini of the program `page` belongs to: on unless it says off (and
// on when there is no file or no host).
bool ssh_reconnect_enabled(const wxWindow* page);

}  // namespace korvanex
