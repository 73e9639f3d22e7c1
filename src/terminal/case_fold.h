// Simple case folding of Unicode characters, for finding text without regard to case.
//
// simple_case_fold(ch) is the one-to-one folding of Unicode's CaseFolding.txt (statuses C and
// S): capitals and title-case letters of every script map to their small letters (Ā to ā,
// Ա to ա, Ａ to ａ), a few letters to a common form (ſ to s, ς to σ, the Kelvin sign to k).
// Foldings that change the length of the text (ß to ss) are left out, so a folded row keeps
// one character per cell. The table behind it is generated from ICU's Unicode data when the
// project is built; at run time only the standard library is needed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvanex {

namespace case_fold_detail {
// `length` code points from `first` on, every one or every other (stride 2), each folding to
// itself + delta. Sorted by first; ranges do not overlap.
struct FoldRange {
  std::uint32_t first;
  std::uint16_t length;
  std::uint8_t stride;
  std::int32_t delta;
};
extern const FoldRange ranges[];
extern const std::size_t range_count;
char32_t fold_beyond_ascii(char32_t ch);
}  // namespace case_fold_detail

inline char32_t simple_case_fold(char32_t ch) {
  if (ch < 0x80) return (ch >= U'A' && ch <= U'Z') ? ch + 32 : ch;
  return case_fold_detail::fold_beyond_ascii(ch);
}

}  // namespace korvanex
