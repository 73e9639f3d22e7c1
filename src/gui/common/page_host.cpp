// The program's answers where a page's host leaves a hook empty, or a page has no host.
#include "gui/common/page_host.h"

#include <wx/msgdlg.h>
#include <wx/toplevel.h>

#include "gui/dialogs/connection_dialogs.h"
#include "gui/common/i18n.h"

namespace korvanex {

// The host is found by a cast, so a top-level window that does not implement PageHost gives null
// just like a missing window. Callers have to handle null.
PageHost* host_of(const wxWindow* window) {
  if (!window) return nullptr;
  return dynamic_cast<PageHost*>(wxGetTopLevelParent(const_cast<wxWindow*>(window)));
}

void page_message_box(wxWindow& page, const wxString& message, const wxString& caption, long style) {
  PageHost* host = host_of(&page);
  if (host && host->page_hooks().message_box) {
    host->page_hooks().message_box(message, caption, style);
    return;
  }
  wxMessageDialog dialog(wxGetTopLevelParent(&page), message, caption, style);
  dialog.ShowModal();
}

// Blocks until the user answers. For a connecting worker this runs on the GUI thread, while the
// worker waits on the future set up in ssh_options_for_page.
bool ask_host_key_for_page(wxWindow& page, const HostKeyQuestion& q) {
  PageHost* host = host_of(&page);
  if (host && host->page_hooks().ask_host_key) return host->page_hooks().ask_host_key(page, q);
  wxString text = wxString::Format("%s\n\n%s: %s\n%s: %d\n%s: %s\n%s: %s\n\n%s",
                                   T("第一次连接到此主机，无法确认其身份。"), T("主机"), wxs(q.host),
                                   T("端口"), q.port, T("密钥类型"), wxs(q.key_type), T("指纹"),
                                   wxs(q.fingerprint), T("是否信任此主机并保存其密钥？"));
  // No is the default button, and any result other than Yes counts as a refusal, so closing the
  // dialog does not accept the key.
  wxMessageDialog dialog(wxGetTopLevelParent(&page), text, T("未知的主机密钥"),
                         wxYES_NO | wxNO_DEFAULT | wxICON_WARNING);
  dialog.SetYesNoLabels(T("接受"), T("拒绝"));
  return dialog.ShowModal() == wxID_YES;
}

SecretAnswer ask_secret_for_page(wxWindow& page, const SecretQuestion& q) {
  PageHost* host = host_of(&page);
  if (host && host->page_hooks().ask_secret) return host->page_hooks().ask_secret(page, q);
  std::string why_not;
  // Asked before the dialog is built, because the dialog takes both the answer and the reason.
  bool can_remember = host && host->can_remember_passwords(&why_not);
  SecretDialog dialog(wxGetTopLevelParent(&page), q, can_remember, why_not);
  int code = host ? host->show_dialog(dialog) : dialog.ShowModal();
  SecretAnswer answer;
  // On cancel the secret stays nullopt, which differs from an empty string the user confirmed.
  if (code != wxID_OK) return answer;
  answer.secret = dialog.secret();
  answer.remember = can_remember && dialog.remember();
  return answer;
}

SshOptions host_ssh_options(const wxWindow& page) {
  PageHost* host = host_of(&page);
  // A copy, so the callbacks ssh_options_for_page adds for one connection do not end up in the
  // window's shared hooks.
  SshOptions options = host ? host->page_hooks().ssh_options : SshOptions{};
  // Replaces any known_hosts path set in the hooks. A page without a host uses the current
  // directory.
  options.known_hosts = (host ? host->data_dir() : std::filesystem::current_path()) / "known_hosts";
  return options;
}

}  // namespace korvanex
