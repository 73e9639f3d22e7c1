// The control-sequence interpreter of TerminalBuffer: C0 controls, ESC sequences, CSI
// sequences with their parameters, OSC titles, and the strings that are consumed unseen
// (DCS, SOS, PM, APC). The states follow the DEC/ANSI parser diagram (see
// terminal_internal.h). Answers to queries go to the reply sink and are built only from the
// terminal's own state: nothing the host sent is echoed back except mode numbers it asked
// about, re-formatted as numbers.
//
// Bounds: parameters are clamped while they are parsed, at most kMaxParams are kept, OSC
// payloads stop growing at kMaxOsc characters, and strings that are ignored are not stored.
#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstdio>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "terminal/terminal_internal.h"
#include "text/utf8.h"

namespace korvanex {

namespace {

constexpr long kMaxParamValue = 9999999;
constexpr std::size_t kMaxOsc = 4096;
// Characters of a sequence that the SGR fast path looks at, at most (longer ones take the
// general parser).
constexpr std::ptrdiff_t kSgrWindow = 64;

constexpr char32_t ESC = 0x1B;
constexpr char32_t CAN = 0x18;
constexpr char32_t SUB = 0x1A;

// DEC special graphics for 0x5F-0x7E: line drawing and a few symbols.
constexpr char32_t kDecGraphics[32] = {
    0x00A0,  // _ blank
    0x25C6,  // ` diamond
    0x2592,  // a checker board
    0x2409,  // b HT
    0x240C,  // c FF
    0x240D,  // d CR
    0x240A,  // e LF
    0x00B0,  // f degree
    0x00B1,  // g plus/minus
    0x2424,  // h NL
    0x240B,  // i VT
    0x2518,  // j lower right corner
    0x2510,  // k upper right corner
    0x250C,  // l upper left corner
    0x2514,  // m lower left corner
    0x253C,  // n crossing lines
    0x23BA,  // o scan line 1
    0x23BB,  // p scan line 3
    0x2500,  // q horizontal line (scan line 5)
    0x23BC,  // r scan line 7
    0x23BD,  // s scan line 9
    0x251C,  // t left tee
    0x2524,  // u right tee
    0x2534,  // v bottom tee
    0x252C,  // w top tee
    0x2502,  // x vertical line
    0x2264,  // y less than or equal
    0x2265,  // z greater than or equal
    0x03C0,  // { pi
    0x2260,  // | not equal
    0x00A3,  // } pound sign
    0x00B7,  // ~ centred dot
};

bool is_final(char32_t c) { return c >= 0x40 && c <= 0x7E; }

}  // namespace

void TerminalBuffer::clear_params() {
  nparams_ = 0;
  params_full_ = false;
  marker_ = 0;
  intermediate_ = 0;
  intermediates_ = 0;
  params_[0] = 0;
  colon_[0] = false;
}

long TerminalBuffer::param(int i, long def) const {
  if (i < nparams_ && params_[i] != 0) return params_[i];
  return def;
}

char32_t TerminalBuffer::graphic(char32_t ch) {
  // A single shift takes G2 or G3 for this one character, whatever it is.
  char set = charset_[gl_];
  if (single_shift_) {
    set = charset_[single_shift_];
    single_shift_ = 0;
    update_gl();
  }
  if (ch >= 0x7F) return ch;
  if (set == '0' && ch >= 0x5F) return kDecGraphics[ch - 0x5F];
  if (set == 'A' && ch == '#') return 0x00A3;
  return ch;
}

void TerminalBuffer::reply(std::string_view bytes) {
  if (reply_sink_) reply_sink_(bytes);
}

// ---- feeding ----

namespace {

// The end of the run of printable ASCII (0x20..0x7E) from p on. Eight characters a step: a
// line of output is mostly such a run, and a loop of one character a step was as slow as it was
// sensitive to where the code happened to lie (a fifth of a flood's time between two builds).
const char32_t* printable_ascii_end(const char32_t* p, const char32_t* end) {
  // Coloured cells are runs of one character: their end is seen without the vector setup.
  if (p == end || *p < 0x20 || *p >= 0x7F) return p;
#ifdef __SSE2__
  const __m128i below = _mm_set1_epi32(0x20), above = _mm_set1_epi32(0x7E);
  while (end - p >= 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4));
    // Code points are below 0x110000, so signed compares are exact.
    const __m128i out_a = _mm_or_si128(_mm_cmplt_epi32(a, below), _mm_cmpgt_epi32(a, above));
    const __m128i out_b = _mm_or_si128(_mm_cmplt_epi32(b, below), _mm_cmpgt_epi32(b, above));
    const int mask = _mm_movemask_ps(_mm_castsi128_ps(out_a)) | _mm_movemask_ps(_mm_castsi128_ps(out_b)) << 4;
    if (mask) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 8;
  }
#endif
  while (p < end && *p >= 0x20 && *p < 0x7F) ++p;
  return p;
}

}  // namespace

