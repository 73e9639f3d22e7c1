// MainFrame's menu-bar commands: firmware flashing, the status-only page, the language switch, the
// log and documents folders, the version box, the manual update check, the web links and the
// device-shortcuts pop-up.
//
// A command never fails in silence: a folder or page that cannot be opened (a documents folder
// that is missing included) is reported in a message box with the reason, and a command whose
// feature this build lacks (update check) says so when chosen. The device commands themselves
// live in device/main_frame_device.cpp.
#include <algorithm>
#include "text/strings.h"
#include <cctype>
#include <iostream>
#include <memory>
#include <wx/menu.h>
#include <wx/msgdlg.h>

#include "app/language.h"
#include "app/version.h"
#include "app/web_links.h"
#include "gui/common/command_ids.h"
#include "gui/dialogs/fw_flash_dialog.h"
#include "gui/common/i18n.h"
#include "gui/main_window/launcher.h"
#include "gui/main_window/main_frame.h"
#include "platform/trace.h"

namespace korvanex {
namespace {

// The web-link commands of the menus and the links they open.
struct WebLinkCommand {
  int id;
  WebLink link;
};

constexpr WebLinkCommand kWebLinkCommands[] = {
    {ID_MENU_TUTORIAL_DOWNLOAD, WebLink::DownloadCentre}, {ID_MENU_TUTORIAL_DOCS, WebLink::Documents},
    {ID_MENU_TUTORIAL_GITHUB, WebLink::Github},           {ID_MENU_TUTORIAL_FORUM, WebLink::Forum},
    {ID_MENU_TUTORIAL_ACCESSORIES, WebLink::Accessories}, {ID_MENU_LUNABROOK, WebLink::Lunabrook},
    {ID_MENU_ZENDRITH, WebLink::Zendrith},
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Settings and language

void MainFrame::languageTabFunc(const std::string& language) {
  auto mark = [this](const std::string& lang) {
    if (wxMenuBar* bar = GetMenuBar()) bar->Check(lang == "zh_CN" ? ID_MENU_LANG_ZH_CN : ID_MENU_LANG_EN, true);
  };
  // A failed switch leaves the mark on the language that config.ini still names.
  auto restore_mark = [&] {
    auto saved = conf.get("software", "languagetab");
    mark(saved && (*saved == "zh_CN" || *saved == "en") ? *saved : languageTab());
  };
  if (!conf.has_section("software")) {
    std::cerr << "language switch stopped: config.ini has no [software] section\n";
    restore_mark();
    return;
  }
  IniConfig updated = conf;
  updated.set("software", "languagetab", language);
  std::string error;
  if (!updated.save(_data_dir / "config.ini", &error)) {
    std::cerr << "language switch stopped: cannot write config.ini: " << error << "\n";
    restore_mark();
    return;
  }
  conf = std::move(updated);
  mark(language);
  _message_box(T("语言已切换，请重启程序"), T("提示"), wxOK | wxICON_INFORMATION, this);
}

// ---------------------------------------------------------------------------------------------
// Firmware, status page, shortcuts

void MainFrame::_on_fwflash_tool(wxCommandEvent&) {
  debug_print("FWFlash toolbar clicked");
  try {
    MyDialogDownloadFW dialog(this, T("固件烧录"));
    (void)_show_dialog(dialog);
  } catch (const std::exception& e) {
    std::cerr << "firmware flashing dialog failed: " << e.what() << "\n";
  }
}

void MainFrame::_on_top_status_tool(wxCommandEvent&) {
  debug_print("Top status toolbar clicked");
  _open_new_status_dialog();
}

void MainFrame::show_shortcuts_menu(wxWindow* anchor) {
  SessionPage* page = _active_tab();
  if (!device_shortcuts_offered(page)) {
    debug_print("Shortcuts toolbar clicked but no eligible active session");
    return;
  }
  SessionConfig config = page->export_config();
  debug_print("Shortcuts toolbar clicked type=" + config.session_type + " target=" + config.host);
  wxMenu menu;
  menu.Append(ID_SHORTCUTS_REBOOT, T("设备重启"));
  menu.Append(ID_SHORTCUTS_POWEROFF, T("设备关机"));
  menu.Append(ID_SHORTCUTS_AUTOSTART, T("创建开机自启动服务"));
  if (!(anchor && anchor->PopupMenu(&menu, 0, anchor->GetSize().y))) PopupMenu(&menu, GetClientAreaOrigin());
  _focus_active_terminal();
}

// ---------------------------------------------------------------------------------------------
// Web links

std::string MainFrame::_web_link_url(int command_id, wxString* caption) const {
  for (const WebLinkCommand& command : kWebLinkCommands) {
    if (command.id != command_id) continue;
    WebLinkTarget target = web_link_target(command.link, languageTab() == "zh_CN", conf);
    if (!target.note.empty()) debug_print(target.note);
    if (caption) *caption = wxs(target.failure_caption);
    return target.url;
  }
  return {};
}

bool MainFrame::_open_docs_folder(wxWindow* parent) {
  std::filesystem::path folder = _program_dir / "docs";
  std::error_code ec;
  std::string error;
  if (!std::filesystem::is_directory(folder, ec))
    error = folder.string() + ": " + u8s(T("the documents folder does not exist."));
  else if (launcher().open_folder(folder, error))
    return true;
  debug_print("Documents folder not opened: " + error);
  _message_box(wxs(error), T("Cannot open the documents folder"), wxOK | wxICON_ERROR, parent);
  return false;
}

void MainFrame::_open_url(const std::string& url, const wxString& caption) {
  std::string error;
  if (!launcher().open_url(url, error)) _message_box(wxs(error), caption, wxOK | wxICON_ERROR, this);
}

// ---------------------------------------------------------------------------------------------
// Handlers

void MainFrame::_bind_command_handlers() {
  if (wxMenuBar* bar = GetMenuBar())
    bar->Check(languageTab() == "zh_CN" ? ID_MENU_LANG_ZH_CN : ID_MENU_LANG_EN, true);

  Bind(wxEVT_MENU, &MainFrame::_on_fwflash_tool, this, ID_FWFLASH);
  Bind(wxEVT_MENU, &MainFrame::_on_top_status_tool, this, ID_TOP_STATUS);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { languageTabFunc("zh_CN"); }, ID_MENU_LANG_ZH_CN);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { languageTabFunc("en"); }, ID_MENU_LANG_EN);

