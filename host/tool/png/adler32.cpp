#include "host/tool/png/adler32.h"

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pcx::tool {

namespace {

constexpr std::uint32_t kBase = 65521;
// The most bytes after which the sums, started below kBase, still fit in 32
// bits: 255 n (n + 1) / 2 + (n + 1) (kBase - 1) <= 2^32 - 1.
constexpr std::size_t kMostBeforeReduce = 5552;

}  // namespace

std::uint32_t Adler32(std::uint32_t adler, const std::uint8_t* data, std::size_t length) noexcept {
  std::uint32_t a = adler & 0xFFFF, b = adler >> 16;
  while (length > 0) {
    std::size_t n = std::min(length, kMostBeforeReduce);
    length -= n;
#if defined(__SSE2__)
    // Per block of 16 bytes x0..x15 after the sum a: b gains 16 a plus
    // 16 x0 + 15 x1 + ... + 1 x15, and a gains the bytes' sum. The lanes
    // keep the bytes' sums, the a's before each block and the weighted sums
    // apart; they are folded in once per run of blocks.
    const std::size_t blocks = n / 16;
    if (blocks > 0) {
      const __m128i zero = _mm_setzero_si128();
      const __m128i lowWeights = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
      const __m128i highWeights = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
      __m128i sums = zero, before = zero, weighted = zero;
      for (std::size_t k = 0; k < blocks; ++k) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * k));
        before = _mm_add_epi32(before, sums);
        sums = _mm_add_epi32(sums, _mm_sad_epu8(x, zero));
        weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(x, zero), lowWeights));
        weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(x, zero), highWeights));
      }
      auto total = [](__m128i v) {
        v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
        v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xB1));
        return static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
      };
      // The a before a block is the a this run began with plus the bytes
      // of the blocks before it.
      b += static_cast<std::uint32_t>(blocks * 16) * a + 16 * total(before) + total(weighted);
      a += total(sums);
      data += 16 * blocks;
      n -= 16 * blocks;
    }
#endif
    for (; n > 0; --n) {
      a += *data++;
      b += a;
    }
    a %= kBase;
    b %= kBase;
  }
  return b << 16 | a;
}

}  // namespace pcx::tool
