// Session kinds read from the names the history file stores, in whatever case older files used.
#include <gtest/gtest.h>

#include "app/session_kind.h"

namespace korvanex {
namespace {

// Blanks around a name are dropped, as in " Serial\t", but one inside it, as in "S SH", is not.
// The whole name must match, so "SSH2" is not Ssh, and the two-byte UTF-8 letter before "sh" in
// the last case must not be folded to an s.
TEST(SessionKind, NamesAreReadInAnyCaseAndUnknownNamesOfferNothing) {
  struct Case {
    const char* name;
    SessionKind kind;
  } cases[] = {
      {"SSH", SessionKind::Ssh},         {"ssh", SessionKind::Ssh},       {" Serial\t", SessionKind::Serial},
      {"sftp", SessionKind::Sftp},       {"Status", SessionKind::Status}, {"LOCAL", SessionKind::Local},
      {"", SessionKind::Unknown},        {"SSH2", SessionKind::Unknown},  {"ADB", SessionKind::Unknown},
      {"S SH", SessionKind::Unknown},    {"\xc5\x9fsh", SessionKind::Unknown},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_session_kind(c.name), c.kind) << '"' << c.name << '"';

  const KindOffers& unknown = kind_offers(SessionKind::Unknown);
  EXPECT_FALSE(unknown.terminal_page || unknown.side_panels || unknown.device_shortcuts || unknown.manual_reconnect);
}

TEST(SessionKind, EveryKindIsStoredUnderANameThatReadsBackAsItself) {
  // Unknown is left out because its name is empty, which the assertion in the loop would reject;
  // it is checked after the loop instead.
  for (SessionKind kind : {SessionKind::Ssh, SessionKind::Sftp, SessionKind::Status, SessionKind::Serial,
                           SessionKind::Local}) {
    std::string_view name = session_kind_name(kind);
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(parse_session_kind(name), kind) << name;
    SessionConfig config;
    config.session_type = std::string(name);
    EXPECT_EQ(session_kind(config), kind);
  }
  EXPECT_TRUE(session_kind_name(SessionKind::Unknown).empty());
}

}  // namespace
}  // namespace korvanex
