// Entries of the Secret Service store carry three attributes: the schema name (added by
// libsecret), "scope" and "target". Lookups, removals and listings always match the scope.
#include "platform/credential_store.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace korvanex {

// ---- MemoryCredentialStore ----

CredentialLookup MemoryCredentialStore::read(const std::string& target) {
  std::lock_guard lock(mutex_);
  // The reason text doubles as the switch: while it is empty the store counts as reachable.
  if (!unavailable_.empty()) return {CredentialStatus::kUnavailable, "", unavailable_};
  auto it = entries_.find(target);
  // A default CredentialLookup already says kNotFound, with no error text.
  if (it == entries_.end()) return {};
  return {CredentialStatus::kFound, it->second, ""};
}

bool MemoryCredentialStore::write(const std::string& target, const std::string& secret, std::string* error) {
  std::lock_guard lock(mutex_);
  if (!unavailable_.empty()) {
    if (error) *error = unavailable_;
    return false;
  }
  entries_[target] = secret;
  // Counts accepted writes, including one that stores the same secret again; a refused write
  // returns earlier and is not counted.
  ++writes_;
  return true;
}

bool MemoryCredentialStore::erase(const std::string& target, std::string* error) {
  std::lock_guard lock(mutex_);
  if (!unavailable_.empty()) {
    if (error) *error = unavailable_;
    return false;
  }
  entries_.erase(target);
  return true;
}

std::optional<std::vector<std::string>> MemoryCredentialStore::list(std::string* error) {
  std::lock_guard lock(mutex_);
  if (!unavailable_.empty()) {
    if (error) *error = unavailable_;
    return std::nullopt;
  }
  std::vector<std::string> targets;
  // The map is ordered, so the targets come out sorted.
  for (const auto& [target, secret] : entries_) targets.push_back(target);
  return targets;
}

void MemoryCredentialStore::set_unavailable(std::string reason) {
  std::lock_guard lock(mutex_);
  unavailable_ = std::move(reason);
}

std::map<std::string, std::string> MemoryCredentialStore::entries() const {
  std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, so the caller can walk it while other threads write.
  return entries_;
}

int MemoryCredentialStore::write_count() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

// ---- Secret Service ----

