// The autostart service and the device shortcuts against simulated boards (tests/support/
// board_sim.h): a root login and an ordinary login install the unit, sudo wanting a password is
// reported as such, a second install changes nothing, a service is removed again, and the reboot
// shortcut reaches an SSH board and a serial line.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "remote/autostart_install.h"
#include "remote/device_commands.h"
#include "support/board_sim.h"
#include "transport/local/socat_pair.h"
#include "transport/serial_session.h"
#include "transport/ssh_session.h"

namespace korvanex {
namespace {

namespace fs = std::filesystem;
using korvanex::testing::BoardSim;

// A file that is missing or cannot be opened gives an empty string, not an error, so a check that
// a log equals "" holds both for an empty log and for one that was never created.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The password is empty, so the login rests on the board's key, and the known_hosts file is the
// board's own. The session is connected before it is handed out, so callers can use it at once.
std::shared_ptr<SSHSession> connect_to(const BoardSim& board) {
  SshOptions options;
  options.known_hosts = board["KNOWN_HOSTS"];
  auto ssh = std::make_shared<SSHSession>(board["HOST"], board.port(), board["USER"], "", board["KEY"], "utf-8",
                                          Cols{80}, Rows{24}, options);
  ssh->connect();
  return ssh;
}

class AutostartOnBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time apart. Tests within one process
    // share the name, which is why the folder is cleared before each of them.
    local_ = fs::temp_directory_path() / ("korvanex-services-" + std::to_string(::getpid()));
    fs::remove_all(local_);
  }
  void TearDown() override {
    // With an error code the removal cannot throw, so a failed clean-up does not turn into a test
    // failure.
    std::error_code ec;
    fs::remove_all(local_, ec);
  }
  AutostartRequest request(const BoardSim& board, const std::string& name, const std::string& command) {
    AutostartRequest r;
    // The problem found by the name check is not looked at here, so callers pass names that are
    // accepted; blanks and the suffix may be typed in any form the check takes.
    r.name = check_service_name(name);
    r.command = command;
    r.user = board["USER"];
    r.local_copy_dir = local_;
    return r;
  }
  fs::path local_;
};

TEST_F(AutostartOnBoard, OrdinaryLoginInstallsThroughSudoAndTheServiceIsEnabled) {
  BoardSim board("ssh", {"--kind", "debian", "--unit-dir-writable"});
  BOARD_SIM_OR_SKIP(board);
  auto ssh = connect_to(board);
  auto access = ssh_board_access(ssh);
  std::vector<std::string> steps;
  // The command holds a dollar, single quotes and a percent sign, which the unit text has to
  // escape. Each step name is copied into a string, so the list does not depend on how long the
  // view stays valid.
  AutostartReport report = install_autostart_service(*access, request(board, "sensor.service", "echo '$HOME' %h"),
                                                     nullptr, [&](std::string_view s) { steps.emplace_back(s); });
  ASSERT_EQ(report.outcome, AutostartOutcome::Installed) << report.error;
  EXPECT_EQ(report.enabled_state, "enabled");
  EXPECT_NE(report.status_text.find("sensor.service"), std::string::npos) << report.status_text;
  // Comparing the whole list pins the order and the count: a skipped, repeated or swapped step
  // fails here.
  EXPECT_EQ(steps, (std::vector<std::string>{"check", "upload", "install", "reload", "enable", "verify"}));

  // The unit on the board is the local copy, runs as the login user, and nothing stays in /tmp.
  const std::string unit_on_board = board.exec("cat /etc/systemd/system/sensor.service");
  EXPECT_EQ(unit_on_board, read_file((local_ / "sensor.service").string()));
  EXPECT_NE(unit_on_board.find("User=" + board["USER"] + "\n"), std::string::npos);
  // When nothing matches, grep -c still prints a zero, so a clean folder gives "0\n" and not an
  // empty answer.
  EXPECT_EQ(board.exec("ls /tmp | grep -c korvanex"), "0\n");
  EXPECT_EQ(board.exec("stat -c %a /etc/systemd/system/sensor.service"), "644\n");

  const std::string sudo_log = read_file(board["SUDO_LOG"]);
  // The search stops at the dash because the rest of the temporary name is not fixed. With -n sudo
  // fails instead of prompting, which matters as nobody could answer on this channel.
  EXPECT_NE(sudo_log.find("sudo -n install -m 0644 /tmp/korvanex-"), std::string::npos) << sudo_log;
  EXPECT_NE(sudo_log.find("sudo -n systemctl daemon-reload"), std::string::npos) << sudo_log;
  EXPECT_NE(sudo_log.find("sudo -n systemctl enable sensor.service"), std::string::npos) << sudo_log;

  // Start now, then remove it again.
  AutostartReport started = start_autostart_service(*access, check_service_name("sensor"), false);
  ASSERT_EQ(started.outcome, AutostartOutcome::Installed) << started.error;
  EXPECT_NE(started.status_text.find("active (running)"), std::string::npos) << started.status_text;
  // A successful start and a successful removal both report Installed as well. The bare name
  // "sensor" leads to the same unit as "sensor.service" did at installation.
  AutostartReport removed = remove_autostart_service(*access, check_service_name("sensor"), false);
  ASSERT_EQ(removed.outcome, AutostartOutcome::Installed) << removed.error;
  EXPECT_EQ(board.exec("test -e /etc/systemd/system/sensor.service && echo there || echo gone"), "gone\n");
  EXPECT_NE(read_file(board["SYSTEMCTL_LOG"]).find("systemctl disable --now sensor.service"), std::string::npos);
}

