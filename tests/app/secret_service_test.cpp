// The history against the real Secret Service. These tests run only inside the private D-Bus
// sessions of run_with_secret_service.sh (see CMakeLists.txt); elsewhere they are skipped.
#include "app/session_history.h"
#include "platform/credential_store.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <chrono>

namespace korvanex {
namespace {

// An unset variable makes getenv return null, which a std::string cannot be built from, so it
// becomes the empty mode that SetUp takes as being outside the script.
std::string mode() {
  const char* m = std::getenv("KORVANEX_SECRET_SERVICE");
  return m ? m : "";
}

SessionConfig ssh(std::string host, std::string password) {
  SessionConfig c;
  c.host = std::move(host);
  c.username = "root";
  c.password = std::move(password);
  c.title = "";
  return c;
}

// True when some file under `dir` contains `needle`.
bool any_file_contains(const std::filesystem::path& dir, const std::string& needle) {
  // The search goes through subdirectories and compares raw bytes. The test passwords hold just
  // letters, digits and hyphens, so JSON escaping could not hide one from it.
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file() && test::slurp(e.path()).find(needle) != std::string::npos) return true;
  return false;
}

class SecretServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (mode().empty()) GTEST_SKIP() << "needs run_with_secret_service.sh";
  }
  // The history file's path is the scope, so a second store made in the same test finds what the
  // first one wrote. The 2000 ms time-out is what the 4000 ms bound in the last test is measured
  // against.
  std::shared_ptr<CredentialStore> store() {
    return make_secret_service_store(file().string(), std::chrono::milliseconds(2000));
  }
  // The callback keeps `this`, so a history must end before the fixture does; as a local of a test
  // body it does. Histories made in one test share trace_.
  std::unique_ptr<SessionHistory> history(std::shared_ptr<CredentialStore> s) {
    return std::make_unique<SessionHistory>(file(), std::move(s),
                                            [this](std::string_view line) { trace_.emplace_back(line); });
  }
  std::filesystem::path file() const { return program_dir_ / "session_history.json"; }
  bool traced(const std::string& part) const {
    for (const auto& line : trace_)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }

  test::TempDir program_dir_;
  std::vector<std::string> trace_;
};

TEST_F(SecretServiceTest, StoreRoundTrip) {
  if (mode() != "keyring") GTEST_SKIP();
  auto s = store();
  std::string error;
  ASSERT_TRUE(s->write("Korvanex:t1", "pw one", &error)) << error;
  ASSERT_TRUE(s->write("Korvanex:t2", "pw two", &error)) << error;
  // Writing an existing key replaces its secret: the read below gives the newer one, and the list
  // holds two names, not three.
  ASSERT_TRUE(s->write("Korvanex:t1", "pw one again", &error)) << error;
  // The same key in another scope is a separate item: it must stay out of s->list() and survive
  // the erase of t1 through s.
  auto other_scope = make_secret_service_store("another installation");
  ASSERT_TRUE(other_scope->write("Korvanex:t1", "theirs", &error)) << error;

  CredentialLookup found = s->read("Korvanex:t1");
  EXPECT_EQ(found.status, CredentialStatus::kFound) << found.error;
  EXPECT_EQ(found.secret, "pw one again");
  EXPECT_EQ(s->read("Korvanex:none").status, CredentialStatus::kNotFound);
  auto listed = s->list(&error);
  ASSERT_TRUE(listed) << error;
  std::sort(listed->begin(), listed->end());
  EXPECT_EQ(*listed, (std::vector<std::string>{"Korvanex:t1", "Korvanex:t2"}));

  ASSERT_TRUE(s->erase("Korvanex:t1", &error)) << error;
  ASSERT_TRUE(s->erase("Korvanex:t1", &error)) << error;  // already gone
  EXPECT_EQ(s->read("Korvanex:t1").status, CredentialStatus::kNotFound);
  EXPECT_EQ(other_scope->read("Korvanex:t1").secret, "theirs");
}

TEST_F(SecretServiceTest, HistoryPasswordsGoToTheKeyringOnly) {
  if (mode() != "keyring") GTEST_SKIP();
  const std::string old_password = "old-file-Pa55word";
  const std::string password = "keyring-Pa55word";
  test::spit(file(), R"([{"session_type": "SFTP", "host": "10.0.0.7", "port": 22, "username": "root", "password": ")" +
                         old_password + R"("}])");
  {
    // The block destroys this history before the files are searched, and the one built later has
    // to start from what was stored.
    auto h = history(store());
    h->load();  // the older file's password moves to the keyring
    h->record(ssh("10.0.0.2", password));
    h->record(ssh("10.0.0.3", "leaves-soon"));
    h->remove(0);
  }
  EXPECT_FALSE(any_file_contains(program_dir_.path(), old_password));
  EXPECT_FALSE(any_file_contains(program_dir_.path(), password));
  EXPECT_FALSE(any_file_contains(program_dir_.path(), "leaves-soon"));

  auto s = store();
  auto listed = s->list();
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 2u);  // one per entry with a password, none for the removed key

  auto again = history(store());
  again->load();
  ASSERT_EQ(again->entries().size(), 2u);
  EXPECT_EQ(again->entries()[0].password, password);
  EXPECT_EQ(again->entries()[1].password, old_password);
}

TEST_F(SecretServiceTest, WithoutSecretServicePasswordIsKeptNowhere) {
  if (mode() == "keyring") GTEST_SKIP();
  const std::string password = "nowhere-Pa55word";
  auto started = std::chrono::steady_clock::now();
  auto h = history(store());
  h->load();
  h->record(ssh("10.0.0.2", password));
  h->record(ssh("10.0.0.3", password));
  // One full wait of 2000 ms fits under the bound below; a second one, for either record, would
  // reach 4000 ms and fail.
  auto waited = std::chrono::steady_clock::now() - started;
  // One time-out at most, however many calls: the store switches itself off after the first.
  EXPECT_LT(waited, std::chrono::milliseconds(4000));
  EXPECT_TRUE(traced("not kept"));
  // The running history drops the password as well, while the entries themselves stay and are read
  // back below.
  for (const auto& e : h->entries()) EXPECT_EQ(e.password, "");
  EXPECT_FALSE(any_file_contains(program_dir_.path(), password));
  auto again = history(store());
  again->load();
  EXPECT_EQ(again->entries().size(), 2u);
  EXPECT_EQ(again->entries()[0].password, "");
  if (mode() == "silent") {
    EXPECT_TRUE(traced("did not answer"));
  }
}

}  // namespace
}  // namespace korvanex