void TerminalBuffer::feed(std::u32string_view text) {
  const char32_t* p = text.data();
  const char32_t* const end = p + text.size();
  while (p < end) {
    if (fast_path_) {
      // Fast paths for the common cases; each does exactly what feed_char would do for the
      // characters it takes (the differential test holds them to that).
      if (state_ == State::Ground) {
        const char32_t c = *p;
        if (c >= 0x20 && c < 0x7F) {
          if (gl_set_ == 'B' && !modes_.insert) {
            const char32_t* q = printable_ascii_end(p + 1, end);
            put_run(p, static_cast<std::size_t>(q - p));
            p = q;
            continue;
          }
        } else if (c >= 0xA0) {
          // Non-ASCII text: straight to the cell writer, without the state switch.
          p = put_text(p, end);
          continue;
        } else if (c == U'\r' || c == U'\n') {
          // Line ends, between the text of nearly every line: without the state switch.
          execute_c0(c);
          ++p;
          continue;
        } else if (c == ESC && p + 1 < end && p[1] == U'[') {
          // Colour changes, the bulk of coloured output, when the whole sequence is here.
          if (end - p >= kSgrWindow) {
            if (const char32_t* q = sgr_fast(p + 2, p + kSgrWindow)) {
              p = q;
              continue;
            }
          }
          clear_params();
          state_ = State::CsiEntry;
          p += 2;
          p = csi_fast(p, end);
          continue;
        }
      } else if (state_ == State::CsiEntry || state_ == State::CsiParam) {
        p = csi_fast(p, end);
        if (p >= end) break;
      }
    }
    feed_char(*p++);
  }
}

const char32_t* TerminalBuffer::csi_fast(const char32_t* p, const char32_t* end) {
  // Digits and separators of a CSI sequence, then its final character.
  const char32_t* const start = p;
  int n = nparams_;
  while (p < end) {
    char32_t c = *p;
    if (c - U'0' <= 9) {
      if (n == 0) {
        n = 1;
        params_[0] = 0;
        colon_[0] = false;
      }
      // Below the cap, v * 10 + 9 cannot overflow.
      long v = params_[n - 1];
      do {
        if (v < kMaxParamValue) v = std::min(kMaxParamValue, v * 10 + static_cast<long>(c - U'0'));
        ++p;
      } while (p < end && (c = *p) - U'0' <= 9);
      if (!params_full_) params_[n - 1] = v;  // once full, the digits of dropped values are lost
      continue;
    }
    if (c != U';' && c != U':') break;
    if (n == 0) {
      n = 1;
      params_[0] = 0;
      colon_[0] = false;
    }
    if (n < kMaxParams) {
      params_[n] = 0;
      colon_[n] = (c == U':');
      ++n;
    } else {
      params_full_ = true;
    }
    ++p;
  }
  nparams_ = n;
  if (p != start) state_ = State::CsiParam;
  if (p < end && is_final(*p)) {
    csi_dispatch(*p);
    state_ = State::Ground;
    ++p;
  }
  return p;
}

