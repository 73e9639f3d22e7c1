// See update_controller.h.
#include "gui/update/update_controller.h"

#include <wx/app.h>
#include <wx/msgdlg.h>
#include <wx/thread.h>

#include "app/version.h"
#include "gui/common/i18n.h"
#include "gui/main_window/main_frame.h"
#include "gui/update/update_window.h"

namespace korvanex {

using update::UpdateAnswer;
using update::UpdateButtons;

namespace {

// What a box that can no longer be shown answers.
UpdateAnswer unanswered(UpdateButtons buttons) {
  switch (buttons) {
    case UpdateButtons::Ok: return UpdateAnswer::Ok;
    case UpdateButtons::YesNo: return UpdateAnswer::No;
    case UpdateButtons::YesNoCancel: return UpdateAnswer::Cancel;
  }
  // Reached only by a value outside the enumerators.
  return UpdateAnswer::Cancel;
}

}  // namespace

// One box a worker waits for; answered once, by the GUI thread or by shutdown().
struct UpdateController::Request {
  UpdateButtons buttons;
  std::promise<UpdateAnswer> promise;
  // shutdown() and the posted box can both try to answer. A second set_value() on a promise
  // throws, so the first answer wins and later ones are dropped.
  std::once_flag once;
  void answer(UpdateAnswer a) {
    std::call_once(once, [&] { promise.set_value(a); });
  }
};

UpdateController::UpdateController(MainFrame& frame, update::UpdateSettings settings) : _frame(frame) {
  _service = std::make_unique<update::OnlineUpdate>(std::move(settings), *this);
}

UpdateController::~UpdateController() { shutdown(); }

update::UpdateSettings UpdateController::settings_for(const MainFrame& frame) {
  update::UpdateSettings s;
  s.program_dir = frame.program_dir();
  s.server = frame.conf.get("software", "updateserver").value_or("");
  s.ca_file = frame.conf.get("software", "updatecafile").value_or("");
  s.current_version = std::string(versionGlobal);
  // Argument 0 is the program's own name, so copying starts at 1.
  if (wxTheApp)
    for (int i = 1; i < wxTheApp->argc; ++i) s.args.push_back(u8s(wxTheApp->argv[i]));
  return s;
}

void UpdateController::start() { (void)_service->start_timers(); }

void UpdateController::check_now() { (void)_service->start_manual_check(); }

void UpdateController::shutdown() {
  std::vector<std::shared_ptr<Request>> waiting;
  {
    // The flag and the swap share one lock: a request is either in the list taken here and gets
    // answered below, or message_box() sees _closing and returns at once.
    std::lock_guard lock(_mutex);
    _closing = true;
    waiting.swap(_waiting);
  }
  // Workers blocked on their futures are released before stop(), which joins the update threads;
  // in the other order the join could wait for them forever.
  for (auto& r : waiting) r->answer(unanswered(r->buttons));
  _anchor.detach();
  if (_service) _service->stop();
  for (updateWindow* w : _windows)
    if (w->IsModal()) w->EndModal(wxID_CANCEL);
}

UpdateAnswer UpdateController::_show(const std::string& text, const std::string& caption, UpdateButtons buttons) {
  long style = buttons == UpdateButtons::Ok        ? wxOK | wxICON_INFORMATION
               : buttons == UpdateButtons::YesNo   ? wxYES_NO | wxICON_QUESTION
                                                   : wxYES_NO | wxCANCEL | wxICON_QUESTION;
  int code = _frame._message_box(wxs(text), wxs(caption), style, nullptr);
  // wxWidgets has two sets of result codes, wxID_YES from dialogs and wxYES from wxMessageBox, and
  // both are accepted.
  switch (code) {
    case wxID_YES:
    case wxYES:
      return UpdateAnswer::Yes;
    case wxID_NO:
    case wxNO:
      return UpdateAnswer::No;
    case wxID_OK:
    case wxOK:
      // An OK code for a question that has no OK button counts as unanswered: No for YesNo, Cancel
      // for YesNoCancel.
      return buttons == UpdateButtons::Ok ? UpdateAnswer::Ok : unanswered(buttons);
    default:
      return unanswered(buttons);
  }
}

UpdateAnswer UpdateController::message_box(const std::string& text, const std::string& caption, UpdateButtons buttons) {
  // The GUI thread must not post to itself and then wait, since the box could never be shown while
  // it is blocked.
  if (wxIsMainThread()) return _show(text, caption, buttons);
  auto request = std::make_shared<Request>();
  request->buttons = buttons;
  std::future<UpdateAnswer> answer = request->promise.get_future();
  {
    std::lock_guard lock(_mutex);
    if (_closing) return unanswered(buttons);
    _waiting.push_back(request);
  }
  bool posted = _anchor.post(
      [request, text, caption, buttons](UpdateController& self) {
        // The box runs without _mutex held, so shutdown() can take the lock and answer the worker
        // while the box is still open. The erase then finds nothing, as the list was swapped out.
        request->answer(self._show(text, caption, buttons));
        std::lock_guard lock(self._mutex);
        std::erase(self._waiting, request);
      },
      [request] { request->answer(unanswered(request->buttons)); });
  // Without this a refused post would leave get() waiting forever.
  if (!posted) request->answer(unanswered(buttons));
  return answer.get();
}

void UpdateController::open_progress() {
  _anchor.post([](UpdateController& self) {
    update::OnlineUpdate* service = self._service.get();
    auto* window = new updateWindow(&self._frame, T("资源包更新"), service->gauge(),
                                    [service] { return service->global_filename(); });
    // ShowModal() blocks until the window closes, so the window is listed first; run_ended() and
    // shutdown(), called during its nested event loop, find it there.
    self._windows.push_back(window);
    window->ShowModal();
    // Delisted before Destroy(), so no later loop over _windows meets a dead pointer.
    std::erase(self._windows, window);
    window->Destroy();
  });
}

void UpdateController::run_ended() {
  _anchor.post([](UpdateController& self) {
    // EndModal() is valid only for a dialog that is running modally, hence the test;
    // open_progress() then resumes and destroys the window.
    for (updateWindow* w : self._windows)
      if (w->IsModal()) w->EndModal(wxID_OK);
  });
}

void UpdateController::end_program() {
  // The true forces the close, so a close handler cannot veto it.
  _anchor.post([](UpdateController& self) { self._frame.Close(true); });
}

}  // namespace korvanex
