// known_hosts helpers; see known_hosts.h.
//
// The file is read in blocks from one descriptor whose type was checked with fstat(), so lines of
// any length and files of any size cost memory for one line at a time. Hashed names are checked
// with HMAC-SHA1 as OpenSSH writes them (HashKnownHosts): the salt is the key, the host field the
// text.
#include "transport/known_hosts.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include <libssh/libssh.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "platform/atomic_file.h"
#include "platform/syscalls.h"
#include "text/strings.h"

namespace korvanex {

namespace {
// One mutex for the whole process, created on first use.
std::mutex& known_hosts_write_mutex() {
  static std::mutex m;
  return m;
}

bool is_field_blank(char c) { return c == ' ' || c == '\t'; }

// The fields are views into `line` and live no longer than it does. A run of blanks separates once
// and no field is ever empty, so callers may read f[0][0] as soon as f itself is not empty.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_field_blank(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !is_field_blank(line[i])) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Calls `each` with every line of the file, its line end (LF or CR LF) cut. False (and `error`)
// when the file exists but cannot be read to the end or is not a regular file; a missing file
// has no lines. `each` answers false to stop early.
bool for_each_line(const std::filesystem::path& file, const std::function<bool(std::string_view)>& each,
                   std::string* error) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, and O_NOCTTY
  // keeps a terminal from becoming the controlling one. The type is checked on the open
  // descriptor, so what was checked is what gets read.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    if (error) *error = file.string() + " cannot be opened: " + errno_text(errno);
    return false;
  }
  // Closes the descriptor on every way out, including an exception thrown by `each`.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (error) *error = file.string() + " is not a regular file";
    return false;
  }
  std::string line;
  char block[64 * 1024];
  // The CR is cut from the assembled line, not from a block, because CR and LF can fall into
  // different blocks. `each` gets a view of a buffer that is cleared right after the call, so it
  // must copy what it keeps.
  auto finish = [&]() {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    bool more = each(line);
    line.clear();
    return more;
  };
  for (;;) {
    ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (error) *error = file.string() + " cannot be read: " + errno_text(errno);
      return false;
    }
    if (n == 0) break;
    std::string_view rest(block, static_cast<size_t>(n));
    // With "ab\ncd" in the block, "ab" is delivered and "cd" waits in `line` for the next block.
    for (size_t eol; (eol = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(eol + 1)) {
      line.append(rest.substr(0, eol));
      // Stopping early on request counts as success.
      if (!finish()) return true;
    }
    line.append(rest);
  }
  // A last line without a newline still counts; a file ending in a newline yields no extra empty
  // line.
  if (!line.empty()) finish();
  return true;
}

// OpenSSH's wildcard match: '*' any run of characters, '?' any one; both texts already lower case.
bool wildcard_match(std::string_view pattern, std::string_view text) {
  // `star` is the position of the latest '*' and `resume` the text position where its run
  // currently ends. On a mismatch that run grows by one character and the pattern restarts behind
  // the star. For "*.b" and "a.c.b" the run grows from "" to "a", "a." and "a.c", after which ".b"
  // fits. Only the latest star is retried, so the work stays within pattern length times text
  // length.
  size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Returns an empty string for text that is not whole base64, which the callers treat as no usable
// value.
std::string base64_decode(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return {};
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
  if (n < 0) return {};
  // EVP_DecodeBlock counts padding as decoded zero bytes: "QQ==" yields 3, of which 2 are padding,
  // leaving the single byte "A".
  size_t pad = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  out.resize(size_t(n) - pad);
  return out;
}

// "|1|base64(salt)|base64(HMAC-SHA1(salt, name))"
bool hashed_name_matches(std::string_view entry, std::string_view name) {
  if (!entry.starts_with("|1|")) return false;
  entry.remove_prefix(3);
  size_t bar = entry.find('|');
  if (bar == std::string_view::npos) return false;
  std::string salt = base64_decode(entry.substr(0, bar));
  std::string hash = base64_decode(entry.substr(bar + 1));
  // The length test must come before the comparison below, which reads 20 bytes, the size of a
  // SHA-1 result.
  if (salt.empty() || hash.size() != 20) return false;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  if (!HMAC(EVP_sha1(), salt.data(), int(salt.size()), reinterpret_cast<const unsigned char*>(name.data()),
            name.size(), mac, &mac_len) ||
      mac_len != 20)
    return false;
  return std::memcmp(mac, hash.data(), 20) == 0;
}

}  // namespace