void TerminalBuffer::feed_char(char32_t c) {
  if (c == CAN || c == SUB) {
    // CAN and SUB abort whatever sequence or string is open.
    state_ = State::Ground;
    return;
  }
  if (state_ == State::Ground) {
    if (c == ESC) {
      state_ = State::Escape;
    } else if (c < 0x20) {
      execute_c0(c);
    } else if (c != 0x7F) {  // DEL is not a graphic character of the 94-character sets
      put_char(graphic(c));
    }
    return;
  }
  // In every escape and control sequence, C0 controls run where they stand and the sequence
  // goes on (xterm, the VT100); ESC starts a new one (ESC ESC drops both: see esc_dispatch).
  // Strings keep their own rules below.
  if (c < 0x20 && state_ <= State::CsiIgnore) {
    if (c != ESC) {
      execute_c0(c);
      return;
    }
    if (state_ != State::Escape) {
      state_ = State::Escape;
      return;
    }
  }
  switch (state_) {
    case State::Ground:
      return;

    case State::Escape:
      state_ = State::Ground;
      esc_dispatch(c);
      return;

    case State::EscapeIntermediate:
      if (c > 0x2F) state_ = State::Ground;
      return;

    case State::CharsetDesignate:
      if (c >= 0x20 && c <= 0x2F) return;  // multi-character set names: wait for the final
      charset_[designate_] = (!designate96_ && (c == '0' || c == 'A')) ? static_cast<char>(c) : 'B';
      update_gl();
      state_ = State::Ground;
      return;

    case State::EscapeHash:
      state_ = State::Ground;
      if (c == '8') alignment_test();
      return;

    case State::CsiEntry:
    case State::CsiParam:
    case State::CsiIntermediate:
    case State::CsiIgnore:
      if (c == 0x7F) return;
      if (c >= 0x80) {
        state_ = State::CsiIgnore;
        return;
      }
      if (is_final(c)) {
        if (state_ != State::CsiIgnore) csi_dispatch(c);
        state_ = State::Ground;
        return;
      }
      if (state_ == State::CsiIgnore) return;
      if (c <= 0x2F) {
        if (intermediates_++ == 0) intermediate_ = static_cast<char>(c);
        state_ = State::CsiIntermediate;
        return;
      }
      if (state_ == State::CsiIntermediate) {
        state_ = State::CsiIgnore;
        return;
      }
      if (c >= '<') {  // < = > ?
        if (state_ == State::CsiEntry) {
          marker_ = static_cast<char>(c);
          state_ = State::CsiParam;
        } else {
          state_ = State::CsiIgnore;
        }
        return;
      }
      state_ = State::CsiParam;
      if (nparams_ == 0) {
        nparams_ = 1;
        params_[0] = 0;
        colon_[0] = false;
      }
      if (c <= '9') {
        if (params_full_) return;  // past the last parameter kept
        long& v = params_[nparams_ - 1];
        v = std::min(kMaxParamValue, v * 10 + static_cast<long>(c - '0'));
      } else if (nparams_ < kMaxParams) {  // ';' or ':'
        params_[nparams_] = 0;
        colon_[nparams_] = (c == ':');
        ++nparams_;
      } else {
        params_full_ = true;  // further parameters are dropped
      }
      return;

    case State::OscString:
      if (c == 0x07) {
        osc_dispatch();
        state_ = State::Ground;
      } else if (c == ESC) {
        state_ = State::OscEscape;
      } else if (c >= 0x20) {
        if (osc_.size() < kMaxOsc) {
          osc_.push_back(c);
        } else {
          osc_overflow_ = true;
        }
      }
      return;

    case State::OscEscape:
      if (c == '\\') {
        osc_dispatch();
        state_ = State::Ground;
      } else {
        state_ = State::OscString;  // the ESC and this character are dropped
      }
      return;

    case State::IgnoreString:
      if (c == 0x07) {
        state_ = State::Ground;
      } else if (c == ESC) {
        state_ = State::IgnoreStringEscape;
      }
      return;

    case State::IgnoreStringEscape:
      state_ = c == '\\' ? State::Ground : State::IgnoreString;
      return;
  }
}

void TerminalBuffer::execute_c0(char32_t c) {
  switch (c) {
    case 0x0D:  // CR
      cx_ = 0;
      wrap_pending_ = false;
      break;
    case 0x0A:  // LF, VT, FF: a carriage return only in new-line mode
    case 0x0B:
    case 0x0C:
      if (modes_.newline) cx_ = 0;
      wrap_pending_ = false;
      newline();
      break;
    case 0x08:  // BS: no reverse wrap
      if (cx_ > 0) --cx_;
      wrap_pending_ = false;
      break;
    case 0x09:  // HT
      tab_forward(1);
      break;
    case 0x0E:  // SO: G1 into GL
      gl_ = 1;
      update_gl();
      break;
    case 0x0F:  // SI: G0 into GL
      gl_ = 0;
      update_gl();
      break;
    default:  // BEL and the rest change nothing
      break;
  }
}

