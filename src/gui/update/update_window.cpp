// See update_window.h.
#include "gui/update/update_window.h"

#include <cstdio>
#include <wx/sizer.h>

#include "gui/common/i18n.h"

namespace korvanex {

updateWindow::updateWindow(wxWindow* parent, const wxString& title, update::UpdateGauge& topic,
                           std::function<std::string()> current_file)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxSize(200, 60)),
      _topic(topic),
      _current_file(std::move(current_file)) {
  SetSize(ConvertDialogToPixels(wxSize(200, 60)));
  gauge = new wxGauge(this, wxID_ANY, 100, wxDefaultPosition, wxSize(300, 20));
  label = new wxStaticText(this, wxID_ANY, T("资源包更新中，请勿操作... "));
  label->SetMinSize(wxSize(200, 40));
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->AddSpacer(20);
  auto* gauge_row = new wxBoxSizer(wxHORIZONTAL);
  gauge_row->AddSpacer(20);
  gauge_row->Add(gauge);
  sizer->Add(gauge_row);
  sizer->AddSpacer(20);
  auto* text_row = new wxBoxSizer(wxHORIZONTAL);
  text_row->AddSpacer(60);
  text_row->Add(label);
  sizer->Add(text_row);
  SetSizer(sizer);
  Centre();

  // The listener runs on the publishing thread and captures the reference and the shared counter
  // instead of `this`, so it does not touch the window directly.
  GuiRef<updateWindow> ref = _anchor.ref();
  std::shared_ptr<std::atomic<int>> last = _last_posted;
  _subscription = _topic.subscribe([ref, last](double mstatus) {
    int whole = static_cast<int>(mstatus);
    // exchange() stores the new whole percentage and returns the previous one: 41.2 followed by
    // 41.9 posts once. The initial -1 lets a first 0 through.
    if (last->exchange(whole) == whole) return;
    ref.post([mstatus](updateWindow& w) { w.updateDisplay(mstatus); });
  });
}

updateWindow::~updateWindow() {
  _anchor.detach();
  _unsubscribe();
}

void updateWindow::_unsubscribe() {
  // Zero marks no subscription, so the destructor's call does nothing after updateDisplay() has
  // already unsubscribed at 100.
  if (_subscription) _topic.unsubscribe(_subscription);
  _subscription = 0;
}

void updateWindow::updateDisplay(double mstatus) {
  // Values published during operations on other files leave the gauge as it is.
  if (_current_file().find("main_program.zip") == std::string::npos) return;
  // Truncated, not rounded: 99.9 shows as 99 and does not yet end the subscription.
  int value = static_cast<int>(mstatus);
  gauge->SetValue(value);
  if (value == 100) {
    std::printf("%.1f\n", mstatus);
    std::fflush(stdout);
    _unsubscribe();
  }
}

}  // namespace korvanex
