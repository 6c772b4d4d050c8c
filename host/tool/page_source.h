// Supplies the lines of an image to the filter's save at the page depth:
// exactly where the colours allow (indices re-packed, or a palette built from
// the colours present), through the kernel's colour conversion otherwise.
#ifndef PCX_HOST_TOOL_PAGE_SOURCE_H
#define PCX_HOST_TOOL_PAGE_SOURCE_H

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "host/tool/image.h"
#include "kernel/records.h"

namespace pcx::tool {

class PageSource {
 public:
  // target: 1, 4, 8 or 24. dither: error diffusion where colours are lost.
  PageSource(const Image& image, std::int32_t target, bool dither, std::int32_t xDpi, std::int32_t yDpi);
  PageSource(const PageSource&) = delete;
  PageSource& operator=(const PageSource&) = delete;
  ~PageSource();

  // The depth a save keeps the image's information at.
  [[nodiscard]] static std::int32_t NaturalDepth(const Image& image);

  [[nodiscard]] bool Prepare();  // false when the conversion cannot start
  [[nodiscard]] BitmapDescriptor* working() { return &working_; }
  [[nodiscard]] BitmapDescriptor* source() { return &source_; }
  [[nodiscard]] std::uint8_t* lineBuffer() { return line_.data(); }
  // Fills the line buffer with line y at the page depth.
  void FillLine(std::int32_t y);

 private:
  [[nodiscard]] Rgb PixelColour(std::int32_t y, std::int32_t x) const;
  enum class Mode { kRepack, kMapColours, kConvert };
  const Image& image_;
  std::int32_t target_;
  bool dither_;
  Mode mode_ = Mode::kConvert;
  BitmapDescriptor source_{};   // the image as it is: what the save is asked for
  BitmapDescriptor working_{};  // the page depth, palette and resolution
  BitmapDescriptor convert_{};  // the kernel's conversion state
  bool converting_ = false;
  std::unordered_map<std::uint32_t, std::uint8_t> colourIndex_;
  std::vector<std::uint8_t> line_, scratch_;
};

}  // namespace pcx::tool

#endif  // PCX_HOST_TOOL_PAGE_SOURCE_H
