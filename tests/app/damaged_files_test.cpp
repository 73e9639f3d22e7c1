// Settings and history files as a damaged or odd installation leaves them: garbage, NUL bytes,
// a link to /dev/zero, a FIFO, files of tens of megabytes, 100,000 keys, CR LF, invalid UTF-8,
// JSON of the wrong shape. Each must load quickly with bounded memory, and end up either used
// or kept aside with a log line that says why. Large fixtures are made at run time in a
// temporary folder.
#include "app/config_ini.h"
#include "app/session_history.h"
#include "platform/trace.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace korvanex {
namespace {

using Clock = std::chrono::steady_clock;
// Allowed for one load by the steady clock, which does not jump when the system time is set.
constexpr auto kLoadLimit = std::chrono::seconds(2);
constexpr long kMemoryLimitKb = 100 * 1024;

// The process's peak resident size since the last reset(), in KiB (Linux /proc interface).
struct PeakMemory {
  // Finds the field's name and converts the number after it: stol skips the blanks in front and
  // stops at the unit, so "VmHWM:   5120 kB" gives 5120. A missing field gives 0.
  static long read(const char* field) {
    std::string status = test::slurp("/proc/self/status");
    auto at = status.find(field);
    return at == std::string::npos ? 0 : std::stol(status.substr(at + std::string(field).size()));
  }
  // Writing 5 to clear_refs sets the kernel's peak mark back to the present resident size. If the
  // file can't be opened, the peak still covers the process's whole life, and growth then includes
  // what earlier cases used.
  void reset() {
    int fd = ::open("/proc/self/clear_refs", O_WRONLY);
    if (fd >= 0) {
      (void)!::write(fd, "5", 1);
      ::close(fd);
    }
    base_kb = read("VmRSS:");
  }
  // Uses the peak rather than the present size, so a large buffer that load allocated and already
  // freed still counts.
  long grown_kb() const { return read("VmHWM:") - base_kb; }
  long base_kb = 0;
};

// The fixed seed gives the same bytes on each run, so a failure can be repeated; of each 32-bit
// draw only the low byte is kept.
std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen());
  return out;
}

// Writes `count` copies of a generated line without holding the whole file in memory.
void write_lines(const std::filesystem::path& file, size_t count, const std::function<std::string(size_t)>& line,
                 const std::string& head = "", const std::string& tail = "") {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << head;
  for (size_t i = 0; i < count; ++i) out << line(i);
  out << tail;
}

// The separator goes in front of each entry but the first, so the entries can be put between "[\n"
// and "\n]" without a trailing comma, and entry 0 also stands alone as a one-item list. The host
// carries the index, so no two entries are the same session.
std::string history_entry_json(size_t i) {
  return std::string(i ? ",\n" : "") + R"({"session_type": "SSH", "host": "board)" + std::to_string(i) +
         R"(.lan", "port": 22, "username": "root", "password": "", "key_path": "", "encoding": "utf-8", )"
         R"("startup_command": "", "title": ""})";
}

bool is_valid_utf8_without_controls(const std::string& s) { return escape_for_log(s) == s; }

std::vector<std::filesystem::path> kept_files(const std::filesystem::path& dir, const std::string& name) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().starts_with(name + ".corrupt-")) out.push_back(e.path());
  return out;
}

// Refused files are turned down for their type or size. NotUnderstood files are regular and small
// enough to read, but their content does not parse. The settings loader moves only the first sort
// aside, while the history moves both at its next save.
enum class Outcome { Used, Refused, NotUnderstood };

struct DamagedFile {
  const char* name;
  std::function<void(const std::filesystem::path&)> make;
  Outcome outcome;
  const char* log_says;  // a piece of the error or trace line
};

