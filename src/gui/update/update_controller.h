// UpdateController: the window's side of the online update. It owns the OnlineUpdate of the main
// window, starts its timers once the window runs, starts manual checks, and implements UpdateUi:
//
// - message boxes: a worker's request is posted to the GUI thread and the worker waits for the
//   answer (a request made on the GUI thread itself is shown at once); boxes have no parent;
// - the progress window (updateWindow) is opened modally on the GUI thread without making the
//   worker wait, and closed when the run that opened it ends;
// - ending the program after a restart was started closes the main window.
//
// shutdown() (window closing, GUI thread) answers every waiting and later request with Cancel
// (No where there is no Cancel), stops the timers and transfers and joins the update threads, so
// the window never waits for a person who can no longer answer.
#pragma once

#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "app/update/online_update.h"
#include "gui/common/gui_call.h"

namespace korvanex {

class MainFrame;
class updateWindow;

class UpdateController : public update::UpdateUi {
 public:
  UpdateController(MainFrame& frame, update::UpdateSettings settings);
  ~UpdateController() override;

  // The settings of `frame`'s run: program directory, config.ini's [software] updateserver (and
  // updatecafile, a CA bundle in place of the system's), version and arguments.
  static update::UpdateSettings settings_for(const MainFrame& frame);

  void start();      // the two timers (nothing without a server)
  void check_now();  // Help ▸ Check for Updates
  void shutdown();

  update::OnlineUpdate& service() { return *_service; }
  // The progress windows now open (GUI thread).
  const std::vector<updateWindow*>& progress_windows() const { return _windows; }

  update::UpdateAnswer message_box(const std::string& text, const std::string& caption,
                                   update::UpdateButtons buttons) override;
  void open_progress() override;
  void run_ended() override;
  void end_program() override;

 private:
  struct Request;
  update::UpdateAnswer _show(const std::string& text, const std::string& caption, update::UpdateButtons buttons);

  MainFrame& _frame;
  GuiAnchor<UpdateController> _anchor{this};
  std::mutex _mutex;
  bool _closing = false;
  std::vector<std::shared_ptr<Request>> _waiting;
  std::vector<updateWindow*> _windows;
  std::unique_ptr<update::OnlineUpdate> _service;
};

}  // namespace korvanex
