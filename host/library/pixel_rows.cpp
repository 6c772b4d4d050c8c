#include "host/library/pixel_rows.h"

#include <cstring>

#include "host/library/include/pcx/pcx.h"

namespace pcx::library {

std::uint32_t FormatBytes(std::int32_t format) noexcept {
  switch (format) {
    case PCX_FORMAT_RGBA8: return 4;
    case PCX_FORMAT_RGB8: return 3;
    case PCX_FORMAT_GREY8:
    case PCX_FORMAT_INDEX8: return 1;
    default: return 0;
  }
}

RowConverter::RowConverter(std::int32_t format, std::int32_t depth, std::int32_t width,
                           const RgbQuad* palette) noexcept
    : format_(format), depth_(depth), width_(width) {
  if (depth_ == 24 || palette == nullptr) return;
  for (std::uint32_t i = 0; i < 256; ++i) {
    const RgbQuad& q = palette[i];
    std::uint8_t* t = table_[i];
    switch (format_) {
      case PCX_FORMAT_RGBA8: t[3] = 255; [[fallthrough]];
      case PCX_FORMAT_RGB8:
        t[0] = q.rgbRed;
        t[1] = q.rgbGreen;
        t[2] = q.rgbBlue;
        break;
      case PCX_FORMAT_GREY8: t[0] = Grey(q.rgbRed, q.rgbGreen, q.rgbBlue); break;
      default: t[0] = static_cast<std::uint8_t>(i); break;
    }
  }
}

void RowConverter::Convert(const std::uint8_t* line, std::uint8_t* out) const noexcept {
  const auto width = static_cast<std::uint32_t>(width_);
  if (depth_ == 24) {
    switch (format_) {
      case PCX_FORMAT_RGB8: std::memcpy(out, line, 3 * std::size_t{width}); break;
      case PCX_FORMAT_RGBA8:
        for (std::uint32_t x = 0; x < width; ++x) {
          out[4 * x] = line[3 * x];
          out[4 * x + 1] = line[3 * x + 1];
          out[4 * x + 2] = line[3 * x + 2];
          out[4 * x + 3] = 255;
        }
        break;
      default:
        for (std::uint32_t x = 0; x < width; ++x) out[x] = Grey(line[3 * x], line[3 * x + 1], line[3 * x + 2]);
        break;
    }
    return;
  }
  const std::uint32_t size = FormatBytes(format_);
  const auto bits = static_cast<std::uint32_t>(depth_);
  const std::uint32_t mask = (1u << bits) - 1u;
  for (std::uint32_t x = 0; x < width; ++x) {
    std::uint32_t index;
    if (bits == 8) {
      index = line[x];
    } else {
      const std::uint32_t bit = x * bits;
      index = (static_cast<std::uint32_t>(line[bit / 8]) >> (8 - bits - bit % 8)) & mask;
    }
    const std::uint8_t* t = table_[index];
    switch (size) {
      case 4: std::memcpy(out + 4 * x, t, 4); break;
      case 3: std::memcpy(out + 3 * x, t, 3); break;
      default: out[x] = t[0]; break;
    }
  }
}

}  // namespace pcx::library
