// See ssh_login.h.
#include "transport/ssh_login.h"

#if defined(__aarch64__) && defined(__linux__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/trace.h"
#include "transport/known_hosts.h"

namespace korvanex {

namespace {

// libssh's passphrase prompt for an encrypted key file, answered once through the options'
// SecretCallback (libssh calls it only when the key is encrypted and no passphrase was given).
struct PassphraseAsk {
  SecretCallback ask;
  SecretQuestion question;
  bool declined = false;
  std::optional<std::string> given{};

  static int answer(const char*, char* buf, size_t len, int, int, void* userdata) {
    auto* self = static_cast<PassphraseAsk*>(userdata);
    if (!self->given && !self->declined) {
      self->given = self->ask(self->question);
      if (!self->given || self->given->empty()) {
        self->given.reset();
        self->declined = true;
      }
    }
    if (!self->given || self->given->size() >= len) return -1;
    std::memcpy(buf, self->given->c_str(), self->given->size() + 1);
    return 0;
  }
};

// True where the CPU does AES and carry-less multiplication in hardware, so that OpenSSL's AES-GCM
// runs on those instructions (constant time, and faster than ChaCha20-Poly1305).
bool hardware_aes_gcm() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("aes") && __builtin_cpu_supports("pclmul");
#elif defined(__aarch64__) && defined(__linux__)
  const unsigned long caps = getauxval(AT_HWCAP);
  return (caps & HWCAP_AES) && (caps & HWCAP_PMULL);
#else
  return false;
#endif
}

// Our cipher preference: AES-GCM first where the hardware does it, since decryption is most of
// what a transfer costs us. Only ciphers that OpenSSH itself enables by default are listed, so
// the choice never weakens a connection. Elsewhere libssh's own order (ChaCha20-Poly1305 first)
// is kept: AES in software is slower, and not every software implementation is constant time.
const char* preferred_ciphers() {
  static const bool hardware = hardware_aes_gcm();
  return hardware ? "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,"
                    "aes128-ctr,aes192-ctr,aes256-ctr"
                  : nullptr;
}

bool valid_host_name(std::string_view host) {
  if (host.empty()) return false;
  return std::none_of(host.begin(), host.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F || c == ',';
  });
}

struct KeyDeleter {
  void operator()(ssh_key k) const { ssh_key_free(k); }
};
using KeyPtr = std::unique_ptr<std::remove_pointer_t<ssh_key>, KeyDeleter>;

std::string sha256_fingerprint(ssh_key key) {
  unsigned char* hash = nullptr;
  std::size_t len = 0;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len) != SSH_OK) return {};
  char* fp = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, len);
  std::string out = fp ? fp : "";
  ssh_string_free_char(fp);
  ssh_clean_pubkey_hash(&hash);
  return out;
}

void throw_if_unwanted(const StillWanted& still_wanted) {
  if (still_wanted && !still_wanted()) throw std::runtime_error("Connection closed.");
}

// A keyboard-interactive round asks a few questions (password, one-time code); a server asking
// more is not one we can log in to by answering the password, and answering it costs a round trip
// per question.
constexpr int kMaxPromptsPerRound = 16;

}  // namespace

std::string ssh_where(const std::string& host, int port) { return host + ":" + std::to_string(port); }

std::string ssh_error_text(ssh_session s) {
  const char* e = s ? ssh_get_error(s) : nullptr;
  return (e && *e) ? std::string(e) : std::string("unknown error");
}

ssh_session new_ssh_session(const SshLogin& login, const SshOptions& options) {
  if (!valid_host_name(login.host)) throw std::runtime_error("Invalid host name: \"" + login.host + "\"");
  if (login.port <= 0 || login.port > 65535) throw std::runtime_error("Invalid port: " + std::to_string(login.port));
  if (options.known_hosts.empty()) throw std::runtime_error("No known_hosts file is configured.");
  ssh_session s = ssh_new();
  if (!s) throw std::runtime_error("Cannot create an SSH session.");
  // ~/.ssh/config and /etc/ssh/ssh_config must not change how we check or whom we trust.
  bool process_config = false;
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &process_config);
  ssh_options_set(s, SSH_OPTIONS_HOST, login.host.c_str());
  unsigned int port_value = unsigned(login.port);
  ssh_options_set(s, SSH_OPTIONS_PORT, &port_value);
  if (!login.username.empty()) ssh_options_set(s, SSH_OPTIONS_USER, login.username.c_str());
  long timeout = long(options.connect_timeout.count());
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout);
  // Our file is the only store: set as the user's and as the global one, so that neither
  // ~/.ssh/known_hosts nor /etc/ssh/ssh_known_hosts takes part.
  std::string kh = escape_libssh_path(options.known_hosts.string());
  ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, kh.c_str());
  ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, kh.c_str());
  if (!options.ssh_dir.empty()) {
    std::string dir = escape_libssh_path(options.ssh_dir.string());
    ssh_options_set(s, SSH_OPTIONS_SSH_DIR, dir.c_str());
  }
  // libssh leaves Nagle's algorithm on, which delays every small packet behind the ACK of the
  // previous one: typed keys lag and SFTP throughput collapses.
  int nodelay = 1;
  ssh_options_set(s, SSH_OPTIONS_NODELAY, &nodelay);
  if (const char* ciphers = preferred_ciphers()) {
    ssh_options_set(s, SSH_OPTIONS_CIPHERS_C_S, ciphers);
    ssh_options_set(s, SSH_OPTIONS_CIPHERS_S_C, ciphers);
  }
  return s;
}

