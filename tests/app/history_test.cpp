/*
 * Checks the saved session list through SessionHistory against a real file and an in-memory
 * credential store. A session is recorded at the front and saved as JSON without its password,
 * which goes to the store under a target derived from the session's key; a fresh history over the
 * same file and store must bring both together again. load decides whether the file counts as
 * unreadable, and the next save acts on that by keeping it aside. The last test instead kills a
 * saving process to check that the file is never left half written.
 */
#include "app/session_history.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <random>
#include <signal.h>
#include <sys/wait.h>
#include <thread>

namespace korvanex {
namespace {

using test::slurp;
using test::spit;

SessionConfig ssh(std::string host, std::string password = "", std::string user = "root") {
  SessionConfig c;
  c.session_type = "SSH";
  c.host = std::move(host);
  c.port = 22;
  c.username = std::move(user);
  c.password = std::move(password);
  c.title = "";
  return c;
}

SessionConfig of_kind(std::string kind, std::string host, int port, std::string encoding = "utf-8") {
  SessionConfig c;
  c.session_type = std::move(kind);
  c.host = std::move(host);
  c.port = port;
  c.encoding = std::move(encoding);
  c.title = "";
  return c;
}

// One folder, store and trace serve a whole test, while gtest builds a new fixture for each test.
// Histories made in turn therefore act like restarts of the program over the same data.
class HistoryTest : public ::testing::Test {
 protected:
  std::unique_ptr<SessionHistory> make() {
    return std::make_unique<SessionHistory>(file(), store_,
                                            [this](std::string_view line) { trace_.emplace_back(line); });
  }
  std::filesystem::path file() const { return dir_ / "session_history.json"; }
  std::vector<std::string> titles(const SessionHistory& h) const {
    std::vector<std::string> out;
    for (const auto& e : h.entries()) out.push_back(e.title);
    return out;
  }
  std::vector<std::filesystem::path> kept_files() const {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      if (e.path().filename().string().starts_with("session_history.json.corrupt-")) out.push_back(e.path());
    return out;
  }
  // The file read back by a fresh history, so the on-disk state is what is checked.
  std::vector<SessionConfig> reloaded() {
    auto h = make();
    h->load();
    return h->entries();
  }

  test::TempDir dir_;
  std::shared_ptr<MemoryCredentialStore> store_ = std::make_shared<MemoryCredentialStore>();
  std::vector<std::string> trace_;
};

TEST_F(HistoryTest, FileFormat) {
  auto h = make();
  h->load();
  // A cleared list is still written out, as [] with no line end, even when there was no file
  // before.
  h->clear();
  EXPECT_EQ(slurp(file()), "[]");

  SessionConfig adb = of_kind("local", "powershell.exe -NoLogo", 0);
  adb.startup_command = "cd 工具\r";
  adb.title = "ADB";
  h->record(adb);
  // Recorded second, so it is written first. The expected text also shows "local" raised to
  // capitals, the password left blank, the carriage return escaped and the Chinese characters kept
  // as plain UTF-8.
  h->record(ssh("10.0.0.2", "s3cret"));
  EXPECT_EQ(slurp(file()),
            "[\n"
            "  {\n"
            "    \"session_type\": \"SSH\",\n"
            "    \"host\": \"10.0.0.2\",\n"
            "    \"port\": 22,\n"
            "    \"username\": \"root\",\n"
            "    \"password\": \"\",\n"
            "    \"key_path\": \"\",\n"
            "    \"encoding\": \"utf-8\",\n"
            "    \"startup_command\": \"\",\n"
            "    \"title\": \"[SSH] 10.0.0.2\"\n"
            "  },\n"
            "  {\n"
            "    \"session_type\": \"LOCAL\",\n"
            "    \"host\": \"powershell.exe -NoLogo\",\n"
            "    \"port\": 0,\n"
            "    \"username\": \"\",\n"
            "    \"password\": \"\",\n"
            "    \"key_path\": \"\",\n"
            "    \"encoding\": \"utf-8\",\n"
            "    \"startup_command\": \"cd 工具\\r\",\n"
            "    \"title\": \"ADB\"\n"
            "  }\n"
            "]");
}

// Items that are not objects are dropped one by one, but a port that can't be read makes the whole
// file unreadable. Loading only the good entries would let the next save overwrite the file and
// lose the rest.
TEST_F(HistoryTest, LoadRules) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> hosts;  // loaded entries' hosts
    bool kept;                       // the file counts as unreadable
  } cases[] = {
      {"not JSON", "[{", {}, true},
      {"top level is an object", R"({"host": "a"})", {}, true},
      {"non-objects skipped", R"([1, "x", null, {"host": "a"}, [], {"host": "b"}])", {"a", "b"}, false},
      {"numeric port text", R"([{"host": "a", "port": " 22 "}])", {"a"}, false},
      {"one bad port empties all", R"([{"host": "a"}, {"host": "b", "port": "abc"}])", {}, true},
      {"port that is an object", R"([{"host": "a", "port": {}}])", {}, true},
      {"empty array", "[]", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& k : kept_files()) std::filesystem::remove(k);
    spit(file(), c.text);
    auto h = make();
    h->load();
    std::vector<std::string> hosts;
    for (const auto& e : h->entries()) hosts.push_back(e.host);
    EXPECT_EQ(hosts, c.hosts);
    // load only marks the file; saving is what moves it aside. For the readable rows the save must
    // leave no kept file.
    h->save();
    EXPECT_EQ(kept_files().size(), c.kept ? 1u : 0u);
    if (c.kept) {
      EXPECT_EQ(slurp(kept_files()[0]), c.text);
    }
  }
}