TEST_F(AutostartOnBoard, RootLoginUploadsInPlaceAndNeedsNoSudo) {
  BoardSim board("ssh", {"--kind", "busybox-sftp", "--sudo-stub"});
  BOARD_SIM_OR_SKIP(board);
  // Without a root login the test would take the sudo path and show nothing about this one, so it
  // stops here.
  ASSERT_EQ(board["USER"], "root");
  auto ssh = connect_to(board);
  auto access = ssh_board_access(ssh);
  AutostartReport report = install_autostart_service(*access, request(board, "camera", "/opt/cam --fps 30"));
  ASSERT_EQ(report.outcome, AutostartOutcome::Installed) << report.error;
  EXPECT_NE(board.exec("cat /etc/systemd/system/camera.service").find("User=root\n"), std::string::npos);
  const std::string systemctl_log = read_file(board["SYSTEMCTL_LOG"]);
  EXPECT_NE(systemctl_log.find("systemctl enable camera.service"), std::string::npos) << systemctl_log;
  // An empty log means that no step went through sudo, the copying of the unit included.
  EXPECT_EQ(read_file(board["SUDO_LOG"]), "");
}

TEST_F(AutostartOnBoard, SudoWantingAPasswordIsReportedAndNothingIsEnabled) {
  BoardSim board("ssh", {"--kind", "debian", "--sudo-needs-password", "--unit-dir-writable"});
  BOARD_SIM_OR_SKIP(board);
  auto ssh = connect_to(board);
  auto access = ssh_board_access(ssh);
  AutostartReport report = install_autostart_service(*access, request(board, "web", "python3 -m http.server"));
  // This has to stop the test on a mismatch, because everything below works on the terminal
  // commands that come with this outcome.
  ASSERT_EQ(report.outcome, AutostartOutcome::NeedsPassword) << report.error;
  // The rest is for the terminal, where sudo can ask; the temporary file waits for it there.
  EXPECT_EQ(report.terminal_commands.rfind("sudo install -m 0644 /tmp/korvanex-", 0), 0u) << report.terminal_commands;
  EXPECT_NE(report.terminal_commands.find("&& sudo systemctl enable web.service && systemctl is-enabled web.service"),
            std::string::npos);
  EXPECT_EQ(board.exec("test -e /etc/systemd/system/web.service && echo there || echo absent"), "absent\n");
  // The text "is-enabled" contains "enable" too, so this rules out the closing query as well as
  // the enabling itself.
  EXPECT_EQ(read_file(board["SYSTEMCTL_LOG"]).find("enable"), std::string::npos);

  // What the terminal would run, with the password given, finishes the job.
  std::string typed = report.terminal_commands;
  // The replacement "sudo -S " is 8 characters long and itself starts with "sudo ", so the search
  // goes on at p + 8; from p it would find the same place for ever. "sudo install" becomes "sudo
  // -S install", and the next search starts at "install".
  for (auto p = typed.find("sudo "); p != std::string::npos; p = typed.find("sudo ", p + 8))
    typed.replace(p, 5, "sudo -S ");
  // With -S sudo reads the password from standard input. The braces give the whole chain one
  // shared input, and its three sudo calls (install, daemon-reload, enable) can each take one of
  // the three password lines.
  EXPECT_EQ(board.exec("{ " + typed + "; } <<'EOF'\n" + board["PASSWORD"] + "\n" + board["PASSWORD"] + "\n" +
                       board["PASSWORD"] + "\nEOF"),
            "enabled\n");
}

