// The command ids of every menu and button of the program: wxID_HIGHEST plus a fixed offset.
// All handlers are bound on the main window, so an item with one of these ids runs the same
// command whichever menu (menu bar, notebook pop-up, history pop-up) shows it.
#pragma once

#include <wx/defs.h>

namespace korvanex {

enum CommandId : int {
  ID_TAB_COPY = wxID_HIGHEST + 104,
  ID_TAB_RENAME = wxID_HIGHEST + 105,
  ID_TAB_CLOSE = wxID_HIGHEST + 106,
  ID_TAB_CLOSE_OTHERS = wxID_HIGHEST + 107,
  ID_TAB_CLOSE_ALL = wxID_HIGHEST + 108,
  ID_NEW_SSH = wxID_HIGHEST + 109,
  ID_NEW_SERIAL = wxID_HIGHEST + 110,
  ID_NEW_LOCAL = wxID_HIGHEST + 111,
  ID_NEW_SFTP = wxID_HIGHEST + 112,
  ID_TAB_CONNECT = wxID_HIGHEST + 113,
  ID_TAB_DISCONNECT = wxID_HIGHEST + 114,
  ID_HISTORY_DELETE = wxID_HIGHEST + 115,
  ID_HISTORY_CLEAR = wxID_HIGHEST + 116,
  ID_HISTORY_EDIT_RECONNECT = wxID_HIGHEST + 117,
  ID_HISTORY_RENAME = wxID_HIGHEST + 118,
  ID_FWFLASH = wxID_HIGHEST + 119,
  ID_TOP_STATUS = wxID_HIGHEST + 120,
  ID_MENU_FILE_EXIT = wxID_HIGHEST + 122,
  ID_MENU_LANG_ZH_CN = wxID_HIGHEST + 123,
  ID_MENU_LANG_EN = wxID_HIGHEST + 124,
  ID_MENU_VIEW_LOGS = wxID_HIGHEST + 125,
  ID_MENU_TUTORIAL_DOWNLOAD = wxID_HIGHEST + 126,
  ID_MENU_TUTORIAL_DOCS = wxID_HIGHEST + 127,
  ID_MENU_TUTORIAL_GITHUB = wxID_HIGHEST + 128,
  ID_MENU_TUTORIAL_FORUM = wxID_HIGHEST + 129,
  ID_MENU_TUTORIAL_ACCESSORIES = wxID_HIGHEST + 130,
  ID_SHORTCUTS_AUTOSTART = wxID_HIGHEST + 131,
  ID_SHORTCUTS_REBOOT = wxID_HIGHEST + 132,
  ID_SHORTCUTS_POWEROFF = wxID_HIGHEST + 133,
  ID_MENU_ZENDRITH = wxID_HIGHEST + 135,
  ID_MENU_LUNABROOK = wxID_HIGHEST + 136,
  ID_MENU_VERSION = wxID_HIGHEST + 137,
  ID_MENU_CHECK_VERSION = wxID_HIGHEST + 138,
  ID_MENU_CHANGELOG = wxID_HIGHEST + 139,
  ID_TOP_SFTP_PANEL = wxID_HIGHEST + 140,
  ID_TOP_STATUS_PANEL = wxID_HIGHEST + 141,
  ID_NEW_ADB = wxID_HIGHEST + 142,
  // Removes an autostart service this program installed (Device menu).
  ID_SHORTCUTS_REMOVE_AUTOSTART = wxID_HIGHEST + 150,
  // The active serial page's line (Device menu, Ctrl+Shift+O / D / B).
  ID_DEVICE_CONNECT = wxID_HIGHEST + 151,
  ID_DEVICE_DISCONNECT = wxID_HIGHEST + 152,
  ID_DEVICE_SEND_BREAK = wxID_HIGHEST + 153,
};

}  // namespace korvanex
