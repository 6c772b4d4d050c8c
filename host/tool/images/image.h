// An image read from PNG, PNM or another input format for encoding: palette indices packed at 1, 4
// or 8 bits (left pixel in the high bits) with their palette, or RGB bytes.
// Rows are read one after another from the file (so a page of any size
// needs only a few rows of memory), or held whole for small inputs.
#ifndef PCX_HOST_TOOL_IMAGE_H
#define PCX_HOST_TOOL_IMAGE_H

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace pcx::tool {

using Rgb = std::array<std::uint8_t, 3>;

struct Image {
  std::int32_t width = 0, height = 0;
  std::int32_t depth = 24;      // 1, 4, 8 (indexed) or 24 (RGB)
  std::vector<Rgb> palette;     // indexed images: the colours in use
  std::vector<std::uint8_t> pixels;  // height rows of RowBytes(), or empty when streamed
  std::int32_t xDpi = 0, yDpi = 0;

  [[nodiscard]] std::size_t RowBytes() const {
    return (static_cast<std::size_t>(width) * static_cast<std::size_t>(depth) + 7) / 8;
  }
  [[nodiscard]] std::uint8_t* Row(std::int32_t y) { return pixels.data() + RowBytes() * static_cast<std::size_t>(y); }
  [[nodiscard]] const std::uint8_t* Row(std::int32_t y) const {
    return pixels.data() + RowBytes() * static_cast<std::size_t>(y);
  }
};

// How an input's alpha becomes opaque: dropped, or composited on a colour.
struct AlphaRule {
  bool flatten = true;
  Rgb background{255, 255, 255};
};

// The rows of an open image, top to bottom, RowBytes() bytes each.
class RowSource {
 public:
  virtual ~RowSource() = default;
  // False with a sentence in error when the data is damaged or ends early.
  [[nodiscard]] virtual bool Next(std::uint8_t* row, std::string& error) = 0;
};

// Opens PNG, PNM, TIFF, JPEG, GIF, BMP or WebP by content ("-" is standard
// input, kept so it can be read again), fills image's header fields and gives
// the rows of its page (a TIFF page or GIF frame, from 0); null with a
// sentence in error.
[[nodiscard]] std::unique_ptr<RowSource> OpenRows(const std::string& path, const AlphaRule& alpha,
                                                  Image& image, std::string& error, std::int32_t page = 0);
// The pages an input holds (TIFF pages, GIF frames; 1 for single images); 0
// with a sentence in error.
[[nodiscard]] std::int32_t CountPages(const std::string& path, std::string& error);
// The format readers; the stream stays the caller's.
[[nodiscard]] std::unique_ptr<RowSource> OpenPnmRows(std::FILE* in, const std::string& name, const AlphaRule& alpha,
                                                      Image& image, std::string& error);
[[nodiscard]] std::unique_ptr<RowSource> OpenPngRows(std::FILE* in, const std::string& name,
                                                     const AlphaRule& alpha, Image& image, std::string& error);

// Index of pixel x of an indexed row.
// depth is 1, 2, 4 or 8; the left pixel lies in the high bits.
[[nodiscard]] inline std::uint32_t IndexAt(const std::uint8_t* row, std::int32_t depth, std::int32_t x) {
  if (depth == 8) return row[x];
  const auto bits = static_cast<std::uint32_t>(depth);
  const auto bit = static_cast<std::uint32_t>(x) * bits;
  return (std::uint32_t{row[bit / 8]} >> (8u - bits - bit % 8u)) & ((1u << bits) - 1u);
}
inline void SetIndex(std::uint8_t* row, std::int32_t depth, std::int32_t x, std::uint32_t index) {
  const auto bits = static_cast<std::uint32_t>(depth);
  const auto bit = static_cast<std::uint32_t>(x) * bits;
  const std::uint32_t shift = 8u - bits - bit % 8u;
  const std::uint32_t mask = ((1u << bits) - 1u) << shift;
  row[bit / 8] = static_cast<std::uint8_t>((row[bit / 8] & ~mask) | ((index << shift) & mask));
}

}  // namespace pcx::tool

#endif  // PCX_HOST_TOOL_IMAGE_H
