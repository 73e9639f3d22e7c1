// known_hosts helpers; see known_hosts.h.
#include "transport/known_hosts.h"

#include <cctype>
#include <mutex>
#include <sstream>
#include <system_error>

#include <libssh/libssh.h>

#include "platform/atomic_file.h"

namespace korvanex {

namespace {
std::mutex& known_hosts_write_mutex() {
  static std::mutex m;
  return m;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}
}  // namespace

std::string known_hosts_host_field(std::string_view host, int port) {
  // OpenSSH compares host names case-insensitively and stores them in lower case.
  std::string h = lower(host);
  if (port == 22) return h;
  return "[" + h + "]:" + std::to_string(port);
}

std::string escape_libssh_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    out.push_back(c);
    if (c == '%') out.push_back('%');
  }
  return out;
}

bool known_hosts_is_revoked(const std::filesystem::path& file, std::string_view key_type,
                            std::string_view key_base64) {
  std::string content;
  if (!read_file(file, content)) return false;
  std::istringstream lines(content);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string marker, hosts, type, blob;
    if (!(fields >> marker >> hosts >> type >> blob)) continue;
    if (marker == "@revoked" && type == key_type && blob == key_base64) return true;
  }
  return false;
}

bool known_hosts_has_unreadable_entry(const std::filesystem::path& file, std::string_view host, int port) {
  std::string content;
  if (!read_file(file, content)) return false;
  const std::string wanted = known_hosts_host_field(host, port);
  std::istringstream lines(content);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string hosts, type, blob;
    if (!(fields >> hosts) || hosts[0] == '#' || hosts[0] == '@') continue;
    bool names_host = false;
    std::istringstream patterns(hosts);
    std::string pattern;
    while (std::getline(patterns, pattern, ',')) names_host = names_host || lower(pattern) == wanted;
    if (!names_host) continue;
    if (!(fields >> type >> blob)) return true;
    enum ssh_keytypes_e kt = ssh_key_type_from_name(type.c_str());
    ssh_key key = nullptr;
    if (kt == SSH_KEYTYPE_UNKNOWN || ssh_pki_import_pubkey_base64(blob.c_str(), kt, &key) != SSH_OK) return true;
    ssh_key_free(key);
  }
  return false;
}

bool known_hosts_append(const std::filesystem::path& file, std::string_view host, int port,
                        std::string_view key_type, std::string_view key_base64,
                        std::string* error) {
  std::lock_guard lock(known_hosts_write_mutex());
  std::string content;
  std::error_code ec;
  if (std::filesystem::exists(file, ec) && !read_file(file, content)) {
    if (error) *error = "cannot read " + file.string();
    return false;
  }
  if (!content.empty() && content.back() != '\n') content.push_back('\n');
  content += known_hosts_host_field(host, port);
  content += ' ';
  content += key_type;
  content += ' ';
  content += key_base64;
  content += '\n';
  return write_file_atomic(file, content, error);
}

}  // namespace korvanex
