// A real HTTPS update server for tests: tests/support/update_server.py started in a private folder
// with a throw-away CA, stopped (and the folder removed) when the object goes.
//
//   UpdateServer server;                        // ASSERT_TRUE(server.ok()) << server.error();
//   server.put("Korvanex/cloud_conf.json", text);
//   settings.server = server.base();            // "https://127.0.0.1:<port>"
//   settings.ca_file = server.ca_file();
//
// base("wronghost") and base("untrusted") reach the same files under a certificate for another
// host name and one of a CA the tests do not trust.
#pragma once

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <unistd.h>

#include <poll.h>

namespace korvanex::testing {

class UpdateServer {
 public:
  UpdateServer() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "korvanex-update-server-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
      error_ = "mkdtemp failed";
      return;
    }
    dir_ = tmpl;
    int out[2];
    if (::pipe(out) != 0) {
      error_ = "pipe failed";
      return;
    }
    std::string script = std::string(KORVANEX_SOURCE_DIR) + "/tests/support/update_server.py";
    pid_ = ::fork();
    if (pid_ == 0) {
#ifdef __linux__
      // A test that dies (a sanitizer's abort) takes its server with it: left running, the
      // server would hold the test's output open and ctest would wait for it without end.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      ::setpgid(0, 0);
      ::execlp("python3", "python3", script.c_str(), dir_.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    // Making five keys and certificates takes a moment on a busy machine; 60 s only catches a hang.
    while (line.find('\n') == std::string::npos && ::poll(&p, 1, 60000) > 0) {
      char buf[256];
      ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word != "PORTS") {
      error_ = "the update server did not start: " + line;
      return;
    }
    while (in >> word) {
      size_t eq = word.find('=');
      ports_[word.substr(0, eq)] = std::stoi(word.substr(eq + 1));
    }
  }
  ~UpdateServer() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  bool ok() const { return ports_.count("good") != 0; }
  const std::string& error() const { return error_; }
  std::string base(const std::string& which = "good") const {
    return "https://127.0.0.1:" + std::to_string(ports_.at(which));
  }
  // The address of a file under the server's root ("Korvanex/x.json").
  std::string url(const std::string& rel, const std::string& which = "good") const { return base(which) + "/" + rel; }
  std::string ca_file() const { return (dir_ / "ca.pem").string(); }
  std::filesystem::path root() const { return dir_ / "www"; }
  void put(const std::string& rel, const std::string& content) const {
    std::filesystem::path p = root() / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  void remove(const std::string& rel) const {
    std::error_code ec;
    std::filesystem::remove(root() / rel, ec);
  }
  // Every path requested so far, one a line.
  std::string requests() const {
    std::ifstream in(dir_ / "requests.log");
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  std::map<std::string, int> ports_;
  std::string error_;
};

}  // namespace korvanex::testing
