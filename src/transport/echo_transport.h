// A loopback transport for tests: every byte sent comes back as received text, through a real
// reader thread and the shared bounded queue, exactly as a remote echo would. It also records
// the terminal sizes it was given and can be made to end like a stream closed by the far end.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "transport/session_transport.h"

namespace korvanex {

class EchoTransport final : public SessionTransport {
 public:
  explicit EchoTransport(std::string encoding = "utf-8",
                         std::size_t queue_capacity = kDefaultQueueCapacity);
  ~EchoTransport() override;

  void connect() override;
  void close() override;
  void send(std::string_view data) override;
  void resize_pty(Cols cols, Rows rows) override;
  [[nodiscard]] bool is_alive() const noexcept override;

  // Makes bytes arrive as if the far end had written them (no echo of anything).
  void inject(std::string_view bytes) { _arrive(bytes); }
  // Everything sent so far (what a far end would have received), injected bytes not included.
  [[nodiscard]] std::string sent() const;
  // Ends the stream as a far end that hangs up: the reader finishes what it holds and stops,
  // and is_alive() turns false; end_reason() then tells `why` (a lost link unless told).
  void hang_up(TransportEnd why);
  void hang_up() {
    TransportEnd lost;
    lost.kind = TransportEnd::Kind::link_lost;
    hang_up(std::move(lost));
  }
  [[nodiscard]] TransportEnd end_reason() const override;

  struct Size {
    int cols, rows;
  };
  [[nodiscard]] std::vector<Size> sizes() const;

 private:
  void _reader_loop();
  void _arrive(std::string_view bytes);

  mutable std::mutex _mutex;
  std::condition_variable _wake;
  std::deque<std::string> _inbox;
  std::vector<Size> _sizes;
  std::string _sent;
  bool _connected = false;
  bool _hung_up = false;
  TransportEnd _why;
  std::atomic<bool> _reader_done{false};
};

}  // namespace korvanex
