/*
 * Keeps one process-wide launcher behind an accessor and passes folders, files and web addresses
 * to wxWidgets' default-application calls. Each open call silences wx's log for its own duration
 * and turns a failure into a translated message in `error`, which is left untouched on success.
 */
#include "gui/main_window/launcher.h"

#include <wx/log.h>
#include <wx/utils.h>

#include "gui/common/i18n.h"

namespace korvanex {
namespace {

// Created on first use, so callers need no set-up order. The pointer stays non-null because
// set_launcher never stores null, which lets launcher() dereference it unchecked.
std::unique_ptr<Launcher>& current() {
  static std::unique_ptr<Launcher> instance = std::make_unique<DesktopLauncher>();
  return instance;
}

}  // namespace

bool DesktopLauncher::open_folder(const std::filesystem::path& folder, std::string& error) {
  // wx reports its failures through the log, which would pop up a second box next to ours.
  wxLogNull quiet;
  if (wxLaunchDefaultApplication(wxString(folder.string()))) return true;
  error = u8s(wxString::Format(T("Cannot start the file manager for %s"), wxs(folder.string())));
  return false;
}

bool DesktopLauncher::open_url(const std::string& url, std::string& error) {
  wxLogNull quiet;
  if (wxLaunchDefaultBrowser(wxs(url))) return true;
  error = u8s(wxString::Format(T("Cannot start the web browser for %s"), wxs(url)));
  return false;
}

bool Launcher::open_file(const std::filesystem::path& file, std::string& error) {
  wxLogNull quiet;
  if (wxLaunchDefaultApplication(wxString(file.string()))) return true;
  error = u8s(wxString::Format(T("Cannot open %s with the desktop's default application"), wxs(file.string())));
  return false;
}

Launcher& launcher() { return *current(); }

std::unique_ptr<Launcher> set_launcher(std::unique_ptr<Launcher> replacement) {
  // Moved out first, as assigning over it would destroy the old launcher instead of returning it.
  // A null replacement installs a new DesktopLauncher.
  std::unique_ptr<Launcher> previous = std::move(current());
  current() = replacement ? std::move(replacement) : std::make_unique<DesktopLauncher>();
  return previous;
}

}  // namespace korvanex
