// SSH receive throughput and key echo latency of SSHSession, each against OpenSSH's own client
// on the same private server in the same run (started by scripts/bench-ssh.sh).
//
//   bench_ssh_throughput FIXTURE_DIR FILE [all|throughput|plain|pty|latency|ours-plain|ours-pty]
//                        [rounds, default 3]
//
// Throughput, like against like, each counted as it arrives through the reader, the queue and
// the page's drain:
//   without pty: `cat FILE` in a shell opened without a terminal versus
//                `ssh host cat FILE > /dev/null` (the transport alone);
//   with pty:    `cat FILE` in the shell's pty in raw mode (the terminal page's path) versus
//                `ssh -tt host 'stty raw -echo; cat FILE'`.
// OpenSSH's connection set-up (`ssh host true`) is subtracted from its times and its CPU time.
// Beside the pty rounds, the pty alone: the same `cat` on a local pty read by this process
// without SSH, which is as fast as any client can be given the data through the server's pty.
// Latency: one byte sent to `cat` in raw mode until its echo is in the queue, 1000 times, versus
// the same through `ssh -tt` driven over pipes.
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "transport/ssh_session.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using korvanex::Cols;
using korvanex::Rows;
using korvanex::SSHSession;
using korvanex::SshOptions;

std::map<std::string, std::string> read_env(const fs::path& dir) {
  std::map<std::string, std::string> env;
  std::ifstream in(dir / "env");
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return env;
}

