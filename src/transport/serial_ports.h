// The serial ports of this machine, for the serial dialog: device name and a description a user
// recognises ("FT232R USB UART", "USB-Serial Controller", or the device name when the system
// knows nothing better).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace korvanex {

struct SerialPortInfo {
  std::string name;         // what SerialSession opens, e.g. "/dev/ttyUSB0"
  std::string description;  // never empty
  // The adapter's link under /dev/serial/by-id (the same adapter keeps it however the kernel
  // numbers its tty), or empty for ports that have none.
  std::string stable_name;
};

// Who a USB serial adapter is: the USB device's vendor and product ids and its serial number,
// as sysfs shows them. Empty for ports that are not on USB (ttyS*, pseudo-terminals).
struct SerialPortIdentity {
  std::string vendor;   // idVendor, e.g. "0403"
  std::string product;  // idProduct, e.g. "6001"
  std::string serial;   // serial, may be empty on cheap adapters
  // The USB path (bus-port chain, e.g. "1-1.4"): tells two adapters of the same kind without
  // serial numbers apart, as long as they stay in their sockets.
  std::string usb_path;

  [[nodiscard]] bool empty() const { return vendor.empty() && product.empty(); }
  friend bool operator==(const SerialPortIdentity&, const SerialPortIdentity&) = default;
};

// Where the system describes its ttys and where their device nodes are; tests give a fake tree.
struct SerialSysfs {
  std::filesystem::path sys = "/sys";
  std::filesystem::path dev = "/dev";
};

// The identity of the adapter behind `port` (a device path or a link to one, such as a by-id
// name). Empty when the port is gone or not a USB adapter; never throws.
[[nodiscard]] SerialPortIdentity serial_port_identity(const std::string& port, const SerialSysfs& fs = {});

// The device path the adapter with `identity` has now ("/dev/ttyUSB1"), or empty when it is not
// plugged in. An adapter without a serial number is matched by vendor, product and USB path;
// when several match, none is chosen. Never throws.
[[nodiscard]] std::string find_serial_port(const SerialPortIdentity& identity, const SerialSysfs& fs = {});

// The ports found, in natural order of their names ("ttyUSB2" before "ttyUSB10"). An empty list
// when none are found or the system cannot be asked; never throws.
[[nodiscard]] std::vector<SerialPortInfo> list_serial_ports();

// The order used by list_serial_ports: digit runs compare by value, everything else bytewise.
[[nodiscard]] bool natural_less(const std::string& a, const std::string& b);

// How ports are shown in the serial dialog's list and the history: " NAME - DESCRIPTION", the
// description cut before any " (" (drivers repeat the name there).
[[nodiscard]] std::string serial_display_form(const SerialPortInfo& port);
// Ports sorted by name in descending natural order (COM10, COM9, COM3), in display form; a USB
// adapter comes first under its /dev/serial/by-id name, then under its tty.
[[nodiscard]] std::vector<std::string> serial_display_list(std::vector<SerialPortInfo> ports);
// The display form of `port_name` among `ports`; with no exact match the fallback when it is
// not empty, else the trimmed name. An empty name gives the fallback.
[[nodiscard]] std::string serial_display_for_port(const std::string& port_name, const std::string& fallback,
                                                  const std::vector<SerialPortInfo>& ports);
// The port a shown or typed value names: the text before the first " - ", trimmed.
[[nodiscard]] std::string serial_port_of_display(const std::string& value);
// The entry of `choices` that shows `port_name`, else the trimmed name (empty for an empty name).
[[nodiscard]] std::string serial_display_among(const std::string& port_name, const std::vector<std::string>& choices);

}  // namespace korvanex