  Bind(wxEVT_MENU, [this](wxCommandEvent&) {
    std::filesystem::path folder = _data_dir / "logs" / "software";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::string error;
    if (ec)
      error = folder.string() + ": " + ec.message();
    else if (launcher().open_folder(folder, error))
      return;
    _message_box(wxs(error), T("打开日志目录失败"), wxOK | wxICON_ERROR, this);
  }, ID_MENU_VIEW_LOGS);

  Bind(wxEVT_MENU, [this](wxCommandEvent&) { _open_docs_folder(this); }, ID_MENU_CHANGELOG);

  Bind(wxEVT_MENU, [this](wxCommandEvent&) {
    _message_box(T("工具当前版本:   Korvanex_V") + wxs(versionGlobal), T("工具版本"), wxOK | wxCENTRE, nullptr);
  }, ID_MENU_VERSION);

  // Commands whose feature this build does not have yet say so instead of doing nothing.
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { _check_for_updates(); }, ID_MENU_CHECK_VERSION);
  _bind_device_handlers();

  for (const WebLinkCommand& command : kWebLinkCommands) {
    Bind(wxEVT_MENU, [this](wxCommandEvent& event) {
      wxString caption;
      std::string url = _web_link_url(event.GetId(), &caption);
      if (!url.empty()) _open_url(url, caption);
    }, command.id);
  }
}

}  // namespace korvanex
