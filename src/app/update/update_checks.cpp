// See online_update.h: the module state, the timers and the manual check, fetching server files,
// the known-issue check, the notice and the progress hook.
#include "app/update/online_update.h"

#include "app/global_var.h"
#include "app/message_catalog.h"
#include "platform/atomic_file.h"
#include "platform/bounded_read.h"
#include "platform/syscalls.h"

#include <cstdio>
#include <unistd.h>

namespace korvanex::update {

// A thread that runs its function, then waits for the interval or for cancel(), whichever comes
// first, until cancelled. A run in progress is finished before the thread ends.
class OnlineUpdate::Timer {
 public:
  // The thread starts in the constructor body, when mutex_, wake_ and cancelled_ are already
  // initialised, because loop() uses them at once. The first run therefore begins immediately, not
  // after one interval.
  Timer(double interval_s, std::function<void()> work)
      : interval_(std::chrono::duration<double>(interval_s)), work_(std::move(work)) {
    thread_ = std::thread([this] { loop(); });
  }
  // Joining blocks until a running work_ has returned, so the members loop() uses outlive the
  // thread.
  ~Timer() {
    cancel();
    if (thread_.joinable()) thread_.join();
  }
  void cancel() {
    // The flag changes under the mutex, so loop() cannot miss the wake-up between testing it and
    // going to sleep.
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    wake_.notify_all();
  }

 private:
  void loop() {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
      }
      // Runs without the mutex, so cancel() returns at once even during a long run; the flag it
      // sets is seen at the wait below.
      work_();
      std::unique_lock lock(mutex_);
      // wait_for returns the predicate's value: true when cancelled, false when the interval has
      // passed, and spurious wake-ups are ignored. The interval counts from the end of a run: with
      // 7200 s and a run of 60 s, starts lie 7260 s apart.
      if (wake_.wait_for(lock, interval_, [this] { return cancelled_; })) return;
    }
  }

  std::chrono::duration<double> interval_;
  std::function<void()> work_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool cancelled_ = false;
  std::thread thread_;
};

namespace {

void stdout_line(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  // Flushes text still buffered by stdio first, since the line below goes straight to the
  // descriptor and would otherwise overtake it.
  std::fflush(stdout);
  (void)write_all(STDOUT_FILENO, text);
}

}  // namespace

OnlineUpdate::OnlineUpdate(UpdateSettings settings, UpdateUi& ui, std::unique_ptr<HttpFetcher> fetcher)
    : settings_(std::move(settings)), ui_(ui), fetcher_(std::move(fetcher)) {
  // The default fetcher watches stopping_, which is how stop() ends a running transfer. A fetcher
  // passed in has no such link from here.
  if (!fetcher_) fetcher_ = std::make_unique<HttpsFetcher>(HttpsOptions{settings_.ca_file, &stopping_});
  if (!settings_.free_space) settings_.free_space = &getLocalSpace;
  if (!settings_.now) settings_.now = [] { return std::time(nullptr); };
  if (!settings_.log) settings_.log = &stdout_line;
  program_dir_ = settings_.program_dir.empty()
                     ? std::filesystem::path(global_var::get_value("PROJECT_ABSOLUTE_PATH", "."))
                     : settings_.program_dir;
  while (!settings_.server.empty() && settings_.server.back() == '/') settings_.server.pop_back();
  if (!settings_.server.empty() && settings_.server.find("://") == std::string::npos)
    settings_.server = "https://" + settings_.server;
}

OnlineUpdate::~OnlineUpdate() { stop(); }

void OnlineUpdate::log(std::string_view line) const { settings_.log(line); }

std::string OnlineUpdate::tr_key(std::string_view key) const { return tr(key); }

std::string OnlineUpdate::global_filename() const {
  std::lock_guard lock(state_mutex_);
  return global_filename_;
}

bool OnlineUpdate::start_timers() {
  if (settings_.server.empty()) {
    log("No update server is configured (config.ini, section software, key updateserver): no periodic update check");
    return false;
  }
  std::lock_guard lock(threads_mutex_);
  // stop() sets stopping_ before it takes threads_mutex_, so a thread is either stored here in
  // time to be joined or not started.
  if (stopping_) return false;
  update_timer_ = std::make_unique<Timer>(settings_.check_interval_s, [this] { run_guarded(0); });
  // checkVersion does not take run_mutex_, so it can run beside an update decision.
  version_timer_ = std::make_unique<Timer>(settings_.check_interval_s, [this] { checkVersion(0); });
  return true;
}

bool OnlineUpdate::start_manual_check() {
  if (settings_.server.empty()) {
    log("Manual update check: no update server is configured");
    (void)ui_.message_box(tr_key("No update server is configured."), tr_key("提示"), UpdateButtons::Ok);
    return false;
  }
  // Only a test, so that the caller gets an immediate answer. A mutex must be unlocked by the
  // thread that locked it, so the lock is dropped and run_guarded takes it again on the new
  // thread.
  std::unique_lock run(run_mutex_, std::try_to_lock);
  if (!run.owns_lock()) {
    log("An update check is already running.");
    (void)ui_.message_box(tr_key("An update check is already running."), tr_key("提示"), UpdateButtons::Ok);
    return false;
  }
  run.unlock();
  std::lock_guard lock(threads_mutex_);
  if (stopping_) return false;
  manual_threads_.emplace_back([this] { run_guarded(1); });
  return true;
}

