// Waiting for a serial port that has gone (adapter pulled out, board power-cycled) to be back.
//
// The port counts as back when its path exists again or, for a USB adapter, when the same
// adapter (vendor, product, serial number) has a tty again under whatever name the kernel gave
// it this time. A path that is still there when the wait starts is most likely the node of the
// port that was just lost, not yet taken away (a pty's number is even given to the next pty
// made, so opening it may reach someone else's): it counts only once it has gone and come
// again, or after `stale_grace` (a port whose node stays through an error). The waiter sleeps in poll() on inotify watches of the port's folder and of /dev,
// so a new node wakes it at once and an idle wait costs nothing; a slow poll (once a second)
// covers what the watches cannot see (a folder that did not exist yet, a node made by a
// filesystem without inotify).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/fd_wait.h"
#include "transport/serial_ports.h"

namespace korvanex {

class SerialPortWaiter {
 public:
  // `port` is the path the session opened; `identity` the adapter found behind it then (empty
  // for ports that are not USB adapters: only the path itself is watched).
  SerialPortWaiter(std::string port, SerialPortIdentity identity, SerialSysfs sysfs = {},
                   std::chrono::milliseconds stale_grace = std::chrono::seconds(3));
  ~SerialPortWaiter();
  SerialPortWaiter(const SerialPortWaiter&) = delete;
  SerialPortWaiter& operator=(const SerialPortWaiter&) = delete;

  // The path to open now: the port itself when it exists, else the adapter's new tty; empty when
  // neither is there.
  [[nodiscard]] std::string locate();
  // Returns when something changed in a watched folder, `timeout` passed or wake() was called.
  // True when woken.
  bool wait(std::chrono::milliseconds timeout);
  // Ends a wait in progress (or the next one) from another thread.
  void wake() noexcept { waker_.wake(); }

 private:
  void watch_folders();

  // Notes an inotify event that may concern the port's own path.
  void saw_event(int wd, const char* name);

  std::string port_;
  SerialPortIdentity identity_;
  SerialSysfs sysfs_;
  Waker waker_;
  int inotify_ = -1;
  int port_folder_wd_ = -1;  // the watch of the port's own folder
  std::vector<std::string> watched_;
  // The path was there when the wait began: it counts once it has changed (gone, or made
  // again) or when the grace is over.
  bool stale_ = false;
  std::chrono::steady_clock::time_point stale_until_;
};

}  // namespace korvanex
