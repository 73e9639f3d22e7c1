// The in-process publish/subscribe notifier of the update: one topic, "UpdateGauge", with one
// argument, the percentage of the current download (0 to 100).
//
//   auto id = gauge.subscribe([](double mstatus) { ... });   // called on the publishing thread
//   gauge.publish(42.0);
//   gauge.unsubscribe(id);                                   // also from inside a listener
//
// Listeners run on the thread that publishes (an update worker); a window's listener hands the
// value to the GUI thread itself. Thread-safe.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace korvanex::update {

inline constexpr const char* kGaugeTopic = "UpdateGauge";

class UpdateGauge {
 public:
  using Listener = std::function<void(double mstatus)>;

  int subscribe(Listener listener) {
    std::lock_guard lock(mutex_);
    listeners_[++last_id_] = std::move(listener);
    return last_id_;
  }
  void unsubscribe(int id) {
    std::lock_guard lock(mutex_);
    listeners_.erase(id);
  }
  void publish(double mstatus) {
    std::vector<std::pair<int, Listener>> now;
    {
      std::lock_guard lock(mutex_);
      now.assign(listeners_.begin(), listeners_.end());
    }
    for (auto& [id, listener] : now) {
      bool still = false;
      {
        std::lock_guard lock(mutex_);
        still = listeners_.count(id) != 0;
      }
      if (still) listener(mstatus);
    }
  }

 private:
  std::mutex mutex_;
  std::map<int, Listener> listeners_;
  int last_id_ = 0;
};

}  // namespace korvanex::update
