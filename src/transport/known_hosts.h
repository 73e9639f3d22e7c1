// The program's own known_hosts file (OpenSSH format): what we read ourselves and how we add to it.
//
// Matching a server's key against the file is left to libssh (hashed names, patterns, the
// [host]:port form); here are the pieces it does not do or does unsafely for us: @revoked lines,
// which libssh 0.10 ignores, so a revoked key would look like a first contact; writing a new
// entry, which libssh does by appending to the file (a file that lacks its final newline then
// has two entries run together on one line, and a crash mid-write leaves half a line); and the
// path escaping libssh needs because it expands "%" sequences in file names.
//
// libssh also does not read the file as OpenSSH does: it gives up on a file above a size limit
// (some megabytes) and, when a line ends in CR LF, keeps the CR in the key text; both turn a
// known host into an unknown one. So libssh never sees the user's file: known_hosts_entries_for
// reads it line by line, any length, cuts CR LF, and keeps only the entries that concern the
// host (matched with OpenSSH's rules: patterns, negation, hashed names), each rewritten as
// "name type key". libssh then decides on that small text exactly as it would on the whole file.
// A path that is not a regular file (a link to /dev/zero, a FIFO) cannot be read and the host key
// cannot be checked: the connection is refused, never asked about.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <libssh/libssh.h>

namespace korvanex {

// The host field of an entry: the host itself for port 22, else "[host]:port".
std::string known_hosts_host_field(std::string_view host, int port);

// The numbers of the lines of `file` written for this host under its plain (not hashed) name,
// as "3" or "3, 7"; empty when there are none. For messages that point the user at an old key.
std::string known_hosts_lines_naming(const std::filesystem::path& file, std::string_view host, int port);

// The SHA256 fingerprints ("SHA256:..." as ssh-keygen -l writes them, with the key type before
// each) of the keys stored for this host under its plain name, one per line; empty when none.
std::string known_hosts_fingerprints_naming(const std::filesystem::path& file, std::string_view host, int port);

// What `ssh-keygen -R` does for one host: removes every line written for it under its plain
// name (a line that also names other hosts loses only this host's name), keeping every other
// line as it was, and replaces the file atomically. `removed` gets the numbers of the lines
// changed ("3" or "3, 7"). False (and `error`) when the file cannot be read or written.
[[nodiscard]] bool known_hosts_forget(const std::filesystem::path& file, std::string_view host, int port,
                                      std::string* removed = nullptr, std::string* error = nullptr);

// Doubles every "%" so that libssh, which expands "%d", "%u" and the like in file names,
// reads back the path unchanged.
std::string escape_libssh_path(std::string_view path);

// True when an "@revoked" line of the file names this key (type and base64 blob), for whatever
// host: a revoked key is refused everywhere, as OpenSSH does. A missing file revokes nothing.
bool known_hosts_is_revoked(const std::filesystem::path& file, std::string_view key_type,
                            std::string_view key_base64);

// True when a line names this host (plainly, as "[host]:port" or, for port 22, "host" in its
// comma-separated host list) but its key cannot be read. libssh skips such a line and reports the
// host as unknown, which would turn a damaged entry into a first-contact question.
bool known_hosts_has_unreadable_entry(const std::filesystem::path& file, std::string_view host, int port);

// The entries of `file` that name this host (see the file comment), one per line, each as
// "[marker ]host-field type base64"; "" for a missing file. False (and `error`) when the file
// exists but cannot be read to the end, or is not a regular file.
[[nodiscard]] bool known_hosts_entries_for(const std::filesystem::path& file, std::string_view host, int port,
                                           std::string& entries, std::string* error = nullptr);

// libssh's verdict on the session's server key against `entries` alone: they are written to a
// private temporary file that the session reads as its only known_hosts file while it decides;
// afterwards the session's known_hosts options name `file` again. SSH_KNOWN_HOSTS_ERROR when the
// temporary file cannot be written.
enum ssh_known_hosts_e known_hosts_check_server(ssh_session session, std::string_view entries,
                                                const std::filesystem::path& file);

// OpenSSH's host-list match: -1 when a negated pattern ("!pattern") matches `name`, 1 when a
// plain pattern or a hashed name ("|1|salt|hash") does, 0 otherwise. Case does not matter.
int known_hosts_match_host_list(std::string_view host_list, std::string_view name);

// Adds "host-field type base64" as one line. The file is rewritten atomically (a crash leaves
// the old or the new file) and always ends in a newline, also when the old content did not.
// Serialised within the process, so two sessions accepting keys at once both keep their line.
[[nodiscard]] bool known_hosts_append(const std::filesystem::path& file, std::string_view host,
                                      int port, std::string_view key_type,
                                      std::string_view key_base64, std::string* error = nullptr);

}  // namespace korvanex
