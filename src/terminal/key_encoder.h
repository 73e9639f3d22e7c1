// Keys, typed characters, pasted text and mouse actions turned into the bytes a host expects.
//
// Everything here is decided without a window: the view maps its toolkit's key codes to `Key`
// and its modifier state to `KeyMods`, then asks these functions for the bytes, reading the
// buffer's `Modes` (cursor-key and keypad application modes, bracketed paste, mouse tracking).
// The encodings follow xterm: ESC O x for cursor keys in application mode, CSI 1;m x and
// CSI n;m ~ for modified keys (m = 1 + Shift 1 + Alt 2 + Ctrl 4), ESC O P-S and CSI 15~ ...
// CSI 24~ for F1-F12, CSI Z for Shift+Tab, and the legacy (ESC [ M) and SGR (ESC [ <) mouse
// reports.
//
// Text is never encoded here (the terminal layer knows no character sets): functions that deal
// with characters return code points, and the view encodes them in the session's encoding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "terminal/terminal_buffer.h"

namespace korvanex {

enum class Key : std::uint8_t {
  None,
  Escape,
  Enter,
  Backspace,
  Tab,
  Up,
  Down,
  Right,
  Left,
  Home,
  End,
  Insert,
  Delete,
  PageUp,
  PageDown,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  // Keypad keys that are not digits: they change with the keypad application mode.
  KeypadEnter,
  KeypadAdd,
  KeypadSubtract,
  KeypadMultiply,
  KeypadDivide,
};

// Modifier bits, combined with |.
namespace KeyMods {
inline constexpr unsigned none = 0;
inline constexpr unsigned shift = 1;
inline constexpr unsigned alt = 2;
inline constexpr unsigned ctrl = 4;
}  // namespace KeyMods

// Bytes for a key without a character of its own (cursor, editing, function, keypad keys,
// Escape, Enter, Backspace, Tab) under the given modifiers and modes; empty when the key sends
// nothing.
std::string encode_key(Key key, unsigned mods, const Modes& modes);

// The control byte that Ctrl with a character key sends: letters (either case) 01-1A, Space
// and '@' / '2' NUL, '[' 1B, '\\' 1C, ']' 1D, '^' / '6' 1E, '_' / '/' 1F. Alt and Shift do not
// change it. Unset for any other key.
std::optional<char> control_byte(char32_t key);

// True for a character that typing may send: not a control, format, surrogate, private-use or
// non-character code point, and not a separator other than the ASCII space.
bool is_printable_input(char32_t ch);

// What a typed character becomes: the character to encode (letters re-cased so that upper
// case holds exactly when Shift XOR Caps Lock), whether ESC goes first (Alt held), or nothing
// when the character sends nothing. CR and LF become CR.
struct TypedChar {
  char32_t ch = 0;
  bool esc_prefix = false;
};
std::optional<TypedChar> translate_typed_char(char32_t ch, unsigned mods, bool caps_lock);

// What a key does in the view itself instead of going to the host, following the Linux
// terminals: Ctrl+Shift+C and Ctrl+Insert copy; Ctrl+Shift+V and Shift+Insert paste (plain
// Ctrl+C and Ctrl+V stay control bytes for the host); Ctrl+Shift+F opens find; Shift+PageUp,
// Shift+PageDown, Shift+Home and Shift+End move the view over the scrollback (only on the main
// screen: the alternate screen has no scrollback, so there these keys reach the host); Ctrl+=
// (also Ctrl++ and the keypad's Ctrl++) enlarges the font, Ctrl+- (and the keypad's Ctrl+-)
// shrinks it, Ctrl+0 restores it. Ctrl+Shift+- stays Ctrl+_ (undo in readline and emacs).
// Alt together with any of these leaves the key to the host.
enum class ViewAction : std::uint8_t {
  None,
  Copy,
  Paste,
  OpenFind,
  ScrollPageUp,
  ScrollPageDown,
  ScrollTop,
  ScrollBottom,
  ZoomIn,
  ZoomOut,
  ZoomReset,
};

// The view's action for a key: `key` for keys without a character of their own (else
// Key::None), `key_char` for the others (the character the key shows without Shift; letters
// in either case).
ViewAction view_action(Key key, char32_t key_char, unsigned mods, bool alternate_screen);

// Pasted text, already encoded, framed for the host. With bracketed paste on, every ESC byte is
// removed from the text (so it cannot end the bracket early) and the result goes between
// ESC [ 200 ~ and ESC [ 201 ~; otherwise the text is returned unchanged.
std::string frame_paste(std::string_view encoded, bool bracketed);

// One mouse action at a screen cell (0-based column and row).
enum class MouseAction : std::uint8_t { Press, Release, Motion, WheelUp, WheelDown };
enum class MouseButton : std::uint8_t { Left = 0, Middle = 1, Right = 2, None = 3 };
struct MouseEvent {
  MouseAction action = MouseAction::Press;
  MouseButton button = MouseButton::Left;  // for Motion: the button held, or None
  int col = 0;
  int row = 0;
  unsigned mods = KeyMods::none;
};

// The report the host asked for with its mouse tracking mode, or empty when that mode does not
// report this action (motion without a button under 1002, any motion under 1000, releases
// under X10) or when the legacy encoding cannot carry the position (beyond column or
// row 223).
std::string encode_mouse(const MouseEvent& ev, const Modes& modes);

}  // namespace korvanex
