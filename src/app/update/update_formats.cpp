// See update_formats.h. nlohmann::json's dump() with an indent already writes ": " between key and
// value and "," at line ends like the installed files; only the line ends are changed to CR LF
// (strings never hold a raw line feed, the writer escapes it).
#include "app/update/update_formats.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace korvanex::update {
namespace {

using Json = nlohmann::json;

// Expects bare line feeds, since an existing CR LF would become CR CR LF. A final line end is
// added too, so "{\n}" comes out as "{", CR LF, "}", CR LF.
std::string crlf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16 + 2);
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  out += "\r\n";
  return out;
}

const Json& member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) throw std::runtime_error(std::string("missing key \"") + key + "\"");
  return *it;
}

std::string text_of(const Json& object, const char* key) {
  const Json& v = member(object, key);
  if (!v.is_string()) throw std::runtime_error(std::string("\"") + key + "\" is not a string");
  return v.get<std::string>();
}

// The range is checked on the wide value, before the cast to int. A number in quotes or with a
// fraction, even 1.0, is refused.
int int_of(const Json& object, const char* key) {
  const Json& v = member(object, key);
  if (!v.is_number_integer()) throw std::runtime_error(std::string("\"") + key + "\" is not an integer");
  long long n = v.get<long long>();
  if (n < -1000000 || n > 1000000) throw std::runtime_error(std::string("\"") + key + "\" is out of range");
  return static_cast<int>(n);
}

// The counted part of "filelist": the first "totalcount" elements.
std::vector<const Json*> counted_entries(const Json& root) {
  if (!root.is_object()) throw std::runtime_error("not a JSON object");
  int count = int_of(root, "totalcount");
  const Json& list = member(root, "filelist");
  if (!list.is_array()) throw std::runtime_error("\"filelist\" is not a list");
  // A negative count gives no entries and a count beyond the list gives the whole list: with three
  // elements, 5 takes three, 2 takes the first two and -1 takes none.
  size_t n = std::min(static_cast<size_t>(std::max(count, 0)), list.size());
  std::vector<const Json*> out;
  for (size_t i = 0; i < n; ++i) {
    if (!list[i].is_object()) throw std::runtime_error("an entry of \"filelist\" is not an object");
    out.push_back(&list[i]);
  }
  return out;
}

// The parsed document is a temporary that lives until parse returns, so the pointers from
// counted_entries are valid inside the callback but must not leave it. One exception discards
// everything; there is no partial result.
template <class Parse>
auto guarded(std::string_view text, std::string* error, Parse parse) -> std::optional<decltype(parse(Json()))> {
  try {
    return parse(Json::parse(text));
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
}

}  // namespace

// Manifest and local record number the same modes differently: 1, 2, 3 and 0 become 0, 1, 2 and 3.
// In decide(), run.cloud and run.modes hold manifest numbers while run.local holds record numbers,
// so the mode treated as forced is 3 in the former and 2 in the latter.
int local_mode(int manifest_mode) {
  switch (manifest_mode) {
    case 1: return 0;
    case 2: return 1;
    case 3: return 2;
    case 0: return 3;
    default: return manifest_mode;
  }
}

// The initialisers follow the field order of LocalEntry, where md5 comes before ver; both are
// strings, so a swapped pair would still compile. The entry starts as pending until apply() or the
// user's answer changes it.
LocalEntry local_form(const CloudEntry& e) {
  return LocalEntry{e.file, e.md5, e.ver, local_mode(e.updatemode), kIgnorePending,
                    e.url,  e.updatedesp, e.path, e.opera, e.restart};
}

std::optional<std::vector<CloudEntry>> parse_manifest(std::string_view text, std::string* error) {
  return guarded(text, error, [](const Json& root) {
    std::vector<CloudEntry> out;
    for (const Json* e : counted_entries(root)) {
      out.push_back(CloudEntry{text_of(*e, "file"), text_of(*e, "ver"), text_of(*e, "md5"),
                               int_of(*e, "updatemode"), text_of(*e, "updatedesp"), text_of(*e, "opera"),
                               text_of(*e, "url"), text_of(*e, "path"), int_of(*e, "restart")});
    }
    return out;
  });
}

