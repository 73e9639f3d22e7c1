// MainFrame's part of the online update: the controller is made from the window's settings when
// the window starts running, and the Help menu's check goes to it.
#include "gui/main_window/main_frame.h"
#include "gui/update/update_controller.h"

namespace korvanex {

void MainFrame::_start_update_checks() {
  if (_closing) return;
  if (!updater) updater = std::make_unique<UpdateController>(*this, UpdateController::settings_for(*this));
  updater->start();
}

void MainFrame::_check_for_updates() {
  if (!updater) updater = std::make_unique<UpdateController>(*this, UpdateController::settings_for(*this));
  updater->check_now();
}

}  // namespace korvanex
