#include "load/plane_merge.h"

#include "filter/processor_features.h"

#if PCX_HAS_SHUFFLE_STEPS
#include "filter/shuffle_bytes.h"

#include <array>
#endif
#if PCX_HAS_COMPRESS_STEPS
#include <immintrin.h>
#endif

namespace pcx::load {

namespace {

#if PCX_HAS_SHUFFLE_STEPS
using filter::Load16;
using filter::Store16;

// A nibble of a plane byte holds four pixels, which fill two merged bytes.
// For plane p and each nibble value: the first merged byte (the nibble's
// pixels 0 and 1) and the second (pixels 2 and 3), at bit p of each pixel.
struct NibbleSpreads {
  std::array<std::array<std::uint8_t, 16>, 4> first{}, second{};
};

constexpr NibbleSpreads MakeNibbleSpreads() {
  NibbleSpreads spreads;
  for (std::size_t p = 0; p < 4; ++p) {
    for (std::uint32_t v = 0; v < 16; ++v) {
      spreads.first[p][v] = static_cast<std::uint8_t>((((v >> 3) & 1) << 4 | ((v >> 2) & 1)) << p);
      spreads.second[p][v] = static_cast<std::uint8_t>((((v >> 1) & 1) << 4 | (v & 1)) << p);
    }
  }
  return spreads;
}

constexpr NibbleSpreads kNibbleSpreads = MakeNibbleSpreads();

// Merges the whole groups of 16 positions; returns how many positions that was.
template <std::size_t kPlanes>
PCX_SHUFFLE_TARGET std::int32_t MergeBitSixteens(const std::uint8_t* const* planes, std::int32_t n,
                                                 std::uint8_t* mergedLine) noexcept {
  const __m128i lowNibble = _mm_set1_epi8(0x0F);
  std::int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    // Merged bytes 4k and 4k + 1 come from the high nibbles of position k,
    // 4k + 2 and 4k + 3 from the low ones.
    __m128i high0 = _mm_setzero_si128(), high1 = high0, low0 = high0, low1 = high0;
    for (std::size_t p = 0; p < kPlanes; ++p) {
      const __m128i bytes = Load16(planes[p] + i);
      const __m128i high = _mm_and_si128(_mm_srli_epi16(bytes, 4), lowNibble);
      const __m128i low = _mm_and_si128(bytes, lowNibble);
      const __m128i first = Load16(kNibbleSpreads.first[p].data());
      const __m128i second = Load16(kNibbleSpreads.second[p].data());
      high0 = _mm_or_si128(high0, _mm_shuffle_epi8(first, high));
      high1 = _mm_or_si128(high1, _mm_shuffle_epi8(second, high));
      low0 = _mm_or_si128(low0, _mm_shuffle_epi8(first, low));
      low1 = _mm_or_si128(low1, _mm_shuffle_epi8(second, low));
    }
    const __m128i highPairs0 = _mm_unpacklo_epi8(high0, high1), highPairs1 = _mm_unpackhi_epi8(high0, high1);
    const __m128i lowPairs0 = _mm_unpacklo_epi8(low0, low1), lowPairs1 = _mm_unpackhi_epi8(low0, low1);
    std::uint8_t* const out = mergedLine + 4 * i;
    Store16(out, _mm_unpacklo_epi16(highPairs0, lowPairs0));
    Store16(out + 16, _mm_unpackhi_epi16(highPairs0, lowPairs0));
    Store16(out + 32, _mm_unpacklo_epi16(highPairs1, lowPairs1));
    Store16(out + 48, _mm_unpackhi_epi16(highPairs1, lowPairs1));
  }
  return i;
}

// For each of the three 16-byte pieces of 16 merged pixels and each plane:
// the shuffle that brings that plane's bytes to their places (0x80 elsewhere).
using PieceOrders = std::array<std::array<std::array<std::uint8_t, 16>, 3>, 3>;

constexpr PieceOrders MakePieceOrders() {
  PieceOrders orders{};
  for (std::size_t piece = 0; piece < 3; ++piece) {
    for (std::size_t p = 0; p < 3; ++p) {
      for (std::size_t j = 0; j < 16; ++j) {
        const std::size_t to = 16 * piece + j;
        orders[piece][p][j] = to % 3 == p ? static_cast<std::uint8_t>(to / 3) : 0x80;
      }
    }
  }
  return orders;
}

constexpr PieceOrders kPieceOrders = MakePieceOrders();

#if PCX_HAS_COMPRESS_STEPS
// For each of the three 64-byte pieces of 64 merged pixels: the index of
// each byte among planes 0 and 1 (plane 1's bytes from 64 on), where plane
// 2's bytes go, and their index in plane 2.
struct WidePieceOrders {
  std::array<std::array<std::uint8_t, 64>, 3> firstTwo{}, third{};
  std::array<std::uint64_t, 3> thirdLanes{};
};

constexpr WidePieceOrders MakeWidePieceOrders() {
  WidePieceOrders orders;
  for (std::size_t piece = 0; piece < 3; ++piece) {
    for (std::size_t j = 0; j < 64; ++j) {
      const std::size_t to = 64 * piece + j;
      const auto index = static_cast<std::uint8_t>(to / 3);
      orders.firstTwo[piece][j] = to % 3 == 1 ? static_cast<std::uint8_t>(index + 64) : index;
      orders.third[piece][j] = index;
      if (to % 3 == 2) orders.thirdLanes[piece] |= std::uint64_t{1} << j;
    }
  }
  return orders;
}

constexpr WidePieceOrders kWidePieceOrders = MakeWidePieceOrders();

// Merges the whole groups of 64 pixels, two byte picks per 64 bytes merged;
// returns how many pixels that was.
PCX_COMPRESS_TARGET std::int32_t MergeByteSixtyFours(const std::uint8_t* p0, const std::uint8_t* p1,
                                                     const std::uint8_t* p2, std::int32_t n,
                                                     std::uint8_t* mergedLine) noexcept {
  __m512i firstTwo[3], third[3];
  for (std::size_t piece = 0; piece < 3; ++piece) {
    firstTwo[piece] = _mm512_loadu_si512(kWidePieceOrders.firstTwo[piece].data());
    third[piece] = _mm512_loadu_si512(kWidePieceOrders.third[piece].data());
  }
  std::int32_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const __m512i a = _mm512_loadu_si512(p0 + i), b = _mm512_loadu_si512(p1 + i), c = _mm512_loadu_si512(p2 + i);
    for (std::size_t piece = 0; piece < 3; ++piece) {
      const __m512i two = _mm512_permutex2var_epi8(a, firstTwo[piece], b);
      _mm512_storeu_si512(mergedLine + 3 * i + 64 * piece,
                          _mm512_mask_permutexvar_epi8(two, kWidePieceOrders.thirdLanes[piece], third[piece], c));
    }
  }
  return i;
}
#endif