void OnlineUpdate::run_guarded(int id) {
  // Never queues: a periodic run that finds the lock taken is skipped until the next interval. The
  // lock is held for the whole of json_process_handle.
  std::unique_lock run(run_mutex_, std::try_to_lock);
  if (!run.owns_lock()) {
    log("An update check is already running.");
    if (id == 1)
      (void)ui_.message_box(tr_key("An update check is already running."), tr_key("提示"), UpdateButtons::Ok);
    return;
  }
  try {
    json_process_handle(id);
  } catch (const std::exception& e) {
    // A failure ends this run only; the timer goes on.
    log(std::string("update run failed: ") + e.what());
  }
}

// Can be called again, as the destructor does after an explicit stop: the second call finds
// nothing left to join.
void OnlineUpdate::stop() {
  stopping_ = true;
  std::unique_ptr<Timer> a, b;
  std::vector<std::thread> manual;
  {
    // Threads are moved out under the lock and joined after it is released, so a start call
    // meanwhile is not blocked by a long join.
    std::lock_guard lock(threads_mutex_);
    a = std::move(update_timer_);
    b = std::move(version_timer_);
    manual.swap(manual_threads_);
  }
  // Both are cancelled before either is joined, so neither begins another wait while the other
  // finishes.
  if (a) a->cancel();
  if (b) b->cancel();
  a.reset();
  b.reset();
  for (auto& t : manual)
    if (t.joinable()) t.join();
}

bool OnlineUpdate::check_net(const std::string& url) {
  std::string why;
  return fetcher_->probe(url, settings_.url_get_timeout_s, &why);
}

bool OnlineUpdate::cloud_conf_get(const std::string& filename) {
  std::string url = settings_.server + "/Korvanex/" + filename;
  std::filesystem::path target = local(filename);
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link also counts as present and the link
  // itself is removed. The old copy goes before the server is asked, so that a failed fetch does
  // not leave outdated data to be read.
  if (std::filesystem::exists(std::filesystem::symlink_status(target, ec))) {
    log("删除旧配置文件...");
    std::filesystem::remove(target, ec);
  } else {
    log("no such file:" + target.string());
  }
  if (settings_.server.empty() || !check_net(url)) {
    log("服务器连接异常!");
    return false;
  }
  // Downloaded beside the target and renamed, so a reader never sees half a file.
  std::filesystem::path part = target;
  part += ".download";
  std::string why;
  if (!fetcher_->download(url, part, kMaxSmallFileBytes, [this](auto d, auto t) { fun(d, t); }, &why)) {
    log("出现异常:" + why);
    return false;
  }
  // A successful rename clears ec, so an error left from removing the old copy is not mistaken for
  // a failed rename.
  std::filesystem::rename(part, target, ec);
  if (ec) {
    log("出现异常:" + ec.message());
    std::filesystem::remove(part, ec);
    return false;
  }
  return true;
}

std::optional<std::string> OnlineUpdate::cloud_version_newst_get() {
  (void)cloud_conf_get("cloud_conf.json");
  // The fetch result is ignored above because a missing file ends here as nullopt, like an
  // unreadable or malformed one.
  std::string text, why;
  if (read_small_file(local("cloud_conf.json"), kMaxSmallFileBytes, text, &why) != SmallFileRead::Ok)
    return std::nullopt;
  auto manifest = parse_manifest(text, &why);
  if (!manifest) return std::nullopt;
  return offered_program_version(*manifest);
}

void OnlineUpdate::checkVersion(int) {
  std::filesystem::path file = local("cloud_bug_version.json");
  try {
    if (cloud_conf_get("cloud_bug_version.json")) {
      std::string text, why;
      if (read_small_file(file, kMaxSmallFileBytes, text, &why) == SmallFileRead::Ok) {
        std::string note = known_issue_note(text, settings_.current_version);
        if (!note.empty()) (void)ui_.message_box(note, tr_key("提示"), UpdateButtons::Ok);
      }
    }
  } catch (const std::exception& e) {
    log(std::string("cloud_bug_version.json: ") + e.what());
  }
  // Outside the try, so the file is removed after a failure too. It stays in place while the box
  // is open.
  std::error_code ec;
  std::filesystem::remove(file, ec);
}

void OnlineUpdate::autoMessageBar(OrderedJson notice) {
  try {
    switch (decide_notice(notice, settings_.now())) {
      case NoticeDecision::CountUsedUp:
        log("弹窗提示显示指定次数已完成");
        return;
      case NoticeDecision::NotDue:
        return;
      case NoticeDecision::Show:
        break;
    }
    (void)ui_.message_box(notice["payload"].get<std::string>(), tr_key("更新信息提示"), UpdateButtons::Ok);
    // Counted only after the box was answered: a pop-mode of 3 is written back as 2. If the write
    // fails, the stored count is unchanged.
    notice["pop-mode"] = notice_pop_mode(notice) - 1;
    std::string why;
    if (!write_file_atomic(local("update_message.json"), serialize_notice(notice), &why))
      throw std::runtime_error(why);
  } catch (const std::exception& e) {
    log("update-message配置文件加载失败");
  }
}

void OnlineUpdate::fun(std::uint64_t done, std::uint64_t total) {
  // Without a size from the server there is no percentage to give.
  if (total == 0) return;
  // 512 of 2048 bytes give 0.25, published as 25.0. The cap keeps the value at 100 if more bytes
  // arrive than were announced.
  double share = std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
  global_percent_ = share * 100.0;
  gauge_.publish(share * 100.0);
}

}  // namespace korvanex::update
