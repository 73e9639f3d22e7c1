// Waiting for a serial port to be back (see serial_wait.h).
#include "transport/serial_wait.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace korvanex {

namespace fs = std::filesystem;

SerialPortWaiter::SerialPortWaiter(std::string port, SerialPortIdentity identity, SerialSysfs sysfs,
                                   std::chrono::milliseconds stale_grace)
    : port_(std::move(port)), identity_(std::move(identity)), sysfs_(std::move(sysfs)) {
  inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  watch_folders();  // before the look below, so that a change right after it is seen
  std::error_code ec;
  stale_ = fs::exists(port_, ec);
  stale_until_ = std::chrono::steady_clock::now() + stale_grace;
}

SerialPortWaiter::~SerialPortWaiter() {
  if (inotify_ >= 0) ::close(inotify_);
}

void SerialPortWaiter::watch_folders() {
  if (inotify_ < 0) return;
  // The port's folder (or its nearest existing ancestor: /dev/serial/by-id goes away with the
  // last USB serial adapter) and /dev, where a re-numbered adapter's node appears.
  std::vector<fs::path> folders;
  std::error_code ec;
  fs::path dir = fs::path(port_).parent_path();
  while (!dir.empty() && !fs::is_directory(dir, ec) && dir != dir.parent_path()) dir = dir.parent_path();
  const bool own_folder = !dir.empty() && dir == fs::path(port_).parent_path();
  if (!dir.empty()) folders.push_back(dir);
  if (!identity_.empty()) folders.push_back(sysfs_.dev);
  for (const fs::path& folder : folders) {
    if (std::find(watched_.begin(), watched_.end(), folder.string()) != watched_.end()) continue;
    const int wd = ::inotify_add_watch(inotify_, folder.c_str(),
                                       IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE | IN_MOVED_FROM);
    if (wd < 0) continue;
    watched_.push_back(folder.string());
    if (own_folder && folder == dir) port_folder_wd_ = wd;
  }
}

void SerialPortWaiter::saw_event(int wd, const char* name) {
  if (wd == port_folder_wd_ && fs::path(port_).filename() == name) stale_ = false;
}

std::string SerialPortWaiter::locate() {
  std::error_code ec;
  if (fs::exists(port_, ec)) {
    if (!stale_ || std::chrono::steady_clock::now() >= stale_until_) {
      stale_ = false;
      return port_;
    }
  } else {
    stale_ = false;  // gone: whatever comes at the path now is new
  }
  if (!identity_.empty()) {
    std::string found = find_serial_port(identity_, sysfs_);
    if (!found.empty()) return found;
  }
  watch_folders();  // a folder on the way may have appeared since
  return {};
}

bool SerialPortWaiter::wait(std::chrono::milliseconds timeout) {
  pollfd fds[2] = {{waker_.fd(), POLLIN, 0}, {inotify_, POLLIN, 0}};
  const int n = ::poll(fds, inotify_ >= 0 ? 2 : 1, static_cast<int>(timeout.count()));
  if (n <= 0) return false;
  if (fds[1].revents & POLLIN) {
    alignas(inotify_event) char events[4096];
    ssize_t got;
    while ((got = ::read(inotify_, events, sizeof events)) > 0) {
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
        const auto* e = reinterpret_cast<const inotify_event*>(events + at);
        if (e->len > 0) saw_event(e->wd, e->name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
  }
  if (fds[0].revents & POLLIN) {
    waker_.clear();
    return true;
  }
  return false;
}

}  // namespace korvanex
