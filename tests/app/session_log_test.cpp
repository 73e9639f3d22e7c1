// The connection log: plain text without escape sequences, one stamp per line at the moment its
// first character arrived, markers on lines of their own, and file names that stay in their folder.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/session_log.h"
#include "transport/text_codec.h"

namespace korvanex {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string here, so a missing log shows up as a text
// mismatch. Binary mode keeps the bytes exactly as written.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// SetUp only clears the folder and does not create it, so the first two tests also need SessionLog
// to make its own folders. The process id in the name keeps parallel runs apart.
class SessionLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("korvanex-log-" + std::to_string(::getpid()));
    fs::remove_all(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  // A clock that moves 1 ms at every look, from 12:03:11.482 local time.
  SessionLog::Clock ticking_clock() {
    std::tm tm{};
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 mean December 2026.
    tm.tm_year = 126, tm.tm_mon = 11, tm.tm_mday = 15, tm.tm_hour = 12, tm.tm_min = 3, tm.tm_sec = 11;
    tm.tm_isdst = -1;
    auto start = std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(482);
    // The first look returns start itself, the second start + 1 ms. Stamps therefore count looks
    // at the clock: .483 on a second line shows that the clock was read once for each line, not
    // for each chunk or character.
    return [start, n = 0]() mutable { return start + std::chrono::milliseconds(n++); };
  }
  fs::path dir;
};

TEST_F(SessionLogTest, WritesPlainStampedLinesWhateverTheChunking) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::string expected;
  };
  // In the split case the colour sequence breaks after "ESC [ 3" and CR and LF arrive in separate
  // writes, so the log has to carry its state from one write to the next. Its last line has no
  // line end, and neither has the expected text.
  const Case cases[] = {
      {"CR LF lines", {"U-Boot 2022.04\r\n", "DRAM:  1 GiB\r\n"},
       "[12:03:11.482] U-Boot 2022.04\n[12:03:11.483] DRAM:  1 GiB\n"},
      {"colours and a title are taken out",
       {"\x1b[1;32mOK\x1b[0m done\r\n\x1b]0;root@board\x07$ ls\r\n"},
       "[12:03:11.482] OK done\n[12:03:11.483] $ ls\n"},
      {"a sequence and a line split over reads", {"abc\x1b[3", "1mdef", "\r", "\nxyz"},
       "[12:03:11.482] abcdef\n[12:03:11.483] xyz"},
      {"the prompt's cursor query and a DCS string", {"# \x1b[6n\x1bP1$r0m\x1b\\ok\r\n"},
       "[12:03:11.482] # ok\n"},
      {"an empty line is stamped too, tabs stay", {"\r\n\ta\tb\r\n"}, "[12:03:11.482] \n[12:03:11.483] \ta\tb\n"},
      {"UTF-8 text passes", {"温度 25°C\r\n"}, "[12:03:11.482] 温度 25°C\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path file = dir / (std::string(c.name).substr(0, 6) + ".log");
    {
      SessionLog log(file, true, ticking_clock());
      // Each chunk is decoded on its own. The one case with several chunks is plain ASCII, so no
      // character is cut in two.
      for (const std::string& chunk : c.chunks) log.write(from_utf8(chunk));
      // Everything is in the file before the log is closed.
      EXPECT_EQ(read_file(log.path()), c.expected);
    }
  }
}

TEST_F(SessionLogTest, WithoutTimestampsAndWithAMarkerMidLine) {
  SessionLog log(dir / "plain.log", false);
  log.write(U"=> boot");
  // The note arrives while "=> boot" is still unfinished, so it must end that line first and then
  // its own; "next" starts on a fresh line.
  log.note(U"— port lost 12:03:11 —");
  log.write(U"\x1b[2mnext\r\n");
  EXPECT_EQ(read_file(log.path()), "=> boot\n— port lost 12:03:11 —\nnext\n");
}

TEST_F(SessionLogTest, FileNamesStayInTheLogFolderAndNeverOverwrite) {
  auto when = std::chrono::system_clock::now();
  const fs::path folder = dir / "logs" / "serial";
  // The ports cover separators, a colon, climbing out of the folder, a bare parent name and an
  // empty name.
  for (const char* port : {"/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI_FT232R:if00-port0", "../../etc/passwd", "..", ""}) {
    fs::path file = SessionLog::file_for(dir, port, when);
    EXPECT_EQ(file.parent_path(), folder) << port;
    const std::string name = file.filename().string();
    EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_"),
              std::string::npos) << name;
  }
  EXPECT_EQ(SessionLog::file_for(dir, "/dev/ttyUSB0", when).filename().string().rfind("ttyUSB0-", 0), 0u);
  fs::path file = SessionLog::file_for(dir, "/dev/ttyUSB0", when);
  // Both logs are open at once under the same requested name. The contents checked below show that
  // neither truncates or writes into the other's file.
  SessionLog first(file, false), second(file, false);
  EXPECT_EQ(first.path(), file);
  EXPECT_NE(second.path(), file) << "a second connection in the same second gets a file of its own";
  first.write(U"one\n");
  second.write(U"two\n");
  EXPECT_EQ(read_file(first.path()), "one\n");
  EXPECT_EQ(read_file(second.path()), "two\n");
}

TEST_F(SessionLogTest, AFolderThatCannotBeMadeIsAReadableError) {
  fs::create_directories(dir);
  std::ofstream(dir / "logs") << "a file where the folder should be";
  try {
    // Naming the file and opening it are both inside the try, so the error may come from either
    // step.
    SessionLog log(SessionLog::file_for(dir, "ttyUSB0", std::chrono::system_clock::now()), true);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    // std::filesystem's own errors are runtime_errors too and would be caught here, so the wording
    // is what tells the readable message apart.
    EXPECT_NE(std::string(e.what()).find("log folder"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace korvanex