TEST_F(AutostartOnBoard, SecondInstallOfTheSameNameReportsTheUnitAndChangesNothing) {
  BoardSim board("ssh", {"--kind", "debian", "--unit-dir-writable"});
  BOARD_SIM_OR_SKIP(board);
  auto ssh = connect_to(board);
  auto access = ssh_board_access(ssh);
  ASSERT_EQ(install_autostart_service(*access, request(board, "app", "echo first")).outcome,
            AutostartOutcome::Installed);
  // Unit text and log are kept from before the later installs, to be compared with what is there
  // afterwards.
  const std::string before = board.exec("cat /etc/systemd/system/app.service");
  const std::string log_before = read_file(board["SYSTEMCTL_LOG"]);
  AutostartReport again = install_autostart_service(*access, request(board, "APP.service ", "echo second"));
  // "APP" is another unit to systemd; the same name in other case is not the same file.
  EXPECT_EQ(again.outcome, AutostartOutcome::Installed) << again.error;
  // Blanks are dropped and the suffix is taken in any case, so this becomes "app.service", the
  // name already in use. Only the part before the suffix keeps its case.
  AutostartReport same = install_autostart_service(*access, request(board, " app.Service", "echo second"));
  EXPECT_EQ(same.outcome, AutostartOutcome::AlreadyExists);
  EXPECT_EQ(same.remote_path, "/etc/systemd/system/app.service");
  EXPECT_EQ(board.exec("cat /etc/systemd/system/app.service"), before);
  // The log may have grown through the install of "APP", so only its first log_before.size() bytes
  // are compared.
  EXPECT_EQ(read_file(board["SYSTEMCTL_LOG"]).substr(0, log_before.size()), log_before);
  // The search begins where the old log ended, past the first install's own enable line. The line
  // for "APP.service" does not match, as the search minds case.
  EXPECT_EQ(read_file(board["SYSTEMCTL_LOG"]).find("enable app.service", log_before.size()), std::string::npos);
}

