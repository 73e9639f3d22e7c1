// Shared pieces of the update tests: a program directory, the real HTTPS server, an OnlineUpdate
// wired to both with scripted answers and captured log lines, manifests and zip archives.
#pragma once

#include "../support/update_server.h"
#include "app/file_md5.h"
#include "app/update/online_update.h"
#include "app/update/scripted_update_ui.h"
#include "test_util.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <future>
#include <mutex>

namespace korvanex::update::testing {

using korvanex::test::slurp;
using korvanex::test::spit;
using korvanex::test::TempDir;

// Builds the inputs of an update test and the fixture that runs it. Entries become a manifest for
// the server or a local record for the program directory, and archives are made by a generated
// Python script, with md5_of supplying the checksum that an entry carries. The fixture shares one
// server among the tests of a suite, while the directory, settings, scripted answers and log lines
// are new for each test. A test first serves its files and adjusts the settings, then calls
// update(), which builds the OnlineUpdate on first use.
inline std::string md5_of(const std::string& content) {
  TempDir d;
  spit(d / "f", content);
  return get_file_md5(d / "f").value();
}

// Runs a few lines of Python 3 (archives with names and attributes no zip tool would write).
inline void python(const std::string& code) {
  TempDir d;
  spit(d / "script.py", code);
  std::string cmd = "python3 " + (d / "script.py").string();
  // ASSERT_EQ leaves only this function, which must return void for it. The failure is recorded
  // but the caller runs on.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << code;
}

// A zip of (name, content) members made with Python's zipfile.
inline std::string make_zip(const std::vector<std::pair<std::string, std::string>>& members, const std::string& extra = "") {
  TempDir d;
  // A JSON string is also a valid Python literal here, so dump() does the quoting of paths, names
  // and contents. It throws on invalid UTF-8, so binary members cannot be passed this way.
  std::string code = "import zipfile\nz = zipfile.ZipFile(" + nlohmann::json((d / "a.zip").string()).dump() +
                     ", 'w', zipfile.ZIP_DEFLATED)\n";
  for (auto& [name, content] : members)
    code += "z.writestr(" + nlohmann::json(name).dump() + ", " + nlohmann::json(content).dump() + ")\n";
  // Runs while the archive is still open, and each of its lines must end in a newline, or
  // z.close() would be joined to the last one.
  code += extra;
  code += "z.close()\n";
  python(code);
  return slurp(d / "a.zip");
}

// Tests fill this by position, and the order differs from CloudEntry's, so moving a field silently
// changes what they set.
struct Entry {
  std::string file, ver = "1.1.1", md5, opera = "download", url, path;
  int updatemode = 1, restart = 0;
  std::string updatedesp = "desc";
};

// A negative count means the true number of entries; another value lets totalcount disagree with
// the list.
inline std::string manifest_json(const std::vector<Entry>& entries, int count = -1) {
  // Started as an array so that no entries give [] and not null.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Entry& e : entries)
    list.push_back({{"file", e.file}, {"ver", e.ver}, {"md5", e.md5}, {"updatemode", e.updatemode},
                    {"updatedesp", e.updatedesp}, {"opera", e.opera}, {"url", e.url}, {"path", e.path},
                    {"restart", e.restart}});
  return nlohmann::ordered_json{{"totalcount", count < 0 ? static_cast<int>(entries.size()) : count}, {"filelist", list}}
      .dump();
}

// The local record of entries as installed: local form with the given ignore values.
inline std::string local_json(const std::vector<Entry>& entries, int ignore = 1) {
  std::vector<LocalEntry> out;
  for (const Entry& e : entries) {
    // Converted and written by the program's own functions, so the record has the form the program
    // itself would leave. The ignore value is set afterwards to override what local_form chose.
    LocalEntry l = local_form(CloudEntry{e.file, e.ver, e.md5, e.updatemode, e.updatedesp, e.opera, e.url, e.path, e.restart});
    l.ignore = ignore;
    out.push_back(l);
  }
  return serialize_local_record(out);
}

// The window from 2000 to 2999 keeps the date out of play: force and pop alone decide whether the
// notice is shown.
inline std::string notice_json(const std::string& force = "0", int pop = 1) {
  return nlohmann::ordered_json{{"update-message", "强制更新说明"}, {"force-read", force},
                                {"avail-data", "2000-01-01"}, {"expire-data", "2999-01-01"},
                                {"payload", "公告内容"}, {"pop-mode", pop}}
      .dump();
}

using korvanex::testing::UpdateServer;

class UpdateFixture : public ::testing::Test {
 protected:
  // Started once per suite, so tests that serve the same name share it and should put their own
  // content first.
  static void SetUpTestSuite() { server_ = std::make_unique<korvanex::testing::UpdateServer>(); }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    // A fatal failure here makes GoogleTest skip the test body, so no test runs without a server.
    ASSERT_TRUE(server_->ok()) << server_->error();
    settings.program_dir = dir.path();
    settings.server = server_->base();
    settings.ca_file = server_->ca_file();
    // Reads free_mib at each call, so a test can change the free space even while an update object
    // exists.
    settings.free_space = [this](const std::filesystem::path&) { return std::optional<double>(free_mib); };
    settings.log = [this](std::string_view line) {
      // Lines may come from another thread than the test's, so writing and reading both take the
      // lock.
      std::lock_guard lock(log_mutex);
      lines.emplace_back(line);
    };
  }

  UpdateServer& server() { return *server_; }
  OnlineUpdate& update() {
    // Built late so that a test can still change settings; make such changes before the first
    // call.
    if (!update_) update_ = std::make_unique<OnlineUpdate>(settings, ui);
    return *update_;
  }
  // Puts a file on the server under Korvanex/ and answers its address.
  std::string serve(const std::string& name, const std::string& content) {
    server_->put("Korvanex/" + name, content);
    return server_->url("Korvanex/" + name);
  }
  bool logged(const std::string& line) {
    std::lock_guard lock(log_mutex);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  std::string log_text() {
    std::lock_guard lock(log_mutex);
    std::string out;
    for (auto& l : lines) out += l + "\n";
    return out;
  }
  std::vector<std::string> captions() {
    std::vector<std::string> out;
    for (auto& b : ui.boxes()) out.push_back(b.caption + ": " + b.text);
    return out;
  }

  static inline std::unique_ptr<UpdateServer> server_;
  TempDir dir;
  UpdateSettings settings;
  ScriptedUpdateUi ui;
  double free_mib = 100000;
  std::mutex log_mutex;
  std::vector<std::string> lines;
  // Declared last and therefore destroyed first, while the ui, the lines and the mutex it uses
  // still exist.
  std::unique_ptr<OnlineUpdate> update_;
};

}  // namespace korvanex::update::testing