int known_hosts_match_host_list(std::string_view host_list, std::string_view name) {
  const std::string wanted = lower(name);
  int result = 0;
  while (!host_list.empty()) {
    size_t comma = host_list.find(',');
    // Without a comma the position is npos, and substr then takes all that is left.
    std::string_view item = host_list.substr(0, comma);
    host_list.remove_prefix(comma == std::string_view::npos ? host_list.size() : comma + 1);
    // Hashed items are handled before any lower-casing, since base64 is case-sensitive; the name
    // that goes into the hash is already lower case.
    if (item.starts_with('|')) {
      if (hashed_name_matches(item, wanted)) result = 1;
      continue;
    }
    bool negated = item.starts_with('!');
    if (negated) item.remove_prefix(1);
    if (!wildcard_match(lower(item), wanted)) continue;
    // A negated match decides at once, while a plain match must keep looking: "*.lan,!db.lan"
    // gives 1 at the first item for "db.lan" and then -1.
    if (negated) return -1;
    result = 1;
  }
  return result;
}

std::string known_hosts_host_field(std::string_view host, int port) {
  // OpenSSH compares host names case-insensitively and stores them in lower case.
  std::string h = lower(host);
  // Port 2222 on "Host" gives "[host]:2222".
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
  bool revoked = false;
  (void)for_each_line(file, [&](std::string_view line) {
    auto f = fields_of(line);
    // The fields are marker, host list, type and key; the host list in f[1] is deliberately not
    // compared. Each line overwrites the result, so the walk has to stop at the first hit.
    revoked = f.size() >= 4 && f[0] == "@revoked" && f[2] == key_type && f[3] == key_base64;
    return !revoked;
  }, nullptr);
  return revoked;
}

bool known_hosts_has_unreadable_entry(const std::filesystem::path& file, std::string_view host, int port) {
  const std::string wanted = known_hosts_host_field(host, port);
  bool unreadable = false;
  (void)for_each_line(file, [&](std::string_view line) {
    auto f = fields_of(line);
    if (f.empty() || f[0][0] == '#' || f[0][0] == '@') return true;
    bool names_host = false;
    std::string_view patterns = f[0];
    while (!patterns.empty() && !names_host) {
      size_t comma = patterns.find(',');
      // Compares whole names only: an entry that covers the host through a wildcard or a hash is
      // passed over here.
      names_host = lower(patterns.substr(0, comma)) == wanted;
      patterns.remove_prefix(comma == std::string_view::npos ? patterns.size() : comma + 1);
    }
    if (!names_host) return true;
    // A line that names the host but lacks a type or key already counts as unreadable.
    if (f.size() < 3) {
      unreadable = true;
      return false;
    }
    // libssh takes null-terminated strings, which views into the line are not.
    std::string type(f[1]), blob(f[2]);
    enum ssh_keytypes_e kt = ssh_key_type_from_name(type.c_str());
    ssh_key key = nullptr;
    // An unknown type skips the import and leaves `key` null, which ssh_key_free accepts.
    unreadable = kt == SSH_KEYTYPE_UNKNOWN || ssh_pki_import_pubkey_base64(blob.c_str(), kt, &key) != SSH_OK;
    ssh_key_free(key);
    // A readable entry does not end the search, because a later line for the same host may be
    // damaged.
    return !unreadable;
  }, nullptr);
  return unreadable;
}