TEST_F(HistoryTest, MissingFieldsTakeDefaults) {
  spit(file(), R"([{"session_type": "sftp", "port": "2222"}, {"port": 22.9, "encoding": "", "title": null}, {}])");
  auto h = make();
  h->load();
  ASSERT_EQ(h->entries().size(), 3u);
  const auto& a = h->entries()[0];
  EXPECT_EQ(a.session_type, "SFTP");
  EXPECT_EQ(a.port, 2222);
  EXPECT_EQ(a.encoding, "utf-8");
  EXPECT_EQ(a.title, "");
  // The fraction is cut off, not rounded: 22.9 gives 22. In the third entry, an empty object, the
  // port falls back to 0 rather than 22.
  EXPECT_EQ(h->entries()[1].port, 22);
  EXPECT_EQ(h->entries()[1].session_type, "SSH");
  EXPECT_EQ(h->entries()[2].port, 0);
  EXPECT_EQ(history_title(a), "[SFTP]");
}

TEST_F(HistoryTest, UnreadableFileIsKeptBeforeTheFirstSave) {
  const std::string bad = R"([{"host": "10.0.0.9", "port": "abc"}])";
  spit(file(), bad);
  auto h = make();
  h->load();
  EXPECT_TRUE(h->entries().empty());
  EXPECT_EQ(slurp(file()), bad);  // loading alone changes nothing on disk
  h->record(ssh("10.0.0.1"));
  auto kept = kept_files();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(slurp(kept[0]), bad);
  EXPECT_EQ(reloaded().size(), 1u);
  bool said = false;
  for (const auto& line : trace_) said |= line.find("kept as " + kept[0].string()) != std::string::npos;
  EXPECT_TRUE(said);
  h->record(ssh("10.0.0.2"));
  EXPECT_EQ(kept_files().size(), 1u);  // only the unreadable file is kept, once
}

