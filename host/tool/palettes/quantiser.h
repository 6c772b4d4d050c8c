// Palettes made from the picture: reducing a true-colour (or richer) image
// to 2, 16 or 256 colours with colours it really has. A histogram at five
// bits a channel is cut at medians into as many boxes as colours (always the
// box whose colours stray most from their mean), and the boxes' means are
// then refined by rounds of nearest-colour clustering over the histogram.
// Pixels map to the nearest palette colour, with Floyd-Steinberg error
// diffusion when asked.
#ifndef PCX_HOST_TOOL_QUANTISER_H
#define PCX_HOST_TOOL_QUANTISER_H

#include <cstdint>
#include <vector>

#include "host/tool/images/image.h"

namespace pcx::tool {

class ColourHistogram {
 public:
  ColourHistogram();
  // Counts width pixels of red, green, blue.
  void AddRow(const std::uint8_t* rgb, std::int32_t width);
  // At most `colours` colours (fewer when the picture has fewer). A picture
  // of no more than `colours` distinct colours gets exactly those.
  [[nodiscard]] std::vector<Rgb> Palette(std::size_t colours) const;

 private:
  std::vector<std::uint32_t> count_;  // per 15-bit bin
  std::vector<std::uint64_t> sum_;    // red, green, blue sums per bin
  // The distinct colours seen, while there are at most 256 of them: an
  // open-addressed table of colour + 1 (0 is a free slot).
  std::vector<std::uint32_t> distinct_;
  std::size_t distinctCount_ = 0;
  bool tooManyColours_ = false;
};

class ColourMapper {
 public:
  ColourMapper(std::vector<Rgb> palette, std::int32_t width, bool dither);
  // The palette index of each of width pixels. Rows are taken as one picture
  // from top to bottom; Restart() begins a new one.
  void MapRow(const std::uint8_t* rgb, std::uint8_t* indices);
  void Restart();

 private:
  [[nodiscard]] std::uint8_t Nearest(int r, int g, int b);

  std::vector<Rgb> palette_;
  // Each palette colour's own index, so that a pixel of exactly that colour
  // gets it whatever the cell cache holds: colour + 1 and index per slot.
  std::vector<std::uint32_t> exactKey_;
  std::vector<std::uint8_t> exactIndex_;
  std::int32_t width_;
  bool dither_;
  std::vector<std::int16_t> cache_;       // nearest index per 7-bit-a-channel cell, -1 unknown
  std::vector<std::int32_t> error_, next_;  // diffused error of this row and the next, per channel
};

}  // namespace pcx::tool

#endif  // PCX_HOST_TOOL_QUANTISER_H