bool known_hosts_entries_for(const std::filesystem::path& file, std::string_view host, int port,
                             std::string& entries, std::string* error) {
  const std::string wanted = known_hosts_host_field(host, port);
  // Collected locally so that a read failure midway leaves the caller's `entries` untouched.
  std::string out;
  bool ok = for_each_line(file, [&](std::string_view line) {
    auto f = fields_of(line);
    // Markers: @revoked is checked by known_hosts_is_revoked, and libssh 0.10 knows no
    // certificates, so neither kind of line could change what it decides.
    if (f.empty() || f[0][0] == '#' || f[0][0] == '@') return true;
    // Both 0 (not named) and -1 (excluded by a negated pattern) drop the line.
    if (known_hosts_match_host_list(f[0], wanted) != 1) return true;
    // The exact name replaces the original list, so libssh has no pattern or hash to resolve, and
    // text after the key is dropped: "*.lan ssh-ed25519 AAAA note" becomes "a.lan ssh-ed25519
    // AAAA" for a.lan.
    out += wanted;
    for (size_t i = 1; i < f.size() && i < 3; ++i) out.append(" ").append(f[i]);
    out += '\n';
    return true;
  }, error);
  if (!ok) return false;
  entries = std::move(out);
  return true;
}

enum ssh_known_hosts_e known_hosts_check_server(ssh_session session, std::string_view entries,
                                                const std::filesystem::path& file) {
  std::error_code ec;
  std::string path = (std::filesystem::temp_directory_path(ec) / "korvanex-known-hosts-XXXXXX").string();
  // mkostemp replaces the X characters in place, so afterwards `path` holds the name of the file
  // really created.
  int fd = ::mkostemp(path.data(), O_CLOEXEC);  // created 0600
  if (fd < 0) return SSH_KNOWN_HOSTS_ERROR;
  const bool written = write_all(fd, entries);
  ::close(fd);
  // Stays an error if the write fails, so a partly written list is never used for a verdict.
  enum ssh_known_hosts_e state = SSH_KNOWN_HOSTS_ERROR;
  if (written) {
    const std::string view = escape_libssh_path(path), real = escape_libssh_path(file.string());
    ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, view.c_str());
    // The global option is set as well, or libssh would also consult the system-wide file.
    ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, view.c_str());
    state = ssh_session_is_known_server(session);
    // The temporary file is about to be deleted, so the session must not go on naming it.
    ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, real.c_str());
    ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, real.c_str());
  }
  ::unlink(path.c_str());
  return state;
}

