// A transport whose connect() blocks until the test lets it go, with success or a failure, or
// until close() is called (which makes connect() throw, as a real transport aborted mid-connect).
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "transport/session_transport.h"

namespace korvanex::test {

class GateTransport final : public SessionTransport {
 public:
  GateTransport() : SessionTransport("utf-8") {}
  void connect() override {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return released || closed; });
    if (closed) throw std::runtime_error("Connection closed.");
    if (fail) throw std::runtime_error("no route to board");
  }
  void close() override {
    std::lock_guard lock(m);
    closed = true;
    cv.notify_all();
  }
  void release(bool with_failure) {
    std::lock_guard lock(m);
    released = true;
    fail = with_failure;
    cv.notify_all();
  }
  void send(std::string_view) override {}
  void resize_pty(Cols, Rows) override {}
  bool is_alive() const noexcept override { return !closed; }

  std::mutex m;
  std::condition_variable cv;
  bool released = false, fail = false;
  std::atomic<bool> closed{false};  // read by the test while the worker waits
};

}  // namespace korvanex::test
