// See session_kind.h.
#include "app/session_kind.h"

#include "text/strings.h"

#include <array>

namespace korvanex {
namespace {

// A constant table holds one row per kind, and two linear scans read it: one turns text into a
// kind, the other a kind into what it offers. Names in the table must be upper case, because
// parsing folds just the caller's text. The Unknown row must stay last, since a kind with no row
// falls back on it.
struct Row {
  SessionKind kind;
  KindOffers offers;
};

// name, terminal page, side panels, device shortcuts, manual reconnect
constexpr std::array<Row, 6> kKinds{{
    {SessionKind::Ssh, {"SSH", true, true, true, true}},
    {SessionKind::Sftp, {"SFTP", false, false, false, true}},
    {SessionKind::Status, {"STATUS", false, false, false, true}},
    {SessionKind::Serial, {"SERIAL", true, false, true, true}},
    {SessionKind::Local, {"LOCAL", true, false, false, false}},
    {SessionKind::Unknown, {"", false, false, false, false}},
}};

}  // namespace

SessionKind parse_session_kind(std::string_view name) {
  name = trim_view(name);
  for (const Row& row : kKinds) {
    std::string_view known = row.offers.name;
    // Equal lengths keep known[i] in range and stop a prefix such as "SS" from matching "SSH".
    if (known.empty() || known.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) same = ascii_upper(name[i]) == known[i];
    if (same) return row.kind;
  }
  return SessionKind::Unknown;
}

const KindOffers& kind_offers(SessionKind kind) {
  for (const Row& row : kKinds)
    if (row.kind == kind) return row.offers;
  return kKinds.back().offers;
}

}  // namespace korvanex
