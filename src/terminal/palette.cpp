/*
 * Maps a palette index to RGB, by table lookup below 16 and by arithmetic above.
 */
#include "terminal/palette.h"

namespace korvanex {

const Rgb ANSI16_RGB[16] = {
    {0, 0, 0},       {205, 49, 49},   {13, 188, 121},  {229, 229, 16},
    {36, 114, 200},  {188, 63, 188},  {17, 168, 205},  {229, 229, 229},
    {102, 102, 102}, {241, 76, 76},   {35, 209, 139},  {245, 245, 67},
    {59, 142, 234},  {214, 112, 214}, {41, 184, 219},  {255, 255, 255},
};

Rgb palette_rgb(int index) {
  index &= 0xFF;
  if (index < 16) return ANSI16_RGB[index];
  if (index < 232) {
    static const unsigned char kLevels[6] = {0, 95, 135, 175, 215, 255};
    // The base-6 digits of i pick red, green and blue: index 208 gives i = 192, digits 5, 2, 0, so
    // 255, 135, 0.
    const int i = index - 16;
    return Rgb{kLevels[i / 36], kLevels[(i / 6) % 6], kLevels[i % 6]};
  }
  const auto grey = static_cast<unsigned char>(8 + 10 * (index - 232));
  return Rgb{grey, grey, grey};
}

}  // namespace korvanex
