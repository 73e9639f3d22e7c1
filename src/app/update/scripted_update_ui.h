// ScriptedUpdateUi: an UpdateUi that answers from a script instead of a person. Used by the
// headless tests and by tools/update-check.
//
//   ScriptedUpdateUi ui({UpdateAnswer::Yes, UpdateAnswer::No});   // answers in order
//   ... run a check ...
//   ui.boxes()   // every box shown: text, caption, buttons, the answer given
//
// A question beyond the script is answered Cancel (No when the box has no Cancel button); an OK
// box is answered OK without using the script. Thread-safe.
#pragma once

#include "app/update/update_ui.h"

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace korvanex::update {

struct ShownBox {
  std::string text;
  std::string caption;
  UpdateButtons buttons = UpdateButtons::Ok;
  UpdateAnswer answer = UpdateAnswer::Ok;
};

class ScriptedUpdateUi : public UpdateUi {
 public:
  explicit ScriptedUpdateUi(std::vector<UpdateAnswer> answers = {}) : answers_(answers.begin(), answers.end()) {}

  UpdateAnswer message_box(const std::string& text, const std::string& caption, UpdateButtons buttons) override {
    ShownBox box{text, caption, buttons, UpdateAnswer::Ok};
    std::function<void(const ShownBox&)> observer;
    {
      std::lock_guard lock(mutex_);
      if (buttons != UpdateButtons::Ok) {
        if (!answers_.empty()) {
          box.answer = answers_.front();
          answers_.pop_front();
        } else {
          box.answer = buttons == UpdateButtons::YesNo ? UpdateAnswer::No : UpdateAnswer::Cancel;
        }
        if (buttons == UpdateButtons::YesNo && box.answer == UpdateAnswer::Cancel) box.answer = UpdateAnswer::No;
      }
      boxes_.push_back(box);
      observer = on_box;
    }
    if (observer) observer(box);
    return box.answer;
  }
  void open_progress() override {
    std::lock_guard lock(mutex_);
    ++progress_opened_;
  }
  void run_ended() override {
    std::lock_guard lock(mutex_);
    ++runs_ended_;
  }
  void end_program() override {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      ++end_program_calls_;
      hook = on_end_program;
    }
    if (hook) hook();
  }

  std::vector<ShownBox> boxes() const {
    std::lock_guard lock(mutex_);
    return boxes_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    boxes_.clear();
  }
  void add_answers(std::vector<UpdateAnswer> more) {
    std::lock_guard lock(mutex_);
    answers_.insert(answers_.end(), more.begin(), more.end());
  }
  int progress_opened() const {
    std::lock_guard lock(mutex_);
    return progress_opened_;
  }
  int runs_ended() const {
    std::lock_guard lock(mutex_);
    return runs_ended_;
  }
  int end_program_calls() const {
    std::lock_guard lock(mutex_);
    return end_program_calls_;
  }

  // Set before the run starts.
  std::function<void(const ShownBox&)> on_box;
  std::function<void()> on_end_program;

 private:
  mutable std::mutex mutex_;
  std::deque<UpdateAnswer> answers_;
  std::vector<ShownBox> boxes_;
  int progress_opened_ = 0;
  int runs_ended_ = 0;
  int end_program_calls_ = 0;
};

}  // namespace korvanex::update
