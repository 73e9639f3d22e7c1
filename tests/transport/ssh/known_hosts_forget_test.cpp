// Forgetting a re-flashed board's old host key, as `ssh-keygen -R` does: only this host's lines
// (or its name on a shared line) go, every other line stays byte for byte, and the old key's
// fingerprint can be shown before the user agrees.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "transport/known_hosts.h"

namespace korvanex {
namespace {

namespace fs = std::filesystem;

constexpr const char* kKey = "AAAAC3NzaC1lZDI1NTE5AAAAIFu0Mngx22AKg4A7lvCKbatrkSK324uSUH17B2zprvHk";

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(KnownHostsForgetTest, OnlyThisHostsEntriesGoAndTheRestStaysAsItWas) {
  const fs::path file = fs::temp_directory_path() / ("korvanex-kh-forget-" + std::to_string(::getpid()));
  const std::string key = kKey;
  const std::string before =
      "# boards of the lab\n"
      "[10.0.0.5]:2222 ssh-ed25519 " + key + "\n"
      "[127.0.0.1]:2222 ssh-ed25519 " + key + " old board\n"
      "pi,[127.0.0.1]:2222,raspberrypi ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAAAgQC7\r\n"
      "@revoked [127.0.0.1]:2222 ssh-ed25519 " + key + "\n"
      "[127.0.0.1]:22 ssh-ed25519 " + key + "\n"
      "127.0.0.1 ssh-ed25519 " + key;  // no final newline
  std::ofstream(file, std::ios::binary) << before;

  const std::string prints = known_hosts_fingerprints_naming(file, "127.0.0.1", 2222);
  EXPECT_EQ(prints.substr(0, prints.find('\n')), "ssh-ed25519 SHA256:B2O0jZAihHJkl8JyfTgSUt+f4pAiH8jRQvRIlQhUPTU")
      << "as ssh-keygen -l prints it";
  EXPECT_EQ(prints.rfind("ssh-rsa SHA256:", prints.find('\n') + 1), prints.find('\n') + 1) << prints;

  std::string removed, error;
  ASSERT_TRUE(known_hosts_forget(file, "127.0.0.1", 2222, &removed, &error)) << error;
  EXPECT_EQ(removed, "3, 4");
  EXPECT_EQ(read_all(file),
            "# boards of the lab\n"
            "[10.0.0.5]:2222 ssh-ed25519 " + key + "\n"
            "pi,raspberrypi ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAAAgQC7\r\n"
            "@revoked [127.0.0.1]:2222 ssh-ed25519 " + key + "\n"
            "[127.0.0.1]:22 ssh-ed25519 " + key + "\n"
            "127.0.0.1 ssh-ed25519 " + key)
      << "a revoked key is never forgotten, other ports and hosts stay";
  EXPECT_EQ(known_hosts_fingerprints_naming(file, "127.0.0.1", 2222), "");

  // Nothing to forget: the file is left alone.
  const auto mtime = fs::last_write_time(file);
  ASSERT_TRUE(known_hosts_forget(file, "board.local", 22, &removed));
  EXPECT_EQ(removed, "");
  EXPECT_EQ(fs::last_write_time(file), mtime);
  fs::remove(file);
  EXPECT_FALSE(known_hosts_forget(file, "127.0.0.1", 2222, &removed, &error)) << "a missing file is an error";
}

}  // namespace
}  // namespace korvanex
