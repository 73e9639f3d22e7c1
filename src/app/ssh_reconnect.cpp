// SshRetries: see ssh_reconnect.h.
#include "app/ssh_reconnect.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "app/config_ini.h"
#include "platform/trace.h"
#include "text/strings.h"
#include "transport/ssh_session.h"

namespace korvanex {
namespace {

std::string clock_text(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &tm);
  return text;
}

// Replaces the first "%s" of `format` by each of `args` in turn.
std::string fill(std::string format, std::initializer_list<std::string> args) {
  // Moves past each inserted argument, so a "%s" inside an argument is not filled by the next one.
  // Arguments beyond the last placeholder are dropped.
  std::size_t at = 0;
  for (const std::string& arg : args) {
    at = format.find("%s", at);
    if (at == std::string::npos) break;
    format.replace(at, 2, arg);
    at += arg.size();
  }
  return format;
}

}  // namespace

std::shared_ptr<SessionTransport> make_transport_on_gui_thread(const GuiPoster& post,
                                                               std::function<std::shared_ptr<SessionTransport>()> make,
                                                               const std::function<bool()>& stopped, std::string& error) {
  struct Answer {
    std::shared_ptr<SessionTransport> transport;
    std::string error;
  };
  // Shared by both closures and this call: whichever closure runs sets the one answer, and the
  // promise outlives a worker that stopped waiting.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto answer = promise->get_future();
  const bool posted = post(
      [make = std::move(make), promise] {
        Answer a;
        // An exception must not escape into the GUI thread's posted call, so it travels back to
        // the worker as text.
        try {
          a.transport = make();
        } catch (const std::exception& e) {
          a.error = e.what();
        }
        promise->set_value(std::move(a));
      },
      [promise] { promise->set_value({}); });
  if (!posted) return nullptr;
  while (answer.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    // Leaves `error` untouched, as does the failed post above; the retry loop reads null with an
    // empty error as a quiet end.
    if (stopped()) return nullptr;
  }
  Answer a = answer.get();
  error = a.error;
  return a.transport;
}

std::string read_boot_id_over_ssh(SessionTransport& transport) {
  auto* ssh = dynamic_cast<SSHSession*>(&transport);
  if (!ssh) return {};
  try {
    // The newline after the id has to go before the length test: 32 hex digits and 4 hyphens make
    // exactly 36.
    std::string id = trim(ssh->exec_command("cat /proc/sys/kernel/random/boot_id 2>/dev/null", std::chrono::seconds(5)));
    // A boot id is a UUID: anything else (an error text, a missing file) is no boot id.
    if (id.size() != 36 || id.find_first_not_of("0123456789abcdefABCDEF-") != std::string::npos) return {};
    return id;
  } catch (const std::exception& e) {
    // A boot id that cannot be read does not fail the try: the connection stands, and the return
    // is then described as a plain reconnect.
    debug_print(std::string("Boot id not read: ") + e.what());
    return {};
  }
}

bool ssh_reconnect_setting(const IniConfig& config) {
  const std::optional<std::string> value = config.get("ssh", "reconnect");
  if (!value) return true;
  // Case and surrounding blanks do not matter, so " Off " turns it off; an unrecognised value
  // leaves it on.
  const std::string v = lower(trim(*value));
  return !(v == "off" || v == "no" || v == "false" || v == "0");
}

std::chrono::milliseconds SshRetrySchedule::pause_before(std::size_t attempt) const {
  // Without this, size() - 1 below would wrap round and the index would lie outside the empty
  // vector.
  if (delays.empty()) return std::chrono::seconds(15);
  // With the five default delays, attempt 2 gives 4 s, and attempt 7 is clamped to index 4, 15 s.
  return delays[std::min(attempt, delays.size() - 1)];
}

SshReturn describe_ssh_return(const std::string& boot_before, const std::string& boot_after,
                              std::chrono::system_clock::time_point back_at, std::chrono::milliseconds down,
                              const std::function<std::string(const std::string&)>& translate) {
  SshReturn r;
  r.down = down;
  // Claims a reboot only when both ids are known and differ.
  r.rebooted = !boot_before.empty() && !boot_after.empty() && boot_before != boot_after;
  const std::string at = clock_text(back_at);
  // Whole seconds, cut off rather than rounded: 5900 ms reads "5".
  const std::string seconds = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(down).count());
  auto words = [&](const std::string& key) { return translate ? translate(key) : key; };
  // The placeholders are filled in order, time first and seconds second, so a translation has to
  // keep that order.
  r.marker = r.rebooted ? fill(words("— board rebooted; back at %s (down %s s) —"), {at, seconds})
                        : fill(words("— reconnected %s (link was down %s s) —"), {at, seconds});
  r.words = marker_words(r.marker);
  return r;
}

std::string marker_words(const std::string& marker) {
  std::string words = marker;
  for (const std::string dash : {"— ", " —"}) {
    if (auto pos = words.find(dash); pos != std::string::npos) words.erase(pos, dash.size());
  }
  // toupper is undefined for negative values, which a plain char holding a UTF-8 byte can be.
  if (!words.empty()) words[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(words[0])));
  return words;
}

// Shared by the owner's side and the thread. `stop` and `now` are guarded by `mutex`; `events`
// and `make` are only touched on the GUI thread, and only while not stopped.
struct SshRetries::State {
  std::mutex mutex;
  std::condition_variable cv;
  bool stop = false;
  bool now = false;
  std::shared_ptr<SessionTransport> trying;  // the transport of a connect in progress
  GuiPoster poster;
  Make make;
  Events events;

