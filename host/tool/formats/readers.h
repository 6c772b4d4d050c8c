// Readers for the inputs people hold besides PNG and PNM: TIFF (every page),
// JPEG, GIF (every frame), BMP and WebP. Each fills an Image header and gives
// its rows top to bottom, as the PNG and PNM readers do; a format that was
// not built in is refused in one sentence. Every reader refuses, before it
// allocates anything for the pixels, a header that claims more pixels than
// the file's bytes can hold in that format.
#ifndef PCX_HOST_TOOL_FORMATS_READERS_H
#define PCX_HOST_TOOL_FORMATS_READERS_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "host/tool/images/image.h"

namespace pcx::tool {

enum class InputFormat { kPnm, kPng, kTiff, kJpeg, kGif, kBmp, kWebp };

// The format of the stream by its first bytes (PNM when none matches); the
// stream is left at its start.
[[nodiscard]] InputFormat SniffInput(std::FILE* in);

// The pages a multi-page input holds: TIFF directories, GIF frames; 1 for
// every other format. 0, with a sentence in error, when they cannot be
// counted. The stream is left at its start.
[[nodiscard]] std::int32_t CountInputPages(std::FILE* in, const std::string& name, std::string& error);

// page counts from 0. The stream stays the caller's and must outlive the rows.
[[nodiscard]] std::unique_ptr<RowSource> OpenTiffRows(std::FILE* in, const std::string& name, const AlphaRule& alpha,
                                                      Image& image, std::string& error, std::int32_t page);
[[nodiscard]] std::unique_ptr<RowSource> OpenGifRows(std::FILE* in, const std::string& name, const AlphaRule& alpha,
                                                     Image& image, std::string& error, std::int32_t frame);
[[nodiscard]] std::unique_ptr<RowSource> OpenJpegRows(std::FILE* in, const std::string& name, Image& image,
                                                      std::string& error);
[[nodiscard]] std::unique_ptr<RowSource> OpenBmpRows(std::FILE* in, const std::string& name, const AlphaRule& alpha,
                                                     Image& image, std::string& error);
[[nodiscard]] std::unique_ptr<RowSource> OpenWebpRows(std::FILE* in, const std::string& name, const AlphaRule& alpha,
                                                      Image& image, std::string& error);
[[nodiscard]] std::int32_t CountTiffPages(std::FILE* in, const std::string& name, std::string& error);
[[nodiscard]] std::int32_t CountGifFrames(std::FILE* in, const std::string& name, std::string& error);

// The bytes of the stream from its current position to its end (-1 when it
// cannot seek); the position is kept.
[[nodiscard]] std::int64_t BytesLeft(std::FILE* in);

// Rows held whole in memory (RowBytes() each), given out one by one.
class HeldRows final : public RowSource {
 public:
  explicit HeldRows(std::vector<std::uint8_t> pixels, std::size_t rowBytes)
      : pixels_(std::move(pixels)), rowBytes_(rowBytes) {}
  [[nodiscard]] bool Next(std::uint8_t* row, std::string& error) override;

 private:
  std::vector<std::uint8_t> pixels_;
  std::size_t rowBytes_;
  std::size_t next_ = 0;
};

// An RGB image of few colours as 8-bit indices with their palette (in the
// order first met), in place; false, leaving the image as it is, when it has
// more than 256 colours.
[[nodiscard]] bool IndexFewColours(Image& image, std::vector<std::uint8_t>& pixels);

// Composites a pixel on the alpha rule's background (or drops the alpha).
[[nodiscard]] inline std::uint8_t Over(std::uint32_t value, std::uint32_t alpha, std::uint32_t background,
                                       bool flatten) {
  if (!flatten) return static_cast<std::uint8_t>(value);
  return static_cast<std::uint8_t>((value * alpha + background * (255u - alpha) + 127u) / 255u);
}

// The largest width or height a page can have.
constexpr std::int64_t kLargestSide = 32767;

}  // namespace pcx::tool

#endif  // PCX_HOST_TOOL_FORMATS_READERS_H