// Merges the whole groups of 16 pixels; returns how many pixels that was.
PCX_SHUFFLE_TARGET std::int32_t MergeByteSixteens(const std::uint8_t* p0, const std::uint8_t* p1,
                                                  const std::uint8_t* p2, std::int32_t n,
                                                  std::uint8_t* mergedLine) noexcept {
  std::int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i a = Load16(p0 + i), b = Load16(p1 + i), c = Load16(p2 + i);
    for (std::size_t piece = 0; piece < 3; ++piece) {
      const __m128i bytes =
          _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, Load16(kPieceOrders[piece][0].data())),
                                    _mm_shuffle_epi8(b, Load16(kPieceOrders[piece][1].data()))),
                       _mm_shuffle_epi8(c, Load16(kPieceOrders[piece][2].data())));
      Store16(mergedLine + 3 * i + 16 * piece, bytes);
    }
  }
  return i;
}
#endif

// Moves bit b of each plane byte to bit 4b of its 32-bit half: one nibble per
// pixel, pixel 0 (bit 7) in the top nibble. Two positions at once, one in
// each half of the word.
[[nodiscard]] constexpr std::uint64_t SpreadBits(std::uint64_t x) noexcept {
  x = (x | (x << 12)) & 0x000F000F000F000Full;
  x = (x | (x << 6)) & 0x0303030303030303ull;
  x = (x | (x << 3)) & 0x1111111111111111ull;
  return x;
}

