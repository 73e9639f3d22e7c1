// MainFrame's menu-bar commands: firmware, status page, language, logs, documents, links, version.
#include "gui/main_frame.h"

namespace korvanex {

void MainFrame::_on_fwflash_tool(wxCommandEvent&) {}
void MainFrame::_on_top_status_tool(wxCommandEvent&) {}
void MainFrame::languageTabFunc(const std::string&) {}
void MainFrame::_open_url(const std::string&, const wxString&) {}
void MainFrame::show_shortcuts_menu(wxWindow*) {}
void MainFrame::_bind_command_handlers() {}

}  // namespace korvanex
