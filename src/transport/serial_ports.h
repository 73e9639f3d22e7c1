// The serial ports of this machine, for the serial dialog: device name and a description a user
// recognises ("FT232R USB UART", "USB-Serial Controller", or the device name when the system
// knows nothing better).
#pragma once

#include <string>
#include <vector>

namespace korvanex {

struct SerialPortInfo {
  std::string name;         // what SerialSession opens, e.g. "/dev/ttyUSB0"
  std::string description;  // never empty
};

// The ports found, in natural order of their names ("ttyUSB2" before "ttyUSB10"). An empty list
// when none are found or the system cannot be asked; never throws.
[[nodiscard]] std::vector<SerialPortInfo> list_serial_ports();

// The order used by list_serial_ports: digit runs compare by value, everything else bytewise.
[[nodiscard]] bool natural_less(const std::string& a, const std::string& b);

}  // namespace korvanex
