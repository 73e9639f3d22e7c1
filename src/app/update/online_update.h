// OnlineUpdate: the online update of one process — its module state, the checks and notices, the
// five file operations and the update decision. Without wx; the window reaches it through
// UpdateUi (prompts, boxes, progress window, ending the program) and UpdateGauge (progress).
//
//   OnlineUpdate update(settings, ui);          // settings.server from config.ini "software/updateserver"
//   update.start_timers();                      // periodic update check and known-issue check, first run now
//   update.start_manual_check();                // Help ▸ Check for Updates: false when one runs already
//   update.stop();                              // window closing: ends waits and transfers, joins threads
//
// Threads: the two timers each own a thread; each manual check runs on a thread of its own. Only one
// update decision runs at a time: a manual check while the periodic one runs (or the other way round)
// does not start and says "An update check is already running." (a box for the manual check, a log
// line for the periodic one). Log lines are plain lines on standard output (settings.log in tests).
//
// Files: everything lives in the program directory — cloud_conf.json, local_conf.json,
// update_message.json, cloud_bug_version.json (formats in update_formats.h) and the files the
// entries name. Entry paths beginning with "{" are relative to the program directory and may not
// leave it; downloads go to "<target>.download" and are renamed into place after their MD5 passed;
// the two JSON records are replaced atomically; archives unpack through a staging folder.
#pragma once

#include "app/update/https_fetcher.h"
#include "app/update/update_formats.h"
#include "app/update/update_gauge.h"
#include "app/update/update_ui.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace korvanex::update {

struct UpdateSettings {
  std::filesystem::path program_dir;  // empty: PROJECT_ABSOLUTE_PATH of global_var, read at each start
  std::string server;                 // "https://host[:port]"; empty: no update server configured
  std::string ca_file;                // empty: the system's CA store
  std::string current_version = "1.1.0";  // version_current_get
  double check_interval_s = 7200.0;       // check_update_time
  double url_get_timeout_s = 10.0;
  double min_free_mib = 500.0;
  // Free MiB of the volume holding a folder; default getLocalSpace.
  std::function<std::optional<double>(const std::filesystem::path&)> free_space;
  std::function<std::time_t()> now;                // default std::time
  std::function<void(std::string_view)> log;       // one plain line; default standard output
  std::string interpreter = "python3";             // runs "exec" entries, found on the search path
  std::chrono::seconds exec_limit{600};
  std::filesystem::path executable;                // restart_program starts it; default /proc/self/exe
  std::vector<std::string> args;                   // passed on at a restart
  std::string restart_script = "restart.sh";       // in the program directory, after a main-program update
};

// Free MiB of the volume holding `folder` (blocks available to unprivileged users × fragment size).
std::optional<double> getLocalSpace(const std::filesystem::path& folder);

// The path rule: a path beginning with "{" has every "{}" removed, backslashes turned into "/",
// and the program directory put in front with nothing between; it must stay inside the program
// directory once normalised (nullopt otherwise). Any other path is used unchanged.
std::optional<std::filesystem::path> resolve_update_path(const std::filesystem::path& program_dir,
                                                         std::string_view path);

// "../x", "/abs", "C:\x" → "x", "abs", "x"; empty when nothing is left.
std::string safe_member_name(std::string_view name);

enum class UnzipResult { Unpacked, NotZip, Failed };
// Unpacks every member of `zip_src` into `dst_dir` (see the file comment of update_file_ops.cpp
// for what is refused). Nothing in `dst_dir` changes unless the whole archive unpacked cleanly.
UnzipResult unzip_archive(const std::filesystem::path& zip_src, const std::filesystem::path& dst_dir,
                          std::uint64_t max_total_bytes, const std::function<void(std::string_view)>& log);

class OnlineUpdate {
 public:
  OnlineUpdate(UpdateSettings settings, UpdateUi& ui, std::unique_ptr<HttpFetcher> fetcher = nullptr);
  ~OnlineUpdate();
  OnlineUpdate(const OnlineUpdate&) = delete;
  OnlineUpdate& operator=(const OnlineUpdate&) = delete;

  // Entry points (Part of the window's life).
  // Starts the update-check and known-issue timers (first runs now). Without a server nothing
  // starts and one line says so; answers whether the timers run.
  bool start_timers();
  // A manual check on its own thread. False when it did not start: no server (a box says so) or a
  // check is running (a box says so).
  bool start_manual_check();
  // Ends timer waits and transfers at once, then joins every thread. Prompts still open must be
  // answered by the UI (a closing window answers them itself).
  void stop();

  // One run each, on the calling thread (the timers and tools call these).
  void json_process_handle(int id);   // 1 manual, anything else periodic
  void checkVersion(int id = 0);

  // Pieces of the checks.
  [[nodiscard]] bool cloud_conf_get(const std::string& filename);
  [[nodiscard]] bool check_net(const std::string& url);
  std::optional<std::string> cloud_version_newst_get();
  // The notice: shows it if due and writes the count back.
  void autoMessageBar(OrderedJson notice);
  // The progress hook of every download.
  void fun(std::uint64_t done, std::uint64_t total);

  // File operations: true success, false failure (never throws).
  bool file_deal(const std::string& filename, const std::string& fileurl, const std::string& filepath,
                 const std::string& filemd5, const std::string& fileopera);
  bool override_file(const std::string& fileurl, const std::string& filepath, const std::string& filemd5);
  bool download_file(const std::string& fileurl, const std::string& filepath, const std::string& filemd5);
  bool delete_file(const std::string& filepath);
  bool decompress_file(const std::string& fileurl, const std::string& filepath, const std::string& filemd5);
  bool exec_file(const std::string& filepath, const std::string& filemd5);
  bool rmDir(const std::filesystem::path& path);
  void restart_program();

  // Module state.
  UpdateGauge& gauge() { return gauge_; }
  std::string global_filename() const;
  double global_percent() const { return global_percent_.load(); }
  bool main_program_flag() const { return main_program_flag_.load(); }
  const std::filesystem::path& program_dir() const { return program_dir_; }
  const UpdateSettings& settings() const { return settings_; }

 private:
  class Timer;
  struct Run;

  void log(std::string_view line) const;
  std::string tr_key(std::string_view key) const;
  std::filesystem::path local(const std::string& name) const { return program_dir_ / name; }
  bool enough_space(std::string_view message_key);
  // Downloads `url` to "<target>.download", checks its MD5 and renames it over `target`.
  bool fetch_install(const std::string& url, const std::filesystem::path& target, const std::string& md5,
                     bool replace_folder);
  bool md5_passes(const std::filesystem::path& file, const std::string& md5);
  bool run_interpreter(const std::filesystem::path& script);
  void decide(Run& run, int id);
  void finish(Run& run);
  void apply(Run& run, const std::string& key, bool record_ignore);
  bool write_local_record(const Run& run);
  void run_guarded(int id);

  UpdateSettings settings_;
  UpdateUi& ui_;
  std::unique_ptr<HttpFetcher> fetcher_;
  UpdateGauge gauge_;
  std::filesystem::path program_dir_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> main_program_flag_{false};
  std::atomic<double> global_percent_{0};
  mutable std::mutex state_mutex_;
  std::string global_filename_;
  std::mutex run_mutex_;  // held by the one update decision that runs
  std::mutex threads_mutex_;
  std::unique_ptr<Timer> update_timer_;
  std::unique_ptr<Timer> version_timer_;
  std::vector<std::thread> manual_threads_;
};

}  // namespace korvanex::update
