// Eight 32-bit integer lanes for the quantiser's hot loops, written with the GCC/Clang vector
// extension so that one source compiles to SSE2 on any x86-64, to AVX2 where a caller is
// built for it (see GIFSMITH_QUANTISER_AVX2) and to SIMD128 in the WebAssembly build. Other
// compilers take the scalar loops.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

#if defined(__GNUC__)
#define GIFSMITH_QUANTISER_LANES 1
#define GIFSMITH_INLINE __attribute__((always_inline)) inline
// The helpers below are always inlined, so the calling convention for returning 32-byte
// vectors that GCC warns about never applies. (Vector parameters are taken by reference:
// GCC's note about passing them cannot be silenced from the source.)
#pragma GCC diagnostic ignored "-Wpsabi"
#else
#define GIFSMITH_INLINE inline
#endif

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// A second copy of each hot loop is compiled for AVX2 and chosen at run time.
#define GIFSMITH_QUANTISER_AVX2 1
#endif

namespace gifsmith::quantiser::lanes {

constexpr int kWidth = 8;

#if defined(GIFSMITH_QUANTISER_LANES)
typedef int32_t I32x8 __attribute__((vector_size(kWidth * sizeof(int32_t))));

GIFSMITH_INLINE I32x8 load(const int32_t* p) {
  I32x8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
GIFSMITH_INLINE void store(int32_t* p, const I32x8& v) { std::memcpy(p, &v, sizeof v); }
// One value in every lane. Spelt as a shuffle of lane 0: the plain `I32x8{} + x` is built lane
// by lane in some inlined contexts (four inserts and a merge instead of one broadcast).
GIFSMITH_INLINE I32x8 splat(int32_t x) {
  I32x8 v{};
  v[0] = x;
  return __builtin_shufflevector(v, v, 0, 0, 0, 0, 0, 0, 0, 0);
}
GIFSMITH_INLINE I32x8 abs(const I32x8& v) { return v < 0 ? -v : v; }
// Lanes of `a` where `mask` is all ones, of `b` where it is zero.
GIFSMITH_INLINE I32x8 select(const I32x8& mask, const I32x8& a, const I32x8& b) { return (a & mask) | (b & ~mask); }
GIFSMITH_INLINE I32x8 iota() { return I32x8{0, 1, 2, 3, 4, 5, 6, 7}; }
// True when any lane of a comparison result is set.
GIFSMITH_INLINE bool any(const I32x8& mask) {
#if defined(__SSE2__)
  __m128i lo, hi;
  std::memcpy(&lo, &mask, sizeof lo);
  std::memcpy(&hi, reinterpret_cast<const char*>(&mask) + sizeof lo, sizeof hi);
  return _mm_movemask_epi8(_mm_or_si128(lo, hi)) != 0;
#elif defined(__wasm_simd128__)
  v128_t lo, hi;
  std::memcpy(&lo, &mask, sizeof lo);
  std::memcpy(&hi, reinterpret_cast<const char*>(&mask) + sizeof lo, sizeof hi);
  return wasm_v128_any_true(wasm_v128_or(lo, hi));
#else
  int32_t bits = 0;
  for (int l = 0; l < kWidth; ++l) bits |= mask[l];
  return bits != 0;
#endif
}
GIFSMITH_INLINE int32_t minLane(const I32x8& lanes) {
  I32x8 v = lanes;
  I32x8 t = __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3);
  v = select(t < v, t, v);
  t = __builtin_shufflevector(v, v, 2, 3, 0, 1, 6, 7, 4, 5);
  v = select(t < v, t, v);
  t = __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6);
  v = select(t < v, t, v);
  return v[0];
}
#endif

}  // namespace gifsmith::quantiser::lanes
