// The known_hosts pieces we do ourselves: the host field, libssh path escaping, @revoked lines and
// the atomic append that keeps lines apart.
#include <gtest/gtest.h>

#include "sshd_fixture.h"
#include "transport/known_hosts.h"

namespace korvanex {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;

TEST(KnownHosts, HostFieldAndPathEscaping) {
  EXPECT_EQ(known_hosts_host_field("Board.Local", 22), "board.local");
  EXPECT_EQ(known_hosts_host_field("10.0.0.2", 2222), "[10.0.0.2]:2222");
  EXPECT_EQ(escape_libssh_path("/opt/a%dpath/100%/known_hosts"), "/opt/a%%dpath/100%%/known_hosts");
  EXPECT_EQ(escape_libssh_path("/plain"), "/plain");
}

TEST(KnownHosts, AppendKeepsEntriesOnTheirOwnLines) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  const std::string line = "[h]:2200 ssh-ed25519 AAAAnew\n";
  const std::vector<Case> cases = {
      {"missing file", "", line},
      {"ends with newline", "a ssh-rsa AAAA\n", "a ssh-rsa AAAA\n" + line},
      {"no final newline", "a ssh-rsa AAAA", "a ssh-rsa AAAA\n" + line},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto file = dir.path() / "known_hosts";
    if (!c.before.empty()) write_text(file, c.before);
    ASSERT_TRUE(known_hosts_append(file, "H", 2200, "ssh-ed25519", "AAAAnew")) << c.name;
    EXPECT_EQ(read_text(file), c.after) << c.name;
  }
}

TEST(KnownHosts, RevokedLinesMatchTypeAndKeyForAnyHost) {
  TempDir dir;
  auto file = dir.path() / "known_hosts";
  EXPECT_FALSE(known_hosts_is_revoked(file, "ssh-ed25519", "AAAAkey"));  // no file
  write_text(file,
             "# comment\n"
             "host ssh-ed25519 AAAAkey\n"
             "@revoked * ssh-ed25519 AAAAbad\n"
             "@cert-authority * ssh-ed25519 AAAAca\n"
             "@revoked otherhost ssh-rsa AAAArsa");
  EXPECT_FALSE(known_hosts_is_revoked(file, "ssh-ed25519", "AAAAkey"));
  EXPECT_TRUE(known_hosts_is_revoked(file, "ssh-ed25519", "AAAAbad"));
  EXPECT_TRUE(known_hosts_is_revoked(file, "ssh-rsa", "AAAArsa"));
  EXPECT_FALSE(known_hosts_is_revoked(file, "ssh-rsa", "AAAAbad"));
  EXPECT_FALSE(known_hosts_is_revoked(file, "ssh-ed25519", "AAAAca"));
}

TEST(KnownHosts, UnreadableEntryForTheHostIsFound) {
  const std::string good = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFz6pW0VZ0cUhFmlKM2hD4d6q8wQyX0c2H0a8uLwQk9T";
  struct Case {
    const char* name;
    std::string content;
    bool unreadable;
  };
  const std::vector<Case> cases = {
      {"good entry", "[b]:2200 " + good + "\n", false},
      {"bad base64", "[b]:2200 ssh-ed25519 !!!\n", true},
      {"unknown key type", "[b]:2200 ssh-nonsense AAAA\n", true},
      {"key missing", "x,[B]:2200\n", true},
      {"bad entry of another host", "[b]:2201 ssh-ed25519 !!!\nb ssh-ed25519 !!!\n", false},
      {"comments and markers", "# [b]:2200 junk\n@revoked [b]:2200 ssh-ed25519 !!!\n", false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_text(dir.path() / "kh", c.content);
    EXPECT_EQ(known_hosts_has_unreadable_entry(dir.path() / "kh", "b", 2200), c.unreadable) << c.name;
  }
}

}  // namespace
}  // namespace korvanex
