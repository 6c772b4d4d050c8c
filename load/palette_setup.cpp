/*
 * Fills a bitmap's colour table from file colours or computed ones; the grey ramp and the fixed
 * colours write all 256 entries, the others leave later entries untouched.
 */
#include "load/palette_setup.h"

#include <cstring>

namespace pcx::load {

void SetPaletteFromFile(RgbQuad* palette, const std::uint8_t* rgb, std::uint32_t count) noexcept {
  for (std::uint32_t i = 0; i < count; ++i) {
    palette[i] = RgbQuad{rgb[3 * i + 2], rgb[3 * i + 1], rgb[3 * i], 0};
  }
}

void SetGreyRamp(RgbQuad* palette) noexcept {
  for (std::uint32_t i = 0; i < 256; ++i) {
    const auto level = static_cast<std::uint8_t>(i);
    palette[i] = RgbQuad{level, level, level, 0};
  }
}

void SetFixedEightColours(RgbQuad* palette) noexcept {
  std::memset(palette, 0, 256 * sizeof(RgbQuad));
  for (std::uint32_t i = 0; i < 8; ++i) {
    // Bit 0 gives blue, bit 1 green, bit 2 red, so index 5 becomes {255, 0, 255, 0}, magenta.
    palette[i] = RgbQuad{(i & 1u) ? std::uint8_t{255} : std::uint8_t{0},
                         (i & 2u) ? std::uint8_t{255} : std::uint8_t{0},
                         (i & 4u) ? std::uint8_t{255} : std::uint8_t{0}, 0};
  }
}

void SetTwoColours(RgbQuad* palette, const std::uint8_t* headerPalette) noexcept {
  // Two equal colours would make both pixel values look alike and hide the picture.
  if (std::memcmp(headerPalette, headerPalette + 3, 3) == 0) {
    palette[0] = RgbQuad{0, 0, 0, 0};
    palette[1] = RgbQuad{255, 255, 255, 0};
  } else {
    SetPaletteFromFile(palette, headerPalette, 2);
  }
}

}  // namespace pcx::load