namespace {

const SecretSchema* korvanex_schema() {
  // One static schema serves each libsecret call below; the entry with a null name ends its
  // attribute list. The names here must match those passed as variable arguments.
  static const SecretSchema schema = {
      "org.korvanex.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"scope", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Without a session bus GLib would try to start one (dbus-launch); answer "no bus" instead.
bool session_bus_present() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  // The overload taking `ec` does not throw for a file system error; such an error counts as no
  // bus.
  return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

// Cancels a GCancellable when a call runs longer than the time-out.
class Deadline {
 public:
  // The watcher starts in the initialiser list, which is sound only because `thread_` is declared
  // last: the mutex, condition variable and flags exist before it runs. The cancellable is held as
  // a bare pointer, so the caller must keep it alive until finish() has returned.
  Deadline(GCancellable* cancellable, std::chrono::milliseconds timeout)
      : thread_([this, cancellable, timeout] {
          std::unique_lock lock(mutex_);
          // The predicate covers a finish() that comes before the wait begins. The result is false
          // only when the time has passed and `done_` is still unset.
          if (!cv_.wait_for(lock, timeout, [this] { return done_; })) {
            expired_ = true;
            g_cancellable_cancel(cancellable);
          }
        }) {}
  ~Deadline() { finish(); }
  // Stops the watch; true when the time-out had passed.
  bool finish() {
    {
      // The lock ends with this block, before the join: the watcher needs the mutex to leave its
      // wait, so joining while holding it would deadlock.
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    // The destructor calls finish() again after an explicit call; joinable() makes that second
    // pass harmless. Once the thread is joined, `expired_` can be read without the lock.
    if (thread_.joinable()) thread_.join();
    return expired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  bool expired_ = false;
  std::thread thread_;
};

// Each operation holds `mutex_` for its whole duration, so libsecret calls of one store run one at
// a time and `off_` is checked and set under the same lock. A second caller therefore waits until
// the first has finished or been cut off.
class SecretServiceStore : public CredentialStore {
 public:
  SecretServiceStore(std::string scope, std::chrono::milliseconds timeout)
      : scope_(std::move(scope)), timeout_(timeout) {
    // A missing bus does not make construction fail; the store starts switched off and each
    // operation reports this reason.
    if (!session_bus_present()) off_ = "no D-Bus session bus, so no Secret Service";
  }

  CredentialLookup read(const std::string& target) override {
    std::lock_guard lock(mutex_);
    CredentialLookup result;
    if (!off_.empty()) return {CredentialStatus::kUnavailable, "", off_};
    gchar* secret = nullptr;
    std::string error = call([&](GCancellable* c, GError** e) {
      secret = secret_password_lookup_sync(korvanex_schema(), c, e, "scope", scope_.c_str(), "target",
                                           target.c_str(), nullptr);
    });
    if (!error.empty()) return {CredentialStatus::kUnavailable, "", error};
    // No error and no secret means that the service answered and has no such entry, which differs
    // from being unavailable.
    if (!secret) return {};
    result.status = CredentialStatus::kFound;
    result.secret = secret;
    // The text was copied into the result above; libsecret's own buffer must go back through its
    // matching free function.
    secret_password_free(secret);
    return result;
  }

  bool write(const std::string& target, const std::string& secret, std::string* error) override {
    std::lock_guard lock(mutex_);
    if (!off_.empty()) return fail(error, off_);
    // The label is only the name shown to people in keyring tools; lookups go by scope and target.
    std::string label = "Korvanex " + target;
    std::string why = call([&](GCancellable* c, GError** e) {
      secret_password_store_sync(korvanex_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), c,
                                 e, "scope", scope_.c_str(), "target", target.c_str(), nullptr);
    });
    return why.empty() || fail(error, why);
  }

  bool erase(const std::string& target, std::string* error) override {
    std::lock_guard lock(mutex_);
    if (!off_.empty()) return fail(error, off_);
    std::string why = call([&](GCancellable* c, GError** e) {
      // The boolean result is ignored because it is also false when nothing matched; only a set
      // GError counts as failure, so erasing an absent entry succeeds.
      secret_password_clear_sync(korvanex_schema(), c, e, "scope", scope_.c_str(), "target", target.c_str(),
                                 nullptr);
    });
    return why.empty() || fail(error, why);
  }

  std::optional<std::vector<std::string>> list(std::string* error) override {
    std::lock_guard lock(mutex_);
    if (!off_.empty()) {
      fail(error, off_);
      return std::nullopt;
    }
    std::vector<std::string> targets;
    std::string why = call([&](GCancellable* c, GError** e) {
      // Leaving out "target" matches each entry of the scope, and SECRET_SEARCH_ALL asks for all
      // matches instead of just the first. Secrets are not requested, only the items and their
      // attributes.
      GList* items = secret_password_search_sync(korvanex_schema(), SECRET_SEARCH_ALL, c, e, "scope",
                                                 scope_.c_str(), nullptr);
      for (GList* l = items; l; l = l->next) {
        GHashTable* attributes = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(l->data));
        if (!attributes) continue;
        // The name is copied into the vector before the table that owns it is released.
        if (auto* t = static_cast<const char*>(g_hash_table_lookup(attributes, "target"))) targets.emplace_back(t);
        g_hash_table_unref(attributes);
      }
      // Frees the list and drops the reference held on each item; after a failed search the list
      // is null and this does nothing.
      g_list_free_full(items, g_object_unref);
    });
    if (!why.empty()) {
      fail(error, why);
      return std::nullopt;
    }
    return targets;
  }

 private:
  static bool fail(std::string* error, const std::string& why) {
    // Always answers false, so callers can write `why.empty() || fail(error, why)` to report and
    // return in one step.
    if (error) *error = why;
    return false;
  }

  // Runs one libsecret call under the time-out; answers "" or the reason it failed. Any failure
  // switches the store off for the rest of the run.
  template <typename F>
  std::string call(F&& f) {
    GCancellable* cancellable = g_cancellable_new();
    GError* gerror = nullptr;
    bool expired;
    {
      Deadline deadline(cancellable, timeout_);
      f(cancellable, &gerror);
      // Joins the watcher before the cancellable is released below, so a late cancel cannot touch
      // a freed object.
      expired = deadline.finish();
    }
    g_object_unref(cancellable);
    std::string why;
    // The GError decides, not the clock: a call that succeeds just as the time-out passes still
    // counts as a success. `expired` only selects the wording, for example "did not answer within
    // 2000 ms".
    if (gerror) {
      why = expired ? "the Secret Service did not answer within " + std::to_string(timeout_.count()) + " ms"
                    : std::string("Secret Service: ") + gerror->message;
      g_error_free(gerror);
      // Written without locking here because each caller already holds `mutex_`.
      off_ = why;
    }
    return why;
  }

  std::mutex mutex_;
  std::string scope_;
  std::chrono::milliseconds timeout_;
  std::string off_;  // why the store is switched off; empty while it works
};

}  // namespace

std::unique_ptr<CredentialStore> make_secret_service_store(std::string scope, std::chrono::milliseconds timeout) {
  return std::make_unique<SecretServiceStore>(std::move(scope), timeout);
}

std::unique_ptr<CredentialStore> make_system_credential_store(std::string scope) {
  // Passes no time-out, so the default declared in the header applies.
  return make_secret_service_store(std::move(scope));
}

}  // namespace korvanex
