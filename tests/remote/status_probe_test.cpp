// The status probe's parser against recorded board output and the edge cases of the format, and
// the probe itself (through tools/board-status) against simulated Debian and BusyBox boards.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "platform/paths.h"
#include "remote/status_feed.h"
#include "remote/status_probe.h"
#include "transport/ssh_session.h"
#include "support/board_sim.h"
#include "text/strings.h"

namespace korvanex {
namespace {

// A file that cannot be opened gives an empty string rather than an error, so a missing fixture
// shows up as a failed size check in the test that parses it.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(KORVANEX_SOURCE_DIR) + "/tests/remote/fixtures/status/" + name);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

using Row = std::vector<std::string>;

// Wraps the text in single quotes for a shell. A single quote inside has to close the quoting, add
// an escaped quote and reopen it, so it's becomes 'it'\''s'. Everything else, including $ and
// double quotes, passes through literally.
std::string sh_quote_for_test(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Output recorded from the boards: ours on both kinds, and the ps/free/df command on Debian
// (padded columns, blank lines between sections), which the parser reads the same way.
TEST(StatusParser, ReadsRecordedBoardOutput) {
  // The count and the first pid are properties of the recorded files, so recording a fixture again
  // means updating its row here.
  struct Case {
    const char* file;
    std::size_t processes;
    const char* first_process_pid;
  } cases[] = {{"debian.txt", 6, "108"}, {"busybox.txt", 7, "128"}, {"debian-ps-free.txt", 7, "71"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    RemoteStatus st = parse_remote_status(fixture(c.file));
    // The size checks that guard an index are ASSERTs: they leave the test at once, where an
    // EXPECT would go on and read past the end of an empty vector.
    ASSERT_EQ(st.cpu_cores.size(), 2u);
    EXPECT_EQ(st.cpu_cores[0].first, "CPU0");
    EXPECT_EQ(st.cpu_cores[1].first, "CPU1");
    EXPECT_GT(st.cpu_percent, 0.0);
    EXPECT_LE(st.cpu_percent, 100.0);
    // rfind with start position 0 can only match at the beginning, so this is a prefix test. The
    // used and free figures after it are not pinned.
    EXPECT_EQ(st.memory.rfind("total=24105MB ", 0), 0u) << st.memory;
    EXPECT_GT(st.memory_percent, 3.0);
    ASSERT_EQ(st.filesystems.size(), 1u);
    EXPECT_EQ(st.filesystems[0][0], "/dev/vda");
    EXPECT_EQ(st.filesystems[0][5], "/");
    ASSERT_EQ(st.processes.size(), c.processes);
    EXPECT_EQ(st.processes[0][0], c.first_process_pid);
    for (const auto& p : st.processes) EXPECT_EQ(p.size(), 4u);
  }
  // The extras only our probe sends.
  RemoteStatus st = parse_remote_status(fixture("busybox.txt"));
  ASSERT_TRUE(st.load_average.has_value());
  EXPECT_DOUBLE_EQ((*st.load_average)[0], 5.47);
  ASSERT_TRUE(st.uptime_seconds.has_value());
  EXPECT_GT(*st.uptime_seconds, 9000.0);
  ASSERT_EQ(st.net.size(), 3u);
  EXPECT_EQ(st.net[2].name, "eth0");
  EXPECT_TRUE(st.temperatures.empty());  // the simulated board has no thermal zones
}

// Usage is the busy share of the growth between the snapshots. In the first row user grows by 3,
// idle by 6 and iowait by 1, which gives 3 / 10 = 30%. Identical snapshots would divide zero by
// zero, and counters falling from 500 to 100 would give -400 / -800 = 50% by plain division, so
// both must be caught before dividing and come out as 0.
TEST(StatusParser, UsageOfTheCpusComesFromTheTwoSnapshots) {
  struct Case {
    const char* name;
    const char* snap1;
    const char* snap2;
    double total;
  } cases[] = {
      // busy 3 of 10 ticks (idle+iowait = 7)
      {"a quarter busy", "cpu 100 0 0 100 0 0 0", "cpu 103 0 0 106 1 0 0", 30.0},
      {"identical snapshots", "cpu 5 5 5 5 5 5", "cpu 5 5 5 5 5 5", 0.0},
      {"counters went backwards", "cpu 500 0 0 500 0 0", "cpu 100 0 0 100 0 0", 0.0},
      {"a line with too few fields", "cpu 1 2 3 4", "cpu 9 9 9 9", 0.0},
      {"a field that is not a number", "cpu 1 2 3 x 5 6", "cpu 9 9 9 9 9 9", 0.0},
      {"the later of two lines counts", "cpu 0 0 0 0 0 0\ncpu 100 0 0 100 0 0", "cpu 150 0 0 150 0 0", 50.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string raw = std::string("__CPU_SNAP1__\n") + c.snap1 + "\n__CPU_SNAP2__\n" + c.snap2 + "\n";
    EXPECT_NEAR(parse_remote_status(raw).cpu_percent, c.total, 1e-9);
  }
}

// Twelve cores are the point of this test: sorted as text, cpu10 and cpu11 would come before cpu2.
// The cores are fed in shuffled order so that input order cannot pass for sorting.
TEST(StatusParser, CoresAreOrderedByNumberAndNamedInCapitals) {
  std::string raw = "__CPU_SNAP1__\n";
  // The aggregate "cpu" line has no number and must not be counted as a core; the size check of 12
  // below would catch it.
  std::string snap2 = "__CPU_SNAP2__\ncpu 0 0 0 0 0 0\n";
  for (int core : {10, 2, 0, 11, 1, 3, 4, 5, 6, 7, 8, 9}) {
    raw += "cpu" + std::to_string(core) + " 0 0 0 0 0 0\n";
    // core n is busy n of 20 ticks
    snap2 += "cpu" + std::to_string(core) + " " + std::to_string(core) + " 0 0 " + std::to_string(20 - core) + " 0 0\n";
  }
  RemoteStatus st = parse_remote_status(raw + snap2);
  ASSERT_EQ(st.cpu_cores.size(), 12u);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(st.cpu_cores[i].first, "CPU" + std::to_string(i));
    EXPECT_NEAR(st.cpu_cores[i].second, 100.0 * i / 20, 1e-9);
  }
}

// The inputs are nothing at all, lines before any marker, an unknown section, blank lines only,
// and known sections without content. Each must leave the defaults in place: "0.0%" for the CPU
// text, "-" for the memory text, and the optional fields unset.
TEST(StatusParser, MalformedOutputGivesAnEmptyRecordNeverAnError) {
  for (const char* raw : {"", "no markers at all\ncpu 1 2 3 4 5 6\n", "__BOGUS__\nx\n", "\n\n\n",
                          "__MEM__\n__FS__\n__PROC__\n"}) {
    SCOPED_TRACE(raw);
    RemoteStatus st = parse_remote_status(raw);
    EXPECT_EQ(st.cpu, "0.0%");
    EXPECT_EQ(st.cpu_percent, 0.0);
    EXPECT_TRUE(st.cpu_cores.empty());
    EXPECT_EQ(st.memory, "-");
    EXPECT_EQ(st.memory_percent, 0.0);
    EXPECT_TRUE(st.filesystems.empty());
    EXPECT_TRUE(st.processes.empty());
    EXPECT_FALSE(st.load_average.has_value());
    EXPECT_FALSE(st.uptime_seconds.has_value());
  }
}

TEST(StatusParser, MemoryLineAndItsPercentToken) {
  struct Case {
    const char* line;
    double percent;
  } cases[] = {
      {"total=1000MB used=405MB free=10MB available=595MB percent=40.5", 40.5},
      {"total=1000MB used=405MB free=10MB available=595MB", 0.0},          // no token
      {"total=1MB percent=abc", 0.0},                                       // unreadable
      {"percent=12.5 percent=99.0", 12.5},                                  // only the first counts
      {"xpercent=50 percent=7", 7.0},                                       // must begin the token
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The second line checks that only the first line of the section becomes the memory text. The
    // percent is taken from that same line, and a missing or unreadable token leaves it at 0
    // without losing the text.
    RemoteStatus st = parse_remote_status(std::string("__MEM__\n") + c.line + "\nsecond line\n");
    EXPECT_EQ(st.memory, c.line);
    EXPECT_DOUBLE_EQ(st.memory_percent, c.percent);
  }
}

TEST(StatusParser, FileSystemAndProcessRowsSplitAtBlanks) {
  // A file system row needs six fields and a process row four; shorter rows are dropped. The last
  // line would split into exactly four fields and pass as a process, so it also proves that
  // __END__ closes the section before it.
  RemoteStatus st = parse_remote_status(
      "profile noise before the first marker\n"
      "__FS__\n"
      "/dev/sda1 30G 10G 20G 34% /media/my disk\n"
      "short line\n"
      "__PROC__\n"
      "  42   kworker/0:1    12.5   0.1\n"
      "7 Web Content 3.0 1.0\n"
      "9 lonely\n"
      "__END__\n"
      "sh: df: not found\n");
  ASSERT_EQ(st.filesystems.size(), 1u);
  // The mount point "/media/my disk" splits into two fields and only the first six are kept, so
  // the row ends in "/media/my".
  EXPECT_EQ(st.filesystems[0], (Row{"/dev/sda1", "30G", "10G", "20G", "34%", "/media/my"}));
  ASSERT_EQ(st.processes.size(), 2u);
  EXPECT_EQ(st.processes[0], (Row{"42", "kworker/0:1", "12.5", "0.1"}));
  // Columns shift when a name has a blank; the rest of the line is the fourth field. Our probe
  // sends "Web_Content" for that reason.
  EXPECT_EQ(st.processes[1], (Row{"7", "Web", "Content", "3.0 1.0"}));
}

// Each list skips just its bad line: "broken" has no value, "fast" is not a number and "bad 1"
// lacks the second rate. The good lines around them are kept in input order.
TEST(StatusParser, BoardExtrasAreReadWhenPresentAndLeftOutWhenUnreadable) {
  RemoteStatus st = parse_remote_status(
      "__LOAD__\n0.52 0.58 0.59\n__UPTIME__\n12345.67\n"
      "__TEMP__\ncpu-thermal 48.7\ngpu-thermal 47.2\nbroken\n"
      "__FREQ__\npolicy0 1500\npolicy4 2400\npolicy9 fast\n"
      "__NET__\neth0 1024 2048\nwlan0 0 0\nbad 1\n");
  ASSERT_TRUE(st.load_average.has_value());
  EXPECT_DOUBLE_EQ((*st.load_average)[2], 0.59);
  // value_or turns a missing uptime into a failed comparison instead of a dereference of an empty
  // optional.
  EXPECT_DOUBLE_EQ(st.uptime_seconds.value_or(0), 12345.67);
  EXPECT_EQ(st.temperatures, (std::vector<std::pair<std::string, double>>{{"cpu-thermal", 48.7}, {"gpu-thermal", 47.2}}));
  EXPECT_EQ(st.cpu_freq_mhz, (std::vector<std::pair<std::string, double>>{{"policy0", 1500}, {"policy4", 2400}}));
  EXPECT_EQ(st.net, (std::vector<NetRate>{{"eth0", 1024, 2048}, {"wlan0", 0, 0}}));

  // One unreadable number discards the whole load average, not just that figure, since three
  // values are read as one unit.
  RemoteStatus bad = parse_remote_status("__LOAD__\n0.5 x 0.5\n__UPTIME__\nsoon\n");
  EXPECT_FALSE(bad.load_average.has_value());
  EXPECT_FALSE(bad.uptime_seconds.has_value());
  // In the JSON an unset optional or an empty extra has no key, while the seven basic keys are
  // written even when they hold nothing. A reader of the record can therefore index those seven
  // without checking.
  nlohmann::json j = nlohmann::json::parse(status_to_json(bad));
  EXPECT_FALSE(j.contains("load_average"));
  EXPECT_FALSE(j.contains("temperatures"));
  for (const char* key : {"cpu", "cpu_percent", "cpu_cores", "memory", "memory_percent", "filesystems", "processes"})
    EXPECT_TRUE(j.contains(key)) << key;
}

// Ties go to the even neighbour, so 40.5 gives 40 but 41.5 gives 42. Range and NaN have to be
// dealt with before the conversion to int, because converting NaN or 1e300 is undefined behaviour
// in C++.
TEST(StatusParser, GaugesRoundHalfToEvenAndStayInRange) {
  struct Case {
    double percent;
    int gauge;
  } cases[] = {{40.5, 40}, {41.5, 42}, {41.4, 41}, {0.0, 0},  {100.0, 100},
               {150.0, 100}, {-3.0, 0}, {1e300, 100}, {-1e300, 0}, {std::nan(""), 0}};
  for (const auto& c : cases) EXPECT_EQ(gauge_value(c.percent), c.gauge) << c.percent;
  // The text form is rounded to one decimal but not limited to 100, unlike the gauge.
  EXPECT_EQ(format_percent(123.456), "123.5%");
}

// Fractions of a second are cut, not rounded: 3725.9 is 1 h, 2 min and 5 s. From a day upwards the
// seconds are dropped and the days go in front. Rates step by 1024, so 1023 stays in bytes and
// 1536 becomes 1.5 KB/s. Negative input reads as zero in both.
TEST(StatusParser, UptimeAndRatesReadAsPeopleWriteThem) {
  struct Case {
    double seconds;
    const char* text;
  } uptimes[] = {{0, "00:00:00"}, {3725.9, "01:02:05"}, {86399, "23:59:59"}, {2 * 86400 + 3 * 3600 + 4 * 60, "2 d 03:04"},
                 {-5, "00:00:00"}};
  for (const auto& c : uptimes) EXPECT_EQ(format_uptime(c.seconds), c.text) << c.seconds;
  struct Rate {
    double bps;
    const char* text;
  } rates[] = {{0, "0 B/s"}, {1023, "1023 B/s"}, {1536, "1.5 KB/s"}, {12.0 * 1024 * 1024, "12.0 MB/s"}, {-1, "0 B/s"}};
  for (const auto& c : rates) EXPECT_EQ(format_rate(c.bps), c.text) << c.bps;
}

// The probe's pause between its two snapshots on boards whose sleep takes whole seconds only
// (BusyBox built without fractions): usleep stands in, and a board with neither waits a second.
// The one-shot command runs here under dash, with a sleep that refuses "0.2" ahead in PATH.
TEST(StatusProbeCommand, PausesWithUsleepOrAWholeSecondWhereSleepTakesNoFractions) {
  struct Case {
    const char* what;
    bool with_usleep;
    double min_seconds, max_seconds;
  };
  // The time windows tell the two fallbacks apart: the upper limit of 0.9 s lies below a
  // one-second pause, and the lower limit of 0.95 s lies above the 0.2 s one.
  const Case cases[] = {
      {"usleep stands in", true, 0.15, 0.9},
      {"neither: a whole second", false, 0.95, 5.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The process id keeps test processes that run at the same time out of each other's folder.
    // Clearing it first matters because the usleep log is appended to, and the second case must
    // not find the first one's usleep.
    const auto dir = std::filesystem::temp_directory_path() / ("korvanex-probe-sleep-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto script = [&](const std::string& name, const std::string& body) {
      // The stream is a temporary, so the file is flushed and closed at the end of this statement,
      // before the script can be run.
      std::ofstream(dir / name) << "#!/bin/sh\n" << body;
      std::filesystem::permissions(dir / name, std::filesystem::perms::owner_all);
    };
    // Refuses an argument with a dot, as in "0.2", and hands whole numbers to the real sleep. The
    // full path is needed: a plain "sleep" would find this script again through PATH.
    script("sleep", "case \"$1\" in *.*) echo \"sleep: invalid number '$1'\" >&2; exit 1;; esac\nexec /bin/sleep \"$1\"\n");
    if (c.with_usleep)
      script("usleep", "echo \"$1\" >>\"" + (dir / "usleep.log").string() + "\"\nexec /bin/sleep 0.2\n");
    // The folder comes first in PATH so that its scripts win over the system's, and the export
    // passes the setting on to the programs the probe starts.
    const std::string command =
        "PATH=" + (dir.string()) + ":/usr/bin:/bin; export PATH; " + status_probe_command();
    const auto start = std::chrono::steady_clock::now();
    std::string out;
    // popen already runs a shell, and the command is meant for the second one. Without the quoting
    // the outer shell would expand the probe's variables and split it at its semicolons.
    FILE* pipe = ::popen(("/bin/sh -c " + sh_quote_for_test(command)).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buf[4096];
    // Reads to the end of the output before pclose waits for the child; a child blocked on a full
    // pipe would otherwise never exit.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    ::pclose(pipe);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const RemoteStatus st = parse_remote_status(out);
    EXPECT_FALSE(st.cpu_cores.empty()) << "two snapshots give the cores' usage:\n" << out.substr(0, 400);
    EXPECT_FALSE(st.memory.empty());
    EXPECT_GE(seconds, c.min_seconds);
    EXPECT_LE(seconds, c.max_seconds);
    std::ifstream log(dir / "usleep.log");
    std::string asked((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    // 200000 microseconds are the 0.2 s that sleep refused. Comparing the whole log also shows
    // that usleep was called exactly once. Without the script there is no log file, and the failed
    // read leaves an empty string.
    EXPECT_EQ(asked, c.with_usleep ? "200000\n" : "");
    std::filesystem::remove_all(dir);
  }
}

// The JSON library by default throws when it writes a string that is not valid UTF-8, so one odd
// process name could cost the whole record. The parse here fails the test if the result is not
// valid JSON.
TEST(StatusParser, RecordWithTextThatIsNotUtf8StillBecomesJson) {
  RemoteStatus st;
  st.processes.push_back({"1", "bad\xff\xfe", "0.0", "0.0"});
  nlohmann::json j = nlohmann::json::parse(status_to_json(st));
  EXPECT_EQ(j["processes"][0][0], "1");
}

// --- against simulated boards, through the command-line front end ---

struct ToolRun {
  // Stays at -1 when the command could not be started; otherwise it is the wait status from
  // pclose, where 0 means a normal exit with code 0.
  int status = -1;
  std::vector<nlohmann::json> records;
  std::string text;
};

// The paths are quoted, but mode goes into the command line as it is, so a caller can pass shell
// syntax along with the option, as the busy-loop test does to stop the tool after a while.
ToolRun run_board_status(const testing::BoardSim& board, const std::string& mode) {
  std::string cmd = testing::sh_quote((executable_dir() / "board-status").string()) + " -P " + board["PORT"] +
                    " -i " + testing::sh_quote(board["KEY"]) + " --known-hosts " +
                    testing::sh_quote(board["KNOWN_HOSTS"]) + " " + board["USER"] + "@" + board["HOST"] + " " +
                    mode + " 2>&1";
  ToolRun run;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return run;
  char buf[8192];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) run.text.append(buf, n);
  run.status = ::pclose(p);
  // Lines that begin with a brace are taken as records, one per line. Anything else is kept only
  // in text, which the tests print when a check fails.
  std::istringstream lines(run.text);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] == '{') run.records.push_back(nlohmann::json::parse(line));
  return run;
}

// The parameter is the kind of board to simulate, passed to the simulator as --kind.
class BoardStatusTool : public ::testing::TestWithParam<const char*> {};

TEST_P(BoardStatusTool, OneRecordDescribesTheBoard) {
  testing::BoardSim board("ssh", {"--kind", GetParam()}, "status");
  BOARD_SIM_OR_SKIP(board);
  ToolRun run = run_board_status(board, "--once");
  ASSERT_EQ(run.status, 0) << run.text;
  ASSERT_EQ(run.records.size(), 1u) << run.text;
  const nlohmann::json& r = run.records[0];

  // The digit in the pattern leaves out the aggregate "cpu" line, so the count is the number of
  // cores the board itself reports.
  int cores = std::stoi(board.exec("grep -c '^cpu[0-9]' /proc/stat"));
  ASSERT_EQ(r["cpu_cores"].size(), std::size_t(cores));
  EXPECT_EQ(r["cpu_cores"][0][0], "CPU0");

  // /proc/meminfo counts in kB and the division drops the remainder, so 2048500 kB is expected as
  // "total=2000MB ". The blank at the end makes the match cover the whole token.
  long mem_kb = std::stol(board.exec("awk '/^MemTotal:/ {print $2}' /proc/meminfo"));
  std::string memory = r["memory"];
  EXPECT_EQ(memory.rfind("total=" + std::to_string(mem_kb / 1024) + "MB ", 0), 0u) << memory;
  EXPECT_GT(r["memory_percent"].get<double>(), 0.0);

  // The root file system may be in any row, so all of them are searched.
  bool root = false;
  for (const auto& fs : r["filesystems"]) root = root || fs[5] == "/";
  EXPECT_TRUE(root) << r["filesystems"].dump();
  for (const auto& fs : r["filesystems"]) EXPECT_NE(fs[5], "/tmp") << "a tmpfs is listed";
  ASSERT_FALSE(r["processes"].empty());
  EXPECT_TRUE(r.contains("load_average"));
  EXPECT_TRUE(r.contains("uptime_seconds"));
}

TEST_P(BoardStatusTool, ABusyLoopOnTheBoardIsAtTheTopWithinTwoRecords) {
  testing::BoardSim board("ssh", {"--kind", GetParam()}, "status");
  BOARD_SIM_OR_SKIP(board);
  // The loop is detached from the session's input and output so that the remote command can return
  // while it runs. The echoed pid is needed twice, to recognise the process in the records and to
  // kill it; trim removes the line end, which would spoil the comparison.
  std::string pid = trim(board.exec("setsid sh -c 'while :; do :; done' >/dev/null 2>&1 </dev/null & echo $!"));
  ASSERT_FALSE(pid.empty());
  // The watch mode does not end by itself here, so the shell puts it in the background, lets it
  // print for four seconds and then kills it.
  ToolRun run = run_board_status(board, "--watch & sleep 4; kill $!");
  // Comes before the checks, because a failed ASSERT leaves the test at once and the loop would go
  // on using the board's CPU.
  board.exec("kill " + pid);
  ASSERT_GE(run.records.size(), 2u) << run.text;
  bool on_top = false;
  for (std::size_t i = 0; i < 2; ++i) on_top = on_top || run.records[i]["processes"][0][0] == pid;
  EXPECT_TRUE(on_top) << run.records[0]["processes"].dump() << "\n" << run.records[1]["processes"].dump();
}

// The simulated boards have no thermal zones and no cpufreq; a tmpfs over each folder gives them
// what a Raspberry Pi shows there, and the probe must read it over the same connection as the rest.
// A zone whose temperature cannot be read and a policy without a current frequency are left out.
TEST_P(BoardStatusTool, TemperaturesAndFrequenciesOfTheBoardAreRead) {
  // Zone 2 gets a type but no temp file, and policy9 stays an empty folder; these are the two
  // entries that must not appear in the record.
  testing::BoardSim board("ssh", {"--kind", GetParam(), "--user", "root"}, "status");
  BOARD_SIM_OR_SKIP(board);
  // Mounting needs root, so the Debian board logs in as root here (the BusyBox board does anyway).
  board.exec(
      "set -e; t=/sys/class/thermal; f=/sys/devices/system/cpu/cpufreq; mkdir -p $t $f; "
      "mount -t tmpfs none $t; mount -t tmpfs none $f; "
      "mkdir $t/thermal_zone0 $t/thermal_zone1 $t/thermal_zone2; "
      "echo cpu-thermal >$t/thermal_zone0/type; echo 48700 >$t/thermal_zone0/temp; "
      "echo gpu thermal >$t/thermal_zone1/type; echo -2500 >$t/thermal_zone1/temp; "
      "echo broken >$t/thermal_zone2/type; "
      "mkdir $f/policy0 $f/policy4 $f/policy9; "
      "echo 1500000 >$f/policy0/scaling_cur_freq; echo 2400000 >$f/policy4/scaling_cur_freq");
  ToolRun run = run_board_status(board, "--once");
  ASSERT_EQ(run.status, 0) << run.text;
  ASSERT_EQ(run.records.size(), 1u) << run.text;
  const nlohmann::json& r = run.records[0];
  // The kernel's files hold thousandths of a degree and kHz: 48700 becomes 48.7, -2500 becomes
  // -2.5 and 1500000 becomes 1500 MHz. The blank in "gpu thermal" arrives as an underscore, which
  // keeps name and value two separate fields.
  EXPECT_EQ(r["temperatures"], nlohmann::json::parse(R"([["cpu-thermal",48.7],["gpu_thermal",-2.5]])")) << r.dump();
  EXPECT_EQ(r["cpu_freq_mhz"], nlohmann::json::parse(R"([["policy0",1500],["policy4",2400]])")) << r.dump();
}

INSTANTIATE_TEST_SUITE_P(BothKinds, BoardStatusTool, ::testing::Values("debian", "busybox"));

}  // namespace
}  // namespace korvanex

namespace korvanex {
namespace {

// The long-lived probe on one connection: records a second apart, a frozen board reported as a
// failure within the stall limit, and records again once it thaws, without a new command.
TEST(StatusFeedOnABoard, RecordsKeepComingAndAFreezeIsReportedThenHealed) {
  testing::BoardSim board("ssh", {"--kind", "busybox"}, "status-feed");
  BOARD_SIM_OR_SKIP(board);
  SshOptions options;
  options.known_hosts = board["KNOWN_HOSTS"];
  SessionConfig config;
  config.host = board["HOST"];
  config.port = board.port();
  config.username = board["USER"];
  config.key_path = board["KEY"];
  auto session = std::make_shared<SSHSession>(config, Cols{80}, Rows{24}, options);
  session->connect();

  // The feed's callbacks and the test body share these variables, so they are accessed under the
  // mutex. They are declared before the feed, whose callbacks hold references to them.
  std::mutex mutex;
  std::condition_variable changed;
  int records = 0, failures = 0;
  RemoteStatus last;
  auto feed = std::make_shared<StatusFeed>(
      session,
      [&](RemoteStatus r) {
        std::lock_guard lock(mutex);
        ++records;
        last = std::move(r);
        changed.notify_all();
      },
      [&](std::string) {
        std::lock_guard lock(mutex);
        ++failures;
        changed.notify_all();
      });
  feed->start();
  // The condition is tested under the lock before the first wait, so a record that arrived earlier
  // is not missed. On timeout the result is the condition's last value, which the assertions then
  // check.
  auto wait_for = [&](auto done, std::chrono::seconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, done);
  };
  ASSERT_TRUE(wait_for([&] { return records >= 3; }, std::chrono::seconds(15))) << records;
  {
    // Records may still be arriving, so the lock keeps the last one from being replaced while it
    // is examined.
    std::lock_guard lock(mutex);
    EXPECT_FALSE(last.cpu_cores.empty());
    EXPECT_FALSE(last.processes.empty());
    EXPECT_EQ(failures, 0);
  }
  ASSERT_TRUE(board.command("freeze"));
  ASSERT_TRUE(wait_for([&] { return failures >= 1; }, std::chrono::seconds(15)));
  int before = 0;
  {
    // Taken once the failure has been reported, so the records from before the freeze do not count
    // towards the recovery.
    std::lock_guard lock(mutex);
    before = records;
  }
  ASSERT_TRUE(board.command("thaw"));
  // start is not called again: the same feed must recover by itself, and two further records show
  // that the stream is running rather than one late record slipping through.
  EXPECT_TRUE(wait_for([&] { return records >= before + 2; }, std::chrono::seconds(20)));
  // The feed is stopped before the session it works on is closed.
  feed->stop();
  session->close();
}

}  // namespace
}  // namespace korvanex
