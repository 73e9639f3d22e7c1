// Serial port enumeration through libserialport, which reads the USB product strings and driver
// names that make up the descriptions.
#include "transport/serial_ports.h"

#include "text/strings.h"

#include <libserialport.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <system_error>

namespace korvanex {

// Identifies the USB adapter behind a serial port through sysfs, finds the port an adapter has
// now, and turns port lists into display text and back. An identity is read by climbing from a
// tty's device folder to the first ancestor with idVendor, and finding a port repeats that climb
// for the entries under class/tty. Both enumeration and display sort with natural_less, the latter
// with its arguments swapped. The display text joins name and description with " - ", and the
// reverse lookup cuts at the first such separator, so the two must change together. The functions
// share no state.
bool natural_less(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[j]);
    if (std::isdigit(ca) && std::isdigit(cb)) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
      while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
      // Compare the runs by value without converting: strip leading zeros, then length, then digits.
      std::size_t si = i, sj = j;
      while (si + 1 < ei && a[si] == '0') ++si;
      while (sj + 1 < ej && b[sj] == '0') ++sj;
      // Without leading zeros the longer run is the larger number: "ttyUSB2" against "ttyUSB10"
      // compares 1 digit with 2 and gives true. Runs of any length work, as nothing can overflow.
      if (ei - si != ej - sj) return ei - si < ej - sj;
      const int cmp = a.compare(si, ei - si, b, sj, ej - sj);
      if (cmp != 0) return cmp < 0;
      // Runs of equal value, such as "007" and "7", count as a tie, and from here i and j may
      // differ.
      i = ei;
      j = ej;
      continue;
    }
    if (ca != cb) return ca < cb;
    ++i;
    ++j;
  }
  // One string is used up, so the one with less left sorts first: "tty" before "tty1". "a07" and
  // "a7" both have nothing left, so neither is less than the other.
  return a.size() - i < b.size() - j;
}

