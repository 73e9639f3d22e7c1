// The program's transports for a page (chosen by kind in app/terminal_session.h), and the GUI
// side of the SSH login's questions (an unknown host key; a password or key passphrase the
// session lacks): the connect worker asks through a callback, the question is shown as a modal
// dialog on the GUI thread, and the worker waits for the answer on a future. A page closed
// meanwhile answers "no".
#include <fstream>
#include <future>
#include <sstream>
#include <wx/msgdlg.h>

#include "gui/connection_dialogs.h"
#include "gui/i18n.h"
#include "gui/main_frame.h"
#include "gui/session_tab.h"
#include "transport/known_hosts.h"
#include "transport/ssh_session.h"
#include "platform/trace.h"

namespace korvanex {
namespace {

// The line numbers of known_hosts entries written for this host (plain, not hashed, names).
std::string known_hosts_lines_for(const std::filesystem::path& file, const std::string& host, int port) {
  std::ifstream in(file);
  std::string field = known_hosts_host_field(host, port), line, found;
  for (int number = 1; std::getline(in, line); ++number) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first == "@cert-authority" || first == "@revoked") words >> first;
    std::istringstream names(first);
    for (std::string name; std::getline(names, name, ',');) {
      if (name == field) {
        found += (found.empty() ? "" : ", ") + std::to_string(number);
        break;
      }
    }
  }
  return found;
}

std::shared_ptr<SessionTransport> make_program_transport(SessionTab& page, const SessionConfig& config,
                                                         Cols cols, Rows rows) {
  return make_transport_for_kind(config, cols, rows, [&page] {
    SshOptions options = SessionTab::ssh_option_defaults();
    options.known_hosts = (page.frame ? page.frame->data_dir() : std::filesystem::current_path()) / "known_hosts";
    options.confirm_host_key = host_key_question(page);
    options.ask_secret = secret_question(page);
    return options;
  });
}

}  // namespace

HostKeyCallback host_key_question(SessionTab& page) {
  GuiRef<SessionTab> anchor = page.anchor_ref();
  return [anchor](const HostKeyQuestion& q) {
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> result = answer->get_future();
    bool posted = anchor.post(
        [q, answer](SessionTab& p) { answer->set_value(SessionTab::ask_host_key()(p, q)); },
        [answer] { answer->set_value(false); });  // the page closed: nobody accepted the key
    if (!posted) return false;
    return result.get();
  };
}

SecretCallback secret_question(SessionTab& page) {
  GuiRef<SessionTab> anchor = page.anchor_ref();
  return [anchor](const SecretQuestion& q) -> std::optional<std::string> {
    auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
    std::future<std::optional<std::string>> result = answer->get_future();
    bool posted = anchor.post([q, answer](SessionTab& p) { answer->set_value(p._answer_secret_question(q)); },
                              [answer] { answer->set_value(std::nullopt); });
    if (!posted) return std::nullopt;
    return result.get();
  };
}

std::optional<std::string> SessionTab::_answer_secret_question(const SecretQuestion& question) {
  if (_closed) return std::nullopt;
  debug_print(std::string("Session asks for the ") +
              (question.kind == SecretQuestion::Kind::Password ? "password" : "key passphrase") +
              " type=" + std::string(session_kind_name(kind())) + " target=" + config.host);
  SecretAnswer answer = ask_secret()(*this, question);
  // The page may have been closed while the question was open.
  if (_closed || !answer.secret) {
    _secret_declined = !_closed;
    return std::nullopt;
  }
  _asked_secret = answer.secret;
  _remember_asked = answer.remember;
  return answer.secret;
}

std::function<SecretAnswer(SessionTab&, const SecretQuestion&)>& SessionTab::ask_secret() {
  static std::function<SecretAnswer(SessionTab&, const SecretQuestion&)> ask = [](SessionTab& page,
                                                                                const SecretQuestion& q) {
    std::string why_not;
    bool can_remember = page.frame && page.frame->_can_remember_passwords(&why_not);
    wxWindow* owner = page.frame ? static_cast<wxWindow*>(page.frame) : &page;
    SecretDialog dialog(owner, q, can_remember, why_not);
    int code = page.frame ? page.frame->_show_dialog(dialog) : dialog.ShowModal();
    SecretAnswer answer;
    if (code != wxID_OK) return answer;
    answer.secret = dialog.secret();
    answer.remember = can_remember && dialog.remember();
    return answer;
  };
  return ask;
}

std::function<bool(SessionTab&, const HostKeyQuestion&)>& SessionTab::ask_host_key() {
  static std::function<bool(SessionTab&, const HostKeyQuestion&)> ask = [](SessionTab& page,
                                                                           const HostKeyQuestion& q) {
    wxString text = wxString::Format(
        "%s\n\n%s: %s\n%s: %d\n%s: %s\n%s: %s\n\n%s", T("第一次连接到此主机，无法确认其身份。"), T("主机"),
        wxs(q.host), T("端口"), q.port, T("密钥类型"), wxs(q.key_type), T("指纹"), wxs(q.fingerprint),
        T("是否信任此主机并保存其密钥？"));
    wxWindow* owner = page.frame ? static_cast<wxWindow*>(page.frame) : &page;
    wxMessageDialog dialog(owner, text, T("未知的主机密钥"), wxYES_NO | wxNO_DEFAULT | wxICON_WARNING);
    dialog.SetYesNoLabels(T("接受"), T("拒绝"));
    return dialog.ShowModal() == wxID_YES;
  };
  return ask;
}

std::string SessionTab::_explain_connect_failure(const std::string& message) const {
  // A changed host key: point at the known_hosts lines that hold the old key.
  if (kind() != SessionKind::Ssh || message.find("has changed") == std::string::npos || !frame) return message;
  std::string lines = known_hosts_lines_for(frame->data_dir() / "known_hosts", config.host, config.port);
  if (lines.empty()) return message;
  return message + "\n\nknown_hosts: " + (frame->data_dir() / "known_hosts").string() + ", line " + lines;
}

SshOptions& SessionTab::ssh_option_defaults() {
  static SshOptions defaults;
  return defaults;
}

TransportFactory& SessionTab::transport_factory() {
  static TransportFactory factory = make_program_transport;
  return factory;
}

}  // namespace korvanex