  bool stopped() {
    std::lock_guard lock(mutex);
    return stop;
  }
  void request_stop() {
    std::shared_ptr<SessionTransport> connecting;
    {
      std::lock_guard lock(mutex);
      stop = true;
      // Taken out under the lock but closed after it, so close() never runs with the mutex held. A
      // second call finds nothing left to close.
      connecting = std::move(trying);
    }
    cv.notify_all();
    if (connecting) connecting->close();  // makes its connect() give up at once
  }
  // Holds the transport whose connect() runs; false (holding nothing) once stopped.
  bool hold(std::shared_ptr<SessionTransport> transport) {
    // Testing `stop` and storing the transport under one lock leaves no gap: either request_stop()
    // finds the transport and closes it, or this returns false.
    std::lock_guard lock(mutex);
    if (stop) return false;
    trying = std::move(transport);
    return true;
  }
  // Sleeps `pause` or until stopped or asked to go now. True when it should go on.
  bool pause_for(std::chrono::milliseconds pause) {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, pause, [&] { return stop || now; });
    // Used up by one pause. A retry_now() that arrives during a connect stays set and skips the
    // pause after it.
    now = false;
    return !stop;
  }
};

SshRetries::SshRetries(GuiPoster poster, SshRetrySchedule schedule, Make make, BootIdReader read_boot_id, Events events,
                       std::string target)
    : state_(std::make_shared<State>()) {
  state_->poster = std::move(poster);
  state_->make = std::move(make);
  state_->events = std::move(events);
  // Steady time, so setting the system clock does not move the limit; read here because `schedule`
  // is moved into the thread below.
  const auto give_up_at = std::chrono::steady_clock::now() + schedule.give_up;

  // The thread is detached and captures the shared state, not `this`, so the SshRetries object may
  // be destroyed while a step is still running.
  std::thread([state = state_, schedule = std::move(schedule), read_boot_id = std::move(read_boot_id),
               target = std::move(target), give_up_at] {
    pthread_setname_np(pthread_self(), "reattach");
    const GuiPoster& post = state->poster;
    auto retry_in = [&](std::chrono::milliseconds pause) {
      (void)post([state, pause] {
        // Tested again when the call runs, since a stop may come between posting and running.
        if (!state->stopped() && state->events.retry_in) state->events.retry_in(pause);
      }, {});
    };
    auto give_up = [&](const std::string& message, ConnectFailure failure) {
      (void)post([state, message, failure] {
        if (state->stopped()) return;
        // Stops before the event, so running() is already false in the handler, which may destroy
        // the SshRetries object; the closure keeps the state alive.
        state->request_stop();
        if (state->events.gave_up) state->events.gave_up(message, failure);
      }, {});
    };
    auto make = [&](std::string& error) {
      return make_transport_on_gui_thread(
          post, [state]() -> std::shared_ptr<SessionTransport> { return state->stopped() ? nullptr : state->make(); },
          [state] { return state->stopped(); }, error);
    };

    std::string last_error = "The board did not come back.";
    for (std::size_t attempt = 0;; ++attempt) {
      const auto pause = schedule.pause_before(attempt);
      retry_in(pause);
      if (!state->pause_for(pause)) return;
      retry_in(std::chrono::milliseconds(0));
      std::string error;
      std::shared_ptr<SessionTransport> transport = make(error);
      if (!transport && error.empty()) {
        state->request_stop();  // the page is going: nothing runs any more, and running() says so
        return;
      }
      try {
        // Sends a factory error down the same path as a failed connect: logged, then retried after
        // the next pause.
        if (!transport) throw std::runtime_error(error);
        if (!state->hold(transport)) {
          transport->close();
          return;
        }
        transport->connect();
        // Read while the transport is still held, so a stop closes it during this step too.
        std::string boot_id = read_boot_id ? read_boot_id(*transport) : std::string();
        (void)state->hold(nullptr);
        if (state->stopped()) {
          transport->close();
          return;
        }
        auto release = [transport] { transport->close(); };
        const bool posted = post(
            [state, transport, boot_id] {
              if (state->stopped()) {
                transport->close();
                return;
              }
              // The transport was released by hold(nullptr) before posting; otherwise this would
              // close the connection about to be handed over.
              state->request_stop();
              if (state->events.back)
                state->events.back(transport, boot_id);
              else
                transport->close();
            },
            release);
        // Each way out has one owner for the transport: the `back` handler, or a close in the
        // work, in `release` or here.
        if (!posted) transport->close();
        return;
      } catch (const std::exception& e) {
        (void)state->hold(nullptr);
        if (transport) transport->close();
        last_error = e.what();
        const ConnectFailure failure = connect_failure_of(e);
        debug_print("Reconnect failed target=" + target + " error=" + last_error);
        // A stop makes connect() fail by closing its transport, so that error is not reported as a
        // failed try.
        if (state->stopped()) return;
        if (is_refusal(failure)) {
          give_up(last_error, failure);
          return;
        }
      }
      // Checked only after a failed try, so at least one is made and no pause is cut short. With
      // the defaults, tries that fail at once come about 1, 3, 7, 15 and 30 s after the start,
      // then every 15 s, the last near 600 s.
      if (std::chrono::steady_clock::now() >= give_up_at) {
        give_up(last_error, ConnectFailure::other);
        return;
      }
    }
  }).detach();
}

SshRetries::~SshRetries() { stop(); }

// Does not wait for the thread, which ends by itself at its next check of `stop`.
void SshRetries::stop() { state_->request_stop(); }

void SshRetries::retry_now() {
  {
    // Set under the mutex, so the wake-up cannot fall between the thread's test of `now` and its
    // sleep.
    std::lock_guard lock(state_->mutex);
    state_->now = true;
  }
  state_->cv.notify_all();
}

bool SshRetries::running() const { return !state_->stopped(); }

}  // namespace korvanex
