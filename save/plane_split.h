// Takes one colour plane out of a line of three-byte pixels: byte p of each
// pixel, in pixel order. Sixteen pixels at a time with byte shuffles where
// the processor has them (SSSE3), otherwise byte by byte, to the same bytes.
#ifndef PCX_SAVE_PLANE_SPLIT_H
#define PCX_SAVE_PLANE_SPLIT_H

#include <cstdint>

namespace pcx::save {

// Writes plane[0 .. width - 1] from line[0 .. 3 * width - 1]; p is 0, 1 or 2.
void SplitPlane(const std::uint8_t* line, std::int32_t width, std::int32_t p, std::uint8_t* plane) noexcept;

}  // namespace pcx::save

#endif  // PCX_SAVE_PLANE_SPLIT_H
