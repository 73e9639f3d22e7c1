// The program's transports for a page (chosen by kind in app/terminal_session.h), and the GUI
// side of the SSH login's questions (an unknown host key; a password or key passphrase the
// session lacks): the connect worker asks through a callback, the question is shown as a modal
// dialog on the GUI thread, and the worker waits for the answer on a future. A page closed
// meanwhile answers "no".
#include "gui/dialogs/connection_dialogs.h"
#include "gui/common/i18n.h"
#include "gui/common/page_host.h"
#include "gui/session/session_tab.h"
#include "transport/known_hosts.h"
#include "transport/ssh_session.h"
#include "platform/trace.h"

namespace korvanex {
std::shared_ptr<SessionTransport> make_program_transport(SessionTab& page, const SessionConfig& config, Cols cols,
                                                         Rows rows) {
  PageHost* host = host_of(&page);
  if (host && host->page_hooks().transport_factory) return host->page_hooks().transport_factory(page, config, cols, rows);
  return make_transport_for_kind(config, cols, rows, [&page] {
    return ssh_options_for_page<SessionTab>(
        page, page.anchor_ref(),
        [](SessionTab& p, const SecretQuestion& q) { return p._answer_secret_question(q); });
  });
}

std::optional<std::string> SessionTab::_answer_secret_question(const SecretQuestion& question) {
  if (_closed) return std::nullopt;
  debug_print(std::string("Session asks for the ") +
              (question.kind == SecretQuestion::Kind::Password ? "password" : "key passphrase") +
              " type=" + std::string(session_kind_name(kind())) + " target=" + config.host);
  SecretAnswer answer = ask_secret_for_page(*this, question);
  // The page may have been closed while the question was open.
  if (_closed || !answer.secret) {
    _secret_declined = !_closed;
    return std::nullopt;
  }
  _asked_secret = answer.secret;
  _remember_asked = answer.remember;
  return answer.secret;
}

std::string SessionTab::_explain_connect_failure(const std::string& message, ConnectFailure failure) const {
  // A changed host key: point at the known_hosts lines that hold the old key.
  PageHost* host = host_of(this);
  if (kind() != SessionKind::Ssh || failure != ConnectFailure::host_key_changed || !host) return message;
  std::filesystem::path file = host->data_dir() / "known_hosts";
  std::string lines = known_hosts_lines_naming(file, config.host, config.port);
  if (lines.empty()) return message;
  return message + "\n\nknown_hosts: " + file.string() + ", line " + lines;
}

}  // namespace korvanex