namespace {

namespace fs = std::filesystem;

std::string first_line(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  // A file that cannot be opened leaves the line empty, which is how an adapter without a serial
  // file gets an empty serial number.
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// The identity of tty `name` ("ttyUSB0") from sysfs: its device's nearest ancestor that is a
// USB device (the one with idVendor).
SerialPortIdentity identity_of_tty(const std::string& name, const SerialSysfs& sysfs) {
  std::error_code ec;
  // The class entry is reached through symlinks. Resolving them first makes parent_path() below
  // climb the real device tree.
  fs::path device = fs::canonical(sysfs.sys / "class" / "tty" / name / "device", ec);
  if (ec) return {};
  // The root is its own parent, which ends the climb for a tty that has no USB ancestor.
  for (fs::path dir = device; !dir.empty() && dir != dir.parent_path(); dir = dir.parent_path()) {
    if (!fs::exists(dir / "idVendor", ec)) continue;
    SerialPortIdentity id;
    id.vendor = first_line(dir / "idVendor");
    id.product = first_line(dir / "idProduct");
    id.serial = first_line(dir / "serial");
    id.usb_path = dir.filename().string();
    return id;
  }
  return {};
}

// The wanted identity decides the rule: with a serial number the USB path is ignored, so the
// adapter may change sockets; without one the path must match, even if the candidate has a serial
// number.
bool same_adapter(const SerialPortIdentity& want, const SerialPortIdentity& have) {
  if (have.empty() || want.vendor != have.vendor || want.product != have.product) return false;
  if (!want.serial.empty()) return want.serial == have.serial;
  return want.usb_path == have.usb_path;
}

// Device path -> /dev/serial/by-id link.
std::map<std::string, std::string> by_id_links(const SerialSysfs& sysfs) {
  std::map<std::string, std::string> links;
  std::error_code ec;
  for (fs::directory_iterator it(sysfs.dev / "serial" / "by-id", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ec2;
    fs::path target = fs::canonical(it->path(), ec2);
    // Keyed by the resolved node, so that a port name such as "/dev/ttyUSB0" finds its link
    // directly. A dangling link is skipped without ending the scan.
    if (!ec2) links[target.string()] = it->path().string();
  }
  return links;
}

}  // namespace

SerialPortIdentity serial_port_identity(const std::string& port, const SerialSysfs& sysfs) {
  std::error_code ec;
  // Resolving turns a by-id link into the tty node, whose file name is also its name under
  // class/tty.
  fs::path real = fs::canonical(port, ec);
  if (ec) return {};
  return identity_of_tty(real.filename().string(), sysfs);
}

std::string find_serial_port(const SerialPortIdentity& identity, const SerialSysfs& sysfs) {
  if (identity.empty()) return {};
  std::string found;
  std::error_code ec;
  for (fs::directory_iterator it(sysfs.sys / "class" / "tty", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!same_adapter(identity, identity_of_tty(name, sysfs))) continue;
    if (!found.empty()) return {};  // two alike: do not guess
    found = (sysfs.dev / name).string();
  }
  if (!found.empty() && !fs::exists(found, ec)) return {};  // udev has not made the node yet
  return found;
}

std::vector<SerialPortInfo> list_serial_ports() {
  std::vector<SerialPortInfo> ports;
  const auto links = by_id_links({});
  sp_port** list = nullptr;
  if (sp_list_ports(&list) != SP_OK || list == nullptr) return ports;
  for (sp_port** p = list; *p != nullptr; ++p) {
    const char* name = sp_get_port_name(*p);
    if (name == nullptr || *name == '\0') continue;
    const char* description = sp_get_port_description(*p);
    auto link = links.find(name);
    ports.push_back({name, description && *description ? description : name,
                     link == links.end() ? std::string() : link->second});
  }
  // The strings in ports hold their own copies of the names and descriptions, so the library's
  // list can go now.
  sp_free_port_list(list);
  std::sort(ports.begin(), ports.end(),
            [](const SerialPortInfo& x, const SerialPortInfo& y) { return natural_less(x.name, y.name); });
  return ports;
}

namespace {
void sort_descending(std::vector<SerialPortInfo>& ports) {
  // Swapping the arguments reverses the order and keeps the comparison strict, which negating it
  // would not. Ports that compare equal keep their incoming order.
  std::stable_sort(ports.begin(), ports.end(),
                   [](const SerialPortInfo& a, const SerialPortInfo& b) { return natural_less(b.name, a.name); });
}
}  // namespace

std::string serial_display_form(const SerialPortInfo& port) {
  std::string description = port.description;
  auto cut = description.find(" (");
  // "USB Serial (COM3)" is shown as "USB Serial".
  if (cut != std::string::npos) description.resize(cut);
  return " " + port.name + " - " + description;
}

std::vector<std::string> serial_display_list(std::vector<SerialPortInfo> ports) {
  sort_descending(ports);
  std::vector<std::string> out;
  out.reserve(ports.size());
  for (const auto& port : ports) {
    // A USB adapter is also offered under its /dev/serial/by-id name, which stays the same
    // whichever ttyUSB number the kernel gives it.
    if (!port.stable_name.empty()) out.push_back(serial_display_form({port.stable_name, port.description, {}}));
    out.push_back(serial_display_form(port));
  }
  return out;
}

std::string serial_display_for_port(const std::string& port_name, const std::string& fallback,
                                    const std::vector<SerialPortInfo>& ports) {
  std::string name = trim(port_name);
  if (name.empty()) return fallback;
  std::vector<SerialPortInfo> sorted = ports;
  sort_descending(sorted);
  for (const auto& port : sorted)
    if (port.name == name) return serial_display_form(port);
  return fallback.empty() ? name : fallback;
}

std::string serial_port_of_display(const std::string& value) {
  std::string text = trim(value);
  auto sep = text.find(" - ");
  // " /dev/ttyUSB0 - FT232R USB UART" gives "/dev/ttyUSB0". A typed name without the separator is
  // returned whole.
  if (sep != std::string::npos) return trim(text.substr(0, sep));
  return text;
}

std::string serial_display_among(const std::string& port_name, const std::vector<std::string>& choices) {
  std::string name = trim(port_name);
  if (name.empty()) return {};
  for (const auto& choice : choices)
    if (serial_port_of_display(choice) == name) return choice;
  return name;
}

}  // namespace korvanex
