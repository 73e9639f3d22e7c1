// Palette indexes to colours: the scheme's 16 colours, xterm's colour cube and grey ramp.
#include <gtest/gtest.h>

#include "terminal/palette.h"

namespace korvanex {
namespace {

TEST(PaletteTest, IndexesGiveTheSchemeTheCubeAndTheGreys) {
  struct Case {
    int index;
    Rgb rgb;
  } cases[] = {
      {0, {0, 0, 0}},         {1, {205, 49, 49}},     {15, {255, 255, 255}},  // the scheme
      {16, {0, 0, 0}},        {21, {0, 0, 255}},      {196, {255, 0, 0}},     // cube corners
      {67, {95, 135, 175}},   {231, {255, 255, 255}},                         // levels 1, 2, 3
      {232, {8, 8, 8}},       {244, {128, 128, 128}}, {255, {238, 238, 238}}, // greys
      {256 + 1, {205, 49, 49}},                                               // low eight bits
  };
  for (const Case& c : cases) {
    Rgb got = palette_rgb(c.index);
    EXPECT_EQ(got, c.rgb) << c.index << ": " << int(got.r) << "," << int(got.g) << "," << int(got.b);
  }
}

}  // namespace
}  // namespace korvanex
