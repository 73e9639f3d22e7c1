// The firmware-flashing dialog of the Firmware menu and of the history column's firmware button.
// Flashing itself is done with the board's own flashing tool; this dialog says so and offers to
// open the documents folder, where the tool's instructions are kept.
#pragma once

#include <filesystem>
#include <wx/dialog.h>

class wxButton;

namespace korvanex {

class MyDialogDownloadFW : public wxDialog {
 public:
  // `parent` is the main window; the documents folder is the "docs" folder of its program
  // directory (of the executable's folder for any other parent).
  MyDialogDownloadFW(wxWindow* parent, const wxString& title);

  std::filesystem::path docs_folder;
  wxButton* docs_button = nullptr;

  // Opens the documents folder through the launcher; a missing folder or a failed start is
  // reported in a message box, as for the Help menu's documents command.
  void open_docs_folder();
};

}  // namespace korvanex