void check_host_key(ssh_session s, const SshLogin& login, const SshOptions& options,
                    const StillWanted& still_wanted) {
  const std::string at = ssh_where(login.host, login.port);
  ssh_key raw = nullptr;
  if (ssh_get_server_publickey(s, &raw) != SSH_OK || raw == nullptr)
    throw std::runtime_error("Cannot get the host key of " + at + ": " + ssh_error_text(s));
  KeyPtr key(raw);
  const char* type_name = ssh_key_type_to_char(ssh_key_type(key.get()));
  std::string type = type_name ? type_name : "unknown";
  char* b64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key.get(), &b64) != SSH_OK || !b64)
    throw std::runtime_error("Cannot read the host key of " + at + ".");
  std::string blob = b64;
  ssh_string_free_char(b64);
  std::string fingerprint = sha256_fingerprint(key.get());
  const auto& file = options.known_hosts;

  if (known_hosts_is_revoked(file, type, blob))
    throw ConnectError(ConnectFailure::host_key_refused, "The host key of " + at + " (" + type + " " + fingerprint +
                                                             ") has been revoked in known_hosts. Connection refused.");
  if (known_hosts_has_unreadable_entry(file, login.host, login.port))
    throw ConnectError(ConnectFailure::host_key_refused,
                       "Cannot check the host key of " + at +
                           ": its entry in known_hosts cannot be read. The connection is refused.");
  std::string entries, unreadable;
  if (!known_hosts_entries_for(file, login.host, login.port, entries, &unreadable))
    throw ConnectError(ConnectFailure::host_key_refused,
                       "Cannot check the host key of " + at + ": " + unreadable + ". The connection is refused.");
  switch (known_hosts_check_server(s, entries, file)) {
    case SSH_KNOWN_HOSTS_OK:
      return;
    case SSH_KNOWN_HOSTS_CHANGED:
      throw ConnectError(ConnectFailure::host_key_changed,
                         "The host key of " + at + " has changed. It is now " + type + " " + fingerprint +
                             ". This may be an attack, or the board was reinstalled; the "
                             "connection is refused. Remove the old key from known_hosts "
                             "if the change is expected.");
    case SSH_KNOWN_HOSTS_OTHER:
      throw ConnectError(ConnectFailure::host_key_refused,
                         "The server " + at + " presented a " + type +
                             " host key, but known_hosts holds a key of another type for it. "
                             "The connection is refused.");
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
      break;
    case SSH_KNOWN_HOSTS_ERROR:
    default:
      throw ConnectError(ConnectFailure::host_key_refused,
                         "Cannot check the host key of " + at + " against known_hosts: " + ssh_error_text(s));
  }

  HostKeyQuestion q{login.host, login.port, type, fingerprint};
  bool accepted = options.confirm_host_key && options.confirm_host_key(q);
  if (!accepted)
    throw ConnectError(ConnectFailure::host_key_refused,
                       "The host key of " + at + " (" + type + " " + fingerprint + ") was not accepted.");
  throw_if_unwanted(still_wanted);
  std::string error;
  if (!known_hosts_append(file, login.host, login.port, type, blob, &error))
    debug_print("could not store the host key of " + at + ": " + error);
}

