// The board-status probe: one shell command run on the board over the SSH connection, and the
// parser that turns its marker-delimited output into a RemoteStatus record (CPU cores, memory,
// file systems, the busiest processes, and what a board developer looks at first: temperatures,
// CPU frequencies, load, uptime and network rates).
//
// The command reads the kernel directly (/proc/stat, /proc/meminfo, /proc/<pid>/stat and statm,
// /proc/mounts, /proc/net/dev, thermal zones and cpufreq policies in /sys) with one awk
// program, and asks `df -hP` only for the sizes of the file systems. It needs nothing beyond
// POSIX sh, awk and df, so it gives the same record on a Debian board (bash, dash, GNU tools,
// mawk) as on a BusyBox board (ash and BusyBox applets, which know neither `ps --sort` nor
// `df -x` nor a fractional `sleep`). A tool or file the board lacks leaves its section empty.
//
// Why the processes are measured between two snapshots rather than taken from `ps %cpu`: ps
// gives the average over a process's whole life, so a daemon that once worked hard stays on
// top forever. A process's CPU share here is its ticks between the two snapshots over the ticks
// one CPU had in that time (a busy loop shows about 100, as in top); its memory share is its
// resident size over the board's total memory.
//
// Output format (the parser's contract; every section is optional):
//
//   __CPU_SNAP1__   the "cpu" lines of /proc/stat, first snapshot
//   __CPU_SNAP2__   the same, second snapshot
//   __MEM__         total=NMB used=NMB free=NMB available=NMB percent=P
//   __FS__          df -P lines (no header) of every file system except tmpfs and devtmpfs
//   __PROC__        PID NAME CPU% MEM%, busiest first, at most 20 (blanks in NAME become "_")
//   __LOAD__        the three load averages
//   __UPTIME__      seconds since boot
//   __TEMP__        ZONE-TYPE DEGREES-C, one line per thermal zone
//   __FREQ__        POLICY MHZ, one line per cpufreq policy
//   __NET__         INTERFACE RX-BYTES/S TX-BYTES/S (loopback left out)
//   __END__         ends the record; what follows (error output) is ignored
//
// Threads: parse_* and the formatting functions are pure; fetch_remote_status blocks for about
// 0.2 s plus a round trip (up to the 8 s time-out), so it runs on a worker, never the GUI thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvanex {

class SSHSession;

// Per interface: bytes per second received and sent.
struct NetRate {
  std::string name;
  double rx_bytes_per_s = 0.0;
  double tx_bytes_per_s = 0.0;
  friend bool operator==(const NetRate&, const NetRate&) = default;
};

// The remote-status record. The first seven fields are always there; the extras after them are
// empty (or unset) when the board lacks what they are read from.
struct RemoteStatus {
  std::string cpu = "0.0%";  // cpu_percent with one decimal and "%"
  double cpu_percent = 0.0;  // 0..100, over the pause between the snapshots
  std::vector<std::pair<std::string, double>> cpu_cores;  // ("CPU0", usage), by core number
  std::string memory = "-";                               // the memory line as received
  double memory_percent = 0.0;                            // from its percent= token
  std::vector<std::vector<std::string>> filesystems;      // 6 strings each
  std::vector<std::vector<std::string>> processes;        // 4 strings each

  std::vector<std::pair<std::string, double>> temperatures;  // (zone type, degrees C)
  std::vector<std::pair<std::string, double>> cpu_freq_mhz;  // ("policy0", MHz)
  std::optional<std::array<double, 3>> load_average;
  std::optional<double> uptime_seconds;
  std::vector<NetRate> net;
};

// One /proc/stat snapshot: name ("cpu", "cpu0", ...) to (idle ticks, total ticks).
struct CpuTicks {
  unsigned long long idle = 0;
  unsigned long long total = 0;
};
using CpuSnapshot = std::vector<std::pair<std::string, CpuTicks>>;

// Lines with fewer than six fields or a field after the name that is not a whole number are
// skipped; idle = 4th + 5th number (idle, iowait), total = the sum of all; a later line of the
// same name replaces an earlier one.
[[nodiscard]] CpuSnapshot parse_cpu_snapshot(const std::vector<std::string>& lines);

// Busy share of `name` between the snapshots in percent, 0..100; 0.0 when the name is missing
// from either or no ticks elapsed (identical snapshots, counters that went backwards).
[[nodiscard]] double calc_usage(const CpuSnapshot& first, const CpuSnapshot& second, std::string_view name);

// Never throws: unreadable lines are skipped, a missing section leaves its values empty or zero.
[[nodiscard]] RemoteStatus parse_remote_status(std::string_view raw);

// The command that prints one record (two snapshots 0.2 s apart). No input of the user goes
// into it.
[[nodiscard]] const std::string& status_probe_command();

// The same probe as a long-lived command: the first record after 0.2 s, then one record every
// `interval_s` seconds (each over the last interval), until the channel closes. `records` > 0
// stops after that many records.
[[nodiscard]] std::string status_stream_command(int interval_s, int records = 0);

// Runs the probe on the session's connection and parses the answer. Throws the transport's
// error (not connected, time-out, broken connection) unchanged. Blocks: call it on a worker.
[[nodiscard]] RemoteStatus fetch_remote_status(SSHSession& session);

// "%.1f%%" of a usage, as the record's "cpu" and the panel's labels show it.
[[nodiscard]] std::string format_percent(double value);

// Rounds half to even and limits to 0..100: the value a gauge of range 100 shows.
[[nodiscard]] int gauge_value(double percent);

// An uptime as the panel shows it: "2 d 03:04" from a day on, "03:04:05" below.
[[nodiscard]] std::string format_uptime(double seconds);

// A byte rate with a binary prefix and one decimal: "512 B/s", "1.5 KB/s", "12.0 MB/s".
[[nodiscard]] std::string format_rate(double bytes_per_s);

// The record as one JSON object on one line, keyed as the record's fields are named; extras
// that are absent are left out.
[[nodiscard]] std::string status_to_json(const RemoteStatus& status);

}  // namespace korvanex