TEST(DamagedConfigIni, EachLoadsQuicklyWithBoundedMemoryAndIsUsedOrKeptAside) {
  const std::vector<DamagedFile> cases = {
      {"garbage", [](auto& p) { test::spit(p, random_bytes(200'000, 1)); }, Outcome::NotUnderstood, "line "},
      {"NUL bytes", [](auto& p) { test::spit(p, std::string(4096, '\0')); }, Outcome::NotUnderstood, "not a key line"},
      {"link to /dev/zero", [](auto& p) { std::filesystem::create_symlink("/dev/zero", p); }, Outcome::Refused,
       "not a regular file"},
      {"FIFO without a writer", [](auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, Outcome::Refused,
       "not a regular file"},
      {"directory", [](auto& p) { std::filesystem::create_directory(p); }, Outcome::Refused, "not a regular file"},
      {"30 MB of settings",
       [](auto& p) { write_lines(p, 1'500'000, [](size_t i) { return "key" + std::to_string(i) + " = value\r\n"; },
                                 "[software]\r\n"); },
       Outcome::Refused, "larger than"},
      {"100,000 keys in one section",
       [](auto& p) { write_lines(p, 100'000, [](size_t i) { return "key" + std::to_string(i) + " = v" + std::to_string(i) + "\n"; },
                                 "[software]\nlanguagetab = en\n"); },
       Outcome::Used, ""},
      {"100,000 sections",
       [](auto& p) { write_lines(p, 100'000, [](size_t i) { return "[s" + std::to_string(i) + "]\nk = 1\n"; },
                                 "[software]\nlanguagetab = en\n"); },
       Outcome::Used, ""},
      {"CR LF", [](auto& p) { test::spit(p, "[software]\r\nlanguagetab = en\r\n\r\n"); }, Outcome::Used, ""},
      {"invalid UTF-8 in a value", [](auto& p) { test::spit(p, "[software]\nlanguagetab = en\nname = \xff\xfe\xc0\n"); },
       Outcome::Used, ""},
  };
  PeakMemory memory;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto ini = dir / "config.ini";
    c.make(ini);
    // Comes after make, so that building a fixture, such as 200,000 random bytes, is not charged
    // to load.
    memory.reset();
    std::string error;
    auto start = Clock::now();
    auto conf = IniConfig::load(ini, &error);
    EXPECT_LT(Clock::now() - start, kLoadLimit);
    EXPECT_LT(memory.grown_kb(), kMemoryLimitKb);
    EXPECT_EQ(conf.has_value(), c.outcome == Outcome::Used) << error;
    EXPECT_NE(error.find(c.log_says), std::string::npos) << error;
    if (conf) {
      EXPECT_EQ(conf->get("software", "LanguageTab"), "en");
    }
    // Only a refused file is moved: a file that does not parse may be a typo the user will fix.
    auto kept = kept_files(dir.path(), "config.ini");
    EXPECT_EQ(kept.size(), c.outcome == Outcome::Refused ? 1u : 0u);
    // symlink_status looks at the link itself. Following the link to /dev/zero would report on the
    // device, not on whether the link was moved.
    EXPECT_EQ(std::filesystem::symlink_status(ini).type() == std::filesystem::file_type::not_found,
              c.outcome == Outcome::Refused);
    if (!kept.empty()) {
      EXPECT_NE(error.find(kept.front().string()), std::string::npos) << error;
    }
  }
}

TEST(DamagedConfigIni, ManyKeysAreReadInLinearTime) {
  // The same text at two sizes: a quadratic parser takes about 16 times as long for 4 times
  // the keys; a linear one about 4 times. Keeping the larger under a second on a loaded machine
  // only separates them when the small one is measured too.
  auto text_of = [](size_t keys) {
    std::string t = "[software]\n";
    for (size_t i = 0; i < keys; ++i) t += "key" + std::to_string(i) + " = v\n";
    return t;
  };
  const std::string small = text_of(25'000), large = text_of(100'000);
  auto time_of = [](const std::string& text) {
    auto start = Clock::now();
    auto conf = IniConfig::parse(text);
    auto took = Clock::now() - start;
    EXPECT_TRUE(conf && conf->get("software", "key99") == "v");
    return took;
  };
  (void)time_of(small);
  auto t_small = time_of(small), t_large = time_of(large);
  EXPECT_LT(t_large, std::chrono::seconds(1));
  // With 20 ms for the small text the limit is 250 ms: linear growth needs about 80 and passes,
  // quadratic about 320 and fails. The fixed 50 ms absorbs scheduling noise when the small time is
  // tiny.
  EXPECT_LT(t_large, 10 * t_small + std::chrono::milliseconds(50));
}

// load alone leaves a bad history where it is and only logs the reason; the move happens at the
// first save. That is why Refused and NotUnderstood go through the same checks here, unlike for
// the settings.
TEST(DamagedHistory, EachLoadsQuicklyWithBoundedMemoryAndIsUsedOrKeptAside) {
  const std::vector<DamagedFile> cases = {
      {"garbage", [](auto& p) { test::spit(p, random_bytes(100'000, 2)); }, Outcome::NotUnderstood, "not JSON"},
      {"NUL bytes", [](auto& p) { test::spit(p, std::string(4096, '\0')); }, Outcome::NotUnderstood, "not JSON"},
      {"link to /dev/zero", [](auto& p) { std::filesystem::create_symlink("/dev/zero", p); }, Outcome::Refused,
       "not a regular file"},
      {"FIFO without a writer", [](auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, Outcome::Refused,
       "not a regular file"},
      {"60 MB sparse file", [](auto& p) { test::spit(p, ""); std::filesystem::resize_file(p, 60u << 20); },
       Outcome::Refused, "larger than"},
      {"20 MB of valid entries", [](auto& p) { write_lines(p, 90'000, history_entry_json, "[\n", "\n]"); },
       Outcome::Refused, "larger than"},
      {"3 MB of valid entries", [](auto& p) { write_lines(p, 13'000, history_entry_json, "[\n", "\n]"); },
       Outcome::Used, ""},
      {"CR LF", [](auto& p) { test::spit(p, "[\r\n" + history_entry_json(0) + "\r\n]\r\n"); }, Outcome::Used, ""},
      {"invalid UTF-8 in a string", [](auto& p) { test::spit(p, "[{\"host\": \"a\xff\xfe\x1b[2J\"}]"); },
       Outcome::NotUnderstood, "not JSON"},
      {"top level is an object", [](auto& p) { test::spit(p, R"({"host": "a"})"); }, Outcome::NotUnderstood,
       "not a list"},
      {"port is a list", [](auto& p) { test::spit(p, R"([{"host": "a", "port": [22]}])"); },
       Outcome::NotUnderstood, "port is not a number"},
  };
  PeakMemory memory;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto file = dir / "session_history.json";
    c.make(file);
    std::vector<std::string> log;
    SessionHistory history(file, nullptr, [&](std::string_view line) { log.push_back(escape_for_log(line)); });
    memory.reset();
    auto start = Clock::now();
    history.load();
    EXPECT_LT(Clock::now() - start, kLoadLimit);
    EXPECT_LT(memory.grown_kb(), kMemoryLimitKb);
    if (c.outcome == Outcome::Used) {
      EXPECT_FALSE(history.entries().empty());
      // Checks capacity and not only size: 13,000 entries parsed and cut down to kMaxEntries could
      // otherwise leave the large buffer allocated.
      EXPECT_LE(history.entries().capacity(), SessionHistory::kMaxEntries);
      EXPECT_TRUE(log.empty()) << log.front();
      continue;
    }
    EXPECT_TRUE(history.entries().empty());
    // Must stop the test on failure, because log[0] and log.back() below need a line to read.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find(c.log_says), std::string::npos) << log[0];
    // The first save keeps the damaged file aside before writing the new one.
    SessionConfig local;
    local.session_type = "LOCAL";
    history.record(local);
    auto kept = kept_files(dir.path(), "session_history.json");
    ASSERT_EQ(kept.size(), 1u);
    // The new file must be a regular one even where a link or FIFO stood before; writing through
    // the link would have sent the history to /dev/zero.
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
    EXPECT_NE(log.back().find("kept as " + kept.front().string()), std::string::npos) << log.back();
  }
}

TEST(DamagedHistory, ParseErrorReachesTheTraceWriterWithInvalidBytesEscaped) {
  test::TempDir dir;
  const auto file = dir / "session_history.json";
  test::spit(file, "[{\"host\": \"a\xff\xfe\x1b[2J\"}]");
  // Must be in place before load runs. No trace function is passed to the history here, so the
  // line goes through the default writer to standard output.
  test::CaptureStdout out;
  SessionHistory history(file, nullptr);
  history.load();
  std::string text = out.text();
  EXPECT_NE(text.find("not loaded (not JSON"), std::string::npos) << text;
  // If nothing was captured, size() - 1 wraps to the largest value and substr returns an empty
  // string instead of throwing.
  EXPECT_TRUE(is_valid_utf8_without_controls(text.substr(0, text.size() - 1))) << text;
}

TEST(TraceLine, InvalidBytesAndControlsAreEscaped) {
  struct Case {
    const char* name;
    // std::string and not const char*, because the NUL case needs its length of 4 to reach past
    // the zero byte.
    std::string in, out;
  };
  // A byte that is not part of a valid sequence is escaped on its own, as \x and two capital hex
  // digits. C0 AF is a two-byte form of '/', ED A0 80 would be U+D800, and F4 90 80 80 would be
  // U+110000, so all three are refused although their bit patterns look like UTF-8.
  const Case cases[] = {
      {"plain text", "kept as a.json", "kept as a.json"},
      {"valid UTF-8", "\xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x99\x82", "\xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x99\x82"},
      {"tab and line feed", "a\tb\nc", "a\tb\nc"},
      {"escape sequence", "\x1b[2Jx\r", "\\x1B[2Jx\\x0D"},
      {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7F"},
      {"stray bytes", "\xff\xfe", "\\xFF\\xFE"},
      {"overlong slash", "\xc0\xaf", "\\xC0\\xAF"},
      {"surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
      {"cut sequence at the end", "ok\xe4\xb8", "ok\\xE4\\xB8"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_for_log(c.in), c.out) << c.name;
}

}  // namespace
}  // namespace korvanex
