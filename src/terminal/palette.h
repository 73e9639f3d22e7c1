// The colours the terminal's palette indexes stand for: the 16 ANSI colours of the program's
// scheme, then xterm's 6x6x6 colour cube (16-231) and its grey ramp (232-255).
#pragma once

namespace korvanex {

struct Rgb {
  unsigned char r, g, b;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// 0-7 black, red, green, yellow, blue, magenta, cyan, white; 8-15 their bright forms.
extern const Rgb ANSI16_RGB[16];

// The colour of a palette index; only the low eight bits of `index` count.
Rgb palette_rgb(int index);

}  // namespace korvanex
