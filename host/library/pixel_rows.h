// Turns one line as the filter delivers it (1, 4 or 8-bit palette indices,
// packed left pixel first, or three bytes of red, green, blue at 24 bits)
// into a row of the caller's pixel format. The palette is looked up through
// a table made once per page, so a row costs one pass over its pixels.
#ifndef PCX_HOST_LIBRARY_PIXEL_ROWS_H
#define PCX_HOST_LIBRARY_PIXEL_ROWS_H

#include <cstdint>

#include "kernel/records.h"

namespace pcx::library {

// Bytes of one pixel in a PCX_FORMAT_*; 0 for an unknown format.
[[nodiscard]] std::uint32_t FormatBytes(std::int32_t format) noexcept;

class RowConverter {
 public:
  // depth: 1, 4, 8 or 24; palette: the descriptor's, used below 24 bits.
  RowConverter(std::int32_t format, std::int32_t depth, std::int32_t width, const RgbQuad* palette) noexcept;
  // Writes width pixels of the format at out from the filter's line.
  void Convert(const std::uint8_t* line, std::uint8_t* out) const noexcept;

 private:
  std::int32_t format_, depth_, width_;
  std::uint8_t table_[256][4] = {};  // per index: the pixel in the format
};

// The grey of a colour: (77 R + 150 G + 29 B + 128) / 256.
[[nodiscard]] constexpr std::uint8_t Grey(std::uint32_t r, std::uint32_t g, std::uint32_t b) noexcept {
  return static_cast<std::uint8_t>((77 * r + 150 * g + 29 * b + 128) >> 8);
}

}  // namespace pcx::library

#endif  // PCX_HOST_LIBRARY_PIXEL_ROWS_H
