// The update decision end to end: real manifest files on a real HTTPS server, a real program
// directory, scripted answers. Each test reads as a sentence about what the user sees.
#include "update_test_util.h"

namespace korvanex::update::testing {
namespace {

namespace fs = std::filesystem;

// Each test publishes a manifest, writes a local record and drives the updater with scripted
// answers, then compares the boxes shown, the log lines, the files on disk and the record. The
// helpers keep the two sides in step: unless a test supplies its own, both the manifest and the
// record get a main_program.zip entry at 1.1.0, so the entries under test are the only difference.
// dir, settings, ui and update_ come from the fixture and last for the whole test. Tests that
// change settings after a run reset update_ before calling update() again.
class UpdateDecision : public UpdateFixture {
 protected:
  // Every test starts with this notice in place; tests about the notice itself overwrite the file
  // before their run.
  void SetUp() override {
    UpdateFixture::SetUp();
    spit(dir / "update_message.json", notice_json("1", 1));
  }
  // The server's manifest; a main_program.zip entry at the running version is added when missing,
  // as every real manifest has one.
  void publish(std::vector<Entry> entries, bool add_main = true) {
    if (add_main && std::none_of(entries.begin(), entries.end(), [](auto& e) { return e.file == "main_program.zip"; }))
      entries.push_back(main_entry("1.1.0"));
    serve("cloud_conf.json", manifest_json(entries));
  }
  // Leaves md5 and url unset, which is enough while the version equals the recorded one. Tests
  // that really download the archive fill both in first.
  Entry main_entry(const std::string& ver) {
    Entry e;
    e.file = "main_program.zip";
    e.ver = ver;
    e.opera = "download";
    e.path = "{}\\temp\\main_program.zip";
    return e;
  }
  // Writes only the record, not the files it names, so a test that needs an old file on disk must
  // create it with spit(). installed({}) yields a record holding just main_program.zip at 1.1.0.
  void installed(std::vector<Entry> entries, int ignore = 1) {
    if (std::none_of(entries.begin(), entries.end(), [](auto& e) { return e.file == "main_program.zip"; }))
      entries.push_back(main_entry("1.1.0"));
    spit(dir / "local_conf.json", local_json(entries, ignore));
  }
  // The version is part of the served path, so the old and the new content of one file can be on
  // the server together. The MD5 comes from the same content and therefore matches, unless a test
  // overwrites it. opera keeps the default of Entry.
  Entry file_entry(const std::string& name, const std::string& content, int mode, const std::string& ver = "1.1.1") {
    Entry e;
    e.file = name;
    e.ver = ver;
    e.md5 = md5_of(content);
    e.url = serve("files/" + ver + "/" + name, content);
    e.path = "{}\\" + name;
    e.updatemode = mode;
    return e;
  }
  // An unreadable record fails the test here but still returns an empty list, so the caller does
  // not dereference an empty optional.
  std::vector<LocalEntry> record() {
    auto r = parse_local_record(slurp(dir / "local_conf.json"));
    EXPECT_TRUE(r);
    return r.value_or(std::vector<LocalEntry>{});
  }
  // The static list keeps the returned pointer valid after the return, but only until the next
  // call replaces it. With two entries of one name, only the first is found; tests of such files
  // go through record() instead.
  const LocalEntry* in_record(const std::string& file) {
    static std::vector<LocalEntry> last;
    last = record();
    for (auto& e : last)
      if (e.file == file) return &e;
    return nullptr;
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (auto& b : ui.boxes()) out.push_back(b.text);
    return out;
  }
  // Boxes are cleared before each run, so texts() afterwards speaks of the latest run only. Id 1
  // is the check the user asked for and 0 the timed one, as the log lines expected below show. The
  // same updater serves consecutive runs until update_ is reset.
  void run(int id, std::vector<UpdateAnswer> answers = {}) {
    ui.clear();
    ui.add_answers(std::move(answers));
    update().json_process_handle(id);
  }
  using Texts = std::vector<std::string>;
};

TEST_F(UpdateDecision, UnreachableServerEndsTheRunWithoutABox) {
  // Nothing listens on port 1 of the loopback address, so the connection fails at once.
  settings.server = "https://127.0.0.1:1";
  installed({});
  std::string before = slurp(dir / "local_conf.json");
  run(1);
  run(0);
  EXPECT_TRUE(ui.boxes().empty());
  EXPECT_TRUE(logged("服务器连接异常!"));
  EXPECT_TRUE(logged("json load error!"));
  EXPECT_EQ(slurp(dir / "local_conf.json"), before);
}

TEST_F(UpdateDecision, EqualRecordsSayUpToDateOnlyWhenAskedAndShowTheDueNotice) {
  Entry a = file_entry("a.txt", "A", 1, "1.1.9");
  publish({a});
  installed({a});
  run(1);
  EXPECT_EQ(texts(), Texts{"已经是最新版本，无新升级内容"});
  EXPECT_TRUE(logged("手动检查无更新，窗口提示!"));
  // The notice written by SetUp with "1" did not appear in the first run; with "0" the timed run
  // shows it in place of the up-to-date text.
  spit(dir / "update_message.json", notice_json("0", 1));
  run(0);
  ASSERT_EQ(ui.boxes().size(), 1u);
  EXPECT_EQ(ui.boxes()[0].text, "公告内容");
  EXPECT_EQ(ui.boxes()[0].caption, "更新信息提示");
  EXPECT_TRUE(logged("定时检查无更新，不窗口提示!"));
}

TEST_F(UpdateDecision, TextVersionRuleMeans1_1_10IsNotNewerThan1_1_9) {
  Entry old = file_entry("a.txt", "A", 1, "1.1.9");
  Entry offered = old;
  // Versions compare as text: the first four characters agree, then '1' sorts before '9', so
  // "1.1.10" ranks below "1.1.9". The entry is not offered and the record keeps its old version.
  offered.ver = "1.1.10";
  publish({offered});
  installed({old});
  run(1);
  EXPECT_EQ(texts(), Texts{"已经是最新版本，无新升级内容"});
  EXPECT_EQ(in_record("a.txt")->ver, "1.1.9");
}

TEST_F(UpdateDecision, AnEntryTheManifestDropsIsDeletedAndForgotten) {
  Entry a = file_entry("a.txt", "A", 1, "1.1.0");
  Entry gone = file_entry("gone.txt", "G", 1, "1.1.0");
  // Only gone.txt is put on disk, since its removal is what has to be seen. No answer is queued
  // for this run.
  spit(dir / "gone.txt", "G");
  publish({a});
  installed({a, gone});
  run(1);
  EXPECT_FALSE(fs::exists(dir / "gone.txt"));
  EXPECT_EQ(in_record("gone.txt"), nullptr);
  EXPECT_NE(in_record("a.txt"), nullptr);
}

TEST_F(UpdateDecision, ANewMainProgramWithTwoEntriesIsAppliedInOrderAndRestarts) {
  std::string zip = make_zip({{"Korvanex", "new program"}});
  Entry download = main_entry("1.1.1");
  download.md5 = md5_of(zip);
  download.url = serve("main_program.zip", zip);
  download.updatemode = 2;
  download.restart = 1;
  // Copied once url, md5 and restart are set, so the two entries differ only in opera. Their order
  // matters: unpacking needs the archive that the download puts in place.
  Entry unpack = download;
  unpack.opera = "decompress";
  Entry a = file_entry("a.txt", "A", 1, "1.1.1");
  publish({a, download, unpack});
  installed({a});  // and main_program.zip 1.1.0, dropped below
  {
    // The record has a main_program.zip at 1.1.0 from installed(); drop it to make the name new.
    auto r = record();
    // Erases by name, so the manifest's two entries meet a record that knows neither of them.
    r.erase(std::remove_if(r.begin(), r.end(), [](auto& e) { return e.file == "main_program.zip"; }), r.end());
    spit(dir / "local_conf.json", serialize_local_record(r));
  }
  // A restart script that records its arguments instead of restarting.
  spit(dir / "restart.sh", "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/restarted\"\n");
  // spit() creates a plain file; the script needs its execute bit to be started directly.
  fs::permissions(dir / "restart.sh", fs::perms(0755));
  run(1, {UpdateAnswer::Yes});
  // Only the first of the three boxes has a scripted answer.
  EXPECT_EQ(texts(), (Texts{"有新的更新可用,请点击 [是] 进行更新,更新过程中请勿操作!", "程序检查有更新需要重启", "软件更新成功!"}));
  EXPECT_EQ(ui.boxes()[0].caption, "可忽略升级提示");
  EXPECT_EQ(slurp(dir / "temp/Korvanex"), "new program");
  EXPECT_EQ(ui.progress_opened(), 1);
  auto r = record();
  // Name and operation are compared as pairs because both archive entries share one name; the list
  // also fixes the order, which the indexes r[1] and r[2] below rely on.
  std::vector<std::pair<std::string, std::string>> kept;
  for (auto& e : r) kept.emplace_back(e.file, e.opera);
  EXPECT_EQ(kept, (std::vector<std::pair<std::string, std::string>>{
                      {"a.txt", "download"}, {"main_program.zip", "download"}, {"main_program.zip", "decompress"}}));
  EXPECT_EQ(r[1].ignore, kIgnoreApplied);
  EXPECT_EQ(r[2].ignore, kIgnoreApplied);
  EXPECT_TRUE(update().main_program_flag());
  // restart.sh is started detached with this process's id; then the program is asked to end.
  for (int i = 0; i < 100 && !fs::exists(dir / "restarted"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The script runs on its own, so the loop above polls for its file up to 100 times at 50 ms,
  // about 5 seconds. The newline comes from echo.
  EXPECT_EQ(slurp(dir / "restarted"), std::to_string(::getpid()) + "\n");
  EXPECT_EQ(ui.end_program_calls(), 1);
}

TEST_F(UpdateDecision, AnInstalledTwoEntryFileIsUpdatedEntryByEntry) {
  // Both entries of the installed main_program.zip are compared with what was installed, so the
  // unpacking after the download is applied too and both records carry the new version.
  std::string zip = make_zip({{"Korvanex", "v2"}});
  Entry download = main_entry("1.1.2");
  download.md5 = md5_of(zip);
  download.url = serve("main_program.zip", zip);
  Entry unpack = download;
  unpack.opera = "decompress";
  publish({download, unpack});
  // The recorded pair needs no url or md5, as only its versions are compared with the offer.
  Entry old_download = main_entry("1.1.0"), old_unpack = main_entry("1.1.0");
  old_unpack.opera = "decompress";
  installed({old_download, old_unpack});
  run(1, {UpdateAnswer::Yes});
  EXPECT_EQ(slurp(dir / "temp/Korvanex"), "v2");
  auto r = record();
  ASSERT_EQ(r.size(), 2u);
  for (auto& e : r) {
    EXPECT_EQ(e.ver, "1.1.2") << e.opera;
    EXPECT_EQ(e.ignore, kIgnoreApplied) << e.opera;
  }
  EXPECT_EQ(r[1].opera, "decompress");
}

// Declines once per mode and then looks at what the next run does. Mode 1 falls silent and reports
// up to date, mode 2 asks again with another text, and mode 3 shows the forced-update text.
TEST_F(UpdateDecision, DeclinesAreRememberedPerMode) {
  struct Case {
    int mode;
    const char* second_prompt;  // what the next run asks, or nullptr for nothing
  } cases[] = {
      {1, nullptr},
      {2, "有新的更新可用,请点击 [是] 进行更新,更新过程中请勿操作！"},  // prompt B
      {3, "强制更新说明"},                                           // prompt A
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("manifest mode " + std::to_string(c.mode));
    Entry old = file_entry("a.txt", "A", c.mode, "1.1.0");
    Entry offered = file_entry("a.txt", "B", c.mode, "1.1.1");
    publish({offered});
    installed({old});
    // The old content is on disk, so each later look at a.txt proves that neither refusal
    // installed "B".
    spit(dir / "a.txt", "A");
    run(1, {UpdateAnswer::No});
    ASSERT_EQ(ui.boxes().size(), 1u);
    EXPECT_EQ(slurp(dir / "a.txt"), "A");
    run(1, {UpdateAnswer::No});
    if (c.second_prompt) {
      ASSERT_FALSE(ui.boxes().empty());
      EXPECT_EQ(ui.boxes()[0].text, c.second_prompt);
    } else {
      EXPECT_EQ(texts(), Texts{"已经是最新版本，无新升级内容"});
    }
    EXPECT_EQ(slurp(dir / "a.txt"), "A");
    // The next mode starts with a new updater, so nothing held in memory from this one carries
    // over.
    update_.reset();
  }
}

TEST_F(UpdateDecision, ForcedUpdateNoLeavesTheRecordAndYesApplies) {
  Entry offered = file_entry("a.txt", "B", 3, "1.1.1");
  offered.restart = 1;
  Entry silent = file_entry("s.txt", "S", 0, "1.1.1");
  publish({offered, silent});
  installed({file_entry("a.txt", "A", 3, "1.1.0"), file_entry("s.txt", "S0", 0, "1.1.0")});
  // Kept as raw text: after No the record must be the same byte for byte, even though s.txt has
  // been installed by then.
  std::string before = slurp(dir / "local_conf.json");
  run(1, {UpdateAnswer::No});
  ASSERT_GE(ui.boxes().size(), 1u);
  EXPECT_EQ(ui.boxes()[0].caption, "更新提示(非强制)");
  EXPECT_EQ(slurp(dir / "local_conf.json"), before);
  EXPECT_EQ(slurp(dir / "s.txt"), "S") << "silent entries are applied before the question";
  // a.txt was never written by the test, so its absence shows that the refused entry was not
  // fetched.
  EXPECT_FALSE(fs::exists(dir / "a.txt"));
  EXPECT_TRUE(logged("用户选择不升级，直接退出主应用程序!"));

  settings.executable = "/bin/true";  // restart_program starts this instead of the test
  update_.reset();
  run(1, {UpdateAnswer::Yes});
  EXPECT_EQ(texts(), (Texts{"强制更新说明", "程序检测到有更新,需要重启完成", "软件更新成功!"}));
  EXPECT_EQ(slurp(dir / "a.txt"), "B");
  EXPECT_EQ(in_record("a.txt")->ignore, kIgnoreApplied);
  // A silent entry that succeeded keeps its pending mark, unlike a.txt, which the user accepted
  // and which is marked applied.
  EXPECT_EQ(in_record("s.txt")->ignore, kIgnorePending) << "silent entries record only failures";
  EXPECT_TRUE(logged("restart main exe..."));
  EXPECT_EQ(ui.end_program_calls(), 1);
}

TEST_F(UpdateDecision, CancelLeavesEntriesPendingAndNoDeclines) {
  Entry offered = file_entry("a.txt", "B", 1, "1.1.1");
  publish({offered});
  installed({file_entry("a.txt", "A", 1, "1.1.0")});
  run(1, {UpdateAnswer::Cancel});
  // Cancel differs from No: the entry stays pending rather than declined, so the next run offers
  // it again, and only the No given there marks it declined.
  EXPECT_EQ(in_record("a.txt")->ignore, kIgnorePending);
  EXPECT_TRUE(logged("用户无操作!"));
  run(1, {UpdateAnswer::No});
  // This text ends in a full-width exclamation mark, while the prompt of a first offer ends in an
  // ASCII one. That single character tells the two prompts apart, so the strings must not be
  // normalised.
  EXPECT_EQ(ui.boxes()[0].text, "有新的更新可用,请点击 [是] 进行更新,更新过程中请勿操作！") << "re-offered through prompt B";
  EXPECT_EQ(in_record("a.txt")->ignore, kIgnoreDeclined);
}

TEST_F(UpdateDecision, SilentOnlyUpdatesAskNothingEvenWhenOneFails) {
  Entry good = file_entry("s.txt", "S", 0, "1.1.1");
  Entry bad = file_entry("t.txt", "T", 0, "1.1.1");
  // The MD5 belongs to other content, so t.txt is refused after its download while s.txt installs.
  // Neither result may open a box or the progress window.
  bad.md5 = md5_of("something else");
  publish({good, bad});
  installed({file_entry("s.txt", "S0", 0, "1.1.0"), file_entry("t.txt", "T0", 0, "1.1.0")});
  run(0);
  EXPECT_TRUE(ui.boxes().empty());
  EXPECT_EQ(slurp(dir / "s.txt"), "S");
  EXPECT_FALSE(fs::exists(dir / "t.txt"));
  EXPECT_TRUE(logged("字典为空，只包含全0静默升级文件!"));
  EXPECT_EQ(ui.progress_opened(), 0);
}

TEST_F(UpdateDecision, AFailedEntryIsReportedOnceAndStaysPending) {
  Entry good = file_entry("a.txt", "A", 1, "1.1.1");
  Entry bad = file_entry("b.txt", "B", 1, "1.1.1");
  bad.url = "http://127.0.0.1:1/b.txt";  // refused: not https
  publish({good, bad});
  installed({file_entry("a.txt", "A0", 1, "1.1.0"), file_entry("b.txt", "B0", 1, "1.1.0")});
  run(1, {UpdateAnswer::Yes});
  EXPECT_EQ(texts(), (Texts{"有新的更新可用,请点击 [是] 进行更新,更新过程中请勿操作!", "软件更新失败! 请前往官网下载工具新版本。"}));
  // The good entry keeps its success although the run as a whole reports failure, so only b.txt is
  // left for a later run.
  EXPECT_EQ(in_record("a.txt")->ignore, kIgnoreApplied);
  EXPECT_EQ(in_record("b.txt")->ignore, kIgnorePending);
}

TEST_F(UpdateDecision, ADifferentOfferedVersionWithNothingToApplyStillAsks) {
  Entry a = file_entry("a.txt", "A", 1, "1.1.0");
  publish({a, main_entry("1.1.0")});
  installed({a, main_entry("1.1.0")});
  // Manifest and record agree at 1.1.0, so the running version is the only difference. That alone
  // brings up the prompt, and Yes opens the progress window and ends in the success box with no
  // entry to apply.
  settings.current_version = "1.0.9";
  run(1, {UpdateAnswer::Yes});
  EXPECT_EQ(texts(), (Texts{"有新的更新可用,请点击 [是] 进行更新,更新过程中请勿操作!", "软件更新成功!"}));
  EXPECT_EQ(ui.progress_opened(), 1);
}

TEST_F(UpdateDecision, UnreadableLocalRecordIsFetchedOnlyWhenTheUserAgrees) {
  Entry a = file_entry("a.txt", "A", 1, "1.1.0");
  publish({a});
  spit(dir / "local_conf.json", "{ torn");
  // Built with local_json() directly, so the main_program.zip entry that installed() would add has
  // to be listed by hand. Otherwise the fetched record would differ from the manifest.
  serve("local_conf.json", local_json({a, main_entry("1.1.0")}));
  run(1, {UpdateAnswer::No});
  EXPECT_EQ(texts(), Texts{"本地配置文件加载错误，选择 [是] 重新从服务器拉取."});
  EXPECT_EQ(slurp(dir / "local_conf.json"), "{ torn");
  run(1, {UpdateAnswer::Yes});
  // After the fetch the same run goes on to compare the new record with the manifest, hence the
  // second box.
  EXPECT_EQ(texts(), (Texts{"本地配置文件加载错误，选择 [是] 重新从服务器拉取.", "已经是最新版本，无新升级内容"}));
  EXPECT_NE(in_record("a.txt"), nullptr);
}

TEST_F(UpdateDecision, NoticeCountsDownAndIsWrittenBack) {
  Entry a = file_entry("a.txt", "A", 1, "1.1.0");
  publish({a});
  installed({a});
  // The count starts at 2 and three runs follow, so the file must end at 0 and not below it.
  spit(dir / "update_message.json", notice_json("0", 2));
  run(0);
  run(0);
  run(0);
  EXPECT_TRUE(logged("弹窗提示显示指定次数已完成"));
  EXPECT_EQ(ui.boxes().size(), 0u) << "the third run shows nothing";
  auto notice = parse_notice(slurp(dir / "update_message.json"));
  EXPECT_EQ((*notice)["pop-mode"], 0);
  // Searched in the raw text because parsing would hide the CRLF line ends and the two-space
  // indent that the rewritten file must have.
  EXPECT_NE(slurp(dir / "update_message.json").find("\r\n  \"update-message\": \"强制更新说明\""), std::string::npos);
}

TEST_F(UpdateDecision, KnownIssueNoteOnlyForTheRunningVersion) {
  serve("cloud_bug_version.json", R"({"version":["1.1.0"],"bugText":{"1.1.0":"串口在 1.1.0 会断开"}})");
  update().checkVersion(0);
  EXPECT_EQ(texts(), Texts{"串口在 1.1.0 会断开"});
  EXPECT_EQ(ui.boxes()[0].caption, "提示");
  // The fetched list is removed whether or not it names the running version; the second half
  // checks the same for 1.2.0.
  EXPECT_FALSE(fs::exists(dir / "cloud_bug_version.json"));
  ui.clear();
  settings.current_version = "1.2.0";
  update_.reset();
  update().checkVersion(0);
  EXPECT_TRUE(ui.boxes().empty());
  EXPECT_FALSE(fs::exists(dir / "cloud_bug_version.json"));
}

TEST_F(UpdateDecision, ManualChecksNeedAServerAndDoNotOverlap) {
  settings.server.clear();
  EXPECT_FALSE(update().start_timers());
  EXPECT_FALSE(update().start_manual_check());
  // One box after two refused calls: the manual check explains itself, while start_timers() only
  // returns false.
  EXPECT_EQ(texts(), Texts{"No update server is configured."});
  update_.reset();
  ui.clear();

  settings.server = server().base();
  Entry offered = file_entry("a.txt", "B", 1, "1.1.1");
  publish({offered});
  installed({file_entry("a.txt", "A", 1, "1.1.0")});
  // The first check waits in its prompt; a second one is refused meanwhile.
  std::promise<void> asked, answer;
  // Only the three-button prompt blocks. Other boxes must pass through, since a promise can be
  // set, and its future taken, just once.
  ui.on_box = [&](const ShownBox& b) {
    if (b.buttons == UpdateButtons::YesNoCancel) {
      asked.set_value();
      answer.get_future().wait();
    }
  };
  ASSERT_TRUE(update().start_manual_check());
  // The wait makes sure the first check really is inside its prompt before the second is tried;
  // the limit keeps a check that never asks from hanging the test.
  ASSERT_EQ(asked.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_FALSE(update().start_manual_check());
  // Released before stop(), because the first check cannot finish while its callback waits for
  // this value.
  answer.set_value();
  update().stop();
  EXPECT_EQ(ui.boxes().back().text, "An update check is already running.");
}

}  // namespace
}  // namespace korvanex::update::testing
