// See sftp_worker.h.
#include "remote/sftp_worker.h"

#include <pthread.h>

#include <chrono>

#include "remote/sftp_transfer.h"

namespace korvanex {

// Runs posted jobs on two threads, one per lane, each taking its own queue in order and sharing
// one connection that is opened when a job needs it. _mutex guards the queues, the connection
// pointer and the opener, and is free while an opener, job or error callback runs, so these can
// post more work. Where both locks are held, _open_mutex is taken first. What a job or an opening
// throws ends up in that job's on_error.
SftpWorker::SftpWorker(Opener opener) : _opener(std::move(opener)) {
  _browse.thread = std::thread([this] {
    pthread_setname_np(pthread_self(), "sftp-browse");
    _run(Lane::Browse);
  });
  _transfer.thread = std::thread([this] {
    pthread_setname_np(pthread_self(), "sftp-transfer");
    _run(Lane::Transfer);
  });
}

SftpWorker::~SftpWorker() {
  {
    std::lock_guard lock(_mutex);
    _stop = true;
    _cancel = true;
    // Makes a job waiting on the board fail, so the joins below can finish. An opening in progress
    // is still waited for, and queued jobs end without on_error.
    if (_conn) _conn->abort();
  }
  _cv.notify_all();
  _browse.thread.join();
  _transfer.thread.join();
  if (_watchdog.joinable()) _watchdog.join();
}

void SftpWorker::set_opener(Opener opener) {
  std::lock_guard lock(_mutex);
  _opener = std::move(opener);
}

void SftpWorker::post(Lane lane, Job job, OnError on_error) {
  {
    std::lock_guard lock(_mutex);
    (lane == Lane::Browse ? _browse : _transfer).jobs.emplace_back(std::move(job), std::move(on_error));
  }
  _cv.notify_all();
}

std::size_t SftpWorker::transfers_pending() const {
  std::lock_guard lock(_mutex);
  // The running copy has already left the queue, so it is added: two waiting and one running give
  // 3.
  return _transfer.jobs.size() + (_transfer.running ? 1 : 0);
}

void SftpWorker::cancel_transfers() {
  std::deque<std::pair<Job, OnError>> dropped;
  std::uint64_t serial;
  {
    std::lock_guard lock(_mutex);
    dropped.swap(_transfer.jobs);
    if (!_transfer.running) return;  // nothing runs: the queue alone was dropped
    _cancel = true;
    serial = ++_cancel_serial;
  }
  for (auto& [job, on_error] : dropped)
    if (on_error) on_error(TransferCancelled().what());
  // A copy waiting on a frozen board does not see the flag: give the connection up after a second.
  if (_watchdog.joinable()) _watchdog.join();
  _watchdog = std::thread([this, serial] {
    std::unique_lock lock(_mutex);
    // The condition is checked once more at the time-out. If the copy has ended or a newer cancel
    // has raised the serial, this thread leaves the connection alone.
    if (_cv.wait_for(lock, std::chrono::seconds(1), [&] { return _stop || !_transfer.running || _cancel_serial != serial; }))
      return;
    if (_conn) _conn->abort();
  });
}

void SftpWorker::reset() {
  std::deque<std::pair<Job, OnError>> dropped;
  {
    std::lock_guard lock(_mutex);
    dropped.swap(_transfer.jobs);
    for (auto& j : _browse.jobs) dropped.push_back(std::move(j));
    _browse.jobs.clear();
    if (_transfer.running) _cancel = true;
    if (_conn) _conn->abort();
    // Drops only the worker's reference; a running job holds its own, so the object lives until
    // that job returns.
    _conn.reset();
  }
  for (auto& [job, on_error] : dropped)
    if (on_error) on_error(TransferCancelled().what());
}

std::shared_ptr<SftpConnection> SftpWorker::_connection(std::string& error) {
  // The second lane waits here while the first opens, then finds the new connection usable instead
  // of opening another.
  std::lock_guard open_lock(_open_mutex);
  Opener opener;
  {
    std::lock_guard lock(_mutex);
    if (_conn && _conn->usable()) return _conn;
    _conn.reset();
    opener = _opener;
  }
  if (!opener) {
    error = "SSH session is not connected.";
    return nullptr;
  }
  try {
    std::shared_ptr<SftpConnection> conn = opener();
    std::lock_guard lock(_mutex);
    // Returns with error still empty, so a shutdown during the opening is not reported as a
    // failure.
    if (_stop) return nullptr;
    _conn = conn;
    return conn;
  } catch (const std::exception& e) {
    error = e.what();
    return nullptr;
  }
}

void SftpWorker::_run(Lane lane) {
  Queue& q = lane == Lane::Browse ? _browse : _transfer;
  for (;;) {
    std::pair<Job, OnError> item;
    {
      std::unique_lock lock(_mutex);
      _cv.wait(lock, [&] { return _stop || !q.jobs.empty(); });
      if (_stop) return;
      item = std::move(q.jobs.front());
      q.jobs.pop_front();
      q.running = true;
      // Cleared under the same lock that takes the job, so an old cancel cannot stop this copy and
      // a later one is not lost.
      if (lane == Lane::Transfer) _cancel = false;
    }
    std::string error;
    if (auto conn = _connection(error)) {
      try {
        item.first(*conn);
      } catch (const std::exception& e) {
        error = e.what();
        // An empty text would count as success below and on_error would not be called.
        if (error.empty()) error = "The operation failed.";
      }
    }
    if (!error.empty() && item.second) item.second(error);
    {
      std::lock_guard lock(_mutex);
      q.running = false;
    }
    // Wakes the watchdog, which waits for running to become false.
    _cv.notify_all();
  }
}

}  // namespace korvanex
