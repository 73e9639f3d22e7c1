// Board-status records from a long-lived probe on a page's SSH connection, for the status panel.
//
// StatusStream runs the probe as one command that prints a record a second (see
// status_stream_command) and cuts its output into records; it costs the board no new channel,
// shell or fork per record. StatusFeed is the worker that keeps one stream going for a panel:
//
//   auto feed = std::make_shared<StatusFeed>(session, [](RemoteStatus r) { ... }, [](std::string why) { ... });
//   feed->start();   // returns at once
//   ...
//   feed->stop();    // returns at once; the worker ends on its own
//
// Threads: the callbacks run on the feed's worker thread ("status-feed"); the panel posts them
// on to the GUI thread. At most one probe command per feed is running at any time, so a slow
// board never makes requests pile up. The worker is detached and owns what it uses (the
// session, the callbacks), so stop() never waits for a board that stopped answering; closing
// the session ends a read at once.
//
// Failures: `on_failure` is called when the command cannot be started or ends, and when no
// record has come for kStallLimit (a frozen board); the record stream stays open across a
// stall, so a board that comes back fills the panel again at once. After a failure to start
// or an end, the worker waits kRetryDelay and starts the command again.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "remote/status_probe.h"

namespace korvanex {

class CommandStream;
class SSHSession;

class StatusStream {
 public:
  // Starts the probe command on the session's connection; throws when it cannot be started.
  StatusStream(SSHSession& session, int interval_s = 1);
  ~StatusStream();

  // Waits up to `wait` for the next record; nullopt when none came in time. Throws when the
  // command has ended or the connection failed.
  std::optional<RemoteStatus> next(std::chrono::milliseconds wait);

 private:
  std::unique_ptr<CommandStream> _command;
  std::string _encoding;
  std::string _pending;  // bytes of a record not yet complete
};

class StatusFeed : public std::enable_shared_from_this<StatusFeed> {
 public:
  static constexpr std::chrono::milliseconds kStallLimit{3000};
  static constexpr std::chrono::milliseconds kReopenAfter{15000};
  static constexpr std::chrono::milliseconds kRetryDelay{1000};

  StatusFeed(std::shared_ptr<SSHSession> session, std::function<void(RemoteStatus)> on_record,
             std::function<void(std::string)> on_failure);

  void start();
  void stop() noexcept { _stop = true; }
  [[nodiscard]] bool running() const noexcept { return _started && !_stop; }
  [[nodiscard]] const std::shared_ptr<SSHSession>& session() const { return _session; }

 private:
  void _run();

  std::shared_ptr<SSHSession> _session;
  std::function<void(RemoteStatus)> _on_record;
  std::function<void(std::string)> _on_failure;
  std::atomic<bool> _stop{false};
  bool _started = false;
};

}  // namespace korvanex
