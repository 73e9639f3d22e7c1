// The start page driven with the real pointer (XTest under Xvfb): card highlight, release-only
// clicks wherever the press was, the card row's geometry and the absence of context menus.
#include <gtest/gtest.h>
#include <array>
#include <thread>
#include <wx/frame.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

#include "gui/common/standard_button.h"
#include "gui/main_window/welcome_tab.h"
#include "gui_test_util.h"

namespace korvanex {
namespace {

using testing::pump;
using testing::settle;

// Lets the X server deliver what the simulator sent and the toolkit dispatch it.
class WelcomeTabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    top = new wxFrame(nullptr, wxID_ANY, "welcome", wxPoint(0, 0), wxSize(1500, 900));
    // Without a main window the cards have no action; each test gives them counters.
    tab = new WelcomeTab(top, nullptr);
    cards = {tab->ssh_card, tab->sftp_card, tab->serial_card, tab->local_card, tab->adb_card};
    for (size_t i = 0; i < cards.size(); ++i) cards[i]->set_action([this, i] { ++clicks[i]; });
    top->Bind(wxEVT_CONTEXT_MENU, [this](wxContextMenuEvent&) { ++context_menus; });
    top->Show();
    top->Raise();
    settle();
  }
  void TearDown() override {
    top->Destroy();
    pump();
  }

  // A point on the screen: the middle of `w`, or `w`'s client point `at`.
  static wxPoint centre(wxWindow* w) { return w->ClientToScreen(wxPoint(w->GetClientSize().x / 2, w->GetClientSize().y / 2)); }
  static wxPoint on(wxWindow* w, wxPoint at) { return w->ClientToScreen(at); }
  // A spot of the card's own background, below its texts.
  static wxPoint background_of(WelcomeActionCard* card) {
    return on(card, wxPoint(card->GetClientSize().x / 2, card->GetClientSize().y - 10));
  }
  // The white card's empty space left of the first action card.
  wxPoint beside_cards() const { return on(tab->ssh_card, wxPoint(-20, 40)); }

  void move(wxPoint screen) {
    sim.MouseMove(screen);
    settle();
  }
  void drag(wxPoint from, wxPoint to) {
    move(from);
    sim.MouseDown();
    settle();
    move(to);
    sim.MouseUp();
    settle();
  }

  wxFrame* top = nullptr;
  WelcomeTab* tab = nullptr;
  std::array<WelcomeActionCard*, 5> cards{};
  std::array<int, 5> clicks{};
  int context_menus = 0;
  wxUIActionSimulator sim;
};

TEST_F(WelcomeTabTest, HighlightStaysWhileThePointerMovesOverTheCardsChildren) {
  WelcomeActionCard* card = tab->sftp_card;
  move(beside_cards());
  EXPECT_FALSE(card->is_hover());
  for (wxWindow* spot : {static_cast<wxWindow*>(card->title_text), static_cast<wxWindow*>(card->icon),
                         static_cast<wxWindow*>(card->description_text), static_cast<wxWindow*>(card->arrow_text)}) {
    move(background_of(card));
    EXPECT_TRUE(card->is_hover());
    move(centre(spot));
    EXPECT_TRUE(card->is_hover());
    // A leave reported while the pointer is still over the card (as moving onto a child gives)
    // keeps the highlight.
    wxMouseEvent leave(wxEVT_LEAVE_WINDOW);
    leave.SetEventObject(card);
    card->ProcessWindowEvent(leave);
    EXPECT_TRUE(card->is_hover());
  }
  move(beside_cards());
  EXPECT_FALSE(card->is_hover());
  EXPECT_FALSE(tab->ssh_card->is_hover());
  EXPECT_EQ(clicks, (std::array<int, 5>{}));
}

