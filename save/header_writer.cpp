/*
 * Builds the fixed-size header that goes in front of a page's lines and writes the 256-colour
 * table that follows them when the page is 8 bits deep. SavePage writes the header first,
 * complements each line when InvertLines is set, and asks for the table only after the last line.
 * The header is built in memory without any file access; the table goes straight to the file's
 * current position.
 */
#include "save/header_writer.h"

#include <cstring>

#include "kernel/services.h"
#include "kernel/status.h"

namespace pcx::save {

namespace {

using filter::WriteLe16;

void CopyEntry(std::uint8_t* rgb, const RgbQuad& quad) noexcept {
  rgb[0] = quad.rgbRed;
  rgb[1] = quad.rgbGreen;
  rgb[2] = quad.rgbBlue;
}

bool IsColour(const std::uint8_t* rgb, std::uint8_t r, std::uint8_t g, std::uint8_t b) noexcept {
  return rgb[0] == r && rgb[1] == g && rgb[2] == b;
}

// Fills the 16-colour HeaderPalette; true when the lines must be complemented.
bool ChooseHeaderPalette(std::uint8_t* entries, const BitmapDescriptor& wb,
                         std::int32_t target) noexcept {
  // Only the first two entries are set here; the other fourteen keep the zeros BuildSaveHeader
  // started with.
  const std::int32_t bits = wb.BitsPerPixel;
  if (bits == 1 || target == 1) {
    CopyEntry(entries, wb.Palette[0]);
    CopyEntry(entries + 3, wb.Palette[1]);
    // White then black becomes black then white with complemented lines. Only
    // a 1-bit page may be complemented: at any other depth it would change
    // the picture.
    if (target == 1 && IsColour(entries, 255, 255, 255) && IsColour(entries + 3, 0, 0, 0)) {
      std::memset(entries, 0, 3);
      std::memset(entries + 3, 255, 3);
      return true;
    }
    return false;
  }
  // An even grey ramp, not the bitmap's own colours: entry 0 is 0, entry 1 is 17, entry 15 is 255,
  // the same in all three bytes.
  if (target == 4 && bits == 8) {
    for (std::uint32_t i = 0; i < 16; ++i) std::memset(entries + 3 * i, static_cast<int>(17 * i), 3);
  } else if (target == 4) {
    for (std::uint32_t i = 0; i < 16; ++i) CopyEntry(entries + 3 * i, wb.Palette[i]);
  }
  return false;
}

}  // namespace

SaveHeader BuildSaveHeader(const BitmapDescriptor& wb, std::int32_t target,
                           std::int32_t planeLineBytes) noexcept {
  // The braces clear the whole struct; bytes not assigned below, unused palette entries included,
  // reach the file as these zeros.
  SaveHeader header{};
  std::uint8_t* h = header.Bytes;
  const bool trueColour = target == 24;
  h[0] = filter::kPcxManufacturer;
  h[1] = 5;
  h[2] = 1;
  h[3] = static_cast<std::uint8_t>(trueColour ? 8 : target);
  WriteLe16(h + 4, 0);
  WriteLe16(h + 6, 0);
  // Stored as the last column, not the count: a width of 640 gives 639.
  WriteLe16(h + 8, wb.Width - 1);
  WriteLe16(h + 10, wb.Height - 1);
  WriteLe16(h + 12, wb.XResolution);
  WriteLe16(h + 14, wb.YResolution);
  header.InvertLines = ChooseHeaderPalette(h + filter::kHeaderPaletteOffset, wb, target);
  h[64] = 0;
  h[65] = trueColour ? 3 : 1;
  // Bytes of one plane, not of all three at depth 24; SavePage encodes each plane line with this
  // same length, so the two must stay equal.
  WriteLe16(h + 66, planeLineBytes);
  WriteLe16(h + 68, 1);
  return header;
}

std::int32_t WriteExtendedPalette(std::int32_t handle, const BitmapDescriptor& wb) noexcept {
  const std::uint8_t marker = filter::kExtendedPaletteMarker;
  if (KernelWrite(handle, &marker, 1) != 1) return kWriteFailed;
  std::uint8_t colours[filter::kExtendedPaletteColours];
  // The last entry fills bytes 765 to 767, so the buffer needs 768.
  for (std::uint32_t i = 0; i < 256; ++i) CopyEntry(colours + 3 * i, wb.Palette[i]);
  return KernelWrite(handle, colours, filter::kExtendedPaletteColours) ==
                 static_cast<std::int32_t>(filter::kExtendedPaletteColours)
             ? kSuccess
             : kWriteFailed;
}

}  // namespace pcx::save
