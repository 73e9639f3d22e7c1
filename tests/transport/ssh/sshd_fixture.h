// Access to the private sshd the SSH tests run against (see sshd_fixture.sh): the shared one that
// ctest starts (KVX_SSHD_DIR) or, when the test program runs on its own, one it starts itself;
// and extra servers that a test starts for itself (to freeze it, or with other options).
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace korvanex::test {

class Sshd {
 public:
  // Starts a server in a fresh temporary folder with extra sshd options ("-o", "X=y", ...).
  explicit Sshd(const std::vector<std::string>& sshd_options = {});
  // Attaches to a server already started in `dir`.
  static Sshd attach(const std::filesystem::path& dir);
  Sshd(Sshd&&) noexcept;
  ~Sshd();

  const std::string& get(const std::string& key) const;
  int port() const { return std::stoi(get("PORT")); }
  std::string user() const { return get("USER"); }
  std::string password() const { return get("PASSWORD"); }  // empty when not root
  // known_hosts lines for this server's host keys ("[127.0.0.1]:port type base64").
  std::string host_key_line(const std::string& which = "HOST_KEY_ED25519") const;
  std::string host_key_blob(const std::string& which = "HOST_KEY_ED25519") const;
  // Pids of the listening sshd and every process below it.
  std::vector<int> process_tree() const;
  const std::filesystem::path& dir() const { return _dir; }

 private:
  struct Attached {};
  explicit Sshd(Attached) {}
  std::filesystem::path _dir;
  bool _owned = false;
  std::map<std::string, std::string> _env;
};

// The server shared by all tests of the program.
Sshd& shared_sshd();

// A fresh temporary folder, removed with the object.
class TempDir {
 public:
  explicit TempDir(const std::string& name_part = "kvx");
  ~TempDir();
  const std::filesystem::path& path() const { return _path; }

 private:
  std::filesystem::path _path;
};

std::string read_text(const std::filesystem::path& p);
void write_text(const std::filesystem::path& p, const std::string& s);
// Runs a shell command, returns its standard output.
std::string run(const std::string& command);

}  // namespace korvanex::test
