// Private types of TerminalBuffer shared by its two source files.
#pragma once

#include "terminal/terminal_buffer.h"

namespace korvanex {

// Parser states, named after the DEC/ANSI parser diagram (Williams), reduced to what this
// terminal acts on: DCS, SOS, PM and APC strings share one "ignore string" state. The escape
// and control-sequence states come first, up to CsiIgnore, so "inside a sequence" is one
// comparison (feed_char relies on it).
enum class TerminalBuffer::State : std::uint8_t {
  Ground,
  Escape,
  EscapeIntermediate,
  CharsetDesignate,  // after ESC ( ) * + - . /: the next character names the set
  EscapeHash,        // after ESC #
  CsiEntry,
  CsiParam,
  CsiIntermediate,
  CsiIgnore,
  OscString,
  OscEscape,           // ESC seen inside an OSC string
  IgnoreString,        // DCS, SOS, PM, APC: consumed up to the terminator
  IgnoreStringEscape,  // ESC seen inside such a string
};

// What DECSC (ESC 7, CSI s, ?1048, ?1049) keeps.
struct TerminalBuffer::Saved {
  int x = 0;
  int y = 0;
  Style pen;
  char charset[4] = {'B', 'B', 'B', 'B'};
  int gl = 0;
  bool origin = false;
};

}  // namespace korvanex
