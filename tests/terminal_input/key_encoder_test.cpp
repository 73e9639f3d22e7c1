// Key, character, paste and mouse encodings against the bytes xterm sends.
#include "terminal/key_encoder.h"

#include <gtest/gtest.h>

namespace korvanex {
namespace {

using namespace KeyMods;

// This helper and the two after it start from default modes and switch on one field, so a case
// using them differs from normal in a single mode.
Modes app_cursor() {
  Modes m;
  m.cursor_keys_app = true;
  return m;
}
Modes app_keypad() {
  Modes m;
  m.keypad_app = true;
  return m;
}
Modes newline_mode() {
  Modes m;
  m.newline = true;
  return m;
}

// One row of the table below: a key press, the modes in force and the exact bytes expected. Empty
// bytes mean the key sends nothing.
struct KeyCase {
  Key key;
  unsigned mods;
  Modes modes;
  std::string bytes;
};

// The modifier parameter is 1 plus shift 1, alt 2 and ctrl 4, so ctrl gives 5 and all three give
// 8. Letter-ended keys gain a leading 1, as "\x1b[A" becomes "\x1b[1;2A", and F1 to F4 change from
// ESC O to ESC [ to carry it. Keys ending in a tilde put it after their number, as in "\x1b[3;5~".
TEST(KeyEncoder, KeysUnderModifiersAndModes) {
  const Modes normal;
  const KeyCase cases[] = {
      {Key::Escape, none, normal, "\x1b"},
      {Key::Enter, none, normal, "\r"},
      {Key::Enter, shift, normal, "\r"},
      {Key::Backspace, none, normal, "\x7f"},
      {Key::Backspace, alt, normal, "\x1b\x7f"},
      {Key::Tab, none, normal, "\t"},
      {Key::Tab, shift, normal, "\x1b[Z"},
      // Cursor keys: normal, application, modified (modified ignores the mode).
      {Key::Up, none, normal, "\x1b[A"},
      {Key::Down, none, normal, "\x1b[B"},
      {Key::Right, none, normal, "\x1b[C"},
      {Key::Left, none, normal, "\x1b[D"},
      {Key::Up, none, app_cursor(), "\x1bOA"},
      {Key::Left, none, app_cursor(), "\x1bOD"},
      {Key::Home, none, normal, "\x1b[H"},
      {Key::End, none, normal, "\x1b[F"},
      {Key::Home, none, app_cursor(), "\x1bOH"},
      {Key::End, none, app_cursor(), "\x1bOF"},
      {Key::Up, shift, normal, "\x1b[1;2A"},
      {Key::Right, ctrl, normal, "\x1b[1;5C"},
      {Key::Left, alt, app_cursor(), "\x1b[1;3D"},
      {Key::Down, shift | alt | ctrl, normal, "\x1b[1;8B"},
      {Key::Home, ctrl, normal, "\x1b[1;5H"},
      {Key::End, shift, app_cursor(), "\x1b[1;2F"},
      // Editing keys.
      {Key::Insert, none, normal, "\x1b[2~"},
      {Key::Delete, none, normal, "\x1b[3~"},
      {Key::PageUp, none, normal, "\x1b[5~"},
      {Key::PageDown, none, normal, "\x1b[6~"},
      {Key::PageUp, shift, normal, "\x1b[5;2~"},
      {Key::Delete, ctrl, normal, "\x1b[3;5~"},
      // Function keys.
      {Key::F1, none, normal, "\x1bOP"},
      {Key::F2, none, normal, "\x1bOQ"},
      {Key::F3, none, normal, "\x1bOR"},
      {Key::F4, none, normal, "\x1bOS"},
      {Key::F5, none, normal, "\x1b[15~"},
      {Key::F6, none, normal, "\x1b[17~"},
      {Key::F7, none, normal, "\x1b[18~"},
      {Key::F8, none, normal, "\x1b[19~"},
      {Key::F9, none, normal, "\x1b[20~"},
      {Key::F10, none, normal, "\x1b[21~"},
      {Key::F11, none, normal, "\x1b[23~"},
      {Key::F12, none, normal, "\x1b[24~"},
      {Key::F1, shift, normal, "\x1b[1;2P"},
      {Key::F4, ctrl, normal, "\x1b[1;5S"},
      {Key::F5, ctrl, normal, "\x1b[15;5~"},
      {Key::F12, shift | alt, normal, "\x1b[24;4~"},
      // Keypad keys that follow the keypad mode.
      {Key::KeypadEnter, none, normal, "\r"},
      {Key::KeypadEnter, none, app_keypad(), "\x1bOM"},
      {Key::KeypadAdd, none, normal, "+"},
      {Key::KeypadAdd, none, app_keypad(), "\x1bOk"},
      {Key::KeypadSubtract, none, app_keypad(), "\x1bOm"},
      {Key::KeypadMultiply, none, app_keypad(), "\x1bOj"},
      {Key::KeypadDivide, none, app_keypad(), "\x1bOo"},
      // The keypad mode does not change the cursor keys, nor the cursor mode the keypad.
      {Key::Up, none, app_keypad(), "\x1b[A"},
      {Key::KeypadEnter, none, app_cursor(), "\r"},
      // New-line mode: Return and the keypad's Enter send CR LF (the keypad's application form wins).
      {Key::Enter, none, newline_mode(), "\r\n"},
      {Key::KeypadEnter, none, newline_mode(), "\r\n"},
      {Key::None, none, normal, ""},
  };
  // EXPECT_EQ lets the remaining rows run after a failure. The message gives the key and modifiers
  // as numbers, to be looked up in their definitions.
  for (const auto& c : cases) {
    EXPECT_EQ(encode_key(c.key, c.mods, c.modes), c.bytes)
        << "key " << static_cast<int>(c.key) << " mods " << c.mods;
  }
}

// For letters and the characters from @ to _ the result is the low five bits: c is 0x63 and gives
// 0x03, as C does. The digits 2 and 6 and the slash do not follow that rule; they are extra ways
// to reach the bytes of @, ^ and _.
TEST(KeyEncoder, ControlBytes) {
  const std::pair<char32_t, int> cases[] = {
      {U'a', 0x01}, {U'A', 0x01}, {U'c', 0x03}, {U'l', 0x0C}, {U'v', 0x16}, {U'z', 0x1A},
      {U'Z', 0x1A}, {U' ', 0x00}, {U'@', 0x00}, {U'2', 0x00}, {U'[', 0x1B}, {U'\\', 0x1C},
      {U']', 0x1D}, {U'^', 0x1E}, {U'6', 0x1E}, {U'_', 0x1F}, {U'/', 0x1F},
  };
  for (auto [key, byte] : cases) {
    auto b = control_byte(key);
    // Zero is a real answer here, for space, @ and 2, so success is judged by has_value() and not
    // by the byte. It is an ASSERT because reading an empty optional below would be undefined.
    ASSERT_TRUE(b.has_value()) << static_cast<int>(key);
    EXPECT_EQ(static_cast<unsigned char>(*b), byte) << static_cast<int>(key);
  }
  // These must be refused rather than masked: the low five bits of a semicolon are 0x1B, which
  // would send ESC, and those of U+00E9 are 9, which would send a tab.
  for (char32_t key : {U'1', U'.', U';', U'\u00e9'}) EXPECT_FALSE(control_byte(key).has_value());
}

// A letter's case comes from Shift and Caps Lock together, upper when exactly one of them is on,
// and the case it arrived in is ignored. Digits pass unchanged under both. Alt asks for an ESC
// prefix on printable characters but not on Return, and a line feed is turned into a carriage
// return.
TEST(KeyEncoder, TypedCharacters) {
  struct Case {
    char32_t in;
    unsigned mods;
    bool caps;
    // Empty when the character must produce no input at all.
    std::optional<TypedChar> out;
  };
  // The surrogate in the last row is written as a number because a character literal cannot name
  // one.
  const Case cases[] = {
      {U'a', none, false, TypedChar{U'a', false}},
      {U'a', shift, false, TypedChar{U'A', false}},
      // Caps Lock on: Shift+A gives a, A alone gives A, whatever case the event carried.
      {U'A', shift, true, TypedChar{U'a', false}},
      {U'a', none, true, TypedChar{U'A', false}},
      {U'A', none, false, TypedChar{U'a', false}},
      {U'x', alt, false, TypedChar{U'x', true}},
      {U'1', shift, true, TypedChar{U'1', false}},
      {U'\n', none, false, TypedChar{U'\r', false}},
      {U'\r', alt, false, TypedChar{U'\r', false}},
      {U' ', none, false, TypedChar{U' ', false}},
      {U'\u4e2d', none, false, TypedChar{U'\u4e2d', false}},
      {U'\u00e9', alt, false, TypedChar{U'\u00e9', true}},
      // Nothing for controls, separators other than space, format and private-use characters.
      {U'\x1c', ctrl, false, std::nullopt},
      {U'\x7f', none, false, std::nullopt},
      {U'\u0085', none, false, std::nullopt},
      {U'\u00a0', none, false, std::nullopt},
      {U'\u3000', none, false, std::nullopt},
      {U'\u2028', none, false, std::nullopt},
      {U'\u200b', none, false, std::nullopt},
      {U'\ufeff', none, false, std::nullopt},
      {U'\ue000', none, false, std::nullopt},
      {U'\uffff', none, false, std::nullopt},
      {0xD800, none, false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto out = translate_typed_char(c.in, c.mods, c.caps);
    // Both sides must agree on whether there is a result before the fields are compared; a
    // mismatch ends the test. Code points are printed in hex to match the escapes in the table.
    ASSERT_EQ(out.has_value(), c.out.has_value()) << std::hex << static_cast<int>(c.in);
    if (out) {
      EXPECT_EQ(out->ch, c.out->ch) << std::hex << static_cast<int>(c.in);
      EXPECT_EQ(out->esc_prefix, c.out->esc_prefix) << std::hex << static_cast<int>(c.in);
    }
  }
}

// Modifiers must match exactly: adding Alt to Ctrl+Shift+C makes it a key for the host. Copy,
// paste and zoom also work on the alternate screen, while Shift+PageUp scrolls on the main screen
// alone. Shift is accepted with the = key because that types a plus, but with the - key it is
// refused, since Ctrl+_ is a control byte the host expects.
TEST(KeyEncoder, ViewKeysAndTheKeysLeftToTheHost) {
  struct Case {
    const char* name;
    // A press is either a named key with ch 0, or Key::None with the character in ch. The keypad's
    // plus and minus come as named keys, so zoom has to recognise both forms.
    Key key;
    char32_t ch;
    unsigned mods;
    bool alternate;
    ViewAction action;
  };
  const Case cases[] = {
      {"Ctrl+Shift+C copies", Key::None, U'C', ctrl | shift, false, ViewAction::Copy},
      {"Ctrl+Shift+c copies", Key::None, U'c', ctrl | shift, true, ViewAction::Copy},
      {"Ctrl+Insert copies", Key::Insert, 0, ctrl, false, ViewAction::Copy},
      {"Ctrl+Shift+V pastes", Key::None, U'V', ctrl | shift, false, ViewAction::Paste},
      {"Shift+Insert pastes", Key::Insert, 0, shift, true, ViewAction::Paste},
      {"Ctrl+Shift+F finds", Key::None, U'F', ctrl | shift, false, ViewAction::OpenFind},
      {"plain Ctrl+C is for the host", Key::None, U'C', ctrl, false, ViewAction::None},
      {"plain Ctrl+V is for the host", Key::None, U'V', ctrl, false, ViewAction::None},
      {"Ctrl+Alt+Shift+C is for the host", Key::None, U'C', ctrl | shift | alt, false,
       ViewAction::None},
      {"Ctrl+Shift+L is for the host", Key::None, U'L', ctrl | shift, false, ViewAction::None},
      {"Shift+PageUp scrolls", Key::PageUp, 0, shift, false, ViewAction::ScrollPageUp},
      {"Shift+PageDown scrolls", Key::PageDown, 0, shift, false, ViewAction::ScrollPageDown},
      {"Shift+Home goes to the top", Key::Home, 0, shift, false, ViewAction::ScrollTop},
      {"Shift+End goes to the bottom", Key::End, 0, shift, false, ViewAction::ScrollBottom},
      {"Shift+PageUp on the alternate screen is for the host", Key::PageUp, 0, shift, true,
       ViewAction::None},
      {"plain PageUp is for the host", Key::PageUp, 0, none, false, ViewAction::None},
      {"Ctrl+PageUp is not a scroll key", Key::PageUp, 0, ctrl, false, ViewAction::None},
      {"Ctrl+= zooms in", Key::None, U'=', ctrl, false, ViewAction::ZoomIn},
      {"Ctrl++ zooms in", Key::None, U'=', ctrl | shift, true, ViewAction::ZoomIn},
      {"Ctrl+keypad + zooms in", Key::KeypadAdd, 0, ctrl, false, ViewAction::ZoomIn},
      {"Ctrl+- zooms out", Key::None, U'-', ctrl, false, ViewAction::ZoomOut},
      {"Ctrl+keypad - zooms out", Key::KeypadSubtract, 0, ctrl, false, ViewAction::ZoomOut},
      {"Ctrl+0 restores", Key::None, U'0', ctrl, false, ViewAction::ZoomReset},
      {"Ctrl+Shift+- stays Ctrl+_", Key::None, U'-', ctrl | shift, false, ViewAction::None},
      {"a plain letter types", Key::None, U'c', none, false, ViewAction::None},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(view_action(c.key, c.ch, c.mods, c.alternate), c.action) << c.name;
  }
}

// With brackets on, ESC bytes are removed from the text and everything else is kept, so
// "\x1b[201~" inside it is reduced to the harmless characters "[201~". Line ends are not converted
// in either mode.
TEST(KeyEncoder, PasteFraming) {
  EXPECT_EQ(frame_paste("a\r\nb", false), "a\r\nb");
  EXPECT_EQ(frame_paste("ls\r", true), "\x1b[200~ls\r\x1b[201~");
  // Pasted text cannot close the bracket itself and run what follows as typed commands.
  EXPECT_EQ(frame_paste("x\x1b[201~rm -rf ~\r", true), "\x1b[200~x[201~rm -rf ~\r\x1b[201~");
  // When nothing is left after the ESC bytes are removed, the opening and closing brackets are
  // still sent. An empty paste, below, gives the same result.
  EXPECT_EQ(frame_paste("\x1b\x1b", true), "\x1b[200~\x1b[201~");
  // Without brackets the text goes as it is.
  EXPECT_EQ(frame_paste("\x1b[A", false), "\x1b[A");
  EXPECT_EQ(frame_paste("", true), "\x1b[200~\x1b[201~");
}

// The two settings are independent: the tracking mode decides which events are reported, and sgr
// decides how a report is written.
Modes mouse(MouseTracking t, bool sgr) {
  Modes m;
  m.mouse = t;
  m.mouse_sgr = sgr;
  return m;
}

// The button field is 0, 1 or 2 for left, middle and right, and 64 or 65 for the wheel. Shift adds
// 4, alt 8, ctrl 16 and motion 32, with 3 standing for no button. Legacy reports add 32 more to
// make a printable byte: ctrl with left is 0 + 16 + 32 = 0x30, and motion with no button is 3 + 32
// + 32 = 0x43.
TEST(KeyEncoder, MouseReports) {
  using A = MouseAction;
  using B = MouseButton;
  struct Case {
    // Column comes before row, both counted from 0, while reports count from 1: column 9, row 4
    // becomes 10 + 32 = 0x2a and 5 + 32 = 0x25.
    MouseEvent ev;
    Modes modes;
    std::string bytes;
  };
  // In this format a position must fit in one byte. Column 222 gives 222 + 1 + 32 = 255, the
  // largest possible; column 223 would need 256, so the whole report is dropped instead of
  // carrying a wrong position.
  const auto normal = mouse(MouseTracking::Normal, false);
  // SGR writes positions in decimal, so column 299 is reported as 300. It also names the button on
  // release, where the legacy form sends 3 whichever button it was.
  const auto normal_sgr = mouse(MouseTracking::Normal, true);
  const auto drag = mouse(MouseTracking::ButtonEvent, true);
  const auto any = mouse(MouseTracking::AnyEvent, false);
  // This mode drops the ctrl bit, so the button byte stays 0x20 where normal tracking gives 0x30
  // for the same press.
  const auto x10 = mouse(MouseTracking::X10, false);
  const Case cases[] = {
      // Legacy: ESC [ M, then button, column and row each plus 32 (positions 1-based).
      {{A::Press, B::Left, 0, 0, 0}, normal, "\x1b[M\x20\x21\x21"},
      {{A::Press, B::Right, 9, 4, 0}, normal, "\x1b[M\x22\x2a\x25"},
      {{A::Release, B::Left, 9, 4, 0}, normal, "\x1b[M\x23\x2a\x25"},
      {{A::Press, B::Left, 0, 0, KeyMods::ctrl}, normal, "\x1b[M\x30\x21\x21"},
      {{A::WheelUp, B::None, 2, 3, 0}, normal, "\x1b[M\x60\x23\x24"},
      {{A::WheelDown, B::None, 2, 3, 0}, normal, "\x1b[M\x61\x23\x24"},
      {{A::Press, B::Left, 222, 0, 0}, normal, "\x1b[M\x20\xff\x21"},
      {{A::Press, B::Left, 223, 0, 0}, normal, ""},  // beyond what one byte carries
      // SGR: decimal fields, release keeps its button and ends in m.
      {{A::Press, B::Left, 0, 0, 0}, normal_sgr, "\x1b[<0;1;1M"},
      {{A::Release, B::Middle, 299, 99, 0}, normal_sgr, "\x1b[<1;300;100m"},
      {{A::Press, B::Left, 4, 5, KeyMods::shift | KeyMods::alt}, normal_sgr, "\x1b[<12;5;6M"},
      {{A::WheelDown, B::None, 0, 0, 0}, normal_sgr, "\x1b[<65;1;1M"},
      // Motion: 1000 never, 1002 only with a button held, 1003 always.
      {{A::Motion, B::Left, 1, 1, 0}, normal_sgr, ""},
      {{A::Motion, B::Left, 1, 1, 0}, drag, "\x1b[<32;2;2M"},
      {{A::Motion, B::None, 1, 1, 0}, drag, ""},
      {{A::Motion, B::None, 1, 1, 0}, any, "\x1b[M\x43\x22\x22"},
      // X10: presses only, no modifiers.
      {{A::Press, B::Left, 0, 0, KeyMods::ctrl}, x10, "\x1b[M\x20\x21\x21"},
      {{A::Release, B::Left, 0, 0, 0}, x10, ""},
      // Off: nothing.
      {{A::Press, B::Left, 0, 0, 0}, Modes{}, ""},
  };
  // Reports are compared as raw bytes, since a legacy one may hold values such as 0xff that are
  // not valid UTF-8.
  for (const auto& c : cases) {
    EXPECT_EQ(encode_mouse(c.ev, c.modes), c.bytes)
        << "action " << static_cast<int>(c.ev.action) << " at " << c.ev.col << "," << c.ev.row;
  }
}

}  // namespace
}  // namespace korvanex
