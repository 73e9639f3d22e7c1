// See reconnect_bar.h.
#include "gui/common/reconnect_bar.h"

#include <optional>
#include <wx/sizer.h>

#include "app/config_ini.h"
#include "app/ssh_reconnect.h"
#include "gui/common/i18n.h"
#include "gui/common/page_host.h"

namespace korvanex {

ReconnectBar::ReconnectBar(wxWindow* parent, std::function<void()> on_now, std::function<void()> on_stop)
    : wxPanel(parent, wxID_ANY) {
  SetBackgroundColour(wxColour(255, 243, 205));
  auto* sizer = new wxBoxSizer(wxHORIZONTAL);
  text = new wxStaticText(this, wxID_ANY, T("Connection lost. Reconnecting..."));
  text->SetForegroundColour(wxColour(90, 60, 0));
  now_button = new wxButton(this, wxID_ANY, T("Reconnect now"));
  stop_button = new wxButton(this, wxID_ANY, T("Stop"));
  sizer->Add(text, 1, wxALL | wxALIGN_CENTER_VERTICAL, 6);
  sizer->Add(now_button, 0, wxALL | wxALIGN_CENTER_VERTICAL, 3);
  sizer->Add(stop_button, 0, wxALL | wxALIGN_CENTER_VERTICAL, 3);
  SetSizer(sizer);
  Hide();
  now_button->Bind(wxEVT_BUTTON, [on_now = std::move(on_now)](wxCommandEvent&) {
    if (on_now) on_now();
  });
  stop_button->Bind(wxEVT_BUTTON, [on_stop = std::move(on_stop)](wxCommandEvent&) {
    if (on_stop) on_stop();
  });
  _countdown.SetOwner(this);
  // Bound to this timer's id, so timer events with other ids do not run _update.
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { _update(); }, _countdown.GetId());
}

ReconnectBar::~ReconnectBar() { _countdown.Stop(); }

void ReconnectBar::show_bar(bool show) {
  if (!show) _countdown.Stop();
  // An unchanged state skips the layout. The timer is stopped above this check, so hiding an
  // already hidden bar still ends the countdown.
  if (IsShown() == show) return;
  Show(show);
  // The parent's sizer holds the bar, so the parent has to be laid out to give or take back its
  // space.
  if (wxWindow* page = GetParent()) page->Layout();
}

// Show the bar first: on a hidden bar the first tick stops the timer, and a later show_bar(true)
// does not restart it. A call during a countdown just moves the deadline and keeps the running
// timer.
void ReconnectBar::retry_in(std::chrono::milliseconds pause) {
  _trying = pause.count() == 0;
  _retry_at = std::chrono::steady_clock::now() + pause;
  _update();
  // Four ticks a second keep the shown number close to the real time left; a one-second tick could
  // lag by almost a second.
  if (!_trying && !_countdown.IsRunning()) _countdown.Start(250);
}

void ReconnectBar::_update() {
  if (!IsShown()) {
    _countdown.Stop();
    return;
  }
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(_retry_at - std::chrono::steady_clock::now());
  wxString label;
  // Once the deadline passes, the text changes to the trying form even if retry_in(0) has not been
  // called yet.
  if (_trying || left.count() <= 0) {
    label = T("Connection lost. Reconnecting...");
    _countdown.Stop();
  } else {
    // Rounds up, so 3001 ms shows 4, 3000 ms shows 3, and the last millisecond still shows 1, not
    // 0.
    const long seconds = static_cast<long>((left.count() + 999) / 1000);
    label = wxString::Format(T("Connection lost. Reconnecting in %ld s..."), seconds);
  }
  // Most ticks give the same text, and skipping them avoids needless layouts.
  if (text->GetLabel() != label) {
    text->SetLabel(label);
    Layout();
  }
}

// Reads the file at each call, so a changed setting counts from the next call.
bool ssh_reconnect_enabled(const wxWindow* page) {
  const PageHost* host = page ? host_of(page) : nullptr;
  if (!host) return true;
  const std::optional<IniConfig> conf = IniConfig::load(host->data_dir() / "config.ini");
  return conf ? ssh_reconnect_setting(*conf) : true;
}

}  // namespace korvanex
