/*
 * Keeps the list of recent sessions, newest first, in a JSON file and their passwords in a
 * credential store. load fills entries_ from the file and looks up missing passwords by
 * credential_target; it must run before the first change, since a save replaces the file with the
 * list in memory. The changing methods end in changed, which saves and then calls the listener.
 * save writes the file without passwords and lets sync_credentials bring the store into line, with
 * stored_ remembering the secrets known to be there. history_key decides which entries count as
 * the same session.
 */
#include "app/session_history.h"

#include "platform/atomic_file.h"
#include "platform/bounded_read.h"
#include "platform/trace.h"
#include "text/strings.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <ctime>
#include <iterator>
#include <limits>
#include <set>
#include <system_error>

namespace korvanex {
namespace {

using ordered_json = nlohmann::ordered_json;

// The comparison is exact, so the kind must already be in upper case.
bool is_known_kind(const std::string& kind) {
  return kind == "SSH" || kind == "SFTP" || kind == "STATUS" || kind == "SERIAL" || kind == "LOCAL";
}

// A field read as text: strings as they are, other values as their JSON text; "" for null.
std::string text_of(const nlohmann::json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  // The replace handler substitutes invalid UTF-8; the default handler would throw.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string field(const nlohmann::json& object, const char* key, const char* fallback) {
  auto it = object.find(key);
  std::string text = it == object.end() ? "" : text_of(*it);
  // An empty text counts as missing, so "encoding": "" gives the fallback "utf-8" when read by
  // history_from_json.
  return text.empty() ? fallback : text;
}

// The port as an integer: numbers (fractions cut off) and numeric text such as "22" or " 22 ";
// 0 when missing or empty. Anything else is an error.
std::optional<int> port_of(const nlohmann::json& object) {
  auto it = object.find("port");
  if (it == object.end() || it->is_null()) return 0;
  const auto& v = *it;
  auto in_range = [](long double d) {
    return d >= std::numeric_limits<int>::min() && d <= std::numeric_limits<int>::max();
  };
  if (v.is_number_integer()) {
    if (v.is_number_unsigned()) {
      // Unsigned values are tested on their own, because one above the int64_t range would turn
      // negative in the signed branch below.
      auto u = v.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<int>::max())) return std::nullopt;
      return static_cast<int>(u);
    }
    auto i = v.get<int64_t>();
    if (!in_range(static_cast<long double>(i))) return std::nullopt;
    return static_cast<int>(i);
  }
  if (v.is_number_float()) {
    // The fraction is cut before the range test, so 22.9 becomes 22 and -0.5 becomes 0.
    double d = std::trunc(v.get<double>());
    if (!std::isfinite(d) || !in_range(d)) return std::nullopt;
    return static_cast<int>(d);
  }
  if (v.is_string()) {
    std::string s = trim(v.get<std::string>());
    if (s.empty()) return 0;
    std::string_view digits = s;
    // from_chars does not accept a leading plus sign, so "+22" is shortened to "22" first.
    if (digits.front() == '+') digits.remove_prefix(1);
    int value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole text must be used up: "22a" stops after two characters and is refused, as is a
    // lone "+", which leaves no digits.
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

}  // namespace

// Fields that do not identify a session of the given kind stay at their defaults and so cannot
// tell two entries apart. Two SERIAL entries with the same host and port are one session whatever
// their encoding, and a LOCAL entry's port is ignored.
HistoryKey history_key(const SessionConfig& config) {
  HistoryKey key;
  key.kind = upper(config.session_type);
  key.host = trim(config.host);
  if (key.kind == "SERIAL") {
    key.port = config.port;
  } else if (key.kind == "LOCAL") {
    key.encoding = lower(config.encoding);
  } else {
    key.port = config.port;
    key.username = trim(config.username);
    key.key_path = trim(config.key_path);
    key.encoding = lower(config.encoding);
  }
  return key;
}

// The JSON array quotes and escapes the fields, so different keys cannot run together into the
// same name. For SSH, host a, port 22, user u, no key file and utf-8 the result is
// Korvanex:["SSH","a",22,"u","","utf-8"]. Passwords are looked up by this exact text, so a change
// to the order or form of the fields leaves those stored earlier unfound.
std::string credential_target(const HistoryKey& key) {
  nlohmann::json parts = {key.kind, key.host, key.port, key.username, key.key_path, key.encoding};
  return "Korvanex:" + parts.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string base_title_for_config(const SessionConfig& config) {
  std::string kind = upper(config.session_type);
  if (!is_known_kind(kind)) return "Session";
  // With an empty host, the trim removes the blank after the bracket and leaves "[SSH]".
  return trim("[" + kind + "] " + config.host);
}

std::string history_default_title(const SessionConfig& config) { return base_title_for_config(config); }

std::string history_title(const SessionConfig& config) {
  std::string title = trim(config.title);
  return title.empty() ? history_default_title(config) : title;
}

// Returns the base itself if it is free, else the first free number: with "a" and "a(1)" in use
// the answer is "a(2)". The loop ends because the names in use are finite.
std::string make_unique_title(const std::string& base, const std::vector<std::string>& names_in_use) {
  std::set<std::string> used(names_in_use.begin(), names_in_use.end());
  if (!used.count(base)) return base;
  for (int n = 1;; ++n) {
    std::string candidate = base + "(" + std::to_string(n) + ")";
    if (!used.count(candidate)) return candidate;
  }
}

std::string history_to_json(const std::vector<SessionConfig>& entries) {
  ordered_json list = ordered_json::array();
  for (const auto& e : entries) {
    ordered_json item;
    item["session_type"] = upper(e.session_type);
    item["host"] = e.host;
    item["port"] = e.port;
    item["username"] = e.username;
    // The key stays in the file but its value is left blank; the real password goes to the
    // credential store in sync_credentials.
    item["password"] = "";
    item["key_path"] = e.key_path;
    item["encoding"] = e.encoding;
    item["startup_command"] = e.startup_command;
    item["title"] = e.title;
    // Serial line settings follow the original keys, and only where they differ from the
    // defaults, so an entry of a default serial session is written as it always was.
    const SessionConfig defaults;
    if (e.serial_data_bits != defaults.serial_data_bits) item["serial_data_bits"] = e.serial_data_bits;
    if (e.serial_parity != defaults.serial_parity) item["serial_parity"] = e.serial_parity;
    if (e.serial_stop_bits != defaults.serial_stop_bits) item["serial_stop_bits"] = e.serial_stop_bits;
    if (e.serial_flow != defaults.serial_flow) item["serial_flow"] = e.serial_flow;
    if (e.serial_enter != defaults.serial_enter) item["serial_enter"] = e.serial_enter;
    list.push_back(std::move(item));
  }
  return list.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

std::optional<std::vector<SessionConfig>> history_from_json(std::string_view text, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<std::vector<SessionConfig>> {
    if (error) *error = why;
    return std::nullopt;
  };
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const std::exception& e) {
    return fail(std::string("not JSON: ") + e.what());
  }
  if (!doc.is_array()) return fail("the top level is not a list");
  std::vector<SessionConfig> entries;
  for (const auto& item : doc) {
    // A list item that is not an object is skipped, whereas a bad port further down rejects the
    // whole text, which makes load treat the file as unreadable.
    if (!item.is_object()) continue;
    SessionConfig c;
    c.session_type = upper(field(item, "session_type", "SSH"));
    c.host = field(item, "host", "");
    auto port = port_of(item);
    // Indexing a const object needs the key to exist; it does here, because port_of answers 0
    // rather than nullopt for a missing port.
    if (!port) return fail("an entry's port is not a number: " + text_of(item["port"]));
    c.port = *port;
    c.username = field(item, "username", "");
    c.password = field(item, "password", "");
    c.key_path = field(item, "key_path", "");
    c.encoding = field(item, "encoding", "utf-8");
    c.startup_command = field(item, "startup_command", "");
    c.title = field(item, "title", "");
    auto small_int = [&](const char* key, int fallback) {
      auto it = item.find(key);
      // A value of another type, such as the text "7", is ignored and the default of a new
      // SessionConfig stays.
      return it != item.end() && it->is_number_integer() ? it->get<int>() : fallback;
    };
    c.serial_data_bits = small_int("serial_data_bits", c.serial_data_bits);
    c.serial_parity = field(item, "serial_parity", "none");
    c.serial_stop_bits = small_int("serial_stop_bits", c.serial_stop_bits);
    c.serial_flow = field(item, "serial_flow", "none");
    c.serial_enter = field(item, "serial_enter", "crlf");
    entries.push_back(std::move(c));
  }
  return entries;
}

SessionHistory::SessionHistory(std::filesystem::path file, std::shared_ptr<CredentialStore> store, Trace trace)
    : file_(std::move(file)), store_(std::move(store)), trace_(std::move(trace)) {
  if (!trace_) trace_ = [](std::string_view line) { debug_print(line); };
}

void SessionHistory::load() {
  entries_.clear();
  stored_.clear();
  unreadable_.clear();
  std::string error;
  std::optional<std::vector<SessionConfig>> loaded;
  {
    std::string text;
    SmallFileRead read = read_small_file(file_, kMaxFileBytes, text, &error);
    // No file simply means an empty history; unreadable_ stays empty, so the next save has nothing
    // to put aside.
    if (read == SmallFileRead::Missing) return;
    if (read == SmallFileRead::Ok) loaded = history_from_json(text, &error);
  }
  if (!loaded) {
    // A non-empty unreadable_ tells the next save to rename the file before writing a new one in
    // its place.
    unreadable_ = error;
    trace_("History file " + file_.string() + " not loaded (" + error + "); the history starts empty");
    return;
  }
  // Only the newest entries are used: take them into a list of their own so that the memory of
  // a long file is given back now rather than kept for the life of the window.
  const size_t used = std::min(loaded->size(), kMaxEntries);
  entries_.assign(std::make_move_iterator(loaded->begin()), std::make_move_iterator(loaded->begin() + used));
  loaded.reset();

  bool passwords_in_file = false;
  std::string unavailable;
  for (auto& e : entries_) {
    if (!e.password.empty()) {
      passwords_in_file = true;
      // A password found in the file takes precedence, and the store is not asked for this entry.
      continue;
    }
    // After the first report that the store is unavailable, the remaining entries are not looked
    // up, which also keeps the trace to one line.
    if (!store_ || !unavailable.empty()) continue;
    std::string target = credential_target(history_key(e));
    CredentialLookup found = store_->read(target);
    if (found.status == CredentialStatus::kFound) {
      e.password = found.secret;
      // Noting the secret here spares sync_credentials from writing the same value back on the
      // next save.
      stored_[target] = found.secret;
    } else if (found.status == CredentialStatus::kUnavailable) {
      unavailable = found.error;
    }
  }
  if (!unavailable.empty())
    trace_("History passwords not available: " + unavailable + "; the dialogs will ask for them");
  // Passwords of an older file move to the store now rather than staying readable on disk until
  // the next change; without a store they stay where they are until then.
  if (passwords_in_file && store_ && unavailable.empty() && store_->list()) {
    trace_("History passwords move from the file to the credential store");
    // save blanks the passwords in the file, so this point is reached only after the store has
    // answered a list call.
    save();
  }
}

// Answers whether save may write. The file that load could not read is renamed first, so that its
// content outlives the new history; if the rename fails, false stops the save and the old file
// stays untouched.
bool SessionHistory::keep_unreadable_file() {
  if (unreadable_.empty()) return true;
  std::error_code ec;
  // The file has gone since load, so there is nothing left to preserve.
  if (!std::filesystem::exists(file_, ec)) {
    unreadable_.clear();
    return true;
  }
  std::filesystem::path kept = kept_aside_name(file_);
  std::filesystem::rename(file_, kept, ec);
  if (ec) {
    trace_("History not saved: the unreadable file " + file_.string() + " could not be kept as " +
           kept.string() + " (" + ec.message() + ")");
    return false;
  }
  trace_("History file " + file_.string() + " could not be read (" + unreadable_ + "); kept as " + kept.string());
  unreadable_.clear();
  return true;
}

void SessionHistory::save() {
  if (entries_.size() > kMaxEntries) entries_.resize(kMaxEntries);
  if (!keep_unreadable_file()) return;
  std::string error;
  if (!write_file_atomic(file_, history_to_json(entries_), &error))
    trace_("History not saved: " + error);
  sync_credentials();
}

// After this the store holds one entry per history entry with a password and none else (of this
// history's scope). An entry whose password the store cannot take keeps no password at all.
void SessionHistory::sync_credentials() {
  // One secret per target; entries without a password are left out, which marks their stored
  // secrets for removal below.
  std::map<std::string, std::string> wanted;
  for (const auto& e : entries_)
    if (!e.password.empty()) wanted[credential_target(history_key(e))] = e.password;

  std::string unavailable;
  std::optional<std::vector<std::string>> present;
  if (!store_) unavailable = "no credential store";
  else present = store_->list(&unavailable);

  if (present) {
    for (const auto& [target, secret] : wanted) {
      auto known = stored_.find(target);
      // The store is already known to hold this secret, so no write is made.
      if (known != stored_.end() && known->second == secret) continue;
      std::string why;
      if (store_->write(target, secret, &why)) {
        stored_[target] = secret;
      } else {
        // One failed write ends the writing. Secrets not reached are handled by the last loop,
        // which clears them from their entries unless stored_ already shows the same value.
        unavailable = why;
        break;
      }
    }
    for (const auto& target : *present) {
      if (wanted.count(target)) continue;
      std::string why;
      // The record in stored_ goes only after a successful erase here; the loop below then drops
      // whatever else is no longer wanted.
      if (store_->erase(target, &why)) stored_.erase(target);
    }
    for (auto it = stored_.begin(); it != stored_.end();)
      it = wanted.count(it->first) ? std::next(it) : stored_.erase(it);
  }
  if (unavailable.empty()) return;
  for (auto& e : entries_) {
    if (e.password.empty()) continue;
    auto known = stored_.find(credential_target(history_key(e)));
    // A password the store is known to hold survives even if the store is unavailable now; a
    // changed one does not match and is cleared.
    if (known != stored_.end() && known->second == e.password) continue;
    trace_("Password of history entry " + history_title(e) + " not kept: " + unavailable);
    e.password.clear();
  }
}

void SessionHistory::changed() {
  // Saving comes before the listener, so the listener sees the list after sync_credentials has
  // cleared passwords that could not be kept.
  save();
  if (on_change_) on_change_();
}

void SessionHistory::record(const SessionConfig& config) {
  SessionConfig copy = config;
  copy.session_type = upper(copy.session_type);
  const std::string fallback = history_default_title(copy);
  const std::string raw = trim(copy.title);
  bool counter_only = false;
  // Recognises the default title plus a counter, as make_unique_title forms it, so that the number
  // is not stored as if the user had chosen it. With the default "[SSH] a" (7 characters), "[SSH]
  // a(2)" has 10, more than 7 + 2, and its digits are "2". "[SSH] a()" has just 9 and "[SSH] a(x)"
  // holds a letter, so both stay as they are.
  if (raw.size() > fallback.size() + 2 && raw.starts_with(fallback) && raw.back() == ')' &&
      raw[fallback.size()] == '(') {
    std::string_view digits(raw.data() + fallback.size() + 1, raw.size() - fallback.size() - 2);
    counter_only = std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  }
  copy.title = raw.empty() || raw == fallback || counter_only ? fallback : raw;

  const HistoryKey key = history_key(copy);
  // Removing the old entry with the same key before inserting at the front keeps one entry for
  // this session and moves it to the top.
  std::erase_if(entries_, [&](const SessionConfig& e) { return history_key(e) == key; });
  entries_.insert(entries_.begin(), copy);
  if (entries_.size() > kMaxEntries) entries_.resize(kMaxEntries);
  trace_("History recorded type=" + copy.session_type + " title=" + copy.title + " target=" + copy.host);
  changed();
}

std::optional<SessionConfig> SessionHistory::open(int index) {
  if (index < 0 || static_cast<size_t>(index) >= entries_.size()) return std::nullopt;
  // The caller gets a copy and the order is unchanged; an entry moves to the front through record
  // or update.
  SessionConfig copy = entries_[index];
  trace_("Open history session index=" + std::to_string(index) + " type=" + copy.session_type +
         " target=" + copy.host);
  return copy;
}

std::optional<SessionConfig> SessionHistory::edit(int index) {
  if (index < 0 || static_cast<size_t>(index) >= entries_.size()) return std::nullopt;
  SessionConfig copy = entries_[index];
  trace_("Edit history session index=" + std::to_string(index) + " type=" + copy.session_type +
         " target=" + copy.host);
  return copy;
}

std::optional<SessionConfig> SessionHistory::update(int index, const SessionConfig& edited) {
  if (index < 0 || static_cast<size_t>(index) >= entries_.size()) return std::nullopt;
  const SessionConfig& old = entries_[index];
  std::string old_title = trim(old.title);
  // Tells a title made by the program from one given by the user. "[SSH] a" follows an edit of the
  // host to b and becomes "[SSH] b", while "prod" stays. "ADB" counts as the program's own once
  // the edit drops the startup command. The title inside edited is not used; rename is the way to
  // change it.
  bool programs_title = old_title.empty() || old_title == history_default_title(old) ||
                        (old_title == "ADB" && !old.startup_command.empty() && edited.startup_command.empty());
  SessionConfig copy = edited;
  copy.session_type = upper(copy.session_type);
  copy.title = programs_title ? history_default_title(copy) : old_title;
  // From here on old no longer refers to the edited entry, so the title had to be settled before
  // this erase.
  entries_.erase(entries_.begin() + index);
  const HistoryKey key = history_key(copy);
  // The edit may have given this entry the key of another one, which it then replaces.
  std::erase_if(entries_, [&](const SessionConfig& e) { return history_key(e) == key; });
  entries_.insert(entries_.begin(), copy);
  trace_("Update history session index=" + std::to_string(index) + " type=" + copy.session_type +
         " title=" + copy.title + " target=" + copy.host);
  changed();
  // Read back after changed, because the password may have been cleared if the store did not take
  // it.
  return entries_.front();
}

bool SessionHistory::remember_password(const SessionConfig& config, std::string* error) {
  const HistoryKey key = history_key(config);
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const SessionConfig& e) { return history_key(e) == key; });
  if (it == entries_.end()) {
    if (error) *error = "the session is no longer in the history";
    return false;
  }
  // Set before changed, whose sync tries to store it and clears it again on failure.
  it->password = config.password;
  changed();
  const std::string target = credential_target(key);
  auto known = stored_.find(target);
  // stored_ is the evidence that the secret was kept. An empty password gives false even though
  // the entry was updated.
  if (!config.password.empty() && known != stored_.end() && known->second == config.password) return true;
  if (error) {
    std::string why;
    if (!can_keep_passwords(&why)) *error = why;
    else *error = "the credential store did not keep it";
  }
  return false;
}

