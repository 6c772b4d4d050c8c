// Unaligned 16-byte loads and stores for the vector steps, built for SSSE3
// like the steps themselves. Include only where PCX_HAS_SHUFFLE_STEPS is 1.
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

}  // namespace pcx::filter

#endif  // PCX_FILTER_SHUFFLE_BYTES_H