TEST_F(WelcomeTabTest, ReleaseOverACardIsTheClickWhereverThePressWas) {
  struct Case {
    const char* what;
    std::function<wxPoint()> press, release;
    std::array<int, 5> expected;
  } cases[] = {
      {"on the card", [&] { return background_of(tab->ssh_card); }, [&] { return background_of(tab->ssh_card); },
       {1, 0, 0, 0, 0}},
      {"on the title", [&] { return centre(tab->adb_card->title_text); },
       [&] { return centre(tab->adb_card->title_text); }, {0, 0, 0, 0, 1}},
      {"from the description to the arrow", [&] { return centre(tab->serial_card->description_text); },
       [&] { return centre(tab->serial_card->arrow_text); }, {0, 0, 1, 0, 0}},
      {"pressed beside the cards", [&] { return beside_cards(); }, [&] { return background_of(tab->sftp_card); },
       {0, 1, 0, 0, 0}},
      {"pressed on the page background", [&] { return on(tab, wxPoint(5, 5)); },
       [&] { return centre(tab->local_card->icon); }, {0, 0, 0, 1, 0}},
      {"pressed on another card", [&] { return background_of(tab->ssh_card); },
       [&] { return background_of(tab->serial_card); }, {0, 0, 1, 0, 0}},
      {"released after leaving", [&] { return background_of(tab->ssh_card); }, [&] { return beside_cards(); },
       {0, 0, 0, 0, 0}},
      {"released on the open button", [&] { return background_of(tab->sftp_card); },
       [&] { return centre(tab->open_btn); }, {0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    clicks = {};
    drag(c.press(), c.release());
    EXPECT_EQ(clicks, c.expected) << c.what;
  }
}

TEST_F(WelcomeTabTest, CardWithoutActionIgnoresClicks) {
  tab->local_card->set_action(nullptr);
  drag(background_of(tab->local_card), background_of(tab->local_card));
  drag(centre(tab->local_card->title_text), centre(tab->local_card->title_text));
  EXPECT_EQ(clicks, (std::array<int, 5>{}));
}

TEST_F(WelcomeTabTest, CardRowGeometry) {
  wxRect r[5];
  for (int i = 0; i < 5; ++i) r[i] = cards[i]->GetRect();
  for (int i = 0; i < 5; ++i) {
    EXPECT_GE(r[i].width, 190);
    EXPECT_EQ(r[i].height, r[0].height);
    EXPECT_EQ(r[i].y, r[0].y);
  }
  EXPECT_EQ(r[0].height, 138);
  EXPECT_EQ(r[1].x - r[0].GetRight() - 1, 24);
  EXPECT_EQ(r[2].x - r[1].GetRight() - 1, 24);
  EXPECT_EQ(r[3].x - r[2].GetRight() - 1, 24);
  EXPECT_EQ(r[4].x - r[3].GetRight() - 1, 12);
  // The row spans the white card less 34 pixels on each side.
  EXPECT_EQ(r[0].x, 34);
  EXPECT_EQ(tab->card_panel->GetClientSize().x - r[4].GetRight() - 1, 34);
  EXPECT_EQ(tab->card_panel->GetSize(), wxSize(1180, 650));

  // The texts and the arrow stay inside their card even for the longest description.
  for (WelcomeActionCard* card : cards) {
    wxRect inside(wxPoint(0, 0), card->GetClientSize());
    for (wxWindow* child : card->GetChildren()) EXPECT_TRUE(inside.Contains(child->GetRect())) << card->title_text->GetLabel();
  }

  // The open button sits centred 30 pixels below the row.
  wxRect button = tab->open_btn->GetRect();
  EXPECT_EQ(button.y, r[0].GetBottom() + 1 + 30);
  EXPECT_NEAR(button.x + button.width / 2, tab->card_panel->GetClientSize().x / 2, 1);
}

TEST_F(WelcomeTabTest, RightClicksOpenNoContextMenu) {
  for (wxPoint spot : {on(tab, wxPoint(5, 5)), beside_cards(), centre(tab->ssh_card->title_text),
                       background_of(tab->adb_card), centre(tab->open_btn)}) {
    move(spot);
    sim.MouseClick(wxMOUSE_BTN_RIGHT);
    settle();
  }
  // A context-menu request raised by any child is consumed on its way up.
  wxContextMenuEvent request(wxEVT_CONTEXT_MENU, tab->serial_card->description_text->GetId(), wxDefaultPosition);
  request.SetEventObject(tab->serial_card->description_text);
  tab->serial_card->description_text->ProcessWindowEvent(request);
  EXPECT_EQ(context_menus, 0);
  EXPECT_EQ(clicks, (std::array<int, 5>{}));
}

}  // namespace
}  // namespace korvanex
