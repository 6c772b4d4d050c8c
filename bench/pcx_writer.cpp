/*
 * Encodes a generated page to PCX in memory: header, then each line's planes run-length encoded
 * one after another, then the palette of an 8-bit page. Header and runs come from the filter's own
 * save code.
 */
#include "bench/pcx_writer.h"

#include <cstring>

#include "filter/pcx_layout.h"
#include "save/header_writer.h"
#include "save/run_length_encoder.h"
#include "save/save_driver.h"

namespace pcx::bench {

namespace {

void Put(std::vector<std::uint8_t>& out, const std::uint8_t* bytes, std::size_t n) {
  const std::size_t at = out.size();
  out.resize(at + n);
  std::memcpy(out.data() + at, bytes, n);
}

}  // namespace

std::vector<std::uint8_t> EncodePcx(const GeneratedPage& page) {
  const BitmapDescriptor& b = page.bitmap;
  const std::int32_t w = b.Width;
  const bool planar = b.BitsPerPixel == 4;  // written as four 1-bit planes
  const std::int32_t target = planar ? 1 : b.BitsPerPixel;
  const std::int32_t plb = save::SavePlaneLineBytes(w, target);
  save::SaveHeader header = save::BuildSaveHeader(b, planar ? 4 : target, plb);
  // Turns the header into the planar form: 1 bit per pixel at byte 3, four planes at byte 65, and
  // the length of one plane line at 66.
  if (planar) {
    header.Bytes[3] = 1;
    header.Bytes[65] = 4;
    filter::WriteLe16(header.Bytes + 66, plb);
  }
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(page.RawBytes() / 2));
  Put(out, header.Bytes, sizeof header.Bytes);
  const std::int32_t planes = planar ? 4 : b.BitsPerPixel == 24 ? 3 : 1;
  std::vector<std::uint8_t> plane(static_cast<std::size_t>(plb) + 8, 0), code(2 * static_cast<std::size_t>(plb) + 8);
  for (std::int32_t y = 0; y < b.Height; ++y) {
    const std::uint8_t* line = page.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(b.BytesPerLine);
    for (std::int32_t p = 0; p < planes; ++p) {
      // Needed before every plane, as the planar branch only sets bits, and bytes a line does not
      // fill must be 0.
      std::fill(plane.begin(), plane.end(), 0);
      if (planar) {
        for (std::int32_t x = 0; x < w; ++x) {
          // Even x sits in the high half of the byte. Index 5 is binary 0101, so it sets its bit
          // in planes 0 and 2.
          const std::uint32_t index = (line[x / 2] >> ((x & 1) ? 0 : 4)) & 15u;
          if ((index >> p) & 1u) plane[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
        }
      } else if (planes == 3) {
        for (std::int32_t x = 0; x < w; ++x) plane[static_cast<std::size_t>(x)] = line[3 * x + p];
      } else {
        std::memcpy(plane.data(), line, static_cast<std::size_t>(std::min(plb, b.BytesPerLine)));
      }
      const std::int32_t n = save::RunLengthEncoder(plane.data(), plb, code.data());
      Put(out, code.data(), static_cast<std::size_t>(n));
    }
  }
  if (b.BitsPerPixel == 8) {
    // Marks the 256-colour palette. Readers look for it 769 bytes before the end, so nothing may
    // follow the palette.
    out.push_back(0x0C);
    for (int i = 0; i < 256; ++i) {
      const std::uint8_t rgb[3] = {b.Palette[i].rgbRed, b.Palette[i].rgbGreen, b.Palette[i].rgbBlue};
      Put(out, rgb, 3);
    }
  }
  return out;
}

}  // namespace pcx::bench