void TerminalBuffer::esc_dispatch(char32_t c) {
  switch (c) {
    case '[':
      clear_params();
      state_ = State::CsiEntry;
      break;
    case ']':
      osc_.clear();
      osc_overflow_ = false;
      state_ = State::OscString;
      break;
    case 'P':  // DCS
    case 'X':  // SOS
    case '^':  // PM
    case '_':  // APC
      state_ = State::IgnoreString;
      break;
    case '(': case ')': case '*': case '+':
      designate_ = static_cast<int>(c - '(');
      designate96_ = false;
      state_ = State::CharsetDesignate;
      break;
    case '-': case '.': case '/':
      designate_ = static_cast<int>(c - ',');
      designate96_ = true;
      state_ = State::CharsetDesignate;
      break;
    case 'N':  // SS2, SS3: G2 or G3 for the next graphic character
    case 'O':
      single_shift_ = c == 'N' ? 2 : 3;
      update_gl();
      break;
    case 'n':  // LS2, LS3: G2 or G3 into GL
    case 'o':
      gl_ = c == 'n' ? 2 : 3;
      update_gl();
      break;
    case '6':
      back_index();
      break;
    case '9':
      forward_index();
      break;
    case '#':
      state_ = State::EscapeHash;
      break;
    case ' ': case '!': case '"': case '$': case '%': case '&': case '\'': case ',':
      state_ = State::EscapeIntermediate;
      break;
    case '\\':  // ST outside a string: nothing to end
      break;
    case '7':
      save_cursor();
      break;
    case '8':
      restore_cursor();
      break;
    case 'c':
      reset_screen();
      break;
    case 'D':
      wrap_pending_ = false;
      newline();
      break;
    case 'M':
      wrap_pending_ = false;
      reverse_index();
      break;
    case 'E':
      cx_ = 0;
      wrap_pending_ = false;
      newline();
      break;
    case 'H':
      tabs_[static_cast<std::size_t>(cx_)] = 1;
      break;
    case '=':
      modes_.keypad_app = true;
      break;
    case '>':
      modes_.keypad_app = false;
      break;
    default:  // anything else, ESC included, is dropped with its introducer
      break;
  }
}

// ---- CSI ----

void TerminalBuffer::move_to_row(int y) {
  // Rows in parameters are relative to the scroll region in origin mode.
  if (modes_.origin) {
    set_cursor(cx_, std::clamp(scroll_top_ + y, scroll_top_, scroll_bottom_));
  } else {
    set_cursor(cx_, y);
  }
}

