// The four JSON files of the online update and the rules that read them, without any I/O:
//
//   cloud_conf.json        the manifest: {"totalcount": n, "filelist": [entry, ...]}; only the first
//                          n entries count. parse_manifest() checks every key's type.
//   local_conf.json        the record of what is installed: the same entries in the local coding
//                          (updatemode mapped 1→0, 2→1, 3→2, 0→3, plus "ignore"). Written by
//                          serialize_local_record() exactly as installed copies have it: "totalcount"
//                          first, 4-space indent, ": " between key and value, every non-ASCII
//                          character as \uXXXX, CR LF line ends.
//   update_message.json    the notice and the forced-update prompt; kept as an ordered object so
//                          that it is written back with its keys in the order read (2-space indent,
//                          UTF-8 as it is, CR LF).
//   cloud_bug_version.json the known-issue notes: {"version": [...], "bugText": {version: text}}.
//
// The version rule: an entry is newer when its "ver" split at every "*" is greater, as a list of
// texts compared element by element by code point, than the installed list. So "1.1.10" is older
// than "1.1.9", and an equal list is not newer.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvanex::update {

// A manifest ("cloud") entry, manifest coding of the update mode (0 silent, 1 optional and a No is
// remembered, 2 optional and offered again, 3 forced).
struct CloudEntry {
  std::string file;
  std::string ver;
  std::string md5;
  int updatemode = 0;
  std::string updatedesp;
  std::string opera;
  std::string url;
  std::string path;
  int restart = 0;
};

// An entry of the local record, local coding of the update mode.
struct LocalEntry {
  std::string file;
  std::string md5;
  std::string ver;
  int updatemode = 0;
  int ignore = 0;  // 0 pending, 1 applied, 2 declined
  std::string url;
  std::string updatedesp;
  std::string path;
  std::string opera;
  int restart = 0;
};

inline constexpr int kIgnorePending = 0;
inline constexpr int kIgnoreApplied = 1;
inline constexpr int kIgnoreDeclined = 2;

// Manifest mode → local mode (1→0, 2→1, 3→2, 0→3); other values are kept as they are.
int local_mode(int manifest_mode);
// The local form of a manifest entry: its values, the mode mapped, ignore 0.
LocalEntry local_form(const CloudEntry& entry);

// The first "totalcount" entries (fewer when the list is shorter). nullopt and `error` when the
// text is not JSON or a key is missing or of the wrong type.
std::optional<std::vector<CloudEntry>> parse_manifest(std::string_view text, std::string* error = nullptr);
// The same for the local record.
std::optional<std::vector<LocalEntry>> parse_local_record(std::string_view text, std::string* error = nullptr);
std::string serialize_local_record(const std::vector<LocalEntry>& entries);

// The program version the server offers: the "ver" of the first "main_program.zip" entry among
// the counted ones, or nullopt.
std::optional<std::string> offered_program_version(const std::vector<CloudEntry>& manifest);

// "1.2*3" → {"1.2", "3"}.
std::vector<std::string> version_parts(std::string_view ver);
// True when `offered` (split at "*") is greater than `installed` by the rule above.
bool is_newer(std::string_view offered, const std::vector<std::string>& installed);

using OrderedJson = nlohmann::ordered_json;

// update_message.json: an object, or nullopt when the text is not a JSON object.
std::optional<OrderedJson> parse_notice(std::string_view text, std::string* error = nullptr);
std::string serialize_notice(const OrderedJson& notice);

// What the notice asks for at `now`. Throws std::exception with a readable message when a key is
// missing, "pop-mode" is no int, or a date-time cannot be read.
enum class NoticeDecision { Show, NotDue, CountUsedUp };
NoticeDecision decide_notice(const OrderedJson& notice, std::time_t now);
// "pop-mode" as an int (it may be written as a text holding an int); throws when it is neither.
int notice_pop_mode(const OrderedJson& notice);

// Reads a local date-time: "YYYY-MM-DD", "YYYY-MM-DD HH:MM[:SS]", also with "T" or "/" as
// separators. nullopt for anything else or an impossible date.
std::optional<std::time_t> parse_local_datetime(std::string_view text);

// cloud_bug_version.json: the note for `version`, empty when it has none. Throws on a malformed file.
std::string known_issue_note(std::string_view text, std::string_view version);

}  // namespace korvanex::update
