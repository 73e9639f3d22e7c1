// The GUI's view of the translation function: T("中文键") gives the text of the run's language.
// Start-up installs the translator (the catalog lookup of the app layer); until then, and for keys
// the catalog lacks, the key itself is shown.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <wx/string.h>

namespace korvanex {

using Translator = std::function<std::string(std::string_view)>;

void set_translator(Translator translator);
wxString T(std::string_view key);

// UTF-8 std::string <-> wxString, the one conversion used across the GUI.
inline wxString wxs(std::string_view utf8) { return wxString::FromUTF8(utf8.data(), utf8.size()); }
inline std::string u8s(const wxString& text) {
  auto buf = text.utf8_str();
  return std::string(buf.data(), buf.length());
}

}  // namespace korvanex
