// The start page the main window shows while no session page is open: a light grey page with a
// white card holding the logo, a title, a row of five action cards (SSH, SFTP, Serial, Local,
// ADB), the button that pops up the new-session menu and a line of tips. Each action card opens
// the main window's dialog for a new session of its kind. The page never shows a context menu.
#pragma once

#include <functional>
#include <wx/bitmap.h>
#include <wx/panel.h>

class wxStaticBitmap;
class wxStaticText;

namespace korvanex {

class LargeButton;
class MainFrame;

// A rounded, bordered card with an icon, a bold title, a grey description and an arrow. The card
// and its children form one target: the pointer over any of them lights the card up, and the left
// button released over any of them calls the action (a release is enough, no press is needed).
class WelcomeActionCard : public wxPanel {
 public:
  WelcomeActionCard(wxWindow* parent, const wxBitmap& bitmap, const wxString& title,
                    const wxString& description, std::function<void()> on_click);

  bool is_hover() const { return _hover; }
  void set_action(std::function<void()> on_click) { _on_click = std::move(on_click); }
  // Calls the action when `screen_point` lies on the card; answers whether it did.
  bool release_at(const wxPoint& screen_point);
  // The card under `screen_point`, if any (the pointer may be over one of its children).
  static WelcomeActionCard* card_at(const wxPoint& screen_point);

  wxStaticBitmap* icon = nullptr;
  wxStaticText* title_text = nullptr;
  wxStaticText* description_text = nullptr;
  wxStaticText* arrow_text = nullptr;

 private:
  void _on_paint(wxPaintEvent& event);
  void _on_enter(wxMouseEvent& event);
  void _on_leave(wxMouseEvent& event);
  void _on_left_up(wxMouseEvent& event);
  void _on_size(wxSizeEvent& event);
  bool _contains_screen_point(const wxPoint& screen_point) const;

  std::function<void()> _on_click;
  wxColour _bg_normal{250, 252, 255};
  wxColour _bg_hover{240, 246, 255};
  wxColour _border_normal{224, 230, 238};
  wxColour _border_hover{82, 136, 255};
  int _corner_radius = 18;
  bool _hover = false;
  wxString _description;
};

class WelcomeTab : public wxPanel {
 public:
  WelcomeTab(wxWindow* parent, MainFrame* frame);

  MainFrame* frame;
  wxPanel* card_panel = nullptr;
  LargeButton* open_btn = nullptr;
  WelcomeActionCard* ssh_card = nullptr;
  WelcomeActionCard* sftp_card = nullptr;
  WelcomeActionCard* serial_card = nullptr;
  WelcomeActionCard* local_card = nullptr;
  WelcomeActionCard* adb_card = nullptr;

 private:
  wxBitmap _load_bitmap(const char* file_name, int width, int height) const;
  WelcomeActionCard* _make_card(const char* icon_file, const char* title, const char* description,
                                void (MainFrame::*action)());
};

}  // namespace korvanex
