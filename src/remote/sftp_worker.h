// The SFTP browser's background work: two threads over one SftpConnection, so that the window
// never waits for a board.
//
//   SftpWorker worker([cfg, opts] { return SftpConnection::open(cfg, opts); });
//   worker.post(SftpWorker::Lane::Browse, [](SftpConnection& c) { ...list... },
//               [](const std::string& error) { ...post to the GUI... });
//   worker.post(SftpWorker::Lane::Transfer, job, on_error);   // queues behind the running copy
//   worker.cancel_transfers();                                 // the running one and the queued
//
// Lanes: "sftp-browse" runs listings, STATs and small changes; "sftp-transfer" runs copies one
// after another. Both use the same connection: its requests take the connection's lock one at
// a time (a copy one pipelined step at a time), so a listing made during a long copy waits
// milliseconds, not for the copy. The connection is opened by the first job that needs it (on
// that job's thread: the opener may wait for the user's answer to a question) and opened again
// after it broke (a cancel on a frozen board gives it up).
//
// Cancel: cancel_transfers() sets the flag the copy checks between replies (TransferOptions::
// cancel), drops the queued copies (their on_error gets "Transfer cancelled."), and when the
// running copy has not ended a second later, aborts the connection so that whatever waits on
// the board fails at once. reset() does the same to both lanes and forgets the connection (the
// page disconnected). Callbacks run on the worker threads; the GUI posts its own work.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "remote/sftp_connection.h"

namespace korvanex {

class SftpWorker {
 public:
  using Opener = std::function<std::unique_ptr<SftpConnection>()>;
  using Job = std::function<void(SftpConnection&)>;
  using OnError = std::function<void(const std::string& message)>;
  enum class Lane { Browse, Transfer };

  explicit SftpWorker(Opener opener);
  // Cancels everything, aborts the connection and joins both threads.
  ~SftpWorker();
  SftpWorker(const SftpWorker&) = delete;
  SftpWorker& operator=(const SftpWorker&) = delete;

  // Replaces how the next connection is opened (the page's configuration changed).
  void set_opener(Opener opener);
  void post(Lane lane, Job job, OnError on_error);
  // The flag a running copy checks; set by cancel_transfers().
  const std::atomic<bool>& transfer_cancel_flag() const { return _cancel; }
  void cancel_transfers();
  // Cancels both lanes and closes the connection; the next job opens a new one.
  void reset();
  // Copies running or queued.
  [[nodiscard]] std::size_t transfers_pending() const;

 private:
  struct Queue {
    std::deque<std::pair<Job, OnError>> jobs;
    bool running = false;
    std::thread thread;
  };
  void _run(Lane lane);
  std::shared_ptr<SftpConnection> _connection(std::string& error);

  mutable std::mutex _mutex;
  std::condition_variable _cv;
  Opener _opener;
  std::shared_ptr<SftpConnection> _conn;
  std::mutex _open_mutex;  // one opening at a time
  Queue _browse, _transfer;
  std::atomic<bool> _cancel{false};
  std::uint64_t _cancel_serial = 0;
  bool _stop = false;
  std::thread _watchdog;
};

}  // namespace korvanex
