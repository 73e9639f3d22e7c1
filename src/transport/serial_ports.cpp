// Serial port enumeration through libserialport, which reads the USB product strings and driver
// names that make up the descriptions.
#include "transport/serial_ports.h"

#include <libserialport.h>

#include <algorithm>
#include <cctype>

namespace korvanex {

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
      if (ei - si != ej - sj) return ei - si < ej - sj;
      const int cmp = a.compare(si, ei - si, b, sj, ej - sj);
      if (cmp != 0) return cmp < 0;
      i = ei;
      j = ej;
      continue;
    }
    if (ca != cb) return ca < cb;
    ++i;
    ++j;
  }
  return a.size() - i < b.size() - j;
}

std::vector<SerialPortInfo> list_serial_ports() {
  std::vector<SerialPortInfo> ports;
  sp_port** list = nullptr;
  if (sp_list_ports(&list) != SP_OK || list == nullptr) return ports;
  for (sp_port** p = list; *p != nullptr; ++p) {
    const char* name = sp_get_port_name(*p);
    if (name == nullptr || *name == '\0') continue;
    const char* description = sp_get_port_description(*p);
    ports.push_back({name, description && *description ? description : name});
  }
  sp_free_port_list(list);
  std::sort(ports.begin(), ports.end(),
            [](const SerialPortInfo& x, const SerialPortInfo& y) { return natural_less(x.name, y.name); });
  return ports;
}

}  // namespace korvanex
