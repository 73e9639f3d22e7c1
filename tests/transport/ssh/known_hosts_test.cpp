// The known_hosts pieces we do ourselves: the host field, libssh path escaping, @revoked lines,
// the atomic append that keeps lines apart, and reading the file as OpenSSH reads it (any size,
// CR LF, patterns and hashed names), checked against OpenSSH's own client on the same files.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>

#include "sshd_fixture.h"
#include "transport/known_hosts.h"
#include "transport/ssh_session.h"

namespace korvanex {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;

// Port 22 gives the bare lower-cased name, and another port gives "[host]:port". Every "%" in a
// path is doubled because libssh expands "%" sequences in path options: "100%" must go in as
// "100%%" to come out unchanged.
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
  // The host is passed as "H" below but expected as "[h]", so the appended field is lower-cased.
  // The line ends in a newline, which lets the next append start cleanly.
  const std::string line = "[h]:2200 ssh-ed25519 AAAAnew\n";
  const std::vector<Case> cases = {
      {"missing file", "", line},
      {"ends with newline", "a ssh-rsa AAAA\n", "a ssh-rsa AAAA\n" + line},
      {"no final newline", "a ssh-rsa AAAA", "a ssh-rsa AAAA\n" + line},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto file = dir.path() / "known_hosts";
    // An empty `before` means the file is never created, so the append has to create it.
    if (!c.before.empty()) write_text(file, c.before);
    ASSERT_TRUE(known_hosts_append(file, "H", 2200, "ssh-ed25519", "AAAAnew")) << c.name;
    EXPECT_EQ(read_text(file), c.after) << c.name;
  }
}

// The lookup takes no host, so a @revoked line counts whatever its host field says: "*" and
// "otherhost" both match. The last line has no final newline and must still be found.
TEST(KnownHosts, RevokedLinesMatchTypeAndKeyForAnyHost) {
  TempDir dir;
  auto file = dir.path() / "known_hosts";
  // A missing file revokes nothing and is not an error.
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
  // Type and key must match on the same line: AAAAbad is revoked as ssh-ed25519 only, although
  // another line revokes an ssh-rsa key.
  EXPECT_FALSE(known_hosts_is_revoked(file, "ssh-rsa", "AAAAbad"));
  // A @cert-authority marker is not a revocation.
  EXPECT_FALSE(known_hosts_is_revoked(file, "ssh-ed25519", "AAAAca"));
}

// Only a line that names this very host and port can make the answer true. For port 2200 the name
// is "[b]:2200", so broken lines for "[b]:2201" or plain "b" (port 22) do not count, while
// "x,[B]:2200" does, since case is ignored.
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

