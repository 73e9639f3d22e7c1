// The AVX-512 instructions the vector paths of the decoder and the scrollback store use (F, BW,
// VL, the byte-granular VBMI and VBMI2, POPCNT), asked of the processor once at start-up.
// Functions built with KORVANEX_AVX512_TARGET may run only where kHaveAvx512 is true; other
// processors and architectures keep the code they had. KORVANEX_NO_AVX512=1 in the environment
// makes a processor that has them take the other code too (the tests run both).
#pragma once

#include <cstdlib>

#if defined(__x86_64__) && defined(__GNUC__)
#define KORVANEX_AVX512 1
#define KORVANEX_AVX512_TARGET \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,popcnt")))

namespace korvanex {

inline const bool kHaveAvx512 = [] {
  if (const char* off = std::getenv("KORVANEX_NO_AVX512"); off && *off && *off != '0') return false;
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
         __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("popcnt");
}();

}  // namespace korvanex
#endif