bool SessionHistory::can_keep_passwords(std::string* why) {
  if (!store_) {
    if (why) *why = "no credential store";
    return false;
  }
  // Listing serves as the test for a working store; it changes nothing there.
  return store_->list(why).has_value();
}

bool SessionHistory::rename(int index, std::string_view text) {
  if (index < 0 || static_cast<size_t>(index) >= entries_.size()) return false;
  SessionConfig& e = entries_[index];
  std::string title = trim(text);
  // A blank text brings back the default title. The title is not part of the key, so the entry
  // keeps its place and its stored password.
  e.title = title.empty() ? history_default_title(e) : title;
  trace_("Rename history session index=" + std::to_string(index) + " new_title=" + e.title);
  changed();
  return true;
}

bool SessionHistory::remove(int index) {
  if (index < 0 || static_cast<size_t>(index) >= entries_.size()) return false;
  const SessionConfig& e = entries_[index];
  // Traced before the erase, after which e no longer refers to this entry.
  trace_("Delete history session index=" + std::to_string(index) + " type=" + e.session_type +
         " target=" + e.host);
  entries_.erase(entries_.begin() + index);
  changed();
  return true;
}

void SessionHistory::clear() {
  trace_("Clear all history sessions");
  entries_.clear();
  // With no entries left, the sync wants no secrets and asks the store to erase the ones it lists.
  changed();
}

}  // namespace korvanex
