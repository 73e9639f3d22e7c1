// The session history: the last 20 sessions opened, newest first, mirrored in
// session_history.json, with their passwords in the credential store and never in the file.
//
// The main window owns one SessionHistory and drives it from its commands:
//
//   SessionHistory history(data_dir / "session_history.json",
//                          make_system_credential_store((data_dir / "session_history.json").string()));
//   history.load();                                   // once, in the window's constructor
//   history.set_on_change([&] { panel->set_history(history.entries()); });
//
//   history.record(config);                           // a session opened from a dialog / ADB launch
//   if (auto c = history.open(i)) {                   // double click on row i
//     page_title = make_unique_title(history_title(*c), names);  add page, connect; history.record(*c);
//   }
//   if (auto c = history.edit(i)) { ...edit dialog...; if (auto e = history.update(i, result)) new page from *e; }
//   history.remember_password(page_config, &why);     // a password the user typed when asked
//   history.rename(i, entered_text);  history.remove(i);  history.clear();
//
// Every change is saved at once and then reported through the change callback. All calls belong
// to the GUI thread; the credential store bounds its own waiting (see platform/credential_store.h).
//
// File format: a JSON array, 2-space pretty print, keys in SessionConfig's order, non-ASCII as it
// is, "[]" when empty, no newline at the end; "password" is always written as "". A file that
// cannot be read gives an empty history and is kept as session_history.json.corrupt-<UTC time>
// before the first save replaces it. That includes a file larger than kMaxFileBytes and anything
// that is not a regular file (a link to /dev/zero, a FIFO): neither is read at all.
#pragma once

#include "platform/credential_store.h"
#include "transport/session_config.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvanex {

// The de-duplication key: two entries with equal keys are the same session.
struct HistoryKey {
  std::string kind;  // upper case
  std::string host;  // trimmed
  int port = 0;
  std::string username;  // trimmed
  std::string key_path;  // trimmed
  std::string encoding;  // lower case
  friend bool operator==(const HistoryKey&, const HistoryKey&) = default;
};

HistoryKey history_key(const SessionConfig& config);
// The credential store's name for the entry with this key: "Korvanex:" and the key as a JSON array.
std::string credential_target(const HistoryKey& key);

// "[KIND] host" trimmed for the five kinds ("[SFTP]" with no host), "Session" for any other.
std::string base_title_for_config(const SessionConfig& config);
// An entry's default title (its base title) and the title it is shown with (its stored title
// trimmed, or the default when that is empty).
std::string history_default_title(const SessionConfig& config);
std::string history_title(const SessionConfig& config);
// `base`, or "base(n)" with the smallest n from 1 that is not among `names_in_use`.
std::string make_unique_title(const std::string& base, const std::vector<std::string>& names_in_use);

// session_history.json text of a list, and the list of a text (nullopt and `error` when the text
// cannot be read as a history: not JSON, top level not an array, a port that is not a number).
// Passwords found in the text are returned as they are.
std::string history_to_json(const std::vector<SessionConfig>& entries);
std::optional<std::vector<SessionConfig>> history_from_json(std::string_view text, std::string* error = nullptr);

class SessionHistory {
 public:
  static constexpr size_t kMaxEntries = 20;
  // 20 entries take a few kilobytes; a file this large is damaged, not a history.
  static constexpr size_t kMaxFileBytes = 4 * 1024 * 1024;
  using Trace = std::function<void(std::string_view)>;

  // `store` may be null: passwords are then kept nowhere. `trace` defaults to debug_print.
  SessionHistory(std::filesystem::path file, std::shared_ptr<CredentialStore> store, Trace trace = {});

  // Reads the file (and the passwords from the store). Passwords still found in an older file are
  // moved to the store at once when it can take them.
  void load();
  // Writes the file and brings the store in line with the list.
  void save();

  const std::vector<SessionConfig>& entries() const { return entries_; }
  const std::filesystem::path& file() const { return file_; }
  void set_on_change(std::function<void()> on_change) { on_change_ = std::move(on_change); }

  // Puts a copy of `config` at the front (replacing an entry with the same key), saves.
  void record(const SessionConfig& config);
  // A copy of entry `index` to open (with its stored title), or nullopt when out of range.
  std::optional<SessionConfig> open(int index);
  // A copy of entry `index` for the edit dialog, or nullopt when out of range.
  std::optional<SessionConfig> edit(int index);
  // Replaces entry `index` by its edited form `edited` and moves it to the front (an entry with
  // the same key as the edited form goes). The entry keeps a title the user gave it; one that was
  // the program's (the default title, or "ADB" of an ADB launch the edit made a plain shell) gives
  // way to the edited session's default title. The stored entry, or nullopt when out of range.
  std::optional<SessionConfig> update(int index, const SessionConfig& edited);
  // Sets the password of the entry with `config`'s key to `config.password` and saves. True when
  // the credential store now holds it; false (and `error`) when there is no such entry or the
  // store could not take it (the entry then keeps no password, as after any failed save).
  [[nodiscard]] bool remember_password(const SessionConfig& config, std::string* error = nullptr);
  // True when the credential store can be reached to keep passwords; false and why otherwise.
  [[nodiscard]] bool can_keep_passwords(std::string* why = nullptr);
  // Renames entry `index` (blank text restores the default title). False when out of range.
  bool rename(int index, std::string_view text);
  // Removes entry `index`. False when out of range.
  bool remove(int index);
  void clear();

 private:
  void changed();
  void sync_credentials();
  bool keep_unreadable_file();

  std::filesystem::path file_;
  std::shared_ptr<CredentialStore> store_;
  Trace trace_;
  std::function<void()> on_change_;
  std::vector<SessionConfig> entries_;
  std::map<std::string, std::string> stored_;  // what the store is known to hold, by target
  std::string unreadable_;                     // why the file on disk could not be read
};

}  // namespace korvanex
