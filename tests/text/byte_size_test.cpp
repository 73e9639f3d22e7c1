#include "text/byte_size.h"

#include <gtest/gtest.h>

namespace korvanex {
namespace {

TEST(ByteSize, UnitsStepAt1024WithOneDecimal) {
  struct Case {
    double bytes;
    const char* want;
  } cases[] = {
      {0, "0 B"},
      {1, "1 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {1024 * 1023.97, "1.0 MiB"},  // never "1024.0 KiB"
      {256.0 * 1024 * 1024, "256.0 MiB"},
      {3.5 * 1024 * 1024 * 1024, "3.5 GiB"},
      {2048.0 * 1024 * 1024 * 1024 * 1024, "2048.0 TiB"},  // the largest unit grows on
      {-5, "0 B"},
      {12.6, "13 B"},  // a rate in bytes per second
  };
  for (const auto& c : cases) EXPECT_EQ(format_byte_size(c.bytes), c.want) << c.bytes;
}

}  // namespace
}  // namespace korvanex