std::optional<std::vector<LocalEntry>> parse_local_record(std::string_view text, std::string* error) {
  return guarded(text, error, [](const Json& root) {
    std::vector<LocalEntry> out;
    for (const Json* e : counted_entries(root)) {
      out.push_back(LocalEntry{text_of(*e, "file"), text_of(*e, "md5"), text_of(*e, "ver"),
                               int_of(*e, "updatemode"), int_of(*e, "ignore"), text_of(*e, "url"),
                               text_of(*e, "updatedesp"), text_of(*e, "path"), text_of(*e, "opera"),
                               int_of(*e, "restart")});
    }
    return out;
  });
}

std::string serialize_local_record(const std::vector<LocalEntry>& entries) {
  OrderedJson root = OrderedJson::object();
  root["totalcount"] = entries.size();
  OrderedJson list = OrderedJson::array();
  for (const LocalEntry& e : entries) {
    OrderedJson o = OrderedJson::object();
    o["file"] = e.file;
    o["md5"] = e.md5;
    o["ver"] = e.ver;
    o["updatemode"] = e.updatemode;
    o["ignore"] = e.ignore;
    o["url"] = e.url;
    o["updatedesp"] = e.updatedesp;
    o["path"] = e.path;
    o["opera"] = e.opera;
    o["restart"] = e.restart;
    list.push_back(std::move(o));
  }
  root["filelist"] = std::move(list);
  // Invalid UTF-8 cannot come from a parsed file, but a replacement character beats a throw.
  return crlf(root.dump(4, ' ', true, OrderedJson::error_handler_t::replace));
}

std::optional<std::string> offered_program_version(const std::vector<CloudEntry>& manifest) {
  for (const CloudEntry& e : manifest)
    if (e.file == "main_program.zip") return e.ver;
  return std::nullopt;
}

// "1.2*1.3" gives "1.2" and "1.3"; an empty text gives one empty part, so the list is never empty.
std::vector<std::string> version_parts(std::string_view ver) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t star = ver.find('*', start);
    parts.emplace_back(ver.substr(start, star == std::string_view::npos ? std::string_view::npos : star - start));
    if (star == std::string_view::npos) break;
    start = star + 1;
  }
  return parts;
}

// The parts are compared in order, as text, with the versions of the name's installed entries.
// Against "1.2", "1.1" an offered "1.2*1.3" is newer through its second part, while "1.2" alone is
// not, being a mere prefix.
bool is_newer(std::string_view offered, const std::vector<std::string>& installed) {
  // std::string compares by unsigned bytes, and the byte order of UTF-8 is the code point order.
  return version_parts(offered) > installed;
}