void TerminalBuffer::csi_dispatch(char32_t final) {
  const auto clamp_cols = [&](long v) { return static_cast<int>(std::clamp(v, -1L, static_cast<long>(cols_))); };
  const auto clamp_rows = [&](long v) { return static_cast<int>(std::clamp(v, -1L, static_cast<long>(rows_))); };
  // Vertical moves stay inside the region in origin mode, inside the screen otherwise.
  const int min_y = modes_.origin ? scroll_top_ : 0;
  const int max_y = modes_.origin ? scroll_bottom_ : rows_ - 1;

  if (intermediates_ > 0) {
    if (intermediates_ != 1) return;
    if (intermediate_ == '!' && final == 'p' && marker_ == 0) {
      soft_reset();
    } else if (intermediate_ == ' ' && final == 'q' && marker_ == 0) {
      const long s = param(0, 0);
      if (s <= 6) cursor_style_ = static_cast<CursorStyle>(s);
    } else if (intermediate_ == ' ' && (final == '@' || final == 'A') && marker_ == 0) {
      // SL, SR: the region's rows shift left or right; the cursor stays.
      if (final == '@') {
        delete_columns(0, param(0, 1));
      } else {
        insert_columns(0, param(0, 1));
      }
    } else if (intermediate_ == '\'' && (final == '}' || final == '~') && marker_ == 0) {
      // DECIC, DECDC: columns inserted or deleted at the cursor, inside the region only.
      if (cy_ >= scroll_top_ && cy_ <= scroll_bottom_) {
        if (final == '}') {
          insert_columns(cx_, param(0, 1));
        } else {
          delete_columns(cx_, param(0, 1));
        }
      }
    } else if (intermediate_ == '$' && final == 'p' && (marker_ == 0 || marker_ == '?')) {
      const bool priv = marker_ == '?';
      const long mode = nparams_ > 0 ? params_[0] : 0;
      char buf[48];
      std::snprintf(buf, sizeof buf, "\x1b[%s%ld;%d$y", priv ? "?" : "", mode,
                    mode_state(static_cast<int>(mode), priv));
      reply(buf);
    }
    return;
  }

  if (marker_ == '>') {
    if (final == 'c' && param(0, 0) == 0) reply("\x1b[>1;10;0c");
    return;  // modifyOtherKeys, XTVERSION and the like: not ours
  }
  if (marker_ == '<' || marker_ == '=') return;
  if (marker_ == '?') {
    switch (final) {
      case 'h':
      case 'l':
        for (int i = 0; i < std::max(1, nparams_); ++i)
          set_mode(static_cast<int>(nparams_ ? params_[i] : 0), true, final == 'h');
        break;
      case 'n':
        if (param(0, 0) == 6) report_cursor(true);
        break;
      case 'J':  // selective erase: nothing is protected, so it is a plain erase
      case 'K':
        marker_ = 0;
        csi_dispatch(final);
        break;
      default:
        break;
    }
    return;
  }

  switch (final) {
    case '@':
      insert_chars(param(0, 1));
      wrap_pending_ = false;
      break;
    case 'A':
      set_cursor(cx_, std::max(cy_ >= min_y ? min_y : 0, cy_ - clamp_rows(param(0, 1))));
      break;
    case 'B':
    case 'e':
      set_cursor(cx_, std::min(cy_ <= max_y ? max_y : rows_ - 1, cy_ + clamp_rows(param(0, 1))));
      break;
    case 'C':
    case 'a':
      set_cursor(cx_ + clamp_cols(param(0, 1)), cy_);
      break;
    case 'D':
      set_cursor(cx_ - clamp_cols(param(0, 1)), cy_);
      break;
    case 'E':
      set_cursor(0, std::min(cy_ <= max_y ? max_y : rows_ - 1, cy_ + clamp_rows(param(0, 1))));
      break;
    case 'F':
      set_cursor(0, std::max(cy_ >= min_y ? min_y : 0, cy_ - clamp_rows(param(0, 1))));
      break;
    case 'G':
    case '`':
      set_cursor(clamp_cols(param(0, 1)) - 1, cy_);
      break;
    case 'H':
    case 'f':
      set_cursor(clamp_cols(param(1, 1)) - 1, cy_);
      move_to_row(clamp_rows(param(0, 1)) - 1);
      break;
    case 'd':
      move_to_row(clamp_rows(param(0, 1)) - 1);
      break;
    case 'I':
      tab_forward(param(0, 1));
      break;
    case 'Z':
      tab_backward(param(0, 1));
      break;
    case 'J':
      switch (param(0, 0)) {
        case 2:
          erase_screen_all();
          set_cursor(0, 0);
          break;
        case 3:
          if (!use_alt_) {
            clear_scrollback();
            mark_all_dirty();
          } else {
            erase_screen_cursor_to_end();
          }
          break;
        case 1:
          erase_screen_start_to_cursor();
          break;
        default:
          erase_screen_cursor_to_end();
          break;
      }
      break;
    case 'K':
      switch (param(0, 0)) {
        case 2: erase_line_range(cy_, 0, cols_); break;
        case 1: erase_line_range(cy_, 0, cx_ + 1); break;
        default: erase_line_range(cy_, cx_, cols_); break;
      }
      break;
    case 'L':
      insert_lines(param(0, 1));
      break;
    case 'M':
      delete_lines(param(0, 1));
      break;
    case 'P':
      delete_chars(param(0, 1));
      wrap_pending_ = false;
      break;
    case 'X':
      erase_chars(param(0, 1));
      break;
    case 'S':
      scroll_up(param(0, 1));
      break;
    case 'T':
      if (nparams_ <= 1) scroll_down(param(0, 1));  // with more it is xterm's mouse highlight
      break;
    case 'b':
      repeat_last(param(0, 1));
      break;
    case 'c':
      if (param(0, 0) == 0) reply("\x1b[?62;22c");
      break;
    case 'g':
      if (param(0, 0) == 0) {
        tabs_[static_cast<std::size_t>(cx_)] = 0;
      } else if (param(0, 0) == 3) {
        std::fill(tabs_.begin(), tabs_.end(), 0);
      }
      break;
    case 'h':
    case 'l':
      for (int i = 0; i < nparams_; ++i) set_mode(static_cast<int>(params_[i]), false, final == 'h');
      break;
    case 'm':
      sgr();
      break;
    case 'n':
      if (param(0, 0) == 5) {
        reply("\x1b[0n");
      } else if (param(0, 0) == 6) {
        report_cursor(false);
      }
      break;
    case 'r': {
      const int top = std::clamp(static_cast<int>(std::min(param(0, 1), static_cast<long>(rows_))) - 1, 0, rows_ - 1);
      const int bottom = std::clamp(static_cast<int>(std::min(param(1, rows_), static_cast<long>(rows_))) - 1, 0, rows_ - 1);
      if (top < bottom) {
        scroll_top_ = top;
        scroll_bottom_ = bottom;
        set_cursor(0, top);
      }
      break;
    }
    case 's':
      save_cursor();
      break;
    case 'u':
      restore_cursor();
      break;
    default:
      break;
  }
}

