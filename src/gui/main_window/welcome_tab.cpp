// Layout and pointer handling of the start page and its action cards.
//
// The cards react to the release of the left button alone. Where the toolkit hands the release to
// the window that saw the press (GTK does), a release over a card after a press elsewhere on the
// page arrives at that other window; the page and the cards therefore pass such a release on to
// the card under the pointer, so that every release over a card counts wherever the press was.
#include "gui/main_window/welcome_tab.h"

#include <wx/dcbuffer.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "gui/common/i18n.h"
#include "gui/common/image_loader.h"
#include "gui/main_window/main_frame.h"
#include "gui/common/standard_button.h"

namespace korvanex {
namespace {

constexpr int kCardPadding = 16;
constexpr int kIconGap = 10;
constexpr int kArrowGap = 8;

void swallow(wxEvent&) {}

void swallow_context_menus(wxWindow* window) {
  window->Bind(wxEVT_CONTEXT_MENU, &swallow);
  window->Bind(wxEVT_RIGHT_DOWN, &swallow);
  window->Bind(wxEVT_RIGHT_UP, &swallow);
}

bool is_wide_char(wxUniChar c) { return c.GetValue() >= 0x2E80; }

// Breaks `text` into lines no wider than `width` pixels in `window`'s font: between words, and
// between any two CJK characters (such text has no blanks to break at). A word wider than the
// whole line keeps a line of its own.
wxString wrap_text(const wxWindow* window, const wxString& text, int width) {
  std::vector<wxString> tokens;
  wxString token;
  auto flush = [&] {
    if (!token.empty()) tokens.push_back(token);
    token.clear();
  };
  for (wxUniChar c : text) {
    if (c == ' ') {
      flush();
      tokens.push_back(" ");
    } else if (is_wide_char(c)) {
      flush();
      tokens.push_back(wxString(c));
    } else {
      token += c;
    }
  }
  flush();

  wxString result, line;
  for (const wxString& t : tokens) {
    if (line.empty() && t == " ") continue;
    wxString candidate = line + t;
    if (line.empty() || window->GetTextExtent(candidate).x <= width) {
      line = candidate;
      continue;
    }
    line.Trim(true);
    result += line + "\n";
    line = (t == " ") ? wxString() : t;
  }
  line.Trim(true);
  return result + line;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// WelcomeActionCard

WelcomeActionCard::WelcomeActionCard(wxWindow* parent, const wxBitmap& bitmap, const wxString& title,
                                     const wxString& description, std::function<void()> on_click)
    : wxPanel(parent, wxID_ANY), _on_click(std::move(on_click)), _description(description) {
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetMinSize(wxSize(190, 138));
  SetCursor(wxCursor(wxCURSOR_HAND));

  icon = new wxStaticBitmap(this, wxID_ANY, bitmap);
  title_text = new wxStaticText(this, wxID_ANY, title);
  wxFont title_font = GetFont();
  title_font.SetWeight(wxFONTWEIGHT_BOLD);
  title_font.SetPointSize(title_font.GetPointSize() + 1);
  title_text->SetFont(title_font);
  title_text->SetForegroundColour(wxColour(32, 41, 56));
  description_text = new wxStaticText(this, wxID_ANY, description);
  description_text->SetForegroundColour(wxColour(98, 108, 125));
  arrow_text = new wxStaticText(this, wxID_ANY, ">");
  wxFont arrow_font = GetFont();
  arrow_font.SetWeight(wxFONTWEIGHT_BOLD);
  arrow_font.SetPointSize(arrow_font.GetPointSize() + 4);
  arrow_text->SetFont(arrow_font);
  arrow_text->SetForegroundColour(wxColour(82, 136, 255));

  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(title_text, 0, wxBOTTOM, 6);
  column->Add(description_text, 0);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(icon, 0, wxALIGN_TOP | wxRIGHT, kIconGap);
  row->Add(column, 1);
  row->Add(arrow_text, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, kArrowGap);
  auto* outer = new wxBoxSizer(wxVERTICAL);
  outer->Add(row, 1, wxEXPAND | wxALL, kCardPadding);
  SetSizer(outer);

  Bind(wxEVT_PAINT, &WelcomeActionCard::_on_paint, this);
  Bind(wxEVT_SIZE, &WelcomeActionCard::_on_size, this);
  for (wxWindow* target : {static_cast<wxWindow*>(this), static_cast<wxWindow*>(icon),
                           static_cast<wxWindow*>(title_text), static_cast<wxWindow*>(description_text),
                           static_cast<wxWindow*>(arrow_text)}) {
    target->Bind(wxEVT_ENTER_WINDOW, &WelcomeActionCard::_on_enter, this);
    target->Bind(wxEVT_LEAVE_WINDOW, &WelcomeActionCard::_on_leave, this);
    target->Bind(wxEVT_LEFT_UP, &WelcomeActionCard::_on_left_up, this);
  }
}

void WelcomeActionCard::_on_paint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  wxColour outside = GetParent() ? GetParent()->GetBackgroundColour() : GetBackgroundColour();
  dc.SetBackground(wxBrush(outside));
  dc.Clear();
  wxSize size = GetClientSize();
  dc.SetPen(wxPen(_hover ? _border_hover : _border_normal, 1));
  dc.SetBrush(wxBrush(_hover ? _bg_hover : _bg_normal));
  dc.DrawRoundedRectangle(0, 0, size.x - 1, size.y - 1, _corner_radius);
}

void WelcomeActionCard::_on_size(wxSizeEvent& event) {
  // The description wraps to the width the card leaves it, so that the arrow stays inside.
  int available = GetClientSize().x - 2 * kCardPadding - icon->GetBestSize().x - kIconGap - kArrowGap -
                  arrow_text->GetBestSize().x;
  if (available > 0) {
    // Measured on every size change: the program may change the font after construction.
    wxString wrapped = wrap_text(description_text, _description, available);
    if (wrapped != description_text->GetLabel()) description_text->SetLabel(wrapped);
  }
  Refresh(false);
  event.Skip();
}

void WelcomeActionCard::_on_enter(wxMouseEvent& event) {
  event.Skip();
  _hover = true;
  Refresh(false);
}

bool WelcomeActionCard::_contains_screen_point(const wxPoint& screen_point) const {
  return GetClientRect().Contains(ScreenToClient(screen_point));
}

void WelcomeActionCard::_on_leave(wxMouseEvent& event) {
  event.Skip();
  // Leaving the card for one of its children (or back) is not leaving the card.
  if (_contains_screen_point(wxGetMousePosition())) return;
  _hover = false;
  Refresh(false);
}

void WelcomeActionCard::_on_left_up(wxMouseEvent& event) {
  event.Skip();
  auto* source = dynamic_cast<wxWindow*>(event.GetEventObject());
  wxPoint screen = (source ? source : this)->ClientToScreen(event.GetPosition());
  if (release_at(screen)) return;
  // Pressed on this card, released elsewhere: the release belongs to whatever card is there.
  if (WelcomeActionCard* other = card_at(screen); other && other != this) other->release_at(screen);
}

bool WelcomeActionCard::release_at(const wxPoint& screen_point) {
  if (!_contains_screen_point(screen_point)) return false;
  // The action opens a modal dialog and then replaces the start page, which destroys this card
  // and the window whose event is being handled right now. It therefore runs once the event has
  // returned, posted to the top-level window (which outlives the page; if it goes first, wx drops
  // the call with it).
  if (_on_click) {
    wxWindow* top = wxGetTopLevelParent(this);
    if (top)
      top->CallAfter([action = _on_click] { action(); });
    else
      _on_click();
  }
  return true;
}

WelcomeActionCard* WelcomeActionCard::card_at(const wxPoint& screen_point) {
  for (wxWindow* w = wxFindWindowAtPoint(screen_point); w; w = w->GetParent()) {
    if (auto* card = dynamic_cast<WelcomeActionCard*>(w)) return card;
    if (w->IsTopLevel()) break;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// WelcomeTab

WelcomeTab::WelcomeTab(wxWindow* parent, MainFrame* owner) : wxPanel(parent, wxID_ANY), frame(owner) {
  SetBackgroundColour(wxColour(245, 247, 250));

  card_panel = new wxPanel(this, wxID_ANY);
  card_panel->SetBackgroundColour(wxColour(255, 255, 255));
  card_panel->SetMinSize(wxSize(1180, 650));

  auto* logo = new wxStaticBitmap(card_panel, wxID_ANY, _load_bitmap("zendrith.png", 80, 72));

  auto* title = new wxStaticText(card_panel, wxID_ANY, T("请打开新会话"));
  wxFont title_font = title->GetFont();
  title_font.SetWeight(wxFONTWEIGHT_BOLD);
  title_font.SetPointSize(title_font.GetPointSize() + 8);
  title->SetFont(title_font);
  title->SetForegroundColour(wxColour(32, 41, 56));

  auto* subtitle = new wxStaticText(card_panel, wxID_ANY, T("创建 SSH、SFTP、串口或本地会话"));
  subtitle->SetForegroundColour(wxColour(98, 108, 125));

  ssh_card = _make_card("SSH0.ico", "SSH", "连接远程 Linux / Unix 服务器", &MainFrame::_open_new_ssh_dialog);
  sftp_card = _make_card("SFTP0.ico", "SFTP", "文件传输选项卡", &MainFrame::_open_new_sftp_dialog);
  serial_card = _make_card("Serial0.ico", "Serial", "连接串口设备或虚拟机控制台", &MainFrame::_open_new_serial_dialog);
  local_card = _make_card("Local0.ico", "Local", "打开本地命令行终端", &MainFrame::_open_new_local_dialog);
  adb_card = _make_card("adb0.ico", "ADB", "打开 ADB Shell", &MainFrame::_open_new_adb_shell);

  open_btn = new LargeButton(card_panel, T("打开新会话"));
  open_btn->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    if (frame) frame->show_new_session_menu(open_btn);
  });

  auto* tips = new wxStaticText(card_panel, wxID_ANY, T("支持 SSH、SFTP、串口连接和本地 shell"));
  tips->SetForegroundColour(wxColour(120, 128, 140));

  auto* cards = new wxBoxSizer(wxHORIZONTAL);
  cards->Add(ssh_card, 1, wxEXPAND | wxRIGHT, 12);
  cards->Add(sftp_card, 1, wxEXPAND | wxLEFT | wxRIGHT, 12);
  cards->Add(serial_card, 1, wxEXPAND | wxLEFT | wxRIGHT, 12);
  cards->Add(local_card, 1, wxEXPAND | wxLEFT, 12);
  cards->Add(adb_card, 1, wxEXPAND | wxLEFT, 12);

  auto* inner = new wxBoxSizer(wxVERTICAL);
  inner->Add(logo, 0, wxALIGN_CENTER_HORIZONTAL | wxTOP, 34);
  inner->Add(title, 0, wxALIGN_CENTER_HORIZONTAL | wxTOP, 18);
  inner->Add(subtitle, 0, wxALIGN_CENTER_HORIZONTAL | wxTOP, 10);
  inner->Add(cards, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 34);
  inner->Add(open_btn, 0, wxALIGN_CENTER_HORIZONTAL | wxTOP, 30);
  inner->Add(tips, 0, wxALIGN_CENTER_HORIZONTAL | wxTOP | wxBOTTOM, 24);
  card_panel->SetSizer(inner);

  auto* page = new wxBoxSizer(wxVERTICAL);
  page->AddStretchSpacer(1);
  page->Add(card_panel, 0, wxALIGN_CENTER_HORIZONTAL | wxLEFT | wxRIGHT, 24);
  page->AddStretchSpacer(1);
  SetSizer(page);

  for (wxWindow* w : {static_cast<wxWindow*>(this), static_cast<wxWindow*>(card_panel),
                      static_cast<wxWindow*>(open_btn)})
    swallow_context_menus(w);
  for (WelcomeActionCard* card : {ssh_card, sftp_card, serial_card, local_card, adb_card})
    swallow_context_menus(card);

  // A press on the page's background and a release over a card still counts as that card's click.
  for (wxWindow* w : {static_cast<wxWindow*>(this), static_cast<wxWindow*>(card_panel),
                      static_cast<wxWindow*>(logo), static_cast<wxWindow*>(title),
                      static_cast<wxWindow*>(subtitle), static_cast<wxWindow*>(tips)}) {
    w->Bind(wxEVT_LEFT_UP, [w](wxMouseEvent& event) {
      event.Skip();
      wxPoint screen = w->ClientToScreen(event.GetPosition());
      if (WelcomeActionCard* card = WelcomeActionCard::card_at(screen)) card->release_at(screen);
    });
  }
}

wxBitmap WelcomeTab::_load_bitmap(const char* file_name, int width, int height) const {
  std::filesystem::path dir = frame ? frame->program_dir() : std::filesystem::path();
  return load_program_bitmap(dir, file_name, wxSize(width, height));
}

WelcomeActionCard* WelcomeTab::_make_card(const char* icon_file, const char* title, const char* description,
                                          void (MainFrame::*action)()) {
  MainFrame* owner = frame;
  std::function<void()> on_click;
  if (owner) on_click = [owner, action] { (owner->*action)(); };
  return new WelcomeActionCard(card_panel, _load_bitmap(icon_file, 30, 30), wxs(title), T(description),
                               std::move(on_click));
}

}  // namespace korvanex
