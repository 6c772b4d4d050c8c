#include "load/plane_merge.h"

namespace pcx::load {

namespace {

// Moves bit b of a plane byte to bit 4b: one nibble per pixel, pixel 0 (bit 7)
// in the top nibble.
[[nodiscard]] constexpr std::uint32_t SpreadBits(std::uint32_t x) noexcept {
  x = (x | (x << 12)) & 0x000F000Fu;
  x = (x | (x << 6)) & 0x03030303u;
  x = (x | (x << 3)) & 0x11111111u;
  return x;
}

}  // namespace

void MergeBitPlanes(const std::uint8_t* decodedPlanes, std::int32_t planeLineBytes,
                    std::int32_t n, std::int32_t planeCount, std::uint8_t* mergedLine) noexcept {
  const std::uint8_t* p0 = decodedPlanes;
  const std::uint8_t* p1 = p0 + planeLineBytes;
  const std::uint8_t* p2 = p1 + planeLineBytes;
  const std::uint8_t* p3 = planeCount == 4 ? p2 + planeLineBytes : nullptr;
  for (std::int32_t i = 0; i < n; ++i) {
    std::uint32_t w = SpreadBits(p0[i]) | (SpreadBits(p1[i]) << 1) | (SpreadBits(p2[i]) << 2);
    if (p3 != nullptr) w |= SpreadBits(p3[i]) << 3;
    std::uint8_t* out = mergedLine + 4 * i;
    out[0] = static_cast<std::uint8_t>(w >> 24);
    out[1] = static_cast<std::uint8_t>(w >> 16);
    out[2] = static_cast<std::uint8_t>(w >> 8);
    out[3] = static_cast<std::uint8_t>(w);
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
