// A simulated board for tests of remote features: ../shared/board-sim started in a folder of the
// test's own on loopback, stopped (with the folder removed) when the object goes. The board's
// DIR/env (HOST, PORT, USER, PASSWORD, KEY, KNOWN_HOSTS, BOOT_ID, ...) is read after every
// command that can change it.
//
// The tool is found at $KORVANEX_BOARD_SIM, else beside the repository (../shared/board-sim). A
// machine without it skips the test with the reason (GTEST_SKIP in the caller, see
// BOARD_SIM_OR_SKIP); a board that is there but fails to start fails the test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace korvanex::testing {

inline std::filesystem::path board_sim_tool() {
  if (const char* env = std::getenv("KORVANEX_BOARD_SIM"); env && *env) return env;
  return std::filesystem::path(KORVANEX_SOURCE_DIR).parent_path() / "shared" / "board-sim" / "board-sim";
}

inline bool board_sim_available() { return ::access(board_sim_tool().c_str(), X_OK) == 0; }

// Quotes one argument for sh.
inline std::string sh_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class BoardSim {
 public:
  // `family` is "ssh" or "serial"; `options` are the start options ("--kind", "busybox", ...).
  BoardSim(std::string family, std::vector<std::string> options, std::string tag = "board")
      : family_(std::move(family)) {
    dir_ = std::filesystem::temp_directory_path() /
           ("korvanex-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::string args;
    for (const auto& o : options) args += " " + sh_quote(o);
    started_ = run("start " + sh_quote(dir_.string()) + args);
    reload();
  }
  ~BoardSim() {
    if (started_) (void)run("stop " + sh_quote(dir_.string()));
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  BoardSim(const BoardSim&) = delete;
  BoardSim& operator=(const BoardSim&) = delete;

  bool started() const { return started_; }
  const std::filesystem::path& dir() const { return dir_; }
  std::string operator[](const std::string& key) const {
    auto it = env_.find(key);
    return it == env_.end() ? std::string() : it->second;
  }
  int port() const { return std::atoi((*this)["PORT"].c_str()); }

  // Runs `board-sim <family> VERB DIR ARGS...`; true when it exited 0. Re-reads DIR/env.
  bool command(const std::string& verb, std::vector<std::string> args = {}) {
    std::string line = verb + " " + sh_quote(dir_.string());
    for (const auto& a : args) line += " " + sh_quote(a);
    bool ok = run(line);
    reload();
    return ok;
  }
  // Runs a shell command line on the board (`board-sim ssh exec`: the board's own shell reads it,
  // quotes, "&&" and "~" included) and returns its standard output.
  std::string exec(const std::string& command) const {
    std::string line = sh_quote(board_sim_tool().string()) + " " + family_ + " exec " + sh_quote(dir_.string()) +
                       " " + sh_quote(command) + " 2>/dev/null";
    std::string out;
    if (FILE* p = ::popen(line.c_str(), "r")) {
      char buf[4096];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
      ::pclose(p);
    }
    return out;
  }
  void reload() {
    env_.clear();
    std::ifstream in(dir_ / "env");
    for (std::string line; std::getline(in, line);) {
      auto eq = line.find('=');
      if (eq != std::string::npos) env_[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  bool run(const std::string& rest) const {
    std::string line = sh_quote(board_sim_tool().string()) + " " + family_ + " " + rest + " >>" +
                       sh_quote((dir_.parent_path() / (dir_.filename().string() + ".log")).string()) + " 2>&1";
    return std::system(line.c_str()) == 0;
  }

  std::string family_;
  std::filesystem::path dir_;
  std::map<std::string, std::string> env_;
  bool started_ = false;
};

}  // namespace korvanex::testing

// Skips the calling test when this machine has no board simulator; fails it when the board did
// not start.
#define BOARD_SIM_OR_SKIP(board)                                                                  \
  do {                                                                                            \
    if (!::korvanex::testing::board_sim_available())                                              \
      GTEST_SKIP() << "no board simulator at " << ::korvanex::testing::board_sim_tool();          \
    ASSERT_TRUE((board).started()) << "board-sim failed to start; see " << (board).dir() << ".log"; \
  } while (0)