void TerminalBuffer::report_cursor(bool dec) {
  const int y = modes_.origin ? cy_ - scroll_top_ : cy_;
  char buf[48];
  std::snprintf(buf, sizeof buf, dec ? "\x1b[?%d;%d;1R" : "\x1b[%d;%dR", y + 1, cx_ + 1);
  reply(buf);
}

void TerminalBuffer::set_mode(int mode, bool priv, bool on) {
  if (!priv) {
    if (mode == 4) modes_.insert = on;
    if (mode == 20) modes_.newline = on;
    return;
  }
  switch (mode) {
    case 1: modes_.cursor_keys_app = on; break;
    case 5:
      if (modes_.reverse_screen != on) mark_all_dirty();
      modes_.reverse_screen = on;
      break;
    case 6:
      modes_.origin = on;
      set_cursor(0, on ? scroll_top_ : 0);
      break;
    case 7:
      modes_.autowrap = on;
      if (!on) wrap_pending_ = false;
      break;
    case 9: modes_.mouse = on ? MouseTracking::X10 : MouseTracking::Off; break;
    case 25: modes_.cursor_visible = on; break;
    case 47:
    case 1047:
    case 1049: set_alternate(on, mode); break;
    case 66: modes_.keypad_app = on; break;
    case 1000: modes_.mouse = on ? MouseTracking::Normal : MouseTracking::Off; break;
    case 1002: modes_.mouse = on ? MouseTracking::ButtonEvent : MouseTracking::Off; break;
    case 1003: modes_.mouse = on ? MouseTracking::AnyEvent : MouseTracking::Off; break;
    case 1004: modes_.focus_events = on; break;
    case 1006: modes_.mouse_sgr = on; break;
    case 1007: modes_.alternate_scroll = on; break;
    case 1048:
      if (on) {
        save_cursor();
      } else {
        restore_cursor();
      }
      break;
    case 2004: modes_.bracketed_paste = on; break;
    default: break;
  }
}

int TerminalBuffer::mode_state(int mode, bool priv) const {
  // DECRQM answers: 1 set, 2 reset, 0 not recognised.
  const auto s = [](bool on) { return on ? 1 : 2; };
  if (!priv) return mode == 4 ? s(modes_.insert) : mode == 20 ? s(modes_.newline) : 0;
  switch (mode) {
    case 1: return s(modes_.cursor_keys_app);
    case 5: return s(modes_.reverse_screen);
    case 6: return s(modes_.origin);
    case 7: return s(modes_.autowrap);
    case 9: return s(modes_.mouse == MouseTracking::X10);
    case 25: return s(modes_.cursor_visible);
    case 47:
    case 1047:
    case 1049: return s(use_alt_);
    case 66: return s(modes_.keypad_app);
    case 1000: return s(modes_.mouse == MouseTracking::Normal);
    case 1002: return s(modes_.mouse == MouseTracking::ButtonEvent);
    case 1003: return s(modes_.mouse == MouseTracking::AnyEvent);
    case 1004: return s(modes_.focus_events);
    case 1006: return s(modes_.mouse_sgr);
    case 1007: return s(modes_.alternate_scroll);
    case 2004: return s(modes_.bracketed_paste);
    default: return 0;
  }
}

// ---- SGR ----

