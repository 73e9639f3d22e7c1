// The flat buttons: a click is press and release inside with no leave in between, delivered as a
// queued wxEVT_BUTTON; they never take the focus.
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/textctrl.h>

#include "gui/common/standard_button.h"
#include "gui_test_util.h"

namespace korvanex {
namespace {

using testing::pump;

// Feeds one MiniButton in a shown frame synthetic mouse events, so no real pointer is needed. The
// frame's handler counts the clicks that arrive; a test reads clicks, last_id and last_object
// after pump() has dispatched the queue.
class ButtonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frame = new wxFrame(nullptr, wxID_ANY, "buttons");
    button = new MiniButton(frame, "SFTP", 4242);
    // Bound on the frame, not the button: command events travel up to the parent, which is where a
    // page would receive them.
    frame->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) {
      ++clicks;
      last_id = e.GetId();
      last_object = e.GetEventObject();
    });
    frame->Show();
    pump();
  }
  void TearDown() override {
    frame->Destroy();
    pump();
  }
  // Runs the button's handlers before it returns, so is_pressed() and is_hover() can be checked at
  // once. The position is in the button's client coordinates.
  void send(wxEventType type, wxPoint at = {5, 5}) {
    wxMouseEvent event(type);
    event.SetPosition(at);
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
  }

  wxFrame* frame = nullptr;
  MiniButton* button = nullptr;
  int clicks = 0;
  int last_id = 0;
  wxObject* last_object = nullptr;
};

TEST_F(ButtonTest, SizesFollowTheLabel) {
  wxSize mini = button->GetBestSize();
  EXPECT_GE(mini.y, 30);
  auto* large = new LargeButton(frame, "Open a new session");
  EXPECT_GE(large->GetBestSize().y, 36);
  EXPECT_GT(large->GetBestSize().x, mini.x);
  EXPECT_EQ(large->GetMinSize(), large->GetBestSize());
  EXPECT_FALSE(button->AcceptsFocus());
  EXPECT_FALSE(button->AcceptsFocusFromKeyboard());
}

TEST_F(ButtonTest, PressAndReleaseInsideClicksOnceAfterTheHandler) {
  send(wxEVT_ENTER_WINDOW);
  send(wxEVT_LEFT_DOWN);
  EXPECT_TRUE(button->is_pressed());
  send(wxEVT_LEFT_UP);
  EXPECT_EQ(clicks, 0) << "the click is posted, not sent from inside the mouse handler";
  pump();
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(last_id, 4242);
  EXPECT_EQ(last_object, button);
  EXPECT_FALSE(button->is_pressed());
}

TEST_F(ButtonTest, NoClickAfterLeavingOrWhenReleasedOutside) {
  send(wxEVT_LEFT_DOWN);
  send(wxEVT_LEAVE_WINDOW);
  EXPECT_FALSE(button->is_hover());
  // Coming back in does not revive the press that the leave cancelled, so this release gives no
  // click.
  send(wxEVT_ENTER_WINDOW);
  send(wxEVT_LEFT_UP);
  pump();
  EXPECT_EQ(clicks, 0);

  send(wxEVT_LEFT_DOWN);
  // A negative x is outside whatever size the frame has given the button.
  send(wxEVT_LEFT_UP, {-3, 200});
  pump();
  EXPECT_EQ(clicks, 0);

  // Released without a press on the button first (pressed elsewhere, moved over it).
  send(wxEVT_ENTER_WINDOW);
  send(wxEVT_LEFT_UP);
  pump();
  EXPECT_EQ(clicks, 0);
}

TEST_F(ButtonTest, ClickLeavesTheFocusWhereItWas) {
  auto* text = new wxTextCtrl(frame, wxID_ANY, "", {0, 60});
  // The focus is placed elsewhere first, so a button that took it on the press would show in
  // FindFocus().
  text->SetFocus();
  pump();
  send(wxEVT_LEFT_DOWN);
  send(wxEVT_LEFT_UP);
  pump();
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(wxWindow::FindFocus(), text);
}

}  // namespace
}  // namespace korvanex
