// What a page or panel may ask of the window that holds it, so that pages and panels never reach
// into the main window: the program's folders, "my state changed", its tab's tooltip, modal
// dialogs and message boxes, the keyring's answer for remembered passwords, and the seams tests
// replace (PageHooks), kept per window rather than per process.
//
// The main window implements it; a page finds its host through host_of(), so a page made without
// one (a test's bare page) still works and simply has nobody to tell.
#pragma once

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <wx/string.h>
#include <wx/window.h>

#include "gui/common/gui_call.h"
#include "transport/session_config.h"
#include "transport/session_transport.h"
#include "transport/ssh_session.h"

class wxDialog;

namespace korvanex {

class SessionTab;

// What the user answered when a login asked for a secret: nothing (cancelled), or the secret and
// whether to keep it in the keyring.
struct SecretAnswer {
  std::optional<std::string> secret;
  bool remember = false;
};

// Builds the (unconnected) transport for a terminal page; tests substitute their own.
using TransportFactory =
    std::function<std::shared_ptr<SessionTransport>(SessionTab& page, const SessionConfig& config, Cols, Rows)>;

// The seams of the pages of one window. Empty members fall back to the program's behaviour.
struct PageHooks {
  // Shows a modal message box over `page` (tests record instead).
  std::function<void(const wxString& message, const wxString& caption, long style)> message_box;
  // Asks whether to trust a new SSH host key (GUI thread).
  std::function<bool(wxWindow& page, const HostKeyQuestion&)> ask_host_key;
  // Asks for a password or key passphrase a login needs (GUI thread).
  std::function<SecretAnswer(wxWindow& page, const SecretQuestion&)> ask_secret;
  // Builds a terminal page's transport; empty means the kind's own (see terminal_session.h).
  TransportFactory transport_factory;
  // Time-outs and keepalive rhythm of the pages' SSH connections (tests shorten them). The
  // known_hosts file and the questions are filled in per connection (ssh_options_for_page).
  SshOptions ssh_options;
};

class PageHost {
 public:
  virtual ~PageHost() = default;

  // The program directory (documents, services, the update's files) and the folder of settings,
  // history, logs and known_hosts.
  virtual const std::filesystem::path& program_dir() const = 0;
  virtual const std::filesystem::path& data_dir() const = 0;
  // A page connected, disconnected or otherwise changed what the toolbar and menus offer.
  virtual void page_state_changed() = 0;
  // The tooltip of `page`'s notebook tab (the title a host program set); empty clears it.
  virtual void set_page_tooltip(wxWindow& page, const wxString& text) = 0;
  virtual wxString page_tooltip(const wxWindow& page) const = 0;
  // Shows a dialog modally (tests fill it in instead) and answers its end code.
  virtual int show_dialog(wxDialog& dialog) = 0;
  // The keyring: whether it can take a password now (why not, when it cannot), and keeping the
  // password of `config` with its history entry.
  virtual bool can_remember_passwords(std::string* why_not) = 0;
  virtual void remember_session_password(const SessionConfig& config) = 0;
  virtual PageHooks& page_hooks() = 0;
};

// The host of the window that holds `window` (its top-level window), or null.
PageHost* host_of(const wxWindow* window);

// A message box over `page`, through its host's hook when one is set.
void page_message_box(wxWindow& page, const wxString& message, const wxString& caption, long style);

// The options of an SSH connection made for `page`: the host's time-outs, the host's known_hosts
// file, and the host-key and secret questions asked on the GUI thread while the connecting worker
// waits. A question whose page has gone meanwhile is answered "no". `answer_secret` (GUI thread)
// replaces the plain secret question, for pages that keep what was typed.
template <class Page>
SshOptions ssh_options_for_page(Page& page, GuiRef<Page> anchor,
                                std::function<std::optional<std::string>(Page&, const SecretQuestion&)>
                                    answer_secret = {});

// Plain questions, for the template above.
bool ask_host_key_for_page(wxWindow& page, const HostKeyQuestion& question);
SecretAnswer ask_secret_for_page(wxWindow& page, const SecretQuestion& question);
SshOptions host_ssh_options(const wxWindow& page);

template <class Page>
SshOptions ssh_options_for_page(Page& page, GuiRef<Page> anchor,
                                std::function<std::optional<std::string>(Page&, const SecretQuestion&)>
                                    answer_secret) {
  SshOptions options = host_ssh_options(page);
  options.confirm_host_key = [anchor](const HostKeyQuestion& q) {
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> result = answer->get_future();
    bool posted = anchor.post([q, answer](Page& p) { answer->set_value(ask_host_key_for_page(p, q)); },
                              [answer] { answer->set_value(false); });  // the page closed: nobody accepted
    return posted && result.get();
  };
  options.ask_secret = [anchor, answer_secret](const SecretQuestion& q) -> std::optional<std::string> {
    auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
    std::future<std::optional<std::string>> result = answer->get_future();
    bool posted = anchor.post(
        [q, answer, answer_secret](Page& p) {
          answer->set_value(answer_secret ? answer_secret(p, q) : ask_secret_for_page(p, q).secret);
        },
        [answer] { answer->set_value(std::nullopt); });
    if (!posted) return std::nullopt;
    return result.get();
  };
  return options;
}

}  // namespace korvanex