namespace {

// One SGR code that stands alone (not 38/48/58 and their colour parameters, not 4 with a
// sub-parameter). Codes nobody defines change nothing.
void sgr_code(Style& s, long p) {
  const auto set = [&](std::uint16_t a, bool on) {
    s.attrs = static_cast<std::uint16_t>(on ? (s.attrs | a) : (s.attrs & ~a));
  };
  switch (p) {
    case 0: s = Style{}; break;
    case 1: set(Attr::bold, true); break;
    case 2: set(Attr::faint, true); break;
    case 3: set(Attr::italic, true); break;
    case 4: set(Attr::underline, true); break;
    case 5:
    case 6: set(Attr::blink, true); break;
    case 7: set(Attr::inverse, true); break;
    case 8: set(Attr::hidden, true); break;
    case 9: set(Attr::strike, true); break;
    case 21: set(Attr::underline, true); break;
    case 22: set(Attr::bold | Attr::faint, false); break;
    case 23: set(Attr::italic, false); break;
    case 24: set(Attr::underline, false); break;
    case 25: set(Attr::blink, false); break;
    case 27: set(Attr::inverse, false); break;
    case 28: set(Attr::hidden, false); break;
    case 29: set(Attr::strike, false); break;
    case 39: s.fg = Color{}; break;
    case 49: s.bg = Color{}; break;
    default:
      if (p >= 30 && p <= 37) {
        s.fg = Color::palette(static_cast<std::uint8_t>(p - 30));
      } else if (p >= 40 && p <= 47) {
        s.bg = Color::palette(static_cast<std::uint8_t>(p - 40));
      } else if (p >= 90 && p <= 97) {
        s.fg = Color::palette(static_cast<std::uint8_t>(p - 90 + 8));
      } else if (p >= 100 && p <= 107) {
        s.bg = Color::palette(static_cast<std::uint8_t>(p - 100 + 8));
      }
      break;
  }
}

// A number of one to three digits at p (before lim); false for anything else.
inline bool short_number(const char32_t*& p, const char32_t* lim, unsigned& v) {
  if (p >= lim || *p - U'0' > 9) return false;
  v = *p++ - U'0';
  for (int i = 0; i < 2 && p < lim && *p - U'0' <= 9; ++i) v = v * 10 + (*p++ - U'0');
  return p < lim && *p - U'0' > 9;
}

// The three components of a 24-bit colour, "R;G;B" at p, each read as short_number reads it,
// with the same result (false for anything short_number or the ';' between them refuses).
// Their lengths vary at random in coloured output, and a branch on each mispredicts about
// every other time; so where the window has room, the digits among the next 16 characters
// are found at once and the three lengths follow from that mask alone.
[[gnu::noinline]] bool colour_components(const char32_t*& p, const char32_t* lim, unsigned& r, unsigned& g,
                              unsigned& b) {
#ifdef __SSE2__
  if (lim - p >= 16) {
    const __m128i zero = _mm_set1_epi32(U'0'), flip = _mm_set1_epi32(INT32_MIN),
                  ten = _mm_set1_epi32(INT32_MIN + 10);
    __m128i digit[4];
    for (int k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p) + k);
      // c - '0' below 10 as unsigned numbers, compared as signed ones with the top bit flipped.
      digit[k] = _mm_cmplt_epi32(_mm_xor_si128(_mm_sub_epi32(v, zero), flip), ten);
    }
    const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(digit[0], digit[1]), _mm_packs_epi32(digit[2], digit[3]));
    const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(bytes));  // bit i: p[i] no digit
    const unsigned l1 = static_cast<unsigned>(std::countr_zero(other));
    const unsigned s2 = l1 + 1;
    const unsigned l2 = static_cast<unsigned>(std::countr_zero(other >> s2));
    const unsigned s3 = s2 + l2 + 1;
    const unsigned l3 = static_cast<unsigned>(std::countr_zero(other >> s3));
    if (l1 - 1 > 2 || l2 - 1 > 2 || l3 - 1 > 2 || p[l1] != U';' || p[s3 - 1] != U';') return false;
    // A number of l digits ending before e; the characters before a shorter one are read but
    // count nothing (they lie inside the sequence: p follows at least "38;2;").
    auto value = [](const char32_t* e, unsigned l) {
      const unsigned d0 = e[-1] - U'0', d1 = e[-2] - U'0', d2 = e[-3] - U'0';
      return d0 + 10 * d1 * (l >= 2) + 100 * d2 * (l >= 3);
    };
    r = value(p + l1, l1);
    g = value(p + s2 + l2, l2);
    b = value(p + s3 + l3, l3);
    p += s3 + l3;
    return true;
  }
#endif
  return short_number(p, lim, r) && *p++ == U';' && short_number(p, lim, g) && *p++ == U';' &&
         short_number(p, lim, b);
}

}  // namespace

