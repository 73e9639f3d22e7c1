// Crash safety of an update: a child process applying an update is killed (SIGKILL) at random
// moments; afterwards every file holds its old or its new content, never a torn one, and the
// local record parses. Then one run to the end installs everything.
#include "update_test_util.h"

#include <csignal>
#include <random>
#include <sys/wait.h>

namespace korvanex::update::testing {
namespace {

namespace fs = std::filesystem;

class UpdateCrash : public UpdateFixture {};

TEST_F(UpdateCrash, KilledAtAnyMomentLeavesOldOrNewFilesAndAReadableRecord) {
  std::string old_a(300000, 'a'), new_a(300000, 'A');
  std::string old_b = "old b", new_b(200000, 'B');
  std::string zip = make_zip({{"Korvanex", std::string(200000, 'K')}, {"images/logo.png", std::string(100000, 'L')}});
  serve("a.bin", new_a);
  serve("b.bin", new_b);
  serve("main_program.zip", zip);
  std::string slow = server().base() + "/slow/Korvanex/";
  std::vector<Entry> offered = {
      {"a.bin", "1.1.1", md5_of(new_a), "download", slow + "a.bin", "{}\\a.bin", 1, 0},
      {"b.bin", "1.1.1", md5_of(new_b), "override", slow + "b.bin", "{}\\b.bin", 1, 0},
      {"main_program.zip", "1.1.1", md5_of(zip), "download", slow + "main_program.zip", "{}\\temp\\main_program.zip", 1, 0},
      {"main_program.zip", "1.1.1", md5_of(zip), "decompress", slow + "main_program.zip", "{}\\temp\\main_program.zip", 1, 0},
  };
  serve("cloud_conf.json", manifest_json(offered));
  std::vector<Entry> was = offered;
  for (auto& e : was) e.ver = "1.1.0";
  std::string record = local_json(was);
  std::string notice = notice_json("1", 0);

  auto prepare = [&] {
    fs::remove_all(dir / "temp");
    spit(dir / "a.bin", old_a);
    spit(dir / "b.bin", old_b);
    spit(dir / "local_conf.json", record);
    spit(dir / "update_message.json", notice);
  };
  // A run in a child process: answers Yes, ends with the run.
  auto child_run = [&]() -> pid_t {
    pid_t pid = ::fork();
    if (pid == 0) {
      settings.log = [](std::string_view) {};
      ScriptedUpdateUi yes({UpdateAnswer::Yes});
      OnlineUpdate update(settings, yes);
      update.json_process_handle(1);
      ::_exit(0);
    }
    return pid;
  };

  prepare();
  auto start = std::chrono::steady_clock::now();
  pid_t full = child_run();
  int status = 0;
  ::waitpid(full, &status, 0);
  auto full_time = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(slurp(dir / "a.bin"), new_a) << "one run to the end installs everything";
  ASSERT_EQ(slurp(dir / "temp/Korvanex"), std::string(200000, 'K'));

  std::mt19937 random(20261215);
  std::uniform_int_distribution<long long> when(0, std::chrono::duration_cast<std::chrono::microseconds>(full_time).count());
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    prepare();
    pid_t pid = child_run();
    std::this_thread::sleep_for(std::chrono::microseconds(when(random)));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    std::string a = slurp(dir / "a.bin"), b = slurp(dir / "b.bin");
    EXPECT_TRUE(a == old_a || a == new_a);
    EXPECT_TRUE(b == old_b || b == new_b);
    if (fs::exists(dir / "temp/Korvanex")) EXPECT_EQ(slurp(dir / "temp/Korvanex"), std::string(200000, 'K'));
    if (fs::exists(dir / "temp/images/logo.png"))
      EXPECT_EQ(slurp(dir / "temp/images/logo.png"), std::string(100000, 'L'));
    EXPECT_TRUE(parse_local_record(slurp(dir / "local_conf.json")));
    // A later run completes what the killed one began.
    if (round % 5 == 4) {
      pid_t again = child_run();
      ::waitpid(again, &status, 0);
      EXPECT_EQ(slurp(dir / "a.bin"), new_a);
      EXPECT_EQ(slurp(dir / "temp/images/logo.png"), std::string(100000, 'L'));
    }
  }
}

}  // namespace
}  // namespace korvanex::update::testing