std::optional<OrderedJson> parse_notice(std::string_view text, std::string* error) {
  try {
    OrderedJson j = OrderedJson::parse(text);
    if (!j.is_object()) throw std::runtime_error("not a JSON object");
    return j;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
}

std::string serialize_notice(const OrderedJson& notice) {
  return crlf(notice.dump(2, ' ', false, OrderedJson::error_handler_t::replace));
}

// Accepts an integer or a string holding nothing but one: " 3 " gives 3, while "3x" fails because
// stoi uses only one of its two characters. A string number too big for int ends in the same
// exception; an integer value is clamped instead.
int notice_pop_mode(const OrderedJson& notice) {
  auto it = notice.find("pop-mode");
  if (it == notice.end()) throw std::runtime_error("missing key \"pop-mode\"");
  if (it->is_number_integer()) return static_cast<int>(std::clamp<long long>(it->get<long long>(), -1000000, 1000000));
  if (it->is_string()) {
    std::string s = it->get<std::string>();
    size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    if (a != std::string::npos) {
      s = s.substr(a, b - a + 1);
      size_t used = 0;
      try {
        int v = std::stoi(s, &used);
        if (used == s.size()) return v;
      } catch (const std::exception&) {
      }
    }
  }
  throw std::runtime_error("\"pop-mode\" is not an integer");
}

// Reads a local time given as a date alone (midnight), with hours and minutes, or with seconds as
// well. '/' works like '-', and a space or 'T' separates date and time.
std::optional<std::time_t> parse_local_datetime(std::string_view text) {
  std::string s(text);
  size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  if (a == std::string::npos) return std::nullopt;
  s = s.substr(a, b - a + 1);
  for (char& c : s)
    if (c == '/') c = '-';
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  int used = 0;
  bool ok = false;
  // sscanf does not count %n in its result and ignores text after the last field, so the stored
  // position has to equal the length.
  auto whole = [&](int n) { return n >= 0 && static_cast<size_t>(n) == s.size(); };
  if (std::sscanf(s.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &used) == 3 && whole(used)) {
    ok = true;
  } else {
    char sep = 0;
    // The first try may have stored a position already (10 for "2024-05-01 10:30"), and a scan
    // that fails early would leave it there.
    used = -1;
    if (std::sscanf(s.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &y, &mo, &d, &sep, &h, &mi, &se, &used) == 7 &&
        whole(used) && (sep == ' ' || sep == 'T')) {
      ok = true;
    } else {
      used = -1;
      se = 0;
      if (std::sscanf(s.c_str(), "%4d-%2d-%2d%c%2d:%2d%n", &y, &mo, &d, &sep, &h, &mi, &used) == 6 && whole(used) &&
          (sep == ' ' || sep == 'T'))
        ok = true;
    }
  }
  if (!ok || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || se < 0 || se > 60)
    return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = se;
  // Lets mktime find out whether daylight saving time applies on that date.
  tm.tm_isdst = -1;
  std::tm asked = tm;
  std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  // mktime normalises 31 April to 1 May; such a date is not a date.
  if (tm.tm_mday != asked.tm_mday || tm.tm_mon != asked.tm_mon) return std::nullopt;
  return t;
}

// Wrong or missing keys throw even when the count is used up, but the dates are parsed only while
// the count is positive. Both ends are excluded and a bare date means midnight: with "expire-data"
// 2024-05-02 the last second is 23:59:59 on 1 May.
NoticeDecision decide_notice(const OrderedJson& notice, std::time_t now) {
  auto text = [&](const char* key) {
    auto it = notice.find(key);
    if (it == notice.end()) throw std::runtime_error(std::string("missing key \"") + key + "\"");
    if (!it->is_string()) throw std::runtime_error(std::string("\"") + key + "\" is not a string");
    return it->get<std::string>();
  };
  std::string force_read = text("force-read");
  std::string avail = text("avail-data");
  std::string expire = text("expire-data");
  (void)text("payload");
  int pop = notice_pop_mode(notice);
  if (pop <= 0) return NoticeDecision::CountUsedUp;
  auto from = parse_local_datetime(avail);
  auto until = parse_local_datetime(expire);
  if (!from || !until) throw std::runtime_error("a date-time of the notice cannot be read");
  if (force_read == "0" && *from < now && now < *until) return NoticeDecision::Show;
  return NoticeDecision::NotDue;
}

// An empty result means that the version is not in the "version" list or has no text under
// "bugText". Broken JSON or a missing list throws to the caller, since guarded is not used here.
std::string known_issue_note(std::string_view text, std::string_view version) {
  Json root = Json::parse(text);
  if (!root.is_object()) throw std::runtime_error("not a JSON object");
  const Json& versions = member(root, "version");
  if (!versions.is_array()) throw std::runtime_error("\"version\" is not a list");
  bool listed = std::any_of(versions.begin(), versions.end(),
                            [&](const Json& v) { return v.is_string() && v.get<std::string>() == version; });
  if (!listed) return {};
  auto texts = root.find("bugText");
  if (texts == root.end() || !texts->is_object()) return {};
  auto note = texts->find(std::string(version));
  if (note == texts->end() || !note->is_string()) return {};
  return note->get<std::string>();
}

}  // namespace korvanex::update