// CPU seconds (user + system) used so far by this process or by its finished children.
double cpu_seconds(int who) {
  rusage u{};
  getrusage(who, &u);
  auto secs = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double seconds_of(const std::string& command) {
  auto t0 = Clock::now();
  int rc = std::system(command.c_str());
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  if (rc != 0) {
    std::cerr << "reference command failed: " << command << "\n";
    std::exit(1);
  }
  return s;
}

// Wakes the consumer when the reader has queued something, as a terminal page does.
struct Wakeup {
  std::mutex m;
  std::condition_variable cv;
  bool flag = false;
  void notify() {
    {
      std::lock_guard l(m);
      flag = true;
    }
    cv.notify_one();
  }
  void wait(std::chrono::milliseconds limit) {
    std::unique_lock l(m);
    cv.wait_for(l, limit, [&] { return flag; });
    flag = false;
  }
};

std::unique_ptr<SSHSession> open_session(const std::map<std::string, std::string>& env, const fs::path& kh,
                                         bool pty = true) {
  SshOptions o;
  o.known_hosts = kh;
  o.request_pty = pty;
  auto s = std::make_unique<SSHSession>("127.0.0.1", std::stoi(env.at("PORT")), env.at("USER"), "",
                                        env.at("KEY_ED25519"), "utf-8", Cols{200}, Rows{50}, o);
  s->connect();
  return s;
}

// Drains until `want` characters arrived after the last call or `limit` passes; returns count.
std::size_t drain_count(SSHSession& s, Wakeup& w, std::size_t want, std::chrono::seconds limit) {
  std::size_t got = 0;
  auto deadline = Clock::now() + limit;
  while (got < want && Clock::now() < deadline) {
    // The terminal page's limits.
    std::u32string part = s.drain_text(16, 65536);
    if (part.empty()) {
      w.wait(50ms);
      continue;
    }
    got += part.size();
  }
  return got;
}

void settle(SSHSession& s, Wakeup& w) {
  // Let the prompt and echoes arrive, then throw them away.
  for (int quiet = 0; quiet < 3;) {
    w.wait(100ms);
    if (s.drain_text(1 << 20, 0).empty()) ++quiet;
    else quiet = 0;
  }
}

// Wall time, CPU time of the whole process and CPU time of the consumer thread of one transfer.
struct Measured {
  double secs = 0, cpu = 0, consumer_cpu = 0;
};

// `cat FILE` through a session with or without a pty, counted as the page's drain sees it.
Measured receive(const std::map<std::string, std::string>& env, const fs::path& kh, Wakeup& wake, bool pty,
                 const std::string& file, std::size_t size) {
  auto s = open_session(env, kh, pty);
  s->set_data_callback([&] { wake.notify(); });
  if (pty) {
    s->send("stty raw -echo\r");
    settle(*s, wake);
  }
  Measured m;
  double cpu0 = cpu_seconds(RUSAGE_SELF);
  double consumer0 = thread_cpu_seconds();
  auto t0 = Clock::now();
  s->send("cat '" + file + (pty ? "'\r" : "'\n"));
  std::size_t got = drain_count(*s, wake, size, 300s);
  m.secs = std::chrono::duration<double>(Clock::now() - t0).count();
  m.cpu = cpu_seconds(RUSAGE_SELF) - cpu0;
  m.consumer_cpu = thread_cpu_seconds() - consumer0;
  if (got < size) {
    std::cerr << "only " << got << " of " << size << " bytes arrived\n";
    std::exit(1);
  }
  s->set_data_callback({});
  s->close();
  return m;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

// OpenSSH's echo latency: ssh -tt running cat in raw mode, driven through pipes.
std::vector<double> openssh_echo(const std::string& config, int keys) {
  int to_child[2], from_child[2];
  if (pipe(to_child) != 0 || pipe(from_child) != 0) std::exit(1);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(to_child[0], 0);
    dup2(from_child[1], 1);
    ::close(to_child[1]);
    ::close(from_child[0]);
    execlp("ssh", "ssh", "-tt", "-F", config.c_str(), "fixture", "stty raw -echo; echo READY; exec cat", nullptr);
    _exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  std::string seen;
  char buf[4096];
  while (seen.find("READY") == std::string::npos) {
    ssize_t n = read(from_child[0], buf, sizeof buf);
    if (n <= 0) std::exit(1);
    seen.append(buf, std::size_t(n));
  }
  // Drop whatever follows READY.
  pollfd p{from_child[0], POLLIN, 0};
  while (poll(&p, 1, 300) > 0 && read(from_child[0], buf, sizeof buf) > 0) {
  }
  std::vector<double> us;
  for (int i = 0; i < keys; ++i) {
    char c = char('a' + i % 26);
    auto t0 = Clock::now();
    if (write(to_child[1], &c, 1) != 1) std::exit(1);
    char r = 0;
    if (read(from_child[0], &r, 1) != 1) std::exit(1);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  ::close(to_child[1]);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  ::close(from_child[0]);
  return us;
}

// Seconds to read FILE through a local pty in raw mode: `cat FILE` on the pty's terminal side,
// this process reading the other side in 64 KiB reads. What a pty delivers to its reader when
// the reader does nothing else, so the ceiling for a terminal session's output through sshd.
double local_pty_seconds(const std::string& file, std::size_t size) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) < 0) return 0;
  const std::string command = "stty raw -echo; exec cat '" + file + "'";
  const auto t0 = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    ::close(master);
    ::close(slave);
    execlp("sh", "sh", "-c", command.c_str(), nullptr);
    _exit(127);
  }
  ::close(slave);
  std::vector<char> buf(1 << 16);
  std::size_t got = 0;
  for (;;) {
    const ssize_t n = read(master, buf.data(), buf.size());
    if (n <= 0) break;  // EIO once cat has exited and closed the terminal side
    got += std::size_t(n);
  }
  waitpid(pid, nullptr, 0);
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  ::close(master);
  return got >= size ? secs : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: bench_ssh_throughput FIXTURE_DIR FILE\n";
    return 2;
  }
  fs::path dir = argv[1];
  std::string file = argv[2];
  const std::string only = argc > 3 && std::string(argv[3]) != "all" ? argv[3] : "";
  const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
  auto env = read_env(dir);
  const std::string config = env.at("SSH_CLIENT_CONFIG");
  const std::size_t size = fs::file_size(file);
  const double mib = double(size) / (1024.0 * 1024.0);

  fs::path kh = dir / "bench_known_hosts";
  {
    std::ofstream out(kh);
    for (const char* k : {"HOST_KEY_ED25519", "HOST_KEY_RSA"}) {
      std::ifstream in(env.at(k));
      std::string type, blob;
      in >> type >> blob;
      out << "[127.0.0.1]:" << env.at("PORT") << " " << type << " " << blob << "\n";
    }
  }

  Wakeup wake;
  if (only == "ours-plain" || only == "ours-pty") {
    // SSHSession alone, no reference: for profiling (perf record, strace -c) without OpenSSH's
    // client in the figures.
    for (int r = 0; r < rounds; ++r) {
      const Measured m = receive(env, kh, wake, only == "ours-pty", file, size);
      std::printf("%s: %.1f MiB/s, client CPU per MiB: transport %.2f ms + drain/decode %.2f ms\n", only.c_str(),
                  mib / m.secs, 1000 * (m.cpu - m.consumer_cpu) / mib, 1000 * m.consumer_cpu / mib);
    }
    return 0;
  }
  const bool want_plain = only.empty() || only == "throughput" || only == "plain";
  const bool want_pty = only.empty() || only == "throughput" || only == "pty";
  if (want_plain || want_pty) {
    // Warm the page cache so that neither side pays for the disk.
    seconds_of("cat '" + file + "' > /dev/null");
    double c0 = cpu_seconds(RUSAGE_CHILDREN);
    const double setup = seconds_of("ssh -F '" + config + "' fixture true");
    const double setup_cpu = cpu_seconds(RUSAGE_CHILDREN) - c0;
    // OpenSSH's time and its client's own CPU time for one transfer, set-up subtracted. The CPU
    // time matters on a machine shared with other work: that slows the wall clock, but not what
    // each client spends per byte.
    auto reference = [&](const std::string& command) {
      double c = cpu_seconds(RUSAGE_CHILDREN);
      double secs = seconds_of(command) - setup;
      return Measured{secs, (cpu_seconds(RUSAGE_CHILDREN) - c) - setup_cpu, 0};
    };
    auto rate = [&](double secs) { return mib / secs; };
    auto report = [&](const char* what, const Measured& ours, const char* ref_name, const Measured& ref) {
      // The consumer thread (draining and UTF-8 decoding, the page's share) is counted apart
      // from the transport (reader thread, libssh, decryption), which is what OpenSSH's client does.
      const double transport_cpu = ours.cpu - ours.consumer_cpu;
      std::printf("ssh receive %s (%.0f MiB): SSHSession %.1f MiB/s; %s %.1f MiB/s; ratio %.2f\n", what, mib,
                  rate(ours.secs), ref_name, rate(ref.secs), ref.secs / ours.secs);
      std::printf("  client CPU per MiB: SSHSession transport %.2f ms + drain/decode %.2f ms; %s %.2f ms; "
                  "ratio %.2f\n",
                  1000 * transport_cpu / mib, 1000 * ours.consumer_cpu / mib, ref_name, 1000 * ref.cpu / mib,
                  ref.cpu / transport_cpu);
    };
    // Rounds of one transfer each way, back to back and in alternating order: a shared host's
    // speed drifts by tens of per cent from one second to the next, so each ratio compares two
    // neighbouring runs, and the median of the rounds is reported with the fastest run of each.
    auto rounds_of = [&](const std::string& ref_command, bool pty, const char* what, const char* ref_name) {
      std::vector<double> ratios;
      Measured best_ours{1e30, 0, 0}, best_ref{1e30, 0, 0};
      for (int r = 0; r < rounds; ++r) {
        Measured ref, ours;
        if (r % 2 == 0) {
          ref = reference(ref_command);
          ours = receive(env, kh, wake, pty, file, size);
        } else {
          ours = receive(env, kh, wake, pty, file, size);
          ref = reference(ref_command);
        }
        ratios.push_back(ref.secs / ours.secs);
        if (ours.secs < best_ours.secs) best_ours = ours;
        if (ref.secs < best_ref.secs) best_ref = ref;
      }
      report(what, best_ours, ref_name, best_ref);
      std::sort(ratios.begin(), ratios.end());
      std::printf("  ratio by round (%d rounds): median %.2f, lowest %.2f, highest %.2f\n", rounds,
                  median(ratios), ratios.front(), ratios.back());
      return best_ours;
    };
    if (want_plain) {
      // The transport alone: a shell without a pty, as `ssh host cat FILE` runs cat.
      const Measured ours = rounds_of("ssh -F '" + config + "' fixture cat '" + file + "' > /dev/null", false,
                                      "without pty", "OpenSSH ssh cat >/dev/null");
      // SSHSession prefers AES-GCM where the CPU has AES instructions, while OpenSSH's client
      // takes ChaCha20-Poly1305 first: show OpenSSH with the same cipher too, for the record.
      Measured gcm = reference("ssh -c aes128-gcm@openssh.com -F '" + config + "' fixture cat '" + file +
                               "' > /dev/null");
      std::printf("  for comparison, OpenSSH ssh -c aes128-gcm@openssh.com cat >/dev/null: %.1f MiB/s "
                  "(ratio %.2f), client CPU %.2f ms per MiB\n",
                  rate(gcm.secs), gcm.secs / ours.secs, 1000 * gcm.cpu / mib);
    }
    if (want_pty) {
      // The terminal page's path: the shell's pty in raw mode, as `ssh -tt` gets it.
      rounds_of("ssh -tt -F '" + config + "' fixture 'stty raw -echo; cat " + file + "' > /dev/null 2>&1", true,
                "with pty", "OpenSSH ssh -tt 'stty raw; cat'");
      std::vector<double> pty_rates;
      for (int r = 0; r < rounds; ++r) {
        const double secs = local_pty_seconds(file, size);
        if (secs > 0) pty_rates.push_back(rate(secs));
      }
      if (!pty_rates.empty()) {
        std::sort(pty_rates.begin(), pty_rates.end());
        std::printf("  for comparison, the pty alone (cat on a local pty, read without SSH): %.1f MiB/s "
                    "(median of %zu; fastest %.1f)\n",
                    median(pty_rates), pty_rates.size(), pty_rates.back());
      }
    }
  }
  if (!only.empty() && only != "latency") return 0;

  // --- key echo latency ---
  constexpr int kKeys = 1000;
  std::vector<double> ours_us;
  {
    auto s = open_session(env, kh);
    s->set_data_callback([&] { wake.notify(); });
    s->send("stty raw -echo; exec cat\r");
    settle(*s, wake);
    for (int i = 0; i < kKeys; ++i) {
      std::string key(1, char('a' + i % 26));
      auto t0 = Clock::now();
      s->send(key);
      // Spin on the queue: the measurement is the transport's, not a consumer's wake-up.
      for (;;) {
        if (!s->drain_text(16, 0).empty()) break;
        if (Clock::now() - t0 > 5s) {
          std::cerr << "echo lost\n";
          return 1;
        }
      }
      ours_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    s->set_data_callback({});
    s->close();
  }
  std::vector<double> ref_us = openssh_echo(config, kKeys);
  std::printf("key echo (%d keys): SSHSession median %.0f us (p99 %.0f us); OpenSSH ssh -tt median %.0f us "
              "(p99 %.0f us); ratio %.2f\n",
              kKeys, median(ours_us), percentile(ours_us, 0.99), median(ref_us), percentile(ref_us, 0.99),
              median(ref_us) / median(ours_us));
  return 0;
}
