// Simple case folding (see case_fold.h): a binary search over the generated ranges.
#include "terminal/case_fold.h"

#include <algorithm>

namespace korvanex::case_fold_detail {

char32_t fold_beyond_ascii(char32_t ch) {
  const FoldRange* const end = ranges + range_count;
  // The last range that starts at or before ch.
  const FoldRange* r =
      std::upper_bound(ranges, end, ch, [](char32_t c, const FoldRange& fr) { return c < fr.first; });
  if (r == ranges) return ch;
  --r;
  const std::uint32_t off = ch - r->first;
  if (off >= r->length || off % r->stride != 0) return ch;
  return static_cast<char32_t>(static_cast<std::int64_t>(ch) + r->delta);
}

}  // namespace korvanex::case_fold_detail
