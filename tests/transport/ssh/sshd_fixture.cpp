// Starting, attaching to and stopping the private sshd of the tests.
#include "sshd_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace korvanex::test {

namespace fs = std::filesystem;

// Blocks until the command closes its output, then throws on any nonzero wait status, so callers
// get output only from commands that succeeded. Standard error is not captured.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) throw std::runtime_error("popen failed: " + command);
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = ::pclose(p);
  if (status != 0) throw std::runtime_error("command failed (" + std::to_string(status) + "): " + command);
  return out;
}

// A file that can't be opened gives an empty string, not an exception; read_env relies on this to
// report a missing env file.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_text(const fs::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << s;
}

TempDir::TempDir(const std::string& name_part) {
  std::string templ = (fs::temp_directory_path() / (name_part + "-XXXXXX")).string();
  // mkdtemp overwrites the X characters in place, so it needs the string's own writable buffer,
  // and templ holds the real name afterwards.
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  _path = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(_path, ec);
}

namespace {
std::map<std::string, std::string> read_env(const fs::path& dir) {
  std::map<std::string, std::string> env;
  std::istringstream lines(read_text(dir / "env"));
  std::string line;
  while (std::getline(lines, line)) {
    auto eq = line.find('=');
    // Splits at the first equals sign, so "A=b=c" stores "b=c" under "A". Lines without one are
    // skipped, and a repeated key keeps its last value.
    if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
  }
  if (env.empty()) throw std::runtime_error("no sshd fixture in " + dir.string());
  return env;
}

std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    // A single quote can't be escaped inside single quotes, so the string is closed, an escaped
    // quote added and the string reopened: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}
}  // namespace

Sshd::Sshd(const std::vector<std::string>& sshd_options) {
  std::string templ = (fs::temp_directory_path() / "kvx-sshd-XXXXXX").string();
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  _dir = templ;
  _owned = true;
  std::string cmd = "bash " + quote(KVX_SSHD_FIXTURE) + " start " + quote(_dir.string());
  for (const auto& o : sshd_options) cmd += " " + quote(o);
  // With output sent to /dev/null, a process the script leaves running can't hold run's pipe open
  // and block its read loop.
  run(cmd + " >/dev/null");
  _env = read_env(_dir);
}

Sshd Sshd::attach(const fs::path& dir) {
  Sshd s{Attached{}};
  s._dir = dir;
  s._env = read_env(dir);
  return s;
}

Sshd::Sshd(Sshd&& o) noexcept : _dir(std::move(o._dir)), _owned(o._owned), _env(std::move(o._env)) {
  // Ownership moves with the object; otherwise the destructor of the moved-from one would stop the
  // server too.
  o._owned = false;
}

Sshd::~Sshd() {
  if (!_owned) return;
  // An exception leaving a destructor would end the program, so a failed stop is ignored and the
  // folder is still removed.
  try {
    run("bash " + quote(KVX_SSHD_FIXTURE) + " stop " + quote(_dir.string()));
  } catch (...) {
  }
  std::error_code ec;
  fs::remove_all(_dir, ec);
}

const std::string& Sshd::get(const std::string& key) const {
  auto it = _env.find(key);
  if (it == _env.end()) throw std::runtime_error("fixture has no " + key);
  return it->second;
}

std::string Sshd::host_key_blob(const std::string& which) const {
  std::istringstream in(read_text(get(which)));
  // Keeps the first two words of the key file and drops a trailing comment.
  std::string type, blob;
  in >> type >> blob;
  return type + " " + blob;
}

std::string Sshd::host_key_line(const std::string& which) const {
  return "[127.0.0.1]:" + std::to_string(port()) + " " + host_key_blob(which);
}

std::vector<int> Sshd::process_tree() const {
  std::vector<int> pids{std::stoi(get("SSHD_PID"))};
  // Indexing stays valid while the vector grows. If 100 has children 101 and 102, and 101 has 103,
  // the result is 100, 101, 102, 103. A process that has already exited stays listed, without
  // children.
  for (std::size_t i = 0; i < pids.size(); ++i) {
    std::string children;
    try {
      children = run("cat /proc/" + std::to_string(pids[i]) + "/task/*/children 2>/dev/null");
    } catch (...) {
    }
    std::istringstream in(children);
    int pid;
    while (in >> pid) pids.push_back(pid);
  }
  return pids;
}

namespace {
std::unique_ptr<Sshd>& shared_slot() {
  static std::unique_ptr<Sshd> server;
  return server;
}

// Stops the server that the test program started for itself (not ctest's) when the program ends.
class SharedServerCleanup : public ::testing::Environment {
 public:
  void TearDown() override { shared_slot().reset(); }
};
// GoogleTest takes ownership of the environment and calls TearDown after the tests have run.
[[maybe_unused]] const auto* const cleanup_registration = ::testing::AddGlobalTestEnvironment(new SharedServerCleanup);
}  // namespace

Sshd& shared_sshd() {
  auto& slot = shared_slot();
  if (!slot) {
    const char* dir = std::getenv("KVX_SSHD_DIR");
    // An unset or empty variable, or a folder without an env file, leads to starting an own
    // server. An attached one is never stopped from here, since its _owned stays false.
    if (dir && *dir && fs::exists(fs::path(dir) / "env"))
      slot = std::make_unique<Sshd>(Sshd::attach(dir));
    else
      slot = std::make_unique<Sshd>();
  }
  return *slot;
}

}  // namespace korvanex::test
