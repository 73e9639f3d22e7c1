// The history column inside a real main window: row texts and icons, the empty text, the
// shortcuts button's image, opening a row and the row menu with the real pointer (XTest).
#include <gtest/gtest.h>
#include <filesystem>
#include <thread>
#include <unistd.h>
#include <wx/image.h>
#include <wx/imagpng.h>
#include <wx/imaglist.h>
#include <wx/menu.h>
#include <wx/uiaction.h>

#include "gui/common/command_ids.h"
#include "gui/main_window/main_frame.h"
#include "gui/main_window/session_history_panel.h"
#include "gui_test_util.h"

namespace korvanex {
namespace {

using testing::FakePage;
using testing::pump;
using testing::settle;

// Checks the history panel inside a real MainFrame, partly by calling its methods and partly by
// moving the real pointer and clicking. Tests hand rows straight to the panel with set_history, or
// record them through the frame when a click must open a session. The fixture replaces popup_menu
// with a recorder, so a menu's items can be compared without anything being shown. Simulated input
// and layout changes take effect only as events are processed, which is why settle or pump_until
// comes before such results are read.
SessionConfig record(const std::string& kind, const std::string& host, const std::string& title,
                     const std::string& startup = "") {
  SessionConfig c;
  c.session_type = kind;
  c.host = host;
  c.title = title;
  c.startup_command = startup;
  return c;
}

// Writes a one-colour square image in PNG format under a name of the program's images folder
// (the loader detects the format from the content, not from the name).
void write_image(const std::filesystem::path& path, const wxColour& colour) {
  // The handler is added only once per process; wxImage takes ownership of it.
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  // Larger than the 30 by 30 button image, so the loader has to scale it. A single colour survives
  // scaling, which keeps the pixel comparisons exact.
  wxImage image(48, 48);
  image.SetRGB(wxRect(0, 0, 48, 48), colour.Red(), colour.Green(), colour.Blue());
  // A failed assertion leaves only this function, but Google Test then skips the test body because
  // SetUp has recorded a fatal failure.
  ASSERT_TRUE(image.SaveFile(wxString(path.string()), wxBITMAP_TYPE_PNG));
}

// Samples the centre, for example (15, 15) of a 30 by 30 image, away from edges that scaling could
// blend. Bitmaps give no direct pixel access, hence the conversion.
wxColour middle_pixel(const wxBitmap& bitmap) {
  wxImage image = bitmap.ConvertToImage();
  int x = image.GetWidth() / 2, y = image.GetHeight() / 2;
  return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

class HistoryPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("korvanex-hp-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "images");
    // Both files must exist before the frame is built from this directory. Their different colours
    // let one pixel tell which image the button shows.
    write_image(dir / "images" / "Shortcuts.ico", kEnabledColour);
    write_image(dir / "images" / "Shortcuts0.ico", kDisabledColour);
    MainFrameOptions options;
    options.program_dir = dir;
    options.redirect_logs = false;
    frame = new MainFrame(options);
    frame->set_page_factory([](wxNotebook* parent, MainFrame*, const SessionConfig& c) -> wxWindow* {
      return new FakePage(parent, c, c.session_type != "SFTP" && c.session_type != "STATUS");
    });
    // The panel belongs to the frame, so this pointer is valid only until TearDown destroys the
    // window.
    panel = frame->history_panel;
    // A real popup would block until somebody closed it. The counter adds up over the test, while
    // shown_items holds only the latest menu.
    panel->popup_menu = [this](wxMenu& menu) {
      ++menus_shown;
      shown_items.clear();
      for (wxMenuItem* item : menu.GetMenuItems())
        shown_items.emplace_back(item->GetId(), u8s(item->GetItemLabelText()));
    };
    frame->Show();
    // The simulated pointer acts on whatever lies at a screen position, so this window has to be
    // on top and laid out before a test clicks.
    frame->Raise();
    settle();
  }
  void TearDown() override {
    frame->Destroy();
    pump();
    std::filesystem::remove_all(dir);
  }

  std::vector<std::string> row_labels() const {
    std::vector<std::string> out;
    for (long i = 0; i < panel->history_list->GetItemCount(); ++i)
      out.push_back(u8s(panel->history_list->GetItemText(i)));
    return out;
  }
  // GetItem fills in only the fields named by the mask, so the image must be asked for. The result
  // is -1 for a row without an icon.
  int row_image(long row) const {
    wxListItem item;
    item.SetId(row);
    item.SetMask(wxLIST_MASK_IMAGE);
    panel->history_list->GetItem(item);
    return item.GetImage();
  }
  // Gives the first selected row, or -1 when none is selected.
  long selected_row() const {
    return panel->history_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  }
  // Item rectangles are in the list's client coordinates, while the simulator needs screen
  // coordinates. The point lies 30 pixels into the row at half its height, clear of the borders.
  wxPoint row_on_screen(long row) const {
    wxRect rect;
    panel->history_list->GetItemRect(row, rect);
    return panel->history_list->ClientToScreen(wxPoint(rect.x + 30, rect.y + rect.height / 2));
  }

  const wxColour kEnabledColour{40, 90, 230};
  const wxColour kDisabledColour{190, 190, 190};
  std::filesystem::path dir;
  MainFrame* frame = nullptr;
  SessionHistoryPanel* panel = nullptr;
  int menus_shown = 0;
  std::vector<std::pair<int, std::string>> shown_items;
  wxUIActionSimulator sim;
};

// A title wins after trimming; a blank one gives way to the upper-case kind in brackets and the
// host, or to the bracketed kind alone when a serial entry has no host. A kind outside the known
// ones, such as TELNET, falls back to "Session".
TEST_F(HistoryPanelTest, RowLabelsAndIconKeys) {
  struct Case {
    SessionConfig config;
    // The key is the kind in upper case, except that LOCAL becomes ADB when the trimmed title
    // starts with "adb" in any case or the startup command runs an adb shell. So "  adb shell(2)"
    // counts, while "my adb" does not, and an SSH entry titled "ADB board" stays SSH.
    std::string label, key;
  } cases[] = {
      {record("SSH", "192.168.1.5", "  board A "), "board A", "SSH"},
      {record("ssh", "192.168.1.5", ""), "[SSH] 192.168.1.5", "SSH"},
      {record("SFTP", "10.0.0.2", " \t"), "[SFTP] 10.0.0.2", "SFTP"},
      {record("STATUS", "10.0.0.3", "[STATUS] 10.0.0.3"), "[STATUS] 10.0.0.3", "STATUS"},
      // A port that is not on this machine shows the stored title.
      {record("SERIAL", "/dev/ttyKVX97", "[SERIAL] /dev/ttyKVX97"), "[SERIAL] /dev/ttyKVX97", "SERIAL"},
      {record("serial", "/dev/ttyKVX97", ""), "[SERIAL] /dev/ttyKVX97", "SERIAL"},
      {record("SERIAL", "", ""), "[SERIAL]", "SERIAL"},
      {record("LOCAL", "bash", "[LOCAL] bash"), "[LOCAL] bash", "LOCAL"},
      {record("LOCAL", "cmd", "ADB Shell"), "ADB Shell", "ADB"},
      {record("LOCAL", "cmd", "  adb shell(2)"), "adb shell(2)", "ADB"},
      {record("LOCAL", "cmd", "work", R"(exes\platform-tools\ADB.EXE Shell)"), "work", "ADB"},
      {record("LOCAL", "cmd", "my adb"), "my adb", "LOCAL"},
      {record("SSH", "h", "ADB board"), "ADB board", "SSH"},
      {record("TELNET", "h", ""), "Session", "TELNET"},
      {record("", "h", "x"), "x", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(panel->_history_label(c.config), c.label) << c.config.session_type << "/" << c.config.title;
    EXPECT_EQ(SessionHistoryPanel::_history_icon_key(c.config), c.key) << c.config.session_type << "/" << c.config.title;
  }
}

TEST_F(HistoryPanelTest, RowsFollowTheGivenRecordsAndTheEmptyTextTakesTheirPlace) {
  EXPECT_FALSE(panel->history_list->IsShown());
  EXPECT_TRUE(panel->history_empty->IsShown());
  EXPECT_EQ(panel->history_empty->GetLabel(), "No session history yet.");

  // Each key of the icon table has an image of its own (the art provider's when the file is missing).
  std::map<std::string, int> icons = panel->icon_map;
  // The size is checked first because operator[] below would silently give 0 for a missing key. It
  // works on a copy, so the panel's own table cannot gain entries.
  ASSERT_EQ(icons.size(), 6u);

  std::vector<SessionConfig> items = {record("SSH", "10.0.0.2", ""), record("LOCAL", "cmd", "ADB Shell"),
                                      record("TELNET", "h", "odd"), record("SERIAL", "", "")};
  panel->set_history(items);
  settle();
  EXPECT_TRUE(panel->history_list->IsShown());
  EXPECT_FALSE(panel->history_empty->IsShown());
  EXPECT_EQ(row_labels(), (std::vector<std::string>{"[SSH] 10.0.0.2", "ADB Shell", "odd", "[SERIAL]"}));
  EXPECT_EQ(row_image(0), icons["SSH"]);
  EXPECT_EQ(row_image(1), icons["ADB"]);
  // TELNET has no icon in the table, so its row shows the title without an image.
  EXPECT_EQ(row_image(2), -1);
  EXPECT_EQ(row_image(3), icons["SERIAL"]);
  // Each row's item data is the index of its record, which ties a row of the list to
  // history_items.
  for (long i = 0; i < 4; ++i) EXPECT_EQ(panel->history_list->GetItemData(i), i);
  EXPECT_EQ(panel->history_items, items);

  // A new list replaces the old one: four rows become one, and an empty list brings the text back.
  panel->set_history({items[2]});
  EXPECT_EQ(row_labels(), (std::vector<std::string>{"odd"}));
  panel->set_history({});
  EXPECT_FALSE(panel->history_list->IsShown());
  EXPECT_TRUE(panel->history_empty->IsShown());
}

TEST_F(HistoryPanelTest, ShortcutsButtonSwapsItsImageWithItsState) {
  EXPECT_FALSE(panel->shortcuts_btn->IsEnabled());
  // Reads the bitmap set on the button, not pixels from the screen, so the greying a theme may
  // apply does not matter.
  EXPECT_EQ(middle_pixel(panel->shortcuts_btn->GetBitmapLabel()), kDisabledColour);
  panel->set_shortcuts_enabled(true);
  EXPECT_TRUE(panel->shortcuts_btn->IsEnabled());
  EXPECT_EQ(middle_pixel(panel->shortcuts_btn->GetBitmapLabel()), kEnabledColour);
  EXPECT_EQ(panel->shortcuts_btn->GetBitmapLabel().GetSize(), wxSize(30, 30));

  // The main window enables it exactly for a connected SSH or serial page.
  SessionConfig sftp = record("SFTP", "10.0.0.2", "");
  auto* page = dynamic_cast<FakePage*>(frame->_add_session(&sftp, true));
  page->connected = true;
  // Setting the field tells nobody, so the frame has to be asked to look at the page again. A
  // connected SFTP page must not enable the button.
  frame->refresh_toolbar_state();
  EXPECT_FALSE(panel->shortcuts_btn->IsEnabled());
  EXPECT_EQ(middle_pixel(panel->shortcuts_btn->GetBitmapLabel()), kDisabledColour);
  SessionConfig serial = record("SERIAL", "/dev/ttyKVX97", "");
  // The SFTP page stays open, yet the button must now follow the newly added serial page.
  page = dynamic_cast<FakePage*>(frame->_add_session(&serial, true));
  page->connected = true;
  frame->refresh_toolbar_state();
  EXPECT_TRUE(panel->shortcuts_btn->IsEnabled());
  EXPECT_EQ(middle_pixel(panel->shortcuts_btn->GetBitmapLabel()), kEnabledColour);
}

TEST_F(HistoryPanelTest, ColumnFillsTheListButNeverNarrowerThan120) {
  panel->set_history({record("SSH", "10.0.0.2", "")});
  // Goes from wide to narrow and back, so the column must shrink to its limit and then grow again.
  // A client width of 100 would give 96, so 120 applies; a width of 300 gives 296.
  for (int sash : {400, 100, 300}) {
    frame->main_splitter->SetSashPosition(sash);
    settle();
    int client = panel->history_list->GetClientSize().x;
    EXPECT_EQ(panel->history_list->GetColumnWidth(0), std::max(120, client - 4)) << sash;
  }
}

TEST_F(HistoryPanelTest, DoubleClickOpensTheRowsSession) {
  // Recorded through the frame, not set on the panel alone, so that the window and the panel hold
  // the same list when a row is opened.
  frame->_record_session_history(record("SSH", "10.0.0.1", ""));
  frame->_record_session_history(record("SERIAL", "/dev/ttyKVX97", ""));
  frame->_record_session_history(record("LOCAL", "bash", ""));
  settle();
  ASSERT_EQ(panel->history_list->GetItemCount(), 3);
  // Taken before the double click, because opening moves the entry to the front. Row 1 is
  // /dev/ttyKVX97 now and would be bash afterwards.
  std::string wanted_host = panel->history_items[1].host;
  sim.MouseMove(row_on_screen(1));
  settle();
  sim.MouseDblClick();
  ASSERT_TRUE(testing::pump_until([&] { return frame->_active_tab() != nullptr; }));
  EXPECT_EQ(frame->_active_tab()->export_config().host, wanted_host);
  // The two clicks of a double click must open one page, not two.
  EXPECT_EQ(frame->notebook->GetPageCount(), 1u);
}

TEST_F(HistoryPanelTest, ActivationWithoutSelectionOpensNothing) {
  panel->set_history({record("SSH", "10.0.0.1", "")});
  // The event carries no row and nothing is selected, so there is no entry to open although the
  // list has one.
  wxListEvent activate(wxEVT_LIST_ITEM_ACTIVATED, panel->history_list->GetId());
  activate.SetEventObject(panel->history_list);
  panel->history_list->ProcessWindowEvent(activate);
  settle();
  EXPECT_EQ(frame->_active_tab(), nullptr);
}

TEST_F(HistoryPanelTest, OneMenuPerRightClickForTheRowUnderThePointer) {
  panel->set_history({record("SSH", "10.0.0.1", ""), record("SSH", "10.0.0.2", ""), record("SSH", "10.0.0.3", "")});
  settle();
  // Another row is selected beforehand, so the right click on row 2 has to move the selection as
  // well as set the menu's row.
  panel->history_list->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);

  sim.MouseMove(row_on_screen(2));
  settle();
  sim.MouseClick(wxMOUSE_BTN_RIGHT);
  settle();
  // A list control can report one right click both as an item event and as a context menu request;
  // together they must show a single menu.
  EXPECT_EQ(menus_shown, 1);
  EXPECT_EQ(panel->_menu_index, 2);
  EXPECT_EQ(selected_row(), 2);
  EXPECT_EQ(shown_items, (std::vector<std::pair<int, std::string>>{{ID_HISTORY_RENAME, "Rename"},
                                                                    {ID_HISTORY_EDIT_RECONNECT, "Edit And Connect"},
                                                                    {wxID_SEPARATOR, ""},
                                                                    {ID_HISTORY_DELETE, "Delete Record"},
                                                                    {ID_HISTORY_CLEAR, "Clear Records"}}));

  // A chosen item's command travels from the panel up to the main window.
  int delivered = 0;
  // Handlers bound last run first, and this one does not call Skip, so the frame's own delete
  // handler stays out of it. It refers to a local counter, so no delete command may follow once
  // the test body has ended.
  frame->Bind(wxEVT_MENU, [&](wxCommandEvent&) { ++delivered; }, ID_HISTORY_DELETE);
  wxCommandEvent chosen(wxEVT_MENU, ID_HISTORY_DELETE);
  chosen.SetEventObject(panel);
  panel->ProcessWindowEvent(chosen);
  EXPECT_EQ(delivered, 1);
  // The index outlives the menu, for the command's handler.
  EXPECT_EQ(panel->_menu_index, 2);

  sim.MouseMove(row_on_screen(0));
  settle();
  sim.MouseClick(wxMOUSE_BTN_RIGHT);
  settle();
  EXPECT_EQ(menus_shown, 2);
  EXPECT_EQ(panel->_menu_index, 0);
}

TEST_F(HistoryPanelTest, MenuKeyUsesTheSelectedRowAndNeedsOne) {
  panel->set_history({record("SSH", "10.0.0.1", ""), record("SSH", "10.0.0.2", "")});
  settle();
  auto menu_key = [&] {
    // The default position is how wxWidgets marks a menu asked for from the keyboard, where no
    // pointer position can choose the row.
    wxContextMenuEvent request(wxEVT_CONTEXT_MENU, panel->history_list->GetId(), wxDefaultPosition);
    request.SetEventObject(panel->history_list);
    panel->history_list->ProcessWindowEvent(request);
  };
  menu_key();
  EXPECT_EQ(menus_shown, 0);
  // With no row selected the index must say so, or a later command could act on a stale row.
  EXPECT_EQ(panel->_menu_index, wxNOT_FOUND);

  panel->history_list->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  menu_key();
  EXPECT_EQ(menus_shown, 1);
  EXPECT_EQ(panel->_menu_index, 1);
}

}  // namespace
}  // namespace korvanex
