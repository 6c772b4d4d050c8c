// The header and palette writer of a saved page: the 128-byte PcxHeader built
// from the working bitmap and the page depth, the choice of HeaderPalette and
// of InvertLines, and the ExtendedPalette that closes an 8-bit page. Every
// header byte that no rule gives a value is written as 0.
#ifndef PCX_SAVE_HEADER_WRITER_H
#define PCX_SAVE_HEADER_WRITER_H

#include <cstdint>

#include "filter/pcx_layout.h"
#include "kernel/records.h"

namespace pcx::save {

struct SaveHeader {
  std::uint8_t Bytes[filter::kPcxHeaderSize];
  // Set when a two-colour page is written with its colours swapped, so that
  // every line byte must be complemented to keep the picture.
  bool InvertLines;
};

// Cannot fail. targetBitsPerPixel is 1, 4, 8 or 24.
[[nodiscard]] SaveHeader BuildSaveHeader(const BitmapDescriptor& workingBitmap,
                                         std::int32_t targetBitsPerPixel,
                                         std::int32_t planeLineBytes) noexcept;

// Appends the marker and 256 colours at the current position; 1, or -5 when
// a write falls short (nothing more is written then).
[[nodiscard]] std::int32_t WriteExtendedPalette(std::int32_t handle,
                                                const BitmapDescriptor& workingBitmap) noexcept;

}  // namespace pcx::save

#endif  // PCX_SAVE_HEADER_WRITER_H
