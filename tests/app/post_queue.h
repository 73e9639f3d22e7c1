// The GUI thread's queue of posted work for headless tests of the terminal session: work is
// queued by any thread and run by the test. Once detached (the page closed), work still queued
// or posted later runs its orphan handler instead, as gui/gui_call.h does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace korvanex::testing {

class PostQueue {
 public:
  bool post(std::function<void()> work, std::function<void()> orphan) {
    std::lock_guard lock(mutex_);
    items_.push_back({std::move(work), std::move(orphan)});
    wake_.notify_all();
    return true;
  }
  void detach() { attached_ = false; }
  // Runs what is queued now; waits up to `wait` for something when the queue is empty.
  void run(std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
    std::deque<Item> now;
    {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, wait, [&] { return !items_.empty(); });
      now.swap(items_);
    }
    for (Item& item : now) {
      if (attached_)
        item.work();
      else if (item.orphan)
        item.orphan();
    }
  }

 private:
  struct Item {
    std::function<void()> work, orphan;
  };
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Item> items_;
  bool attached_ = true;  // GUI thread only
};

}  // namespace korvanex::testing
