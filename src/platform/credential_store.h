// The credential store: secrets (the history's passwords) kept by the desktop's keyring instead of
// in our files. On Linux that is the Secret Service (gnome-keyring, KWallet) through libsecret;
// tests use the in-memory store.
//
//   auto store = make_system_credential_store("/path/of/session_history.json");
//   store->write("Korvanex:[...]", "secret", &error);
//   CredentialLookup found = store->read("Korvanex:[...]");
//
// Every entry is named by a target text. A store is scoped: it lists, reads and removes only the
// entries written with the same scope, so two installations never touch each other's entries.
//
// Blocking: libsecret talks to the keyring over D-Bus and can wait for a long time (a keyring
// that shows an unlock prompt, a service that does not answer). Each call of the Secret Service
// store is therefore cut off after a short time-out (cancelled, answered as unavailable), and the
// first failure to reach the service (no session bus, no Secret Service, a time-out) switches
// the store off for the rest of the run, so that a run pays for the time-out at most once and the
// GUI thread that calls it is never held for long.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korvanex {

enum class CredentialStatus {
  kFound,
  kNotFound,
  kUnavailable,  // the store cannot be reached; `error` says why
};

struct CredentialLookup {
  CredentialStatus status = CredentialStatus::kNotFound;
  std::string secret;
  std::string error;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual CredentialLookup read(const std::string& target) = 0;
  // Creates or replaces the entry. False (and `error`) when the store cannot take it.
  [[nodiscard]] virtual bool write(const std::string& target, const std::string& secret,
                                   std::string* error = nullptr) = 0;
  // Removes the entry; removing what is not there succeeds.
  [[nodiscard]] virtual bool erase(const std::string& target, std::string* error = nullptr) = 0;
  // The targets of every entry of this scope; nullopt (and `error`) when the store cannot be reached.
  virtual std::optional<std::vector<std::string>> list(std::string* error = nullptr) = 0;
};

// A store held in memory, for tests. set_unavailable(reason) makes every call fail as a store
// that cannot be reached would.
class MemoryCredentialStore : public CredentialStore {
 public:
  CredentialLookup read(const std::string& target) override;
  bool write(const std::string& target, const std::string& secret, std::string* error = nullptr) override;
  bool erase(const std::string& target, std::string* error = nullptr) override;
  std::optional<std::vector<std::string>> list(std::string* error = nullptr) override;

  void set_unavailable(std::string reason);
  std::map<std::string, std::string> entries() const;
  int write_count() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> entries_;
  std::string unavailable_;
  int writes_ = 0;
};

// The Secret Service store (libsecret). `scope` names the owner of the entries (the history
// file's path); `timeout` bounds each call.
std::unique_ptr<CredentialStore> make_secret_service_store(
    std::string scope, std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

// The platform's store: the Secret Service on Linux.
std::unique_ptr<CredentialStore> make_system_credential_store(std::string scope);

}  // namespace korvanex
