/*
 * Conversion has two stages: for pages of palette indices the constructor works out the finished
 * bytes of each of the 256 possible indices, and Convert then picks one loop by depth and pixel
 * format and runs it over the line. At 24 bits the table stays unused and the colour bytes are
 * copied, widened or weighted directly. Convert changes no state and checks nothing, so the caller
 * must supply a known format and a line and row long enough for the width.
 */
#include "host/library/pixel_rows.h"

#include <bit>
#include <cstring>

#include "host/library/include/pcx/pcx.h"

namespace pcx::library {

// The 0 doubles as the validity test: Admit in reader.cpp refuses a format on it before any size
// is multiplied by it.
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
      // An index maps to itself, so packed lines go through the same lookup and come out as one
      // byte per pixel.
      default: t[0] = static_cast<std::uint8_t>(i); break;
    }
  }
}

namespace {

// Each pixel format its own loop, so that the compiler keeps every byte in
// registers and vectorises where it can; source and row never overlap.
void TrueColourRgba(const std::uint8_t* __restrict line, std::uint8_t* __restrict out, std::uint32_t width) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    // Whole words: red, green, blue and an opaque alpha in memory order.
    std::uint32_t x = 0;
    // Each step reads four bytes and keeps three. The last pixel is left to the byte loop: at
    // width 2 the line has 6 bytes, and a word read at byte 3 would end past it.
    for (; x + 1 < width; ++x) {
      std::uint32_t word;
      std::memcpy(&word, line + 3 * x, 4);
      word |= 0xFF000000u;
      std::memcpy(out + 4 * x, &word, 4);
    }
    for (; x < width; ++x) {
      out[4 * x] = line[3 * x];
      out[4 * x + 1] = line[3 * x + 1];
      out[4 * x + 2] = line[3 * x + 2];
      out[4 * x + 3] = 255;
    }
    return;
  }
  for (std::uint32_t x = 0; x < width; ++x) {
    out[4 * x] = line[3 * x];
    out[4 * x + 1] = line[3 * x + 1];
    out[4 * x + 2] = line[3 * x + 2];
    out[4 * x + 3] = 255;
  }
}

void TrueColourGrey(const std::uint8_t* __restrict line, std::uint8_t* __restrict out, std::uint32_t width) noexcept {
  for (std::uint32_t x = 0; x < width; ++x) out[x] = Grey(line[3 * x], line[3 * x + 1], line[3 * x + 2]);
}

template <std::uint32_t kBytes>
void Looked(const std::uint8_t* __restrict line, std::uint8_t* __restrict out, std::uint32_t width,
            const std::uint8_t (*table)[4]) noexcept {
  for (std::uint32_t x = 0; x < width; ++x) std::memcpy(out + kBytes * x, table[line[x]], kBytes);
}

// 1- or 4-bit indices, unpacked one byte of the line at a time.
template <std::uint32_t kBytes>
void PackedLooked(const std::uint8_t* __restrict line, std::uint8_t* __restrict out, std::uint32_t width,
                  std::uint32_t bits, const std::uint8_t (*table)[4]) noexcept {
  // At 4 bits the byte 0xA3 gives index 10 (shift 4), then 3 (shift 0). The inner loop also stops
  // at width, which drops padding: 10 pixels at 1 bit use only the top two bits of the second
  // byte.
  const std::uint32_t perByte = 8 / bits, mask = (1u << bits) - 1u;
  std::uint32_t x = 0;
  for (std::uint32_t at = 0; x < width; ++at) {
    const std::uint32_t byte = line[at];
    for (std::uint32_t k = 0; k < perByte && x < width; ++k, ++x) {
      std::memcpy(out + kBytes * x, table[(byte >> (8 - bits * (k + 1))) & mask], kBytes);
    }
  }
}

}  // namespace

void RowConverter::Convert(const std::uint8_t* line, std::uint8_t* out) const noexcept {
  const auto width = static_cast<std::uint32_t>(width_);
  const std::uint32_t size = FormatBytes(format_);
  if (depth_ == 24) {
    if (format_ == PCX_FORMAT_RGB8) {
      std::memcpy(out, line, 3 * std::size_t{width});
    } else if (format_ == PCX_FORMAT_RGBA8) {
      TrueColourRgba(line, out, width);
    } else {
      TrueColourGrey(line, out, width);
    }
    return;
  }
  if (depth_ == 8) {
    if (format_ == PCX_FORMAT_INDEX8) {
      std::memcpy(out, line, width);
    } else if (size == 4) {
      Looked<4>(line, out, width, table_);
    } else if (size == 3) {
      Looked<3>(line, out, width, table_);
    } else {
      Looked<1>(line, out, width, table_);
    }
    return;
  }
  const auto bits = static_cast<std::uint32_t>(depth_);
  if (size == 4) {
    PackedLooked<4>(line, out, width, bits, table_);
  } else if (size == 3) {
    PackedLooked<3>(line, out, width, bits, table_);
  } else {
    PackedLooked<1>(line, out, width, bits, table_);
  }
}

}  // namespace pcx::library
