// The palettes a load gives its bitmap: the header's 2 or 16 colours, the
// fixed eight colours of three 1-bit planes at Version 4, black and white
// for two equal header colours, the ExtendedPalette or a grey ramp.
// File colours (red, green, blue) become RgbQuads (blue, green, red, 0).
#ifndef PCX_LOAD_PALETTE_SETUP_H
#define PCX_LOAD_PALETTE_SETUP_H

#include <cstdint>

#include "kernel/records.h"

namespace pcx::load {

// Entries 0 to count - 1 from count file colours.
void SetPaletteFromFile(RgbQuad* palette, const std::uint8_t* rgb, std::uint32_t count) noexcept;
// Entry i = grey level i, for all 256 entries.
void SetGreyRamp(RgbQuad* palette) noexcept;
// All 256 entries cleared; entries 0 to 7 from the bits of their index.
void SetFixedEightColours(RgbQuad* palette) noexcept;
// Entries 0 and 1 from the header, or black and white when the two are equal.
void SetTwoColours(RgbQuad* palette, const std::uint8_t* headerPalette) noexcept;

}  // namespace pcx::load

#endif  // PCX_LOAD_PALETTE_SETUP_H
