/*
 * Turns a configuration into a new page window by its session kind, through a callable that
 * captures nothing and so can be stored and called repeatedly.
 */
#include "gui/main_window/page_factory.h"

#include <algorithm>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "app/session_kind.h"
#include "gui/common/i18n.h"
#include "gui/session/session_tab.h"
#include "gui/sftp/sftp_only_tab.h"
#include "gui/status/status_only_tab.h"

namespace korvanex {
namespace {

// The page of SFTP-only and status-only sessions until they have their own: it keeps its
// configuration and answers the page contract, but holds no connection.
class PlaceholderPage : public wxPanel, public SessionPage {
 public:
  PlaceholderPage(wxWindow* parent, const SessionConfig& config) : wxPanel(parent), config(config) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(this, wxID_ANY, wxs(config.title)), 0, wxALL, 12);
    SetSizer(sizer);
  }
  wxString get_display_name() const override { return wxs(config.title); }
  // Trims both ends of a copy, so " lab " becomes "lab"; a name of blanks alone falls back to the
  // host. The result goes into the configuration, so export_config returns the renamed title.
  void set_display_name(const wxString& name) override {
    wxString n = name;
    n.Trim(true).Trim(false);
    config.title = n.empty() ? config.host : u8s(n);
  }
  SessionConfig export_config() const override { return config; }
  bool is_connected() const override { return false; }
  bool supports_sftp() const override { return false; }
  bool supports_status_panel() const override { return false; }
  void connect() override {}
  void disconnect() override {}
  void close_page() override {}

  SessionConfig config;
};

}  // namespace

PageFactory default_page_factory() {
  // The explicit return type is needed because the branches return pointers to different classes.
  // The main window argument is ignored.
  return [](wxNotebook* parent, MainFrame*, const SessionConfig& config) -> wxWindow* {
    SessionKind kind = session_kind(config);
    if (kind == SessionKind::Sftp) return new SFTPOnlyTab(parent, &config);
    if (kind == SessionKind::Status) return new StatusOnlyTab(parent, &config);
    if (kind == SessionKind::Sftp || kind == SessionKind::Status) return new PlaceholderPage(parent, config);
    // Reached by elimination, so a kind added later also opens here unless it gets its own test
    // above.
    return new SessionTab(parent, &config);
  };
}

}  // namespace korvanex
