// SshRetries: bringing a lost SSH connection back, without the window. Every page that holds an
// SSH connection (the terminal page through TerminalSession, the SFTP-only and status-only pages
// directly) follows its board the same way:
//
//   - the pauses before the tries are 1, 2, 4, 8 and 15 s, then 15 s again and again, until ten
//     minutes have passed since the loss (SshRetrySchedule);
//   - a try that meets a refusal retrying cannot mend (is_refusal: a host key not accepted or
//     changed, a login refused) ends the retries at once, with that failure's kind;
//   - the first connect of a page is never retried (a page starts retries only after a
//     connection stood), and a page the user closed or disconnected stops them.
//
// Threads: construction, stop(), retry_now() and every event belong to the GUI thread. One
// thread ("reattach") sleeps the pauses and runs each try's blocking connect; it asks the GUI
// thread for each try's transport (the page's own factory, which may ask the user about a host
// key) and reports through the poster. After stop() (or the object's end) no event is delivered
// any more, a transport that connected meanwhile is closed, and the thread ends within its
// current step (a connect in progress is aborted by closing its transport).
//
// Typical use by a page:
//
//   retries = std::make_unique<SshRetries>(poster, schedule, [&] { return new_transport(); },
//                                          read_boot_id_over_ssh, events);
//   ... events.back(transport, boot_id): adopt it, retries.reset();
//   ... the user clicks Stop: retries.reset();
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "transport/session_transport.h"

namespace korvanex {

class IniConfig;

// Runs `work` on the GUI thread while the owner lives, else `orphan` (if given). Callable from
// any thread; false when nothing can be posted any more.
using GuiPoster = std::function<bool(std::function<void()> work, std::function<void()> orphan)>;

// Asks the GUI thread, through `post`, for one try's transport (`make` runs there; it returns null
// when the try is no longer wanted) and waits for it on the calling worker. Null when nothing can
// be posted any more or `stopped` turns true while waiting; null with `error` set when `make`
// threw. `stopped` is polled from the worker every 50 ms.
std::shared_ptr<SessionTransport> make_transport_on_gui_thread(const GuiPoster& post,
                                                               std::function<std::shared_ptr<SessionTransport>()> make,
                                                               const std::function<bool()>& stopped, std::string& error);

// The boot id of the board behind a freshly connected transport ("" when it cannot be read).
// Runs on a worker thread, before the transport is handed to the GUI thread.
using BootIdReader = std::function<std::string(SessionTransport&)>;

// The program's boot id reader: reads /proc/sys/kernel/random/boot_id over an SSH transport's
// exec channel (5 s at most); "" for other transports and when the answer is no boot id.
std::string read_boot_id_over_ssh(SessionTransport& transport);

// [ssh] reconnect of config.ini: on unless it says off (off, no, false, 0).
[[nodiscard]] bool ssh_reconnect_setting(const IniConfig& config);

// When the tries come.
struct SshRetrySchedule {
  // Pauses before the tries; the last repeats until `give_up` has passed since the loss.
  std::vector<std::chrono::milliseconds> delays{std::chrono::seconds(1), std::chrono::seconds(2),
                                                std::chrono::seconds(4), std::chrono::seconds(8),
                                                std::chrono::seconds(15)};
  std::chrono::milliseconds give_up = std::chrono::minutes(10);

  // The pause before try number `attempt` (from 0).
  [[nodiscard]] std::chrono::milliseconds pause_before(std::size_t attempt) const;
};

// What a connection that came back found: the same boot of the board (or one whose boot id is
// unknown) or a new one.
struct SshReturn {
  bool rebooted = false;
  std::chrono::milliseconds down{0};
  // "— board rebooted; back at 12:03:14 (down 5 s) —" or "— reconnected 12:03:14 (link was down
  // 2 s) —", in the words `translate` gives for the catalog keys.
  std::string marker;
  // The same without the dashes, first letter capital, for a status line.
  std::string words;
};

// A marker line's words for a status line: without its dashes, first letter capital.
[[nodiscard]] std::string marker_words(const std::string& marker);

// Describes a return after `down`, at `back_at`, from the boot ids before and after ("" unknown).
[[nodiscard]] SshReturn describe_ssh_return(const std::string& boot_before, const std::string& boot_after,
                                            std::chrono::system_clock::time_point back_at,
                                            std::chrono::milliseconds down,
                                            const std::function<std::string(const std::string&)>& translate);

class SshRetries {
 public:
  // Makes the unconnected transport of one try, on the GUI thread; a readable exception counts as
  // a failed try of kind ConnectFailure::other, a null transport ends the retries quietly.
  using Make = std::function<std::shared_ptr<SessionTransport>()>;

  // What the owner hears, on the GUI thread, only while the retries run. After `back` or
  // `gave_up` they have ended.
  struct Events {
    // The next try starts in this long (0: one starts now).
    std::function<void(std::chrono::milliseconds)> retry_in;
    // A try connected; the transport (reader running) and the board's boot id ("" unknown).
    std::function<void(std::shared_ptr<SessionTransport>, const std::string& boot_id)> back;
    // The retries ended without a connection: the last try's readable message and kind (a
    // refusal kind stopped them at once; ConnectFailure::other: the schedule's time ran out).
    std::function<void(const std::string& message, ConnectFailure failure)> gave_up;
  };

  // Starts the thread; the first pause begins now.
  SshRetries(GuiPoster poster, SshRetrySchedule schedule, Make make, BootIdReader read_boot_id, Events events,
             std::string target = {});
  // Stops (see stop()).
  ~SshRetries();
  SshRetries(const SshRetries&) = delete;
  SshRetries& operator=(const SshRetries&) = delete;

  // Ends the retries: no further try and no further event. Idempotent.
  void stop();
  // Skips the current pause: the next try starts now.
  void retry_now();
  // True until stop(), `back`, `gave_up`, or a try for which the page made no transport.
  [[nodiscard]] bool running() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace korvanex
