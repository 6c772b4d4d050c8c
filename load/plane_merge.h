// Plane merging: combines the plane segments of one decoded scan line into
// one line of packed pixels. Three or four 1-bit planes become 4-bit pixels
// (two per byte, left pixel high); other layouts become three-byte pixels in
// plane order. Where the processor has byte shuffles, sixteen positions go
// in one step of table shuffles (three-byte pixels sixty-four at a time
// where it picks bytes from two 64-byte vectors by index); the rest (and
// every position elsewhere) in steps of fixed masks and shifts, with the
// same result.
// The merges write only the bytes named and read only planes that exist in
// the buffer; the driver sizes DecodedPlanes for PlanesRead() planes.
#ifndef PCX_LOAD_PLANE_MERGE_H
#define PCX_LOAD_PLANE_MERGE_H

#include <cstdint>

namespace pcx::load {

// Planes the merge for this file depth reads: 4 for depth 4, else 3.
[[nodiscard]] constexpr std::int32_t PlanesRead(std::int32_t fileDepth) noexcept {
  return fileDepth == 4 ? 4 : 3;
}
// Bytes the merge writes per input position: 4 for the bit merge, 3 otherwise.
[[nodiscard]] constexpr std::int32_t MergedBytesPerPosition(std::int32_t fileDepth) noexcept {
  return fileDepth >= 2 && fileDepth <= 4 ? 4 : 3;
}

// Writes MergedLine bytes 0 to 4n - 1 from planes 0..planeCount-1 (3 or 4).
void MergeBitPlanes(const std::uint8_t* decodedPlanes, std::int32_t planeLineBytes,
                    std::int32_t n, std::int32_t planeCount, std::uint8_t* mergedLine) noexcept;
// Writes MergedLine bytes 0 to 3n - 1 from planes 0, 1 and 2.
void MergeBytePlanes(const std::uint8_t* decodedPlanes, std::int32_t planeLineBytes,
                     std::int32_t n, std::uint8_t* mergedLine) noexcept;
// Chooses by file depth: 3 (and 2: two 1-bit planes, the third reading as
// zero) the bit merge of three planes, 4 of four, anything else the byte merge.
void MergePlanes(const std::uint8_t* decodedPlanes, std::int32_t planeLineBytes,
                 std::int32_t fileDepth, std::int32_t n, std::uint8_t* mergedLine) noexcept;

}  // namespace pcx::load

#endif  // PCX_LOAD_PLANE_MERGE_H