// What counts depends on the kind. A serial line uses the port field as its baud rate and ignores
// encoding; a local shell uses the encoding and ignores the port; SSH uses user, key file and
// encoding besides the host.
TEST_F(HistoryTest, KeysDecideWhatIsTheSameSession) {
  SessionConfig key_login = ssh("10.0.0.2");
  key_login.key_path = " /home/u/.ssh/id_ed25519 ";
  SessionConfig gbk = ssh("10.0.0.2");
  gbk.encoding = "GBK";
  struct Case {
    const char* name;
    SessionConfig a, b;
    bool same;
  } cases[] = {
      {"SSH and SFTP to one server", ssh("10.0.0.2"), of_kind("SFTP", "10.0.0.2", 22), false},
      {"serial at two baud rates", of_kind("SERIAL", "/dev/ttyUSB0", 115200), of_kind("SERIAL", "/dev/ttyUSB0", 9600),
       false},
      {"serial ignores encoding", of_kind("SERIAL", "COM3", 115200, "gbk"), of_kind("SERIAL", "COM3", 115200), true},
      {"local shells differing in encoding", of_kind("LOCAL", "bash", 0, "gbk"), of_kind("LOCAL", "bash", 0), false},
      {"local ignores port", of_kind("LOCAL", "bash", 5), of_kind("LOCAL", " bash ", 0), true},
      {"host blanks trimmed", ssh(" 10.0.0.2 "), ssh("10.0.0.2"), true},
      {"host case matters", ssh("Board"), ssh("board"), false},
      {"user matters", ssh("10.0.0.2", "", "root"), ssh("10.0.0.2", "", "pi"), false},
      {"password does not matter", ssh("10.0.0.2", "a"), ssh("10.0.0.2", "b"), true},
      {"key file matters", key_login, ssh("10.0.0.2"), false},
      {"encoding case does not matter", gbk, [&] { auto c = ssh("10.0.0.2"); c.encoding = "gbk"; return c; }(),
       true},
      {"kind case does not matter", of_kind("ssh", "10.0.0.2", 22), of_kind("SSH", "10.0.0.2", 22), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(history_key(c.a) == history_key(c.b), c.same);
    // Must agree with the key: if two different sessions shared a target, saving one password
    // would overwrite the other, and if one session had two targets its password would not be
    // found again.
    EXPECT_EQ(credential_target(history_key(c.a)) == credential_target(history_key(c.b)), c.same);
  }
}

// A trailing (3) is removed only when digits stand in the brackets and the text before them is the
// default title. ADB(1) therefore stays whole, as its front part is not the default title.
TEST_F(HistoryTest, RecordedTitles) {
  struct Case {
    const char* name;
    SessionConfig config;
    const char* title;
  } cases[] = {
      {"empty title", ssh("10.0.0.2"), "[SSH] 10.0.0.2"},
      {"page counter dropped", [] { auto c = ssh("10.0.0.2"); c.title = "[SSH] 10.0.0.2(3)"; return c; }(),
       "[SSH] 10.0.0.2"},
      {"user's name kept", [] { auto c = ssh("10.0.0.2"); c.title = "  lab board "; return c; }(), "lab board"},
      {"not a counter", [] { auto c = ssh("10.0.0.2"); c.title = "[SSH] 10.0.0.2(x)"; return c; }(),
       "[SSH] 10.0.0.2(x)"},
      {"empty counter", [] { auto c = ssh("10.0.0.2"); c.title = "[SSH] 10.0.0.2()"; return c; }(),
       "[SSH] 10.0.0.2()"},
      {"ADB(1) kept", [] { auto c = of_kind("LOCAL", "powershell.exe", 0); c.title = "ADB(1)"; return c; }(), "ADB(1)"},
      {"unknown kind", of_kind("TELNET", "x", 23), "Session"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = make();
    h->load();
    h->record(c.config);
    EXPECT_EQ(h->entries().front().title, c.title);
  }
}

TEST_F(HistoryTest, TwentyFirstSessionPushesTheOldestOut) {
  auto h = make();
  h->load();
  for (int i = 0; i < 21; ++i) h->record(ssh("10.0.0." + std::to_string(i)));
  ASSERT_EQ(h->entries().size(), 20u);
  EXPECT_EQ(h->entries().front().host, "10.0.0.20");
  EXPECT_EQ(h->entries().back().host, "10.0.0.1");
  EXPECT_EQ(reloaded().size(), 20u);
}

TEST_F(HistoryTest, ReopenMovesToFrontKeepingTheTitle) {
  auto h = make();
  h->load();
  h->record(ssh("a"));
  h->record(ssh("b"));
  h->record(ssh("c"));
  // The order is now c, b, a, so index 2 is the session recorded first.
  ASSERT_TRUE(h->rename(2, "my board"));
  auto copy = h->open(2);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->title, "my board");
  // The (1) is for the page's title only. The copy still says "my board", so recording it moves
  // the entry to the front without picking up the counter.
  EXPECT_EQ(make_unique_title(history_title(*copy), {"Welcome", "my board"}), "my board(1)");
  h->record(*copy);
  EXPECT_EQ(titles(*h), (std::vector<std::string>{"my board", "[SSH] c", "[SSH] b"}));
  EXPECT_FALSE(h->open(3));
  EXPECT_FALSE(h->open(-1));
}

TEST_F(HistoryTest, AdbEntryReplacedBySecondAdbPage) {
  auto h = make();
  h->load();
  SessionConfig adb = of_kind("LOCAL", "powershell.exe -NoLogo -NoExit -NoProfile", 0);
  adb.startup_command = "cd exes; .\\adb.exe shell";
  adb.title = "ADB";
  h->record(adb);
  EXPECT_EQ(h->entries().front().title, "ADB");
  EXPECT_EQ(h->entries().front().startup_command, adb.startup_command);
  adb.title = "ADB(1)";
  h->record(adb);
  ASSERT_EQ(h->entries().size(), 1u);
  EXPECT_EQ(h->entries().front().title, "ADB(1)");
}

TEST_F(HistoryTest, RenameDeleteClear) {
  auto h = make();
  h->load();
  int changes = 0;
  h->set_on_change([&] { ++changes; });
  h->record(ssh("a"));
  h->record(ssh("b"));
  EXPECT_TRUE(h->rename(0, "named"));
  // reloaded writes to the same trace_, so the exact list compared below also shows that a
  // successful load reports nothing.
  EXPECT_EQ(reloaded()[0].title, "named");
  EXPECT_TRUE(h->rename(0, "   "));
  EXPECT_EQ(h->entries()[0].title, "[SSH] b");
  EXPECT_FALSE(h->rename(5, "x"));
  EXPECT_FALSE(h->remove(2));
  EXPECT_TRUE(h->remove(0));
  EXPECT_EQ(reloaded().size(), 1u);
  h->clear();
  EXPECT_EQ(slurp(file()), "[]");
  // Two records, two renames, one removal and the clear; the rename at 5 and the removal at 2 fail
  // and do not count.
  EXPECT_EQ(changes, 6);
  EXPECT_EQ(trace_, (std::vector<std::string>{
                        "History recorded type=SSH title=[SSH] a target=a",
                        "History recorded type=SSH title=[SSH] b target=b",
                        "Rename history session index=0 new_title=named",
                        "Rename history session index=0 new_title=[SSH] b",
                        "Delete history session index=0 type=SSH target=b",
                        "Clear all history sessions",
                    }));
  trace_.clear();
  h->record(ssh("c"));
  h->open(0);
  h->edit(0);
  EXPECT_EQ(trace_[1], "Open history session index=0 type=SSH target=c");
  EXPECT_EQ(trace_[2], "Edit history session index=0 type=SSH target=c");
}

TEST_F(HistoryTest, PasswordsLiveInTheStoreOnly) {
  auto h = make();
  h->load();
  h->record(ssh("10.0.0.2", "first"));
  h->record(ssh("10.0.0.3", "other"));
  h->record(ssh("10.0.0.4"));  // no password: no credential
  const std::string t2 = credential_target(history_key(ssh("10.0.0.2")));
  const std::string t3 = credential_target(history_key(ssh("10.0.0.3")));
  EXPECT_EQ(store_->entries(), (std::map<std::string, std::string>{{t2, "first"}, {t3, "other"}}));

  // Same key, another password: one entry, only the new password.
  h->record(ssh("10.0.0.2", "second"));
  EXPECT_EQ(h->entries().size(), 3u);
  EXPECT_EQ(store_->entries().at(t2), "second");

  // A key that leaves the list takes its credential with it.
  h->remove(2);  // 10.0.0.3
  EXPECT_EQ(store_->entries(), (std::map<std::string, std::string>{{t2, "second"}}));
  // An entry whose password became empty has none.
  h->record(ssh("10.0.0.2"));
  EXPECT_TRUE(store_->entries().empty());

  h->record(ssh("10.0.0.5", "fifth"));
  EXPECT_EQ(slurp(file()).find("fifth"), std::string::npos);
  auto back = reloaded();
  EXPECT_EQ(back[0].password, "fifth");

  // Saving again without changes does not rewrite the store.
  int writes = store_->write_count();
  h->rename(0, "x");
  EXPECT_EQ(store_->write_count(), writes);
}

TEST_F(HistoryTest, OlderFileWithPasswordMigratesToTheStore) {
  spit(file(), R"([{"session_type": "SSH", "host": "10.0.0.7", "port": 22, "username": "root", "password": "old-pw"}])");
  auto h = make();
  h->load();
  ASSERT_EQ(h->entries().size(), 1u);
  EXPECT_EQ(h->entries()[0].password, "old-pw");
  // No record or save has been called: load itself moved the password to the store and rewrote the
  // file without it.
  EXPECT_EQ(slurp(file()).find("old-pw"), std::string::npos);
  EXPECT_EQ(store_->entries().at(credential_target(history_key(h->entries()[0]))), "old-pw");
  EXPECT_EQ(reloaded()[0].password, "old-pw");
}

TEST_F(HistoryTest, WithoutAStorePasswordsAreKeptNowhere) {
  spit(file(), R"([{"session_type": "SSH", "host": "10.0.0.7", "port": 22, "username": "root", "password": "old-pw"}])");
  store_->set_unavailable("no Secret Service");
  auto h = make();
  h->load();
  EXPECT_EQ(h->entries()[0].password, "old-pw");  // usable for this run; the file is not touched yet
  h->record(ssh("10.0.0.8", "new-pw"));
  // "-pw" is in both passwords, so one search covers the old and the new.
  EXPECT_EQ(slurp(file()).find("-pw"), std::string::npos);
  // After the save, the entries in memory lose their passwords as well, so the list shows no more
  // than a restart would bring back.
  for (const auto& e : h->entries()) EXPECT_EQ(e.password, "");
  int said = 0;
  for (const auto& line : trace_) said += line.find("not kept: no Secret Service") != std::string::npos;
  EXPECT_EQ(said, 2);
  EXPECT_TRUE(store_->entries().empty());

  // A null store must act like one that is unavailable: the session is recorded and its password
  // dropped.
  SessionHistory nowhere(file(), nullptr, [](std::string_view) {});
  nowhere.load();
  nowhere.record(ssh("10.0.0.9", "pw"));
  EXPECT_EQ(nowhere.entries()[0].password, "");
}

// A helper process saves in a loop and is killed at random moments, until 1,000 saves have been
// made: the file must always parse as one whole history, never a mix or a truncated file.
TEST_F(HistoryTest, KilledDuringSavesLeavesOldOrNewFile) {
  constexpr int kSavesPerRound = 4;  // clear, then three records
  std::mt19937 rng(12345);
  int saves = 0, round = 0, kills = 0;
  while (saves < 1000) {
    // Empties the stdio buffers before the fork, so that the child does not hold a copy of pending
    // output that could be printed twice.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      SessionHistory h(file(), std::make_shared<MemoryCredentialStore>(), [](std::string_view) {});
      // Has no exit: only the kill ends the child, so it never returns into the test framework.
      for (int n = round;; ++n) {
        h.clear();
        for (int i = 0; i < 3; ++i) {
          SessionConfig c = ssh("10.0." + std::to_string(n % 250) + "." + std::to_string(i));
          // clear starts each round and its three entries share this title, so a file with two
          // different titles would be a mix of two saves.
          c.title = "round " + std::to_string(n);
          h.record(c);
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(200, 30000)(rng)));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ++kills;
    std::string text = slurp(file());
    auto entries = history_from_json(text);
    ASSERT_TRUE(entries) << "unparseable after kill: " << text.substr(0, 200);
    int reached = round;
    // A kill between clear and the first record leaves an empty list with no title to read; the
    // round is then counted as reached.
    if (!entries->empty()) {
      for (const auto& e : *entries) ASSERT_EQ(e.title, (*entries)[0].title) << "entries of two saves mixed";
      reached = std::stoi((*entries)[0].title.substr(6));
      // Killed before its first save, the child leaves the last title of the round before, hence
      // round - 1.
      ASSERT_GE(reached, round - 1);
    }
    // If this child began at 5 and the file says "round 9", that adds (9 - 5 + 1) * 4 = 20 saves
    // and the next child begins at 10. A file still at "round 4" adds 0 and round 5 is tried
    // again.
    saves += (reached - round + 1) * kSavesPerRound;
    round = reached + 1;
  }
  RecordProperty("kills", kills);
}

}  // namespace
}  // namespace korvanex