// Two positions' plane bytes, position i in the low half, i + 1 in the high.
[[nodiscard]] inline std::uint64_t Pair(const std::uint8_t* plane, std::int32_t i, bool both) noexcept {
  return plane[i] | (both ? static_cast<std::uint64_t>(plane[i + 1]) << 32 : 0);
}

inline void StoreNibbles(std::uint8_t* out, std::uint32_t w) noexcept {
  out[0] = static_cast<std::uint8_t>(w >> 24);
  out[1] = static_cast<std::uint8_t>(w >> 16);
  out[2] = static_cast<std::uint8_t>(w >> 8);
  out[3] = static_cast<std::uint8_t>(w);
}

}  // namespace

void MergeBitPlanes(const std::uint8_t* decodedPlanes, std::int32_t planeLineBytes,
                    std::int32_t n, std::int32_t planeCount, std::uint8_t* mergedLine) noexcept {
  const std::uint8_t* p0 = decodedPlanes;
  const std::uint8_t* p1 = p0 + planeLineBytes;
  const std::uint8_t* p2 = p1 + planeLineBytes;
  const std::uint8_t* p3 = planeCount == 4 ? p2 + planeLineBytes : nullptr;
  std::int32_t i = 0;
#if PCX_HAS_SHUFFLE_STEPS
  if (filter::ShuffleStepsEnabled()) {
    const std::uint8_t* const planes[] = {p0, p1, p2, p3};
    i = p3 != nullptr ? MergeBitSixteens<4>(planes, n, mergedLine) : MergeBitSixteens<3>(planes, n, mergedLine);
  }
#endif
  for (; i < n; i += 2) {
    const bool both = i + 1 < n;
    std::uint64_t w = SpreadBits(Pair(p0, i, both)) | (SpreadBits(Pair(p1, i, both)) << 1) |
                      (SpreadBits(Pair(p2, i, both)) << 2);
    if (p3 != nullptr) w |= SpreadBits(Pair(p3, i, both)) << 3;
    StoreNibbles(mergedLine + 4 * i, static_cast<std::uint32_t>(w));
    if (both) StoreNibbles(mergedLine + 4 * i + 4, static_cast<std::uint32_t>(w >> 32));
  }
}

void MergeBytePlanes(const std::uint8_t* decodedPlanes, std::int32_t planeLineBytes,
                     std::int32_t n, std::uint8_t* mergedLine) noexcept {
  const std::uint8_t* p0 = decodedPlanes;
  const std::uint8_t* p1 = p0 + planeLineBytes;
  const std::uint8_t* p2 = p1 + planeLineBytes;
  std::int32_t i = 0;
#if PCX_HAS_SHUFFLE_STEPS
#if PCX_HAS_COMPRESS_STEPS
  if (filter::CompressStepsEnabled()) i = MergeByteSixtyFours(p0, p1, p2, n, mergedLine);
#endif
  if (filter::ShuffleStepsEnabled()) {
    i += MergeByteSixteens(p0 + i, p1 + i, p2 + i, n - i, mergedLine + 3 * std::int64_t{i});
  }
#endif
  for (; i < n; ++i) {
    mergedLine[3 * i] = p0[i];
    mergedLine[3 * i + 1] = p1[i];
    mergedLine[3 * i + 2] = p2[i];
  }
}

void MergePlanes(const std::uint8_t* decodedPlanes, std::int32_t planeLineBytes,
                 std::int32_t fileDepth, std::int32_t n, std::uint8_t* mergedLine) noexcept {
  if (fileDepth == 2 || fileDepth == 3) {
    MergeBitPlanes(decodedPlanes, planeLineBytes, n, 3, mergedLine);
  } else if (fileDepth == 4) {
    MergeBitPlanes(decodedPlanes, planeLineBytes, n, 4, mergedLine);
  } else {
    MergeBytePlanes(decodedPlanes, planeLineBytes, n, mergedLine);
  }
}

}  // namespace pcx::load