const char32_t* TerminalBuffer::sgr_fast(const char32_t* p, const char32_t* lim) {
  // The usual SGR sequences, ";"-separated codes and 256 or 24-bit colours, read straight
  // into the pen. Anything else (":" forms, empty or long parameters, other finals, a colour
  // value out of range) returns nullptr with the pen as it was, and the general parser reads
  // the sequence from its start, so both give the same result.
  if (p < lim && *p == U'm') {
    reset_attrs();
    return p + 1;
  }
  // The pen is edited where it is, and put back as it was if the sequence is refused: a
  // copy edited field by field and then copied whole into the pen would be read back as
  // whole words right after its fields were written, and such a read waits for those
  // writes to reach the cache instead of taking their values directly.
  const Style saved = pen_;
  auto refuse = [&]() -> const char32_t* {
    pen_ = saved;
    return nullptr;
  };
  for (;;) {
    unsigned code;
    if (!short_number(p, lim, code)) return refuse();
    if (code == 38 || code == 48) {
      unsigned kind, r, g, b;
      if (*p++ != U';' || !short_number(p, lim, kind) || *p++ != U';') return refuse();
      Color c;
      if (kind == 5) {
        if (!short_number(p, lim, r) || r > 255) return refuse();
        c = Color::palette(static_cast<std::uint8_t>(r));
      } else if (kind == 2) {
        if (!colour_components(p, lim, r, g, b) || r > 255 || g > 255 || b > 255) return refuse();
        c = Color::rgb(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b));
      } else {
        return refuse();
      }
      (code == 38 ? pen_.fg : pen_.bg) = c;
    } else if (code == 58) {
      return refuse();
    } else {
      sgr_code(pen_, code);
    }
    // short_number stopped before lim on a non-digit.
    if (*p == U'm') break;
    if (*p != U';') return refuse();
    ++p;
  }
  update_pen();
  return p + 1;
}

void TerminalBuffer::sgr() {
  if (nparams_ == 0) {
    reset_attrs();
    return;
  }
  Style& s = pen_;
  int i = 0;
  while (i < nparams_) {
    const long p = params_[i];
    // Sub-parameters joined by ':' belong to this code.
    int next = i + 1;
    while (next < nparams_ && colon_[next]) ++next;
    const int nsub = next - i - 1;
    if (p == 4 && nsub > 0) {
      // 4:0 is "not underlined"; 4:1 to 4:5 are kinds of underline, all drawn as one.
      s.attrs = static_cast<std::uint16_t>(params_[i + 1] != 0 ? (s.attrs | Attr::underline)
                                                               : (s.attrs & ~Attr::underline));
    } else if (p == 38 || p == 48 || p == 58) {
      // Extended colour: 5;n or 2;r;g;b, either as ';'-separated parameters or as
      // ':'-joined sub-parameters (2 may carry a colour-space id: 2::r:g:b).
      Color c;
      bool ok = false;
      if (nsub > 0) {
        const long* sp = params_ + i + 1;
        if (sp[0] == 5 && nsub >= 2 && sp[1] <= 255) {
          c = Color::palette(static_cast<std::uint8_t>(sp[1]));
          ok = true;
        } else if (sp[0] == 2 && nsub >= 4) {
          const long* v = nsub >= 5 ? sp + 2 : sp + 1;
          if (v[0] <= 255 && v[1] <= 255 && v[2] <= 255) {
            c = Color::rgb(static_cast<std::uint8_t>(v[0]), static_cast<std::uint8_t>(v[1]),
                           static_cast<std::uint8_t>(v[2]));
            ok = true;
          }
        }
      } else if (i + 1 < nparams_) {
        const long kind = params_[i + 1];
        if (kind == 5 && i + 2 < nparams_) {
          if (params_[i + 2] <= 255) {
            c = Color::palette(static_cast<std::uint8_t>(params_[i + 2]));
            ok = true;
          }
          next = i + 3;
        } else if (kind == 2 && i + 4 < nparams_) {
          if (params_[i + 2] <= 255 && params_[i + 3] <= 255 && params_[i + 4] <= 255) {
            c = Color::rgb(static_cast<std::uint8_t>(params_[i + 2]),
                           static_cast<std::uint8_t>(params_[i + 3]),
                           static_cast<std::uint8_t>(params_[i + 4]));
            ok = true;
          }
          next = i + 5;
        } else {
          next = nparams_;  // malformed: the rest cannot be read reliably
        }
      } else {
        next = nparams_;
      }
      if (ok && p == 38) s.fg = c;
      if (ok && p == 48) s.bg = c;
    } else {
      sgr_code(s, p);
    }
    i = next;
  }
  update_pen();
}

// ---- OSC ----

void TerminalBuffer::osc_dispatch() {
  // "Ps ; Pt": only the window title (0: icon name and title, 2: title) is kept.
  std::size_t semi = osc_.find(U';');
  if (semi == std::u32string::npos) return;
  const std::u32string_view ps(osc_.data(), semi);
  if (ps != U"0" && ps != U"2") return;
  std::string title;
  for (std::size_t i = semi + 1; i < osc_.size(); ++i) {
    const char32_t c = osc_[i];
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) continue;
    append_utf8(title, c);
  }
  title_ = std::move(title);
  ++title_serial_;
}

}  // namespace korvanex
