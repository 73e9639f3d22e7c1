// A transport with no far end whose chunks the test puts into the queue itself, so that the
// exact chunk boundaries the drain limits act on are under the test's control.
#pragma once

#include "transport/session_transport.h"

namespace korvanex::test {

class ProbeTransport final : public SessionTransport {
 public:
  explicit ProbeTransport(std::string encoding = "utf-8", std::size_t capacity = kDefaultQueueCapacity)
      : SessionTransport(std::move(encoding), capacity) {}
  ~ProbeTransport() override { close(); }

  bool push(std::string chunk) { return _push_chunk(std::move(chunk)); }
  // As a reader that defers the consumer's wake-up and delivers it itself.
  bool push_later(std::string chunk) { return _push_chunk(std::move(chunk), Wake::later); }
  void deliver_wake() { _deliver_wake(); }
  // As a reader that gathers its chunks in memory the queue gives back.
  bool push_taking_spare(std::string chunk, std::string& spare) {
    return _push_chunk(std::move(chunk), Wake::now, &spare);
  }
  void stop() { _request_stop(); }

  void connect() override {}
  void close() override { _request_stop(); }
  void send(std::string_view) override {}
  void resize_pty(Cols, Rows) override {}
  bool is_alive() const noexcept override { return !_stopping(); }
};

}  // namespace korvanex::test
