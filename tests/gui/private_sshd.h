// The transport tests' private OpenSSH server (tests/transport/ssh/sshd_fixture.sh) for GUI test
// suites: started in a suite's SetUpTestSuite in a folder of its own, stopped in its
// TearDownTestSuite. The fixture writes what a client needs (PORT, USER, KEY_ED25519, ...) to
// DIR/env as KEY=VALUE lines.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>

namespace korvanex::testing {

// A folder for the server of the suite named `tag`, private to this process.
inline std::filesystem::path private_sshd_dir(const std::string& tag) {
  return std::filesystem::temp_directory_path() / ("korvanex-" + tag + "-sshd-" + std::to_string(::getpid()));
}

// Starts the server in `dir`; its env, or nothing when it could not be started.
inline std::map<std::string, std::string> start_private_sshd(const std::filesystem::path& dir) {
  std::map<std::string, std::string> env;
  std::string cmd = std::string("bash '") + KVX_SSHD_FIXTURE + "' start '" + dir.string() + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return env;
  std::ifstream in(dir / "env");
  for (std::string line; std::getline(in, line);) {
    auto eq = line.find('=');
    if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return env;
}

inline void stop_private_sshd(const std::filesystem::path& dir) {
  std::string cmd = std::string("bash '") + KVX_SSHD_FIXTURE + "' stop '" + dir.string() + "' >/dev/null 2>&1";
  (void)std::system(cmd.c_str());
}

}  // namespace korvanex::testing