void log_in(ssh_session s, SshLogin& login, const SshOptions& options, const StillWanted& still_wanted) {
  const std::string& username = login.username;
  std::string& password = login.password;
  // libssh's blocking login calls give up after the session's time-out with SSH_AUTH_AGAIN; it is
  // a silent server, not a refusal, and must not read as one.
  auto check_answered = [&](int rc) {
    if (rc == SSH_AUTH_AGAIN)
      throw std::runtime_error("The server did not answer within " +
                               std::to_string(options.connect_timeout.count()) + " s during login.");
    return rc;
  };
  auto refused = [&](const std::string& why) { return ConnectError(ConnectFailure::login_refused, why); };
  if (!login.key_path.empty()) {
    ssh_key raw = nullptr;
    // Without a passphrase, libssh asks back through the callback only for an encrypted key.
    PassphraseAsk ask{options.ask_secret, SecretQuestion{SecretQuestion::Kind::KeyPassphrase, login.host, login.port,
                                                         username, login.key_path}};
    int rc = ssh_pki_import_privkey_file(login.key_path.c_str(), password.empty() ? nullptr : password.c_str(),
                                         password.empty() && options.ask_secret ? &PassphraseAsk::answer : nullptr,
                                         &ask, &raw);
    throw_if_unwanted(still_wanted);
    if (ask.declined) throw std::runtime_error("No passphrase was given for the key file " + login.key_path + ".");
    if (rc != SSH_OK || raw == nullptr)
      throw std::runtime_error("Cannot load the key file " + login.key_path +
                               ": it is missing, unreadable, not a private key, or the passphrase is wrong.");
    KeyPtr key(raw);
    rc = check_answered(ssh_userauth_publickey(s, nullptr, key.get()));
    if (rc == SSH_AUTH_SUCCESS) return;
    throw refused("Authentication as " + username + " with the key file failed: " +
                  (rc == SSH_AUTH_DENIED ? std::string("the server refused the key.") : ssh_error_text(s)));
  }

  int rc = check_answered(ssh_userauth_none(s, nullptr));
  if (rc == SSH_AUTH_SUCCESS) return;
  if (rc == SSH_AUTH_ERROR) throw refused("Authentication failed: " + ssh_error_text(s));
  int methods = ssh_userauth_list(s, nullptr);

  if (password.empty()) {
    // Neither key file nor password: the agent's keys, then ~/.ssh/id_ed25519, id_ecdsa, id_rsa.
    if (methods & SSH_AUTH_METHOD_PUBLICKEY) {
      rc = check_answered(ssh_userauth_publickey_auto(s, nullptr, nullptr));
      if (rc == SSH_AUTH_SUCCESS) return;
      if (rc == SSH_AUTH_ERROR) throw refused("Authentication failed: " + ssh_error_text(s));
    }
    // Then the password, asked from the user as OpenSSH's client does, when the server takes one.
    if (!options.ask_secret || !(methods & (SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_INTERACTIVE)))
      throw refused("Authentication as " + username +
                    " failed: no key file or password is set, and the server accepted "
                    "none of the SSH agent's keys or the default keys.");
    std::optional<std::string> answer =
        options.ask_secret(SecretQuestion{SecretQuestion::Kind::Password, login.host, login.port, username, {}});
    throw_if_unwanted(still_wanted);
    if (!answer || answer->empty()) throw refused("Authentication as " + username + " failed: no password was given.");
    password = std::move(*answer);
  }

  if (methods & SSH_AUTH_METHOD_PASSWORD) {
    rc = check_answered(ssh_userauth_password(s, nullptr, password.c_str()));
    if (rc == SSH_AUTH_SUCCESS) return;
    if (rc == SSH_AUTH_ERROR) throw refused("Authentication failed: " + ssh_error_text(s));
    throw refused("Authentication as " + username + " failed: wrong password?");
  }
  if (methods & SSH_AUTH_METHOD_INTERACTIVE) {
    // Boards that log in through PAM often offer only keyboard-interactive: answer the hidden
    // (password) prompt with the password, once; visible prompts get an empty answer.
    bool answered = false;
    for (int round = 0; round < 8; ++round) {
      rc = check_answered(ssh_userauth_kbdint(s, nullptr, nullptr));
      if (rc == SSH_AUTH_SUCCESS) return;
      if (rc != SSH_AUTH_INFO) break;
      int prompts = ssh_userauth_kbdint_getnprompts(s);
      if (prompts > kMaxPromptsPerRound)
        throw refused("Authentication as " + username + " failed: the server asked " + std::to_string(prompts) +
                      " questions in one keyboard-interactive round (at most " +
                      std::to_string(kMaxPromptsPerRound) + " are answered).");
      bool hidden_prompt = false;
      for (int i = 0; i < prompts; ++i) {
        char echo = 0;
        ssh_userauth_kbdint_getprompt(s, unsigned(i), &echo);
        if (!echo) hidden_prompt = true;
      }
      if (hidden_prompt && answered) break;  // asked again: the password was not accepted
      for (int i = 0; i < prompts; ++i) {
        char echo = 0;
        ssh_userauth_kbdint_getprompt(s, unsigned(i), &echo);
        ssh_userauth_kbdint_setanswer(s, unsigned(i), echo ? "" : password.c_str());
      }
      answered = answered || hidden_prompt;
    }
    if (rc == SSH_AUTH_ERROR) throw refused("Authentication failed: " + ssh_error_text(s));
    throw refused("Authentication as " + username + " failed: wrong password?");
  }
  throw refused("Authentication as " + username +
                " failed: the server accepts neither password nor keyboard-interactive login.");
}

}  // namespace korvanex
