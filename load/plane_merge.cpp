#include "load/plane_merge.h"

namespace pcx::load {

namespace {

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
  for (std::int32_t i = 0; i < n; i += 2) {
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
  for (std::int32_t i = 0; i < n; ++i) {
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
