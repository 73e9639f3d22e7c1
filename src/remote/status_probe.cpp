// See status_probe.h.
//
// The board side is a shell loop that, once per snapshot, hands one awk process the lists it
// cannot make itself (the process folders and the /sys entries, by the shell's own globbing)
// and the output of df; awk reads everything else from the kernel's files and keeps the previous
// snapshot, so a record costs one fork of df and one of sleep, whatever the number of
// processes. awk prints a record from the second snapshot on; the one-shot probe stops there.
#include "remote/status_probe.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "text/strings.h"
#include "transport/ssh_session.h"

namespace korvanex {

namespace {

// The awk half of the probe. It must hold no single quote (the command quotes it with them).
// Input per snapshot: "@P dir...", "@T dir...", "@F dir...", df -hP lines, "@E".
constexpr const char* kAwkProgram = R"AWK(
function rd(f,   l, r) { r = ""; if ((getline l < f) > 0) r = l; close(f); return r }
function pagekb(   l, kb, pages, f) {
  kb = 0
  while ((getline l < "/proc/self/status") > 0) if (l ~ /^VmRSS:/) { split(l, f, " "); kb = f[2] }
  close("/proc/self/status")
  split(rd("/proc/self/statm"), f, " "); pages = f[2]
  if (kb > 0 && pages > 0) { kb = kb / pages; if (kb > 48) return 64; if (kb > 10) return 16 }
  return 4
}
function snap(   l, f, i, n, t, key, a, b, s, g, name, ty, mt, mp, k, ifc) {
  nc = 0
  while ((getline l < "/proc/stat") > 0) if (l ~ /^cpu/) cs[++nc] = l
  close("/proc/stat")
  n = split(cs[1], f, " "); t = 0; for (i = 2; i <= 9 && i <= n; i++) t += f[i]
  cores = nc - 1; if (cores < 1) cores = 1
  dt = t - ptot; ptot = t
  split(rd("/proc/uptime"), f, " "); up = f[1] + 0; dup = up - pup; pup = up
  mtot = mfree = mavail = mbuf = mcach = -1
  while ((getline l < "/proc/meminfo") > 0) {
    split(l, f, " ")
    if (f[1] == "MemTotal:") mtot = f[2]; else if (f[1] == "MemFree:") mfree = f[2]
    else if (f[1] == "MemAvailable:") mavail = f[2]; else if (f[1] == "Buffers:") mbuf = f[2]
    else if (f[1] == "Cached:") mcach = f[2]
  }
  close("/proc/meminfo")
  np = 0
  for (k in cur) delete cur[k]
  for (i = 1; i <= npd; i++) {
    l = rd(pd[i] "/stat"); if (l == "") continue
    a = index(l, "("); b = 0; s = l
    while ((k = index(s, ")")) > 0) { b += k; s = substr(s, k + 1) }
    if (a == 0 || b <= a) continue
    name = substr(l, a + 1, b - a - 1); gsub(/[ \t]/, "_", name)
    split(substr(l, b + 2), g, " ")
    key = substr(l, 1, a - 2) ":" g[20]
    cur[key] = g[12] + g[13]
    split(rd(pd[i] "/statm"), f, " ")
    np++; ppid[np] = substr(l, 1, a - 2); pname[np] = name; pkey[np] = key; prss[np] = f[2] + 0
  }
  nfs = 0
  for (k in mt) delete mt[k]
  while ((getline l < "/proc/mounts") > 0) { split(l, f, " "); mt[f[2]] = f[3] }
  close("/proc/mounts")
  for (i = 1; i <= ndf; i++) {
    n = split(dfl[i], f, " ")
    if (n < 6 || f[1] == "Filesystem") continue
    mp = f[6]; for (k = 7; k <= n; k++) mp = mp "\\040" f[k]
    ty = mt[mp]
    if (ty == "tmpfs" || ty == "devtmpfs") continue
    fsl[++nfs] = dfl[i]
  }
  nnet = 0
  while ((getline l < "/proc/net/dev") > 0) {
    if (index(l, ":") == 0) continue
    sub(/:/, " ", l); split(l, f, " ")
    if (f[1] == "lo") continue
    ifc = f[1]; nnet++; nname[nnet] = ifc
    nrx[nnet] = (ifc in prx && dup > 0) ? (f[2] - prx[ifc]) / dup : 0
    ntx[nnet] = (ifc in ptx && dup > 0) ? (f[10] - ptx[ifc]) / dup : 0
    if (nrx[nnet] < 0) nrx[nnet] = 0; if (ntx[nnet] < 0) ntx[nnet] = 0
    prx[ifc] = f[2]; ptx[ifc] = f[10]
  }
  close("/proc/net/dev")
}
function record(   i, j, k, best, used, avail, ep, pc, pm, shown, l, f, v, name) {
  print "__CPU_SNAP1__"; for (i = 1; i <= pnc; i++) print pcs[i]
  print "__CPU_SNAP2__"; for (i = 1; i <= nc; i++) print cs[i]
  if (mtot > 0) {
    avail = mavail >= 0 ? mavail : mfree + (mbuf > 0 ? mbuf : 0) + (mcach > 0 ? mcach : 0)
    used = mtot - avail; if (used < 0) used = 0
    print "__MEM__"
    printf "total=%dMB used=%dMB free=%dMB available=%dMB percent=%.1f\n", mtot / 1024, used / 1024, mfree / 1024, avail / 1024, used * 100 / mtot
  }
  print "__FS__"; for (i = 1; i <= nfs; i++) print fsl[i]
  ep = dt / cores
  for (i = 1; i <= np; i++) {
    pc = (ep > 0 && pkey[i] in prev) ? (cur[pkey[i]] - prev[pkey[i]]) * 100 / ep : 0
    if (ep > 0 && !(pkey[i] in prev)) pc = cur[pkey[i]] * 100 / ep
    if (pc < 0) pc = 0
    pcpu[i] = pc; pmem[i] = mtot > 0 ? prss[i] * pgkb * 100 / mtot : 0; taken[i] = 0
  }
  print "__PROC__"
  for (j = 1; j <= 20 && j <= np; j++) {
    best = 0
    for (i = 1; i <= np; i++) {
      if (taken[i]) continue
      if (best == 0 || pcpu[i] > pcpu[best] || (pcpu[i] == pcpu[best] && pmem[i] > pmem[best])) best = i
    }
    taken[best] = 1
    printf "%s %s %.1f %.1f\n", ppid[best], pname[best], pcpu[best], pmem[best]
  }
  l = rd("/proc/loadavg")
  if (l != "") { split(l, f, " "); print "__LOAD__"; print f[1], f[2], f[3] }
  if (up > 0) { print "__UPTIME__"; printf "%.2f\n", up }
  shown = 0
  for (i = 1; i <= ntz; i++) {
    v = rd(tz[i] "/temp"); if (v == "" || v !~ /^-?[0-9]+$/) continue
    name = rd(tz[i] "/type"); if (name == "") name = tz[i]; gsub(/[ \t]/, "_", name)
    if (!shown++) print "__TEMP__"
    printf "%s %.1f\n", name, v / 1000
  }
  shown = 0
  for (i = 1; i <= nfq; i++) {
    v = rd(fq[i] "/scaling_cur_freq"); if (v == "" || v !~ /^[0-9]+$/) continue
    name = fq[i]; sub(/.*\//, "", name)
    if (!shown++) print "__FREQ__"
    printf "%s %.0f\n", name, v / 1000
  }
  if (nnet > 0) { print "__NET__"; for (i = 1; i <= nnet; i++) printf "%s %.0f %.0f\n", nname[i], nrx[i], ntx[i] }
  print "__END__"
  fflush()
}
BEGIN { pgkb = pagekb(); snaps = 0 }
$1 == "@P" { npd = 0; for (i = 2; i <= NF; i++) pd[++npd] = $i; next }
$1 == "@D" { ndf = 0; next }
$1 == "@T" { ntz = 0; for (i = 2; i <= NF; i++) tz[++ntz] = $i; next }
$1 == "@F" { nfq = 0; for (i = 2; i <= NF; i++) fq[++nfq] = $i; next }
$1 == "@E" {
  pnc = nc; for (i = 1; i <= nc; i++) pcs[i] = cs[i]
  for (k in prev) delete prev[k]
  for (k in cur) prev[k] = cur[k]
  snap()
  if (++snaps > 1) record()
  next
}
{ dfl[++ndf] = $0 }
)AWK";

// The shell half: $1 snapshots (0: no end), $2 seconds between records, $3 1 for the
// long-lived form. The first pause is 0.2 s so that the first record comes at once; BusyBox's
// sleep takes whole seconds only, so usleep stands in, and a board with neither waits a second.
//
// The long-lived form avoids a fork per record, which costs more than the whole record on a
// slow board: it waits with the shell's own `read -t` on the channel's input, which stays open
// and silent (bash and ash have it; dash, which lacks it, is replaced by bash where there is
// one), and checks the wait against /proc/uptime: a read that returned early (no -t, or input
// at its end) hands the waiting back to sleep for good. It also asks df only every tenth record;
// awk keeps the last answer, and the mount table is read every time.
//
// mawk (Debian's awk) reads a pipe in blocks and would see every snapshot only at the end;
// "-W interactive" makes it read lines as they come, and the other awks ignore it with a
// warning (error output is not ours to show).
constexpr const char* kShellLoop =
    "PATH=$PATH:/usr/sbin:/usr/bin:/sbin:/bin; n=$1; i=0; r=$3; "
    "p() { "
    "if [ \"$r\" = 1 ]; then read u x </proc/uptime; a=${u%.*}${u#*.}; read -t \"$1\" x 2>/dev/null; "
    "read u x </proc/uptime; b=${u%.*}${u#*.}; "
    "[ $((b - a)) -ge $(($1 * 50)) ] && return; r=0; fi; "
    "sleep \"$1\" 2>/dev/null || usleep \"$2\" 2>/dev/null || sleep 1; }; "
    "while :; do "
    "echo @P /proc/[0-9]*; "
    "echo @T /sys/class/thermal/thermal_zone*; "
    "echo @F /sys/devices/system/cpu/cpufreq/policy*; "
    "if [ \"$r\" != 1 ] || [ $((i % 10)) -lt 2 ]; then echo @D; df -hP 2>/dev/null; fi; "
    "echo @E; "
    "i=$((i+1)); "
    "if [ \"$n\" -gt 0 ] && [ \"$i\" -ge \"$n\" ]; then break; fi; "
    "if [ \"$i\" -eq 1 ]; then r0=$r; r=0; p 0.2 200000; r=$r0; else p \"$2\" \"$2\"000000; fi; "
    "done | awk -W interactive 2>/dev/null ";

std::string sh_quote(std::string_view s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string build_command(int snapshots, int interval_s, bool long_lived) {
  std::string script = std::string(kShellLoop) + sh_quote(kAwkProgram);
  std::string shell = long_lived ? "k=sh; command -v bash >/dev/null 2>&1 && k=bash; LC_ALL=C LANG=C $k -c "
                                 : "LC_ALL=C LANG=C sh -c ";
  return shell + sh_quote(script) + " korvanex-status " + std::to_string(snapshots) + " " +
         std::to_string(interval_s) + (long_lived ? " 1" : " 0");
}

std::vector<std::string_view> split_blanks(std::string_view line, std::size_t max_fields = 0) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_ascii_blank(line[i])) ++i;
    if (i >= line.size()) break;
    if (max_fields && out.size() + 1 == max_fields) {
      out.push_back(trim_view(line.substr(i)));
      break;
    }
    std::size_t j = i;
    while (j < line.size() && !is_ascii_blank(line[j])) ++j;
    out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

std::optional<unsigned long long> whole_number(std::string_view s) {
  unsigned long long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// strtod over a copy, so that "12.5" reads the same under any locale the program runs in
// (from_chars for double is locale-free too, and what we use).
std::optional<double> real_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  if (s.front() == '+') s.remove_prefix(1);
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

const CpuTicks* find_ticks(const CpuSnapshot& snap, std::string_view name) {
  for (const auto& [n, t] : snap)
    if (n == name) return &t;
  return nullptr;
}

enum class Section { None, CpuSnap1, CpuSnap2, Mem, Fs, Proc, Load, Uptime, Temp, Freq, Net };

Section marker(std::string_view line) {
  static const std::pair<std::string_view, Section> kMarkers[] = {
      {"__CPU_SNAP1__", Section::CpuSnap1}, {"__CPU_SNAP2__", Section::CpuSnap2}, {"__MEM__", Section::Mem},
      {"__FS__", Section::Fs},           {"__PROC__", Section::Proc},         {"__LOAD__", Section::Load},
      {"__UPTIME__", Section::Uptime},   {"__TEMP__", Section::Temp},         {"__FREQ__", Section::Freq},
      {"__NET__", Section::Net},         {"__END__", Section::None}};
  for (const auto& [text, section] : kMarkers)
    if (line == text) return section;
  return Section(-1);
}

// The number after "cpu" in a core's name, for ordering; names without one sort last.
unsigned long long core_number(std::string_view name) {
  auto n = whole_number(name.substr(3));
  return n ? *n : ~0ULL;
}

}  // namespace

CpuSnapshot parse_cpu_snapshot(const std::vector<std::string>& lines) {
  CpuSnapshot snap;
  for (const auto& line : lines) {
    auto fields = split_blanks(line);
    if (fields.size() < 6) continue;
    unsigned long long total = 0, idle = 0;
    bool ok = true;
    for (std::size_t i = 1; i < fields.size(); ++i) {
      auto v = whole_number(fields[i]);
      if (!v) {
        ok = false;
        break;
      }
      total += *v;
      if (i == 4 || i == 5) idle += *v;
    }
    if (!ok) continue;
    std::string name(fields[0]);
    auto it = std::find_if(snap.begin(), snap.end(), [&](const auto& e) { return e.first == name; });
    if (it != snap.end())
      it->second = {idle, total};
    else
      snap.emplace_back(std::move(name), CpuTicks{idle, total});
  }
  return snap;
}

double calc_usage(const CpuSnapshot& first, const CpuSnapshot& second, std::string_view name) {
  const CpuTicks* a = find_ticks(first, name);
  const CpuTicks* b = find_ticks(second, name);
  if (!a || !b) return 0.0;
  // Signed differences: counters that went backwards (a reset, a core brought back) give
  // nothing rather than a huge unsigned wrap.
  const double dtotal = double(b->total) - double(a->total);
  const double didle = double(b->idle) - double(a->idle);
  if (dtotal <= 0) return 0.0;
  return std::clamp(100.0 * (dtotal - didle) / dtotal, 0.0, 100.0);
}

RemoteStatus parse_remote_status(std::string_view raw) {
  std::vector<std::string> sections[11];
  Section current = Section::None;
  std::size_t pos = 0;
  while (pos <= raw.size()) {
    std::size_t end = raw.find('\n', pos);
    if (end == std::string_view::npos) end = raw.size();
    std::string_view line = trim_view(raw.substr(pos, end - pos));
    pos = end + 1;
    Section m = marker(line);
    if (m != Section(-1)) {
      current = m;
      continue;
    }
    if (current != Section::None && !line.empty()) sections[int(current)].emplace_back(line);
  }
  auto lines = [&](Section s) -> const std::vector<std::string>& { return sections[int(s)]; };

  RemoteStatus st;
  const CpuSnapshot s1 = parse_cpu_snapshot(lines(Section::CpuSnap1));
  const CpuSnapshot s2 = parse_cpu_snapshot(lines(Section::CpuSnap2));
  st.cpu_percent = calc_usage(s1, s2, "cpu");
  std::vector<std::string> cores;
  for (const auto& [name, ticks] : s2)
    if (name.size() > 3 && name.compare(0, 3, "cpu") == 0) cores.push_back(name);
  std::stable_sort(cores.begin(), cores.end(),
                   [](const std::string& a, const std::string& b) { return core_number(a) < core_number(b); });
  for (const auto& name : cores) st.cpu_cores.emplace_back(upper(name), calc_usage(s1, s2, name));

  if (!lines(Section::Mem).empty()) {
    st.memory = lines(Section::Mem).front();
    for (auto token : split_blanks(st.memory)) {
      if (token.substr(0, 8) != "percent=") continue;
      st.memory_percent = real_number(token.substr(token.find('=') + 1)).value_or(0.0);
      break;
    }
  }
  for (const auto& line : lines(Section::Fs)) {
    auto f = split_blanks(line);
    if (f.size() >= 6) st.filesystems.emplace_back(f.begin(), f.begin() + 6);
  }
  for (const auto& line : lines(Section::Proc)) {
    auto f = split_blanks(line, 4);
    if (f.size() == 4) st.processes.emplace_back(f.begin(), f.end());
  }
  st.cpu = format_percent(st.cpu_percent);

  // The extras: a line that does not read is left out, never guessed.
  if (!lines(Section::Load).empty()) {
    auto f = split_blanks(lines(Section::Load).front());
    if (f.size() >= 3) {
      auto a = real_number(f[0]), b = real_number(f[1]), c = real_number(f[2]);
      if (a && b && c) st.load_average = std::array<double, 3>{*a, *b, *c};
    }
  }
  if (!lines(Section::Uptime).empty()) {
    auto f = split_blanks(lines(Section::Uptime).front());
    if (!f.empty()) st.uptime_seconds = real_number(f[0]);
  }
  auto named_values = [&](Section s, std::vector<std::pair<std::string, double>>& out) {
    for (const auto& line : lines(s)) {
      auto f = split_blanks(line);
      if (f.size() != 2) continue;
      if (auto v = real_number(f[1])) out.emplace_back(std::string(f[0]), *v);
    }
  };
  named_values(Section::Temp, st.temperatures);
  named_values(Section::Freq, st.cpu_freq_mhz);
  for (const auto& line : lines(Section::Net)) {
    auto f = split_blanks(line);
    if (f.size() != 3) continue;
    auto rx = real_number(f[1]), tx = real_number(f[2]);
    if (rx && tx) st.net.push_back({std::string(f[0]), *rx, *tx});
  }
  return st;
}

const std::string& status_probe_command() {
  static const std::string command = build_command(2, 1, false);
  return command;
}

std::string status_stream_command(int interval_s, int records) {
  return build_command(records > 0 ? records + 1 : 0, std::max(1, interval_s), true);
}

RemoteStatus fetch_remote_status(SSHSession& session) {
  return parse_remote_status(session.exec_command(status_probe_command()));
}

std::string format_percent(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f%%", value);
  return buf;
}

int gauge_value(double percent) {
  if (std::isnan(percent)) return 0;
  return int(std::clamp(std::nearbyint(std::clamp(percent, -1.0, 101.0)), 0.0, 100.0));
}

std::string format_uptime(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  auto total = static_cast<unsigned long long>(seconds);
  unsigned long long days = total / 86400, h = total / 3600 % 24, m = total / 60 % 60, s = total % 60;
  char buf[64];
  if (days > 0)
    std::snprintf(buf, sizeof buf, "%llu d %02llu:%02llu", days, h, m);
  else
    std::snprintf(buf, sizeof buf, "%02llu:%02llu:%02llu", h, m, s);
  return buf;
}

std::string format_rate(double bytes_per_s) {
  if (!std::isfinite(bytes_per_s) || bytes_per_s < 0) bytes_per_s = 0;
  static const char* kUnits[] = {"KB/s", "MB/s", "GB/s", "TB/s"};
  char buf[64];
  if (bytes_per_s < 1024) {
    std::snprintf(buf, sizeof buf, "%.0f B/s", bytes_per_s);
    return buf;
  }
  double v = bytes_per_s / 1024;
  std::size_t unit = 0;
  while (v >= 1024 && unit + 1 < std::size(kUnits)) {
    v /= 1024;
    ++unit;
  }
  std::snprintf(buf, sizeof buf, "%.1f %s", v, kUnits[unit]);
  return buf;
}

std::string status_to_json(const RemoteStatus& st) {
  using nlohmann::json;
  json j = json::object();
  j["cpu"] = st.cpu;
  j["cpu_percent"] = st.cpu_percent;
  json cores = json::array();
  for (const auto& [name, usage] : st.cpu_cores) cores.push_back(json::array({name, usage}));
  j["cpu_cores"] = cores;
  j["memory"] = st.memory;
  j["memory_percent"] = st.memory_percent;
  j["filesystems"] = st.filesystems;
  j["processes"] = st.processes;
  auto pairs = [](const std::vector<std::pair<std::string, double>>& v) {
    json a = json::array();
    for (const auto& [name, value] : v) a.push_back(json::array({name, value}));
    return a;
  };
  if (!st.temperatures.empty()) j["temperatures"] = pairs(st.temperatures);
  if (!st.cpu_freq_mhz.empty()) j["cpu_freq_mhz"] = pairs(st.cpu_freq_mhz);
  if (st.load_average) j["load_average"] = *st.load_average;
  if (st.uptime_seconds) j["uptime_seconds"] = *st.uptime_seconds;
  if (!st.net.empty()) {
    json a = json::array();
    for (const auto& n : st.net) a.push_back(json::array({n.name, n.rx_bytes_per_s, n.tx_bytes_per_s}));
    j["net"] = a;
  }
  // Board text may not be valid UTF-8 (a GBK session's process names); replace, never throw.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace korvanex
