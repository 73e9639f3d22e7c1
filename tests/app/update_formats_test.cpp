// The update's file formats and rules without I/O: the local record byte for byte, the notice's
// write-back, the version rule, the notice's window, date-times, the path rule and member names.
#include "app/update/online_update.h"
#include "app/update/update_formats.h"

#include <gtest/gtest.h>

namespace korvanex::update {
namespace {

// Each test feeds literal text or values to one or two functions and compares what comes back,
// with no shared fixture, file or server, so the tests can run in any order. Two styles of failure
// are held apart: the manifest, date-time and path functions answer an empty optional for bad
// input, while decide_notice and known_issue_note throw. The record and notice tests go through
// both parser and serializer, since the program has to rewrite what it has read. The rule tests
// are tables, where a new case is a new row.
TEST(UpdateFormats, LocalRecordIsWrittenAsInstalledCopiesHaveIt) {
  // The values are given by position, in the same order as the keys of the expected text, so a
  // field moved in LocalEntry has to be moved here too.
  LocalEntry e{"main_program.zip", "0123456789abcdef0123456789abcdef", "1.1.0", 3, 1,
               "https://h/x.zip", "修复", "{}\\temp\\main_program.zip", "download", 1};
  std::string expected =
      "{\r\n"
      "    \"totalcount\": 1,\r\n"
      "    \"filelist\": [\r\n"
      "        {\r\n"
      "            \"file\": \"main_program.zip\",\r\n"
      "            \"md5\": \"0123456789abcdef0123456789abcdef\",\r\n"
      "            \"ver\": \"1.1.0\",\r\n"
      "            \"updatemode\": 3,\r\n"
      "            \"ignore\": 1,\r\n"
      "            \"url\": \"https://h/x.zip\",\r\n"
      "            \"updatedesp\": \"\\u4fee\\u590d\",\r\n"
      "            \"path\": \"{}\\\\temp\\\\main_program.zip\",\r\n"
      "            \"opera\": \"download\",\r\n"
      "            \"restart\": 1\r\n"
      "        }\r\n"
      "    ]\r\n"
      "}\r\n";
  EXPECT_EQ(serialize_local_record({e}), expected);
  // Reading the expected text rather than the serializer's output keeps the two directions
  // independent: an error made the same way in both would still show.
  auto back = parse_local_record(expected);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ((*back)[0].updatedesp, "修复");
  EXPECT_EQ((*back)[0].path, e.path);
}

TEST(UpdateFormats, NoticeIsWrittenBackInReadOrderWithTwoSpacesUtf8AndCrLf) {
  // Both numbers arrive as texts. The pop-mode is read as 2, lowered to 1 and stored as a number,
  // so it loses its quotes in the output, while the untouched force-read keeps them.
  auto notice = parse_notice(R"({"payload":"你好","pop-mode":"2","force-read":"0"})");
  ASSERT_TRUE(notice);
  (*notice)["pop-mode"] = notice_pop_mode(*notice) - 1;
  EXPECT_EQ(serialize_notice(*notice),
            "{\r\n  \"payload\": \"你好\",\r\n  \"pop-mode\": 1,\r\n  \"force-read\": \"0\"\r\n}\r\n");
}

TEST(UpdateFormats, ManifestCountsOnlyTotalcountEntriesAndChecksTypes) {
  // Has every key an entry needs, each with its proper type, so a refusal further down is due to
  // the one thing changed there. The %s is replaced by hand and is no printf format.
  const char* entry = R"({"file":"%s","ver":"1","md5":"m","updatemode":1,"updatedesp":"","opera":"download","url":"u","path":"p","restart":0})";
  auto make = [&](const char* name) {
    std::string s = entry;
    return s.replace(s.find("%s"), 2, name);
  };
  std::string text = R"({"totalcount":1,"filelist":[)" + make("a") + "," + make("b") + "]}";
  auto m = parse_manifest(text);
  ASSERT_TRUE(m);
  // The list holds a and b but totalcount is 1, so b is left out without an error.
  ASSERT_EQ(m->size(), 1u);
  EXPECT_EQ((*m)[0].file, "a");

  std::string error;
  // The entry stops after its file key. The error must name a missing key, so that a bad manifest
  // can be traced from the message.
  EXPECT_FALSE(parse_manifest(R"({"totalcount":1,"filelist":[{"file":"a"}]})", &error));
  EXPECT_NE(error.find("ver"), std::string::npos) << error;
  // A count given as text is refused even though it would convert to a number and the list is
  // empty.
  EXPECT_FALSE(parse_manifest(R"({"totalcount":"1","filelist":[]})"));
  EXPECT_FALSE(parse_manifest("not json"));
  // A count beyond the list reads the whole list.
  EXPECT_EQ(parse_manifest(R"({"totalcount":9,"filelist":[)" + make("a") + "]}")->size(), 1u);
}

TEST(UpdateFormats, VersionRule) {
  // The offered version is one text whose parts are split at '*', the installed one is already a
  // list. The lists are compared part by part as texts: 1.1.10 against 1.1.9 is decided at the
  // fifth character, where '1' sorts before '9', so it is not newer.
  struct Case {
    const char* offered;
    std::vector<std::string> installed;
    bool newer;
  } cases[] = {
      {"1.1.10", {"1.1.9"}, false},  // compared as texts, not numbers
      {"1.1.9", {"1.1.10"}, true},
      {"1.1.0", {"1.1.0"}, false},
      {"1.0.9", {"1.1.0"}, false},
      {"1.2.0", {"1.1.0"}, true},
      {"1.1.0*2", {"1.1.0"}, true},  // a longer list with the same beginning is greater
      {"1.1.0", {"1.1.0", "2"}, false},
      {"1.1.0*3", {"1.1.0", "2"}, true},
      {"", {"1"}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_newer(c.offered, c.installed), c.newer) << c.offered;
}

TEST(UpdateFormats, NoticeWindowAndCount) {
  // Taken from the same parser as the notice's own dates, so the cases hold in whatever time zone
  // the test runs.
  std::time_t avail = *parse_local_datetime("2026-01-01 10:00:00");
  // force is put between quotes and so is always a text, but pop is inserted as it stands: 2 makes
  // a number and "\"1\"" with its own quotes makes a text.
  auto notice = [](const char* force, const char* pop) {
    return *parse_notice(std::string(R"({"update-message":"m","force-read":")") + force +
                         R"(","avail-data":"2026-01-01 10:00:00","expire-data":"2026-01-02","payload":"p","pop-mode":)" +
                         pop + "}");
  };
  // Both ends of the window are excluded. It opens at 10:00 and an expiry date without a time
  // means its midnight, 14 hours later, so avail + 14 * 3600 is already too late.
  struct Case {
    const char* name;
    const char* force;
    const char* pop;
    std::time_t now;
    NoticeDecision expected;
  } cases[] = {
      {"inside the window", "0", "2", avail + 1, NoticeDecision::Show},
      {"exactly at the start", "0", "2", avail, NoticeDecision::NotDue},
      {"at the end (midnight of the date)", "0", "2", avail + 14 * 3600, NoticeDecision::NotDue},
      {"force-read 1", "1", "2", avail + 1, NoticeDecision::NotDue},
      {"count as text", "0", "\"1\"", avail + 1, NoticeDecision::Show},
      {"count used up", "0", "0", avail + 1, NoticeDecision::CountUsedUp},
  };
  for (const Case& c : cases) EXPECT_EQ(decide_notice(notice(c.force, c.pop), c.now), c.expected) << c.name;
  // A count that is no number, a missing key and an unreadable date each throw instead of passing
  // for NotDue, so callers must be ready to catch.
  EXPECT_THROW(decide_notice(notice("0", "\"x\""), avail + 1), std::exception);
  EXPECT_THROW(decide_notice(*parse_notice(R"({"force-read":"0","pop-mode":1})"), avail), std::exception);
  EXPECT_THROW(decide_notice(*parse_notice(R"({"update-message":"m","force-read":"0","avail-data":"soon",
      "expire-data":"2026-01-02","payload":"p","pop-mode":1})"), avail), std::exception);
}

TEST(UpdateFormats, LocalDateTimes) {
  // A date without a time is the start of that day and serves as the base for the offsets below.
  std::time_t midnight = *parse_local_datetime("2026-03-04");
  EXPECT_EQ(*parse_local_datetime("2026-03-04 00:00:00"), midnight);
  // One hour, two minutes and three seconds are 3600 + 120 + 3 = 3723; the next line leaves out
  // the seconds and gets 3720.
  EXPECT_EQ(*parse_local_datetime("2026-03-04 01:02:03"), midnight + 3723);
  EXPECT_EQ(*parse_local_datetime("2026/03/04T01:02"), midnight + 3720);
  // mktime would turn April 31 into May 1 and hour 25 into the next day, so the ranges have to be
  // checked apart from it. Text left over after a valid date is refused too.
  for (const char* bad : {"", "2026-13-01", "2026-04-31", "2026-03-04 25:00:00", "2026-03-04x", "tomorrow"})
    EXPECT_FALSE(parse_local_datetime(bad)) << bad;
}

TEST(UpdateFormats, KnownIssueNoteOnlyForListedVersion) {
  // Version 1.0.0 is listed with an empty note, so callers get the same empty text for it as for a
  // version that is not listed.
  const char* text = R"({"version":["1.1.0","1.0.0"],"bugText":{"1.1.0":"note","1.0.0":""}})";
  EXPECT_EQ(known_issue_note(text, "1.1.0"), "note");
  EXPECT_EQ(known_issue_note(text, "1.0.0"), "");
  EXPECT_EQ(known_issue_note(text, "1.2.0"), "");
  EXPECT_EQ(known_issue_note(R"({"version":["1.2.0"],"bugText":{"1.2.0":"x"}})", "1.1.0"), "");
  // Valid JSON of the wrong shape throws; an empty answer is kept for having no note.
  EXPECT_THROW(known_issue_note("[]", "1.1.0"), std::exception);
}

TEST(UpdatePaths, ProgramRelativePathsStayInside) {
  std::filesystem::path dir = "/opt/kvx";
  // The leading {} stands for the program directory and backslashes count as separators. Dot-dot
  // steps are resolved before the check, so a\..\b is accepted. The kvx2 row matters because
  // /opt/kvx2/x begins with the text /opt/kvx: comparing plain text prefixes would let it through.
  struct Case {
    const char* path;
    const char* expected;  // nullptr: refused
  } cases[] = {
      {"{}\\temp\\main_program.zip", "/opt/kvx/temp/main_program.zip"},
      {"{}/images/a.png", "/opt/kvx/images/a.png"},
      {"{}\\a\\..\\b", "/opt/kvx/b"},
      {"{}\\..\\..\\etc\\x", nullptr},
      {"{}\\..\\kvx2\\x", nullptr},
      {"{}", "/opt/kvx"},
      {"{x", nullptr},  // "/opt/kvx" + "x" would name a sibling of the program directory
      {"/srv/data/x", "/srv/data/x"},  // absolute paths are the entry's own choice
  };
  for (const Case& c : cases) {
    // got is dereferenced only in the failure message of the refused branch, where it holds a
    // value. The other branch uses value_or so that an unexpected refusal is reported as a
    // mismatch.
    auto got = resolve_update_path(dir, c.path);
    if (!c.expected)
      EXPECT_FALSE(got) << c.path << " → " << got->string();
    else
      EXPECT_EQ(got.value_or("REFUSED"), std::filesystem::path(c.expected)) << c.path;
  }
}

TEST(UpdatePaths, ArchiveMemberNamesBecomeSafeRelativePaths) {
  // Dot-dot parts are dropped, not resolved: a/../../b gives a/b, not b. Drive letters, leading
  // slashes, single dots and empty parts go as well, and a name made of nothing else becomes
  // empty, which the caller has to handle.
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {
      {"a/b.txt", "a/b.txt"},  {"../x", "x"},        {"/abs/y", "abs/y"}, {"C:\\win\\z", "win/z"},
      {"a/../../b", "a/b"},    {"./c//d", "c/d"},     {"..", ""},          {"dir/", "dir"},
  };
  for (const Case& c : cases) EXPECT_EQ(safe_member_name(c.name), c.expected) << c.name;
}

}  // namespace
}  // namespace korvanex::update
