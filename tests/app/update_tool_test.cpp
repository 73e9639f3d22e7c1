// tools/update-check drives a whole update from the command line, and the restart after a main
// program update goes through restart.sh, which waits until the updating process has ended.
#include "update_test_util.h"

#include <sys/wait.h>

namespace korvanex::update::testing {
namespace {

namespace fs = std::filesystem;

class UpdateTool : public UpdateFixture {};

TEST_F(UpdateTool, MainProgramUpdateRestartsThroughRestartShAfterTheOldProcessEnds) {
  fs::path bin = KORVANEX_PROGRAM_DIR;
  ASSERT_TRUE(fs::exists(bin / "update-check")) << "built with test_app";
  ASSERT_TRUE(fs::exists(bin / "restart.sh"));
  fs::copy_file(bin / "restart.sh", dir / "restart.sh");
  // The "program" the restart starts: it says that it ran and with which arguments.
  spit(dir / "Korvanex", "#!/bin/sh\necho \"started $*\" > \"$(dirname \"$0\")/started\"\n");
  fs::permissions(dir / "Korvanex", fs::perms(0755));

  std::string zip = make_zip({{"Korvanex", "new program"}});
  Entry download{"main_program.zip", "1.1.1", md5_of(zip), "download", serve("main_program.zip", zip),
                 "{}\\temp\\main_program.zip", 1, 1};
  Entry unpack = download;
  unpack.opera = "decompress";
  serve("cloud_conf.json", manifest_json({download, unpack}));
  Entry was_download = download, was_unpack = unpack;
  was_download.ver = was_unpack.ver = "1.1.0";
  spit(dir / "local_conf.json", local_json({was_download, was_unpack}));
  spit(dir / "update_message.json", notice_json("1", 0));

  fs::path out = dir / "tool.out";
  pid_t tool = ::fork();
  if (tool == 0) {
    std::string cmd = (bin / "update-check").string() + " --dir '" + dir.path().string() + "' --server " +
                      server().base() + " --ca '" + server().ca_file() + "' --version 1.1.0 --answers yes > '" +
                      out.string() + "' 2>&1";
    ::execl("/bin/sh", "sh", "-c", ("exec " + cmd).c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The tool ends after starting the restart; until it is reaped it still counts as running, so
  // restart.sh must not have started the program yet.
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(tool), &info, WEXITED | WNOWAIT), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_FALSE(fs::exists(dir / "started")) << "restart.sh waits for the old process";
  int status = 0;
  ::waitpid(tool, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << slurp(out);
  for (int i = 0; i < 100 && !fs::exists(dir / "started"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(slurp(dir / "started"), "started \n");
  EXPECT_EQ(slurp(dir / "temp/Korvanex"), "new program");
  std::string printed = slurp(out);
  EXPECT_NE(printed.find("BOX [可忽略升级提示] 有新的更新可用,请点击 [是] 进行更新,更新过程中请勿操作! -> yes"), std::string::npos) << printed;
  EXPECT_NE(printed.find("BOX [提示] 软件更新成功! -> ok"), std::string::npos) << printed;
}

}  // namespace
}  // namespace korvanex::update::testing