bool known_hosts_append(const std::filesystem::path& file, std::string_view host, int port,
                        std::string_view key_type, std::string_view key_base64,
                        std::string* error) {
  // Held from the read to the replacement; otherwise two calls could start from the same content
  // and the later one would drop the other's line.
  std::lock_guard lock(known_hosts_write_mutex());
  // Stays empty when the file does not exist, and the new entry then becomes its first line.
  std::string content;
  std::error_code ec;
  // A link to /dev/zero would never finish reading.
  if (std::filesystem::exists(file, ec) && (!std::filesystem::is_regular_file(file, ec) || !read_file(file, content))) {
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

std::string known_hosts_lines_naming(const std::filesystem::path& file, std::string_view host, int port) {
  std::ifstream in(file);
  std::string field = known_hosts_host_field(host, port), line, found;
  // Counts comments and blank lines too, so the numbers agree with what an editor shows.
  for (int number = 1; std::getline(in, line); ++number) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    // On a marked line the host names are the second word.
    if (first == "@cert-authority" || first == "@revoked") words >> first;
    std::istringstream names(first);
    for (std::string name; std::getline(names, name, ',');) {
      if (name == field) {
        found += (found.empty() ? "" : ", ") + std::to_string(number);
        // A line that repeats the name is listed once.
        break;
      }
    }
  }
  return found;
}

namespace {

// The plain host names of a line and where they stand: the marker (if any), the names field and
// the rest. False for comments and blank lines.
struct LineFields {
  // `rest` runs from the key type to the end of the line with its inner spacing and trailing
  // comment intact, so a line can be put together again.
  std::string marker, names, rest;
};
bool split_line(const std::string& line, LineFields& f) {
  std::string_view v = line;
  // Takes the next word off the front of `v`; false when only blanks remain.
  auto next_word = [&](std::string& out) {
    std::size_t a = v.find_first_not_of(" \t");
    if (a == std::string_view::npos) return false;
    std::size_t b = v.find_first_of(" \t", a);
    out = std::string(v.substr(a, b == std::string_view::npos ? std::string_view::npos : b - a));
    v = b == std::string_view::npos ? std::string_view() : v.substr(b);
    return true;
  };
  // `names` first receives whatever word comes first; if that is a marker, it moves to `marker`
  // and the next word takes its place.
  if (!next_word(f.names) || f.names[0] == '#') return false;
  if (f.names[0] == '@') {
    f.marker = f.names;
    if (!next_word(f.names)) return false;
  }
  std::size_t a = v.find_first_not_of(" \t");
  f.rest = a == std::string_view::npos ? std::string() : std::string(v.substr(a));
  return true;
}

}  // namespace

std::string known_hosts_fingerprints_naming(const std::filesystem::path& file, std::string_view host, int port) {
  std::ifstream in(file);
  const std::string field = known_hosts_host_field(host, port);
  std::string line, out;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    LineFields f;
    // Marked lines hold authority or revoked keys, not a key stored as the host's own.
    if (!split_line(line, f) || !f.marker.empty()) continue;
    std::istringstream names(f.names);
    bool ours = false;
    for (std::string name; std::getline(names, name, ',');) ours = ours || name == field;
    if (!ours) continue;
    std::istringstream rest(f.rest);
    std::string type, blob64;
    rest >> type >> blob64;
    const std::string blob = base64_decode(blob64);
    // A missing or damaged key has no fingerprint, so its line is left out.
    if (blob.empty()) continue;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // The digest covers the decoded key bytes, not their base64 text.
    if (!EVP_Digest(blob.data(), blob.size(), digest, &size, EVP_sha256(), nullptr)) continue;
    // EVP_EncodeBlock also writes a final null, hence the extra byte: a 32-byte digest needs 4 *
    // 11 + 1 = 45. The text is then cut to 44 characters, and to 43 without its "=".
    std::string b64(4 * ((size + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(size));
    b64.resize(static_cast<std::size_t>(n));
    while (!b64.empty() && b64.back() == '=') b64.pop_back();
    out += (out.empty() ? "" : "\n") + type + " SHA256:" + b64;
  }
  return out;
}

bool known_hosts_forget(const std::filesystem::path& file, std::string_view host, int port, std::string* removed,
                        std::string* error) {
  std::string content;
  if (!read_file(file, content)) {
    if (error) *error = "Cannot read " + file.string();
    return false;
  }
  const std::string field = known_hosts_host_field(host, port);
  std::string out, changed;
  std::size_t at = 0;
  for (int number = 1; at < content.size(); ++number) {
    std::size_t end = content.find('\n', at);
    const bool has_newline = end != std::string::npos;
    // `line` keeps a CR so that unchanged lines go back byte for byte; `bare` is the copy without
    // it that gets parsed.
    std::string line = content.substr(at, has_newline ? end - at : std::string::npos);
    at = has_newline ? end + 1 : content.size();
    std::string bare = line;
    if (!bare.empty() && bare.back() == '\r') bare.pop_back();
    LineFields f;
    // Revocations stay, because forgetting a host must not make a revoked key acceptable again.
    if (split_line(bare, f) && f.marker != "@revoked") {
      std::istringstream names(f.names);
      std::string kept;
      bool ours = false;
      for (std::string name; std::getline(names, name, ',');) {
        if (name == field)
          ours = true;
        else
          kept += (kept.empty() ? "" : ",") + name;
      }
      if (ours) {
        changed += (changed.empty() ? "" : ", ") + std::to_string(number);
        // Skips the newline below as well, so no blank line is left behind.
        if (kept.empty()) continue;  // the whole line was this host's
        // Forgetting "a" in "a,b ssh-rsa AAAA" leaves "b ssh-rsa AAAA". `bare` is shorter than
        // `line` only if a CR was cut, and it is then put back.
        line = (f.marker.empty() ? "" : f.marker + " ") + kept + " " + f.rest + (bare.size() < line.size() ? "\r" : "");
      }
    }
    out += line;
    // A last line without a newline stays that way.
    if (has_newline) out += '\n';
  }
  // Set before the write, so the numbers are filled in even when writing fails.
  if (removed) *removed = changed;
  // Nothing named the host: this counts as success and the file is not rewritten.
  if (changed.empty()) return true;
  return write_file_atomic(file, out, error);
}

}  // namespace korvanex
