/*
 * Builds a small modal-style notice with one button that opens the documents folder and one that
 * closes it. The constructor settles the folder path from the parent window, and a click later
 * goes either to the main frame's own command or to the shared launcher.
 */
#include "gui/dialogs/fw_flash_dialog.h"

#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "gui/main_window/app.h"
#include "gui/common/i18n.h"
#include "gui/main_window/launcher.h"
#include "gui/main_window/main_frame.h"
#include "platform/paths.h"

namespace korvanex {

MyDialogDownloadFW::MyDialogDownloadFW(wxWindow* parent, const wxString& title)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE) {
  // The cast gives null for a null parent or another window type, and the executable's folder is
  // then the base: /opt/x becomes /opt/x/docs.
  auto* frame = dynamic_cast<MainFrame*>(parent);
  docs_folder = (frame ? frame->program_dir() : executable_dir()) / "docs";

  auto* text = new wxStaticText(this, wxID_ANY, T("固件烧录请使用开发板配套的烧录工具完成，烧录步骤见文档目录中的说明。"));
  text->Wrap(420);
  docs_button = new wxButton(this, wxID_ANY, T("打开文档目录"));
  docs_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { open_docs_folder(); });
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(docs_button);
  buttons->AddSpacer(8);
  buttons->Add(new wxButton(this, wxID_CANCEL, T("关闭")));

  auto* outer = new wxBoxSizer(wxVERTICAL);
  outer->Add(text, 1, wxEXPAND | wxALL, 12);
  outer->Add(buttons, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 12);
  SetSizer(outer);
  SetEscapeId(wxID_CANCEL);
  // The font must be set before Fit(), which sizes the dialog from the children's text extents.
  apply_gui_font(this);
  Fit();
  CentreOnParent();
}

void MyDialogDownloadFW::open_docs_folder() {
  // With a MainFrame parent docs_folder is not used here: the frame's command does the work and
  // its result is dropped.
  if (auto* frame = dynamic_cast<MainFrame*>(GetParent())) {
    (void)frame->_open_docs_folder(this);
    return;
  }
  std::string error;
  if (!launcher().open_folder(docs_folder, error))
    wxMessageBox(wxs(error), T("Cannot open the documents folder"), wxOK | wxICON_ERROR, this);
}

}  // namespace korvanex
