// The transfer connection logs in through the same steps as the terminal's (transport/ssh_login.h),
// so its refusals carry the same kinds: a page that reconnects by itself stops on these and
// retries everything else.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "remote/sftp_connection.h"
#include "support/board_sim.h"

namespace korvanex {
namespace {

using testing::BoardSim;

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(SftpLogin, RefusalsCarryTheirKindAndAGoodLoginOpens) {
  BoardSim board("ssh", {"--kind", "debian"}, "sftp-login");
  BOARD_SIM_OR_SKIP(board);
  const std::string dir = board["KNOWN_HOSTS"] + ".cases";
  std::filesystem::create_directories(dir);
  const std::string good = read_text(board["KNOWN_HOSTS"]);
  ASSERT_FALSE(good.empty());
  // The board's entry with its key replaced by another valid key of the same type.
  std::string changed = good;
  {
    std::string other = dir + "/other";
    ASSERT_EQ(std::system(("ssh-keygen -q -t ed25519 -N '' -f " + other + " >/dev/null").c_str()), 0);
    std::istringstream pub(read_text(other + ".pub"));
    std::string type, blob;
    pub >> type >> blob;
    std::istringstream line(good);
    std::string hosts, old_type, old_blob;
    line >> hosts >> old_type >> old_blob;
    ASSERT_EQ(old_type, "ssh-ed25519") << good;
    changed = hosts + " " + type + " " + blob + "\n";
  }

  struct Case {
    const char* what;
    std::string known_hosts;
    std::string key;
    std::string password;
    bool accept_new;
    std::optional<ConnectFailure> refused;  // nullopt: the connection opens
  } cases[] = {
      {"the stored key", good, board["KEY"], "", false, std::nullopt},
      {"an unknown host that is not accepted", "", board["KEY"], "", false, ConnectFailure::host_key_refused},
      {"an unknown host accepted and stored", "", board["KEY"], "", true, std::nullopt},
      {"a changed host key", changed, board["KEY"], "", false, ConnectFailure::host_key_changed},
      {"a wrong password", good, "", "not-the-password", false, ConnectFailure::login_refused},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string kh = dir + "/known_hosts." + std::to_string(n++);
    std::ofstream(kh) << c.known_hosts;
    SshOptions o;
    o.known_hosts = kh;
    o.connect_timeout = std::chrono::seconds(10);
    if (c.accept_new) o.confirm_host_key = [](const HostKeyQuestion&) { return true; };
    try {
      auto conn = SftpConnection::open(board["HOST"], board.port(), board["USER"], c.password, c.key, o);
      EXPECT_FALSE(c.refused.has_value()) << "opened";
      if (c.accept_new) EXPECT_NE(read_text(kh).find("ssh-ed25519"), std::string::npos);
    } catch (const ConnectError& e) {
      ASSERT_TRUE(c.refused.has_value()) << e.what();
      EXPECT_EQ(int(e.failure), int(*c.refused)) << e.what();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "failed without a refusal's kind: " << e.what();
    }
  }
}

}  // namespace
}  // namespace korvanex