TEST_F(AutostartOnBoard, CancelBeforeTheUploadLeavesBoardAndLocalFolderAlone) {
  BoardSim board("ssh", {"--kind", "debian", "--unit-dir-writable"});
  BOARD_SIM_OR_SKIP(board);
  auto ssh = connect_to(board);
  auto access = ssh_board_access(ssh);
  std::atomic<bool> cancel{false};
  // The user cancels while the existence check runs: the check finishes, nothing more happens.
  AutostartReport report = install_autostart_service(*access, request(board, "late", "true"), &cancel,
                                                     [&](std::string_view step) {
                                                       // The flag is raised from inside the step callback,
                                                       // so the cancel falls at a known point and does not
                                                       // depend on timing.
                                                       if (step == "check") cancel = true;
                                                     });
  EXPECT_EQ(report.outcome, AutostartOutcome::Cancelled);
  EXPECT_EQ(board.exec("test -e /etc/systemd/system/late.service && echo there || echo absent"), "absent\n");
  EXPECT_EQ(board.exec("ls /tmp | grep -c korvanex"), "0\n");
  EXPECT_EQ(read_file(board["SUDO_LOG"]), "");
  // The local copy is missing too, so a cancelled install leaves no unit file behind that was
  // never sent.
  EXPECT_FALSE(fs::exists(local_ / "late.service"));
}

TEST_F(AutostartOnBoard, WithoutSudoTheFailureIsReportedNotSuccess) {
  // An ordinary login on a board whose unit folder it cannot write and whose sudo gives it no root.
  BoardSim board("ssh", {"--kind", "debian"});
  BOARD_SIM_OR_SKIP(board);
  auto ssh = connect_to(board);
  auto access = ssh_board_access(ssh);
  AutostartReport report = install_autostart_service(*access, request(board, "blocked", "true"));
  EXPECT_EQ(report.outcome, AutostartOutcome::Failed);
  EXPECT_NE(report.error.find("Cannot move the unit file"), std::string::npos) << report.error;
  // After this failure the temporary file is removed, unlike the password case, where the terminal
  // commands still need it.
  EXPECT_EQ(board.exec("ls /tmp | grep -c korvanex"), "0\n");
}

TEST(DeviceShortcutOnBoard, RebootOverSshReachesTheBoardAsTypedCommand) {
  BoardSim board("ssh", {"--kind", "debian", "--reboot-seconds", "1"});
  BOARD_SIM_OR_SKIP(board);
  auto ssh = connect_to(board);
  // Sending does not wait for the command to run, so the result has to be looked for in the
  // board's log.
  ssh->send(device_command_bytes(device_command_text(DeviceCommand::Reboot), false, "utf-8"));
  // The steady clock is not moved by changes of the system time. The loop ends as soon as the line
  // appears, so the 30 seconds are spent only when the command never arrives.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string log;
  while (std::chrono::steady_clock::now() < deadline) {
    log = read_file(board["SYSTEMCTL_LOG"]);
    if (log.find("shutdown -r now") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_NE(log.find("shutdown -r now"), std::string::npos) << log;
  EXPECT_NE(read_file(board["SUDO_LOG"]).find("sudo shutdown -r now"), std::string::npos);
}

TEST(DeviceShortcutOnSerial, RebootEndsWithOneCarriageReturn) {
  korvanex::testing::SocatPair pair;
  if (!pair.ready()) GTEST_SKIP() << "socat is not available";
  // Without O_NONBLOCK a read on the silent line would block and the deadline below would never be
  // checked. O_NOCTTY keeps the line from becoming the test's controlling terminal.
  int far = ::open(pair.port_b().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(far, 0);
  SerialSession serial(pair.port_a(), 115200);
  serial.connect();
  serial.send(device_command_bytes(device_command_text(DeviceCommand::Reboot), true, ""));
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // "sudo shutdown -r now" has 20 characters and the carriage return makes 21, so the loop stops
  // once the whole command is in.
  while (got.size() < 21 && std::chrono::steady_clock::now() < deadline) {
    char buf[64];
    ssize_t n = ::read(far, buf, sizeof buf);
    // The line may deliver the command in pieces, so they are joined. A read without data gives
    // zero or a negative count and leads to a short pause.
    if (n > 0) got.append(buf, std::size_t(n));
    else std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  serial.close();
  ::close(far);
  EXPECT_EQ(got, "sudo shutdown -r now\r");
}

}  // namespace
}  // namespace korvanex
