// The geometry of one load, computed once from the header and the set-up
// descriptor: depths, colour counts and the size of every line buffer. Every
// buffer size and loop bound of the load driver comes from here.
#ifndef PCX_LOAD_LOAD_GEOMETRY_H
#define PCX_LOAD_LOAD_GEOMETRY_H

#include <cstdint>

namespace pcx::load {

// Spare bytes behind every line buffer.
inline constexpr std::int64_t kLineSpare = 20;
inline constexpr std::int64_t kPlanesSpare = 8;
// ReadBuffer size used when the host asks for none (ReadBufferSize <= 0).
inline constexpr std::int32_t kDefaultReadBufferSize = 32768;
inline constexpr std::int32_t kReadBufferStep = 1024;

struct DepthChoice {
  std::int32_t LoadDepth;   // 1, 4, 8 or 24
  std::int32_t ColorCount;  // 2, 16, 256 or 0
};

// The bitmap depth a page of this file depth loads at.
[[nodiscard]] constexpr DepthChoice ChooseLoadDepth(std::int32_t fileDepth) noexcept {
  if (fileDepth == 1) return {1, 2};
  if (fileDepth >= 2 && fileDepth <= 4) return {4, 16};
  if (fileDepth == 8) return {8, 256};
  return {24, 0};
}

[[nodiscard]] constexpr bool IsLoadableDepth(std::int32_t depth) noexcept {
  return depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
}

[[nodiscard]] constexpr bool NeedsConversion(std::int32_t loadDepth, std::int32_t requested,
                                             bool conversionWish) noexcept {
  return (requested < loadDepth && requested <= 8) || (loadDepth <= 8 && conversionWish);
}

// Colours of the conversion target: 2 to the power of the requested depth. A
// 32-bit pixel holds 24 bits of colour and a zero byte, so a 32-bit target
// has the 2^24 colours of a 24-bit one (2^32 would not fit the count).
[[nodiscard]] constexpr std::uint32_t TargetColorCount(std::int32_t requested) noexcept {
  return requested >= 24 ? 16777216u : (1u << requested);
}

struct LineBufferSizes {
  bool MultiPlane;               // PlaneCount of 2 or more: planes merged
  bool ExpandTwoBit;             // one plane of 2-bit pixels, widened to 4 bits
  std::int32_t PlaneLineBytes;   // the header's value, 0 when negative
  std::int32_t PlaneSlots;       // planes DecodedPlanes holds (missing ones stay 0)
  std::int64_t DecodedPlanes;    // 0 when single-plane
  std::int64_t MergedLine;       // 0 when single-plane
  std::int64_t DecodedLine;      // 0 when multi-plane
  std::int64_t LineLength;       // bytes the callback and the conversion may read
};

struct LoadShape {
  std::int32_t PlaneBits, PlaneCount, PlaneLineBytes, FileDepth;
  std::int32_t Width;         // the descriptor's, after set-up
  std::int32_t BytesPerLine;  // the descriptor's, after the conversion set-up
  std::int32_t LoadDepth;
  bool Converting;
};

[[nodiscard]] LineBufferSizes ComputeLineBuffers(const LoadShape& shape) noexcept;

}  // namespace pcx::load

#endif  // PCX_LOAD_LOAD_GEOMETRY_H
