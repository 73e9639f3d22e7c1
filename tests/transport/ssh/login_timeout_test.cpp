// Logins against a scripted, misbehaving server (scripted_sshd.py): a server that goes silent
// after the key exchange, and keyboard-interactive rounds with absurd numbers of questions. The
// message must name the real cause, and come within about the connect time-out.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "sshd_fixture.h"
#include "transport/ssh_session.h"

namespace korvanex {
namespace {

using namespace std::chrono_literals;

// The scripted server as a child process; its standard input stays open while the object lives.
class ScriptedServer {
 public:
  explicit ScriptedServer(const std::string& mode) {
    int to_child[2], from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      ::execl("/usr/bin/python3", "python3", KVX_SCRIPTED_SSHD, mode.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    stdin_ = to_child[1];
    // "PORT <n>\n" once it listens; generating its host key can take a moment on a loaded machine.
    std::string line;
    char c;
    while (line.find('\n') == std::string::npos && ::read(from_child[0], &c, 1) == 1) line.push_back(c);
    ::close(from_child[0]);
    if (line.starts_with("PORT ")) port_ = std::stoi(line.substr(5));
  }
  ~ScriptedServer() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

TEST(SshLoginFault, MessagesNameTheRealCauseWithinTheConnectTimeout) {
  if (::access("/usr/bin/python3", X_OK) != 0 ||
      std::system("/usr/bin/python3 -c 'import paramiko' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-paramiko is not installed (scripts/deps.sh test)";
  struct Case {
    const char* mode;
    const char* message_part;
  };
  const Case cases[] = {
      {"silent-login", "The server did not answer within 3 s during login."},
      // libssh itself refuses a round of more than 256 questions and then waits for the server.
      {"prompts:1000", "The server did not answer within 3 s during login."},
      {"prompts:100", "the server asked 100 questions in one keyboard-interactive round"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ScriptedServer server(c.mode);
    ASSERT_GT(server.port(), 0);
    test::TempDir dir;
    SshOptions o;
    o.known_hosts = dir.path() / "known_hosts";
    o.confirm_host_key = [](const HostKeyQuestion&) { return true; };
    o.connect_timeout = 3s;
    SSHSession s("127.0.0.1", server.port(), "tester", "secret", "", "utf-8", Cols{80}, Rows{24}, o);
    std::string message = "connected";
    auto start = std::chrono::steady_clock::now();
    try {
      s.connect();
    } catch (const std::exception& e) {
      message = e.what();
    }
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_NE(message.find(c.message_part), std::string::npos) << message;
    EXPECT_EQ(message.find("wrong password"), std::string::npos) << message;
    // One login step may wait the whole time-out; the key exchange before it is quick.
    EXPECT_LT(took, 2 * o.connect_timeout);
    s.close();
  }
}

}  // namespace
}  // namespace korvanex
