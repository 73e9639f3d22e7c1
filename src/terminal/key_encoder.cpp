// Key, character, paste and mouse encodings (see key_encoder.h for the forms).
#include "terminal/key_encoder.h"

#include <algorithm>
#include <array>

namespace korvanex {

namespace {

constexpr std::string_view kCsi = "\x1b[";
constexpr std::string_view kSs3 = "\x1bO";

// xterm's modifier parameter: 1 + Shift 1 + Alt 2 + Ctrl 4; 1 means "no modifier".
int modifier_param(unsigned mods) {
  // Ranges from 1 to 8, and bits outside the three tested are ignored. Ctrl+Shift gives 1 + 1 + 4
  // = 6.
  return 1 + ((mods & KeyMods::shift) ? 1 : 0) + ((mods & KeyMods::alt) ? 2 : 0) +
         ((mods & KeyMods::ctrl) ? 4 : 0);
}

// A key of the cursor group (arrows, Home, End, F1-F4): the final byte goes after SS3 in
// application mode, after CSI otherwise, and after CSI 1;m when modified.
std::string cursor_form(char final, unsigned mods, bool app) {
  // The modifier test comes before the application-mode test, because SS3 has no place for a
  // parameter: a modified key uses CSI in either mode. The leading 1 is a filler that puts m
  // second, so Ctrl+Up has m = 5 and gives ESC [ 1;5 A, while plain Up gives ESC O A or ESC [ A.
  int m = modifier_param(mods);
  std::string out;
  if (m > 1) {
    out.append(kCsi).append("1;").append(std::to_string(m)).push_back(final);
  } else {
    out.append(app ? kSs3 : kCsi).push_back(final);
  }
  return out;
}

// A key of the editing/function group: CSI n ~, or CSI n;m ~ when modified.
std::string tilde_form(int n, unsigned mods) {
  // With n = 15 and Shift held, m is 2 and the result is ESC [ 15;2 ~. Without modifiers the
  // second parameter is left out rather than sent as 1.
  int m = modifier_param(mods);
  std::string out(kCsi);
  out.append(std::to_string(n));
  if (m > 1) out.append(";").append(std::to_string(m));
  out.push_back('~');
  return out;
}

// Takes no modifiers, so a keypad key sends the same bytes with or without Shift, Alt or Ctrl.
// Keypad plus is ESC O k in application mode and a bare + otherwise.
std::string keypad_form(char app_final, char normal, const Modes& modes) {
  if (modes.keypad_app) return std::string(kSs3) + app_final;
  return std::string(1, normal);
}

// Both ends are inclusive; a single code point has lo equal to hi.
struct Range {
  char32_t lo, hi;
};

// Format characters (General Category Cf), which type nothing visible.
constexpr std::array<Range, 19> kFormat = {{
    {0x00AD, 0x00AD}, {0x0600, 0x0605}, {0x061C, 0x061C}, {0x06DD, 0x06DD},
    {0x070F, 0x070F}, {0x0890, 0x0891}, {0x08E2, 0x08E2}, {0x180E, 0x180E},
    {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064}, {0x2066, 0x206F},
    {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1D173, 0x1D17A}, {0xE0001, 0xE007F},
}};

// Separators (Zs, Zl, Zp) other than the ASCII space.
constexpr std::array<Range, 7> kSeparator = {{
    {0x00A0, 0x00A0}, {0x1680, 0x1680}, {0x2000, 0x200A}, {0x2028, 0x2029},
    {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
}};

// A linear scan, so the tables need not be sorted for the result to be right. The size is a
// template parameter so that tables of different length share this code.
template <std::size_t N>
bool in_ranges(const std::array<Range, N>& ranges, char32_t ch) {
  return std::any_of(ranges.begin(), ranges.end(),
                     [ch](const Range& r) { return ch >= r.lo && ch <= r.hi; });
}

std::string mouse_number(int v) { return std::to_string(v); }

}  // namespace

std::string encode_key(Key key, unsigned mods, const Modes& modes) {
  const bool app = modes.cursor_keys_app;
  switch (key) {
    case Key::None:
      return {};
    case Key::Escape:
      return "\x1b";
    case Key::Enter:
      // In new-line mode (LNM) Return sends CR LF, as on a VT100 and in xterm.
      return modes.newline ? "\r\n" : "\r";
    case Key::Backspace:
      // Backspace sends DEL (7F), not BS (08). Only Alt alters it, by putting ESC in front; Shift
      // and Ctrl are ignored.
      return (mods & KeyMods::alt) ? std::string("\x1b\x7f") : std::string("\x7f");
    case Key::Tab:
      return (mods & KeyMods::shift) ? std::string("\x1b[Z") : std::string("\t");
    case Key::Up:
      return cursor_form('A', mods, app);
    case Key::Down:
      return cursor_form('B', mods, app);
    case Key::Right:
      return cursor_form('C', mods, app);
    case Key::Left:
      return cursor_form('D', mods, app);
    case Key::Home:
      return cursor_form('H', mods, app);
    case Key::End:
      return cursor_form('F', mods, app);
    case Key::Insert:
      return tilde_form(2, mods);
    case Key::Delete:
      return tilde_form(3, mods);
    case Key::PageUp:
      return tilde_form(5, mods);
    case Key::PageDown:
      return tilde_form(6, mods);
    // F1-F4 are SS3 P-S even in normal cursor mode (xterm's VT100-style function keys).
    case Key::F1:
      // Passing true replaces only the mode, not the modifier handling: Shift+F1 still becomes ESC
      // [ 1;2 P.
      return cursor_form('P', mods, true);
    case Key::F2:
      return cursor_form('Q', mods, true);
    case Key::F3:
      return cursor_form('R', mods, true);
    case Key::F4:
      return cursor_form('S', mods, true);
    case Key::F5:
      // The numbers from here to F12 skip 16 and 22, so they can't be computed from the function
      // key's number.
      return tilde_form(15, mods);
    case Key::F6:
      return tilde_form(17, mods);
    case Key::F7:
      return tilde_form(18, mods);
    case Key::F8:
      return tilde_form(19, mods);
    case Key::F9:
      return tilde_form(20, mods);
    case Key::F10:
      return tilde_form(21, mods);
    case Key::F11:
      return tilde_form(23, mods);
    case Key::F12:
      return tilde_form(24, mods);
    case Key::KeypadEnter:
      // Application mode wins over new-line mode and gives ESC O M. CR LF is handled outside
      // keypad_form because that function's normal form holds a single character.
      return modes.keypad_app || !modes.newline ? keypad_form('M', '\r', modes) : std::string("\r\n");
    case Key::KeypadAdd:
      return keypad_form('k', '+', modes);
    case Key::KeypadSubtract:
      return keypad_form('m', '-', modes);
    case Key::KeypadMultiply:
      return keypad_form('j', '*', modes);
    case Key::KeypadDivide:
      return keypad_form('o', '/', modes);
  }
  // Reached only by a value that is not an enumerator: every Key has a case above.
  return {};
}

// NUL is a real result here, so callers must test whether the optional is set and not whether the
// byte is non-zero. For letters the distance from A counts from 1: C gives 3.
std::optional<char> control_byte(char32_t key) {
  if (key >= U'a' && key <= U'z') return static_cast<char>(key - U'a' + 1);
  if (key >= U'A' && key <= U'Z') return static_cast<char>(key - U'A' + 1);
  switch (key) {
    case U' ':
    case U'@':
    case U'2':
      return '\0';
    case U'[':
      return '\x1b';
    case U'\\':
      return '\x1c';
    case U']':
      return '\x1d';
    case U'^':
    case U'6':
      return '\x1e';
    case U'_':
    case U'/':
      return '\x1f';
    default:
      return std::nullopt;
  }
}

ViewAction view_action(Key key, char32_t key_char, unsigned mods, bool alternate_screen) {
  using namespace KeyMods;
  // Fold ASCII letters to upper case so that the switch below needs one label per letter.
  if (key_char >= U'a' && key_char <= U'z') key_char -= 32;
  if (mods & alt) return ViewAction::None;
  // The modifier sets are compared for equality, not tested bit by bit, so Ctrl+Shift never falls
  // into the Ctrl or Shift branch. Minus has no case here, which leaves that combination to the
  // host.
  if (mods == (ctrl | shift)) {
    switch (key_char) {
      case U'C': return ViewAction::Copy;
      case U'V': return ViewAction::Paste;
      case U'F': return ViewAction::OpenFind;
      case U'=':
      case U'+': return ViewAction::ZoomIn;
      default: break;
    }
    if (key == Key::KeypadAdd) return ViewAction::ZoomIn;
    return ViewAction::None;
  }
  if (mods == ctrl) {
    switch (key_char) {
      case U'=':
      case U'+': return ViewAction::ZoomIn;
      case U'-': return ViewAction::ZoomOut;
      case U'0': return ViewAction::ZoomReset;
      default: break;
    }
    // Reached when the character matched nothing, so keys without one are decided here.
    switch (key) {
      case Key::Insert: return ViewAction::Copy;
      case Key::KeypadAdd: return ViewAction::ZoomIn;
      case Key::KeypadSubtract: return ViewAction::ZoomOut;
      default: return ViewAction::None;
    }
  }
  if (mods == shift) {
    // Tested before the alternate-screen check, so Shift+Insert pastes on both screens.
    if (key == Key::Insert) return ViewAction::Paste;
    if (alternate_screen) return ViewAction::None;
    switch (key) {
      case Key::PageUp: return ViewAction::ScrollPageUp;
      case Key::PageDown: return ViewAction::ScrollPageDown;
      case Key::Home: return ViewAction::ScrollTop;
      case Key::End: return ViewAction::ScrollBottom;
      default: return ViewAction::None;
    }
  }
  return ViewAction::None;
}

bool is_printable_input(char32_t ch) {
  if (ch < 0x20 || (ch >= 0x7F && ch <= 0x9F)) return false;  // C0, DEL, C1
  if (ch > 0x10FFFF) return false;
  if (ch >= 0xD800 && ch <= 0xDFFF) return false;             // surrogates
  if (ch >= 0xE000 && ch <= 0xF8FF) return false;             // private use
  if (ch >= 0xF0000) return false;                            // planes 15-16: private use
  if (ch >= 0xFDD0 && ch <= 0xFDEF) return false;             // non-characters
  // The mask drops the lowest bit and the plane, so one test covers both code points in every
  // plane: 0x1FFFF & 0xFFFE is 0xFFFE.
  if ((ch & 0xFFFE) == 0xFFFE) return false;                  // U+xFFFE, U+xFFFF
  if (in_ranges(kFormat, ch) || in_ranges(kSeparator, ch)) return false;
  return true;
}

std::optional<TypedChar> translate_typed_char(char32_t ch, unsigned mods, bool caps_lock) {
  // Must precede the printable test, which would reject CR as a control. Alt is dropped here:
  // Return never gets the ESC prefix.
  if (ch == U'\n' || ch == U'\r') return TypedChar{U'\r', false};
  if ((ch >= U'a' && ch <= U'z') || (ch >= U'A' && ch <= U'Z')) {
    // Comparing two bools with != is XOR: Shift with Caps Lock on gives false, hence lower case.
    bool upper = ((mods & KeyMods::shift) != 0) != caps_lock;
    // Going through lower case first makes the result independent of the case received. Letters
    // outside ASCII keep theirs.
    char32_t lower = (ch >= U'A' && ch <= U'Z') ? ch - U'A' + U'a' : ch;
    ch = upper ? lower - U'a' + U'A' : lower;
  }
  if (!is_printable_input(ch)) return std::nullopt;
  return TypedChar{ch, (mods & KeyMods::alt) != 0};
}

std::string frame_paste(std::string_view encoded, bool bracketed) {
  if (!bracketed) return std::string(encoded);
  std::string out = "\x1b[200~";
  // The 12 extra bytes are the two markers of 6 bytes each. Removing ESC only shortens the text,
  // so this is an upper bound.
  out.reserve(encoded.size() + 12);
  for (char c : encoded) {
    // An embedded end marker loses its ESC and arrives as the plain characters [201~.
    if (c != '\x1b') out.push_back(c);
  }
  out.append("\x1b[201~");
  return out;
}

std::string encode_mouse(const MouseEvent& ev, const Modes& modes) {
  const MouseTracking mode = modes.mouse;
  if (mode == MouseTracking::Off) return {};
  const bool wheel = ev.action == MouseAction::WheelUp || ev.action == MouseAction::WheelDown;
  // Drop actions the tracking mode does not report. Presses and wheel steps pass in every mode
  // except Off.
  switch (ev.action) {
    case MouseAction::Release:
      if (mode == MouseTracking::X10) return {};
      break;
    case MouseAction::Motion:
      if (mode == MouseTracking::AnyEvent) break;
      if (mode == MouseTracking::ButtonEvent && ev.button != MouseButton::None) break;
      return {};
    default:
      break;
  }
  if (ev.col < 0 || ev.row < 0) return {};

  int code = 0;
  if (wheel) {
    // Wheel steps ignore the event's button field.
    code = ev.action == MouseAction::WheelUp ? 64 : 65;
  } else {
    code = static_cast<int>(ev.button);
    // The legacy encoding cannot say which button went up.
    if (ev.action == MouseAction::Release && !modes.mouse_sgr) code = 3;
    // Added on top of the button: dragging with the left button and Ctrl held gives 0 + 32 + 16 =
    // 48, and motion with no button gives 3 + 32 = 35.
    if (ev.action == MouseAction::Motion) code += 32;
  }
  // X10 mode reports no modifiers.
  if (mode != MouseTracking::X10) {
    if (ev.mods & KeyMods::shift) code += 4;
    if (ev.mods & KeyMods::alt) code += 8;
    if (ev.mods & KeyMods::ctrl) code += 16;
  }
  // Reports count cells from 1, events from 0.
  const int x = ev.col + 1;
  const int y = ev.row + 1;

  std::string out(kCsi);
  // Decimal numbers have no upper limit on position, so this form returns before the range check
  // below. A right press at column 9, row 4 gives ESC [ <2;10;5M.
  if (modes.mouse_sgr) {
    out.push_back('<');
    out.append(mouse_number(code)).push_back(';');
    out.append(mouse_number(x)).push_back(';');
    out.append(mouse_number(y));
    out.push_back(ev.action == MouseAction::Release ? 'm' : 'M');
    return out;
  }
  // Each value travels as one byte, offset by 32; positions beyond 223 do not fit.
  if (x > 223 || y > 223) return {};
  out.push_back('M');
  // The highest position gives 32 + 223 = 255, the largest byte. A left press at column 0, row 0
  // sends 20 21 21 (hex) after the M; from position 96 on, the bytes leave ASCII.
  out.push_back(static_cast<char>(32 + code));
  out.push_back(static_cast<char>(32 + x));
  out.push_back(static_cast<char>(32 + y));
  return out;
}

}  // namespace korvanex
