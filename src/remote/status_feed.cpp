// See status_feed.h.
#include "remote/status_feed.h"

#include <pthread.h>

#include <thread>

#include "platform/trace.h"
#include "transport/ssh_session.h"
#include "transport/text_codec.h"

namespace korvanex {

namespace {
// Cuts the probe's continuous output into status records and delivers them from one detached
// thread. StatusStream collects bytes until an end marker arrives, then parses what came before
// it. StatusFeed asks it in short waits, so that it can notice a stop or a silent board in
// between. An exception ends the stream, and after a pause the loop opens a new one.
constexpr std::string_view kRecordEnd = "__END__";
}

StatusStream::StatusStream(SSHSession& session, int interval_s)
    : _command(session.start_command(status_stream_command(interval_s))), _encoding(session.encoding()) {}

// Defined here because the header only forward-declares CommandStream, and unique_ptr needs the
// complete type to delete it.
StatusStream::~StatusStream() = default;

std::optional<RemoteStatus> StatusStream::next(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // A record ends with its end marker on a line of its own.
    std::size_t end = _pending.find(kRecordEnd);
    // Looking before reading serves records that arrived together without waiting, and finds a
    // marker split across two reads. Decoding starts once the record is whole, so no multi-byte
    // character is cut.
    if (end != std::string::npos) {
      std::string record = _pending.substr(0, end);
      _pending.erase(0, end + kRecordEnd.size());
      return parse_remote_status(to_utf8(decode_text(record, _encoding)));
    }
    // A stream that prints garbage and never a marker must not grow without bound.
    if (_pending.size() > (1u << 20)) _pending.clear();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    _pending += _command->read(left);
  }
}

StatusFeed::StatusFeed(std::shared_ptr<SSHSession> session, std::function<void(RemoteStatus)> on_record,
                       std::function<void(std::string)> on_failure)
    : _session(std::move(session)), _on_record(std::move(on_record)), _on_failure(std::move(on_failure)) {}

void StatusFeed::start() {
  // A feed starts once in its life, as stop() does not clear _started. It must be owned by a
  // shared_ptr, or shared_from_this throws.
  if (_started) return;
  _started = true;
  std::thread([self = shared_from_this()] {
    pthread_setname_np(pthread_self(), "status-feed");
    self->_run();
  }).detach();
}

void StatusFeed::_run() {
  using Clock = std::chrono::steady_clock;
  // Sleeps in 50 ms steps so that a stop during the pause is noticed soon.
  auto pause = [this](std::chrono::milliseconds d) {
    for (auto until = Clock::now() + d; !_stop && Clock::now() < until;)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  while (!_stop) {
    try {
      StatusStream stream(*_session);
      auto last = Clock::now();
      bool stalled = false;
      while (!_stop) {
        if (auto record = stream.next(std::chrono::milliseconds(250))) {
          last = Clock::now();
          stalled = false;
          // A stop may have come during the wait. A callback that has already begun can still be
          // running after stop() returns.
          if (!_stop) _on_record(std::move(*record));
          continue;
        }
        auto silent = Clock::now() - last;
        // Reports each stall once: silence brings one message at 3 s, and at 15 s the throw below
        // ends the stream. A record in between resets both.
        if (!stalled && silent >= kStallLimit) {
          stalled = true;
          if (!_stop) _on_failure("The board has not answered for " +
                                  std::to_string(kStallLimit.count() / 1000) + " s.");
        }
        if (silent >= kReopenAfter) throw std::runtime_error("No status record for a long time; starting again.");
      }
    } catch (const std::exception& e) {
      // Closing the session after a stop also makes the read throw; that is not a failure to
      // report.
      if (_stop) break;
      debug_print(std::string("Status feed failed: ") + e.what());
      _on_failure(e.what());
      pause(kRetryDelay);
    }
  }
}

}  // namespace korvanex