// The result has three values: 1 for a match, 0 for none, and -1 when a negated pattern matches.
TEST(KnownHosts, HostListMatchesAsOpenSshDoes) {
  // Hashed entries made by `ssh-keygen -H` for "[127.0.0.1]:2222" and "board.lan".
  const std::string hashed_port = "|1|Q+ev/sgSRzKlkBAqeoxxn/TA6nc=|nNQ/Xhhcgfsh5LkmYI23cl4RZ+c=";
  const std::string hashed_board = "|1|q0LEvbBY6MeBx484LLFyg3wNMOE=|tAAhO0wvr0c/xqbde45QX1YcodU=";
  struct Case {
    std::string list, name;
    int expected;
  };
  // A matching negation wins in either order, so "*,!board.lan" and "!board.lan,*" both give -1,
  // while "!other" leaves a later match standing. "?" takes exactly one character. A hashed name
  // can only be compared by hashing the wanted one, so "BOARD.lan" must be lower-cased first. A
  // malformed hash is no match.
  const std::vector<Case> cases = {
      {"board.lan", "board.lan", 1},
      {"Board.LAN", "board.lan", 1},
      {"other,board.lan", "board.lan", 1},
      {"other", "board.lan", 0},
      {"board.lan", "board.lan.evil", 0},
      {"*.lan", "board.lan", 1},
      {"b?ard.lan", "board.lan", 1},
      {"b?ard.lan", "bard.lan", 0},
      {"*", "board.lan", 1},
      {"*,!board.lan", "board.lan", -1},
      {"!board.lan,*", "board.lan", -1},
      {"!other,board.lan", "board.lan", 1},
      {"[127.0.0.1]:2222", "[127.0.0.1]:2222", 1},
      {"127.0.0.1", "[127.0.0.1]:2222", 0},
      {"[127.0.0.1]:*", "[127.0.0.1]:2222", 1},
      {hashed_port, "[127.0.0.1]:2222", 1},
      {hashed_port, "[127.0.0.1]:2223", 0},
      {hashed_board, "board.lan", 1},
      {hashed_board, "BOARD.lan", 1},
      {"|1|bad|base64", "board.lan", 0},
      {"", "board.lan", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(known_hosts_match_host_list(c.list, c.name), c.expected) << c.list << " vs " << c.name;
}

TEST(KnownHosts, EntriesForTheHostAreReadAsOpenSshReadsThem) {
  const std::string key = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFz6pW0VZ0cUhFmlKM2hD4d6q8wQyX0c2H0a8uLwQk9T";
  // A match comes back in one normal form, whatever the file's spelling: the exact host field,
  // type and key, without the comment and ending in a plain LF. Even the "[b]:*" line is returned
  // as "[b]:2200".
  const std::string wanted = "[b]:2200 " + key + "\n";
  // The names "host0," to "host19999," add up to 188,890 bytes on a single line, with the wanted
  // host behind them.
  std::string long_list;
  for (int i = 0; i < 20000; ++i) long_list += "host" + std::to_string(i) + ",";
  struct Case {
    const char* name;
    std::string content, entries;
  };
  const std::vector<Case> cases = {
      {"plain", "[b]:2200 " + key + "\n", wanted},
      {"CR LF", "a " + key + "\r\n[b]:2200 " + key + " comment\r\n", wanted},
      {"no final newline", "[b]:2200 " + key, wanted},
      {"leading blanks and tabs", "  \t[b]:2200\t" + key + "\n", wanted},
      {"host in a 200 KB host list", long_list + "[b]:2200 " + key + "\n", wanted},
      {"wildcard", "[b]:* " + key + "\n", wanted},
      {"negated", "*,![b]:2200 " + key + "\n", ""},
      {"other port", "[b]:2201 " + key + "\nb " + key + "\n", ""},
      {"comments, markers, blank lines", "# [b]:2200 x\n\n\r\n@revoked [b]:2200 " + key + "\n", ""},
      {"NUL bytes", std::string(1000, '\0') + "\n[b]:2200 " + key + "\n", wanted},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_text(dir.path() / "kh", c.content);
    // Starting from "stale" shows that the result is replaced, not added to, also in the cases
    // that expect nothing.
    std::string entries = "stale", error;
    ASSERT_TRUE(known_hosts_entries_for(dir.path() / "kh", "B", 2200, entries, &error)) << c.name << error;
    EXPECT_EQ(entries, c.entries) << c.name;
  }
  // A missing file succeeds with no entries, as on first contact. A link to /dev/zero has no end
  // to read up to, so it must be refused by its file type.
  TempDir dir;
  std::string entries, error;
  EXPECT_TRUE(known_hosts_entries_for(dir.path() / "missing", "b", 22, entries, &error));
  EXPECT_EQ(entries, "");
  std::filesystem::create_symlink("/dev/zero", dir.path() / "zero");
  EXPECT_FALSE(known_hosts_entries_for(dir.path() / "zero", "b", 22, entries, &error));
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

// The same files given to SSHSession and to OpenSSH's client with StrictHostKeyChecking=yes:
// where OpenSSH connects we connect without a question, and where the store disagrees or cannot
// be read we refuse without one.
TEST(KnownHosts, SessionDecidesAsOpenSshOnDamagedAndLargeFiles) {
  const auto& srv = test::shared_sshd();
  const std::string field = "[127.0.0.1]:" + std::to_string(srv.port());
  const std::string right = srv.host_key_line("HOST_KEY_ED25519");
  TempDir keys;
  // The second key is also ed25519, so a mismatch is reported as a changed key and not as a key of
  // another type.
  test::run("ssh-keygen -q -t ed25519 -N '' -f '" + (keys.path() / "other").string() + "'");
  std::string other_key;
  {
    std::istringstream in(read_text(keys.path() / "other.pub"));
    std::string t, b;
    in >> t >> b;
    // Only type and key are kept; the comment in the .pub file is dropped so that a host name can
    // be put in front.
    other_key = t + " " + b;
  }
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    const char* refusal;  // nullptr: connects
    // When false, OpenSSH is not run and only our own refusal is checked.
    bool ask_openssh;
  };
  // The right key comes last, so it is found only if the whole file is read.
  auto big = [&](const std::filesystem::path& p) {
    std::ofstream out(p, std::ios::binary);
    for (int i = 0; i < 563'024; ++i) out << "host" << i << ".example.org " << other_key << "\n";
    out << right << "\n";
  };
  const std::vector<Case> cases = {
      {"50 MB, the key on the last line", big, nullptr, true},
      {"CR LF", [&](auto& p) { write_text(p, "a.example " + other_key + "\r\n" + right + "\r\n"); }, nullptr, true},
      {"hashed", [&](auto& p) {
         // ssh-keygen -H hashes the host names in place, so the plain name is no longer in the
         // file.
         write_text(p, right + "\n");
         test::run("ssh-keygen -H -f '" + p.string() + "' 2>/dev/null");
       }, nullptr, true},
      {"changed key, CR LF", [&](auto& p) { write_text(p, field + " " + other_key + "\r\n"); }, "has changed", true},
      {"link to /dev/zero", [](auto& p) { std::filesystem::create_symlink("/dev/zero", p); }, "not a regular file",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new directory, because create_symlink throws if the path already exists.
    TempDir dir;
    auto kh = dir.path() / "known_hosts";
    c.make(kh);
    if (c.ask_openssh) {
      // No user config and no global store are read, so the answer rests on this file alone. The
      // final "true" makes the command end with status 0 even when ssh refuses, leaving the output
      // to tell the two apart.
      std::string openssh = test::run(
          "ssh -F none -o BatchMode=yes -o StrictHostKeyChecking=yes -o GlobalKnownHostsFile=/dev/null"
          " -o UserKnownHostsFile='" + kh.string() + "' -o IdentitiesOnly=yes -i '" + srv.get("KEY_ED25519") +
          "' -p " + std::to_string(srv.port()) + " " + srv.user() + "@127.0.0.1 echo openssh-connected 2>&1; true");
      EXPECT_EQ(openssh.find("openssh-connected") != std::string::npos, c.refusal == nullptr) << openssh;
    }
    int questions = 0;
    SshOptions o;
    o.known_hosts = kh;
    // The callback counts and declines, so a session that wrongly asks fails the count and does
    // not connect either.
    o.confirm_host_key = [&](const HostKeyQuestion&) {
      ++questions;
      return false;
    };
    // Declared after the counter and the directory, the session is destroyed before them; its
    // callback holds `questions` by reference.
    SSHSession s("127.0.0.1", srv.port(), srv.user(), "", srv.get("KEY_ED25519"), "utf-8", Cols{80}, Rows{24}, o);
    // This text survives only if connect() does not throw.
    std::string message = "connected";
    auto start = std::chrono::steady_clock::now();
    try {
      s.connect();
    } catch (const std::exception& e) {
      message = e.what();
    }
    // The limit covers the large file and the endless link as well.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(questions, 0) << message;
    if (c.refusal) {
      EXPECT_NE(message.find(c.refusal), std::string::npos) << message;
    } else {
      EXPECT_EQ(message, "connected");
    }
    s.close();
  }
}

}  // namespace
}  // namespace korvanex
