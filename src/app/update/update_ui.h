// The seam between the update's worker threads and whoever shows things to the user.
//
// The GUI implements UpdateUi by handing each request to the GUI thread and waiting for the answer
// there (a worker never touches a window); tests and tools/update-check answer from a script.
// Every call comes from an update worker thread, never from the GUI thread.
//
// Texts arrive final: message keys are already translated, texts of the server are unchanged.
#pragma once

#include <string>

namespace korvanex::update {

enum class UpdateButtons { Ok, YesNo, YesNoCancel };
enum class UpdateAnswer { Ok, Yes, No, Cancel };

class UpdateUi {
 public:
  virtual ~UpdateUi() = default;
  // Shows a message box without a parent window and blocks until it is answered. An interface
  // that can no longer ask (the window is closing) answers Cancel, or No without a Cancel button.
  virtual UpdateAnswer message_box(const std::string& text, const std::string& caption, UpdateButtons buttons) = 0;
  // Opens the progress window ("资源包更新") and returns at once. It follows the "UpdateGauge" topic.
  virtual void open_progress() = 0;
  // The run that opened progress windows has ended: they close.
  virtual void run_ended() = 0;
  // A restart has been started and waits for this process: end it (the window closes, the
  // process exits).
  virtual void end_program() = 0;
};

}  // namespace korvanex::update
