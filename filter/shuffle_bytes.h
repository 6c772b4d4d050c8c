// Unaligned 16-byte loads and stores, and lane masks, for the vector steps,
// built for SSSE3 like the steps themselves. Include only where
// PCX_HAS_SHUFFLE_STEPS is 1.
#ifndef PCX_FILTER_SHUFFLE_BYTES_H
#define PCX_FILTER_SHUFFLE_BYTES_H

#include <tmmintrin.h>

#include <cstdint>

#include "filter/processor_features.h"

namespace pcx::filter {

PCX_SHUFFLE_TARGET inline __m128i Load16(const std::uint8_t* p) noexcept {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

PCX_SHUFFLE_TARGET inline void Store16(std::uint8_t* p, __m128i v) noexcept {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// One byte of 0xFF per set bit of the low 16 bits of bits, 0 elsewhere.
PCX_SHUFFLE_TARGET inline __m128i LaneMask(std::uint32_t bits) noexcept {
  const __m128i byteOfBit = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1);
  const __m128i bitOfByte = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
  const __m128i spread = _mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int>(bits)), byteOfBit);
  return _mm_cmpeq_epi8(_mm_and_si128(spread, bitOfByte), bitOfByte);
}

}  // namespace pcx::filter

#endif  // PCX_FILTER_SHUFFLE_BYTES_H
