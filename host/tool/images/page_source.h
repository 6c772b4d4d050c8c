// Supplies the lines of an image to the filter's save at the page depth:
// exactly where the colours allow (indices re-packed, or a palette built from
// the colours present), else with a palette made from the picture, or
// through the kernel's colour conversion (its fixed palettes, and 24 bits).
#ifndef PCX_HOST_TOOL_PAGE_SOURCE_H
#define PCX_HOST_TOOL_PAGE_SOURCE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/tool/images/image.h"
#include "host/tool/palettes/quantiser.h"
#include "kernel/records.h"

namespace pcx::tool {

class PageSource {
 public:
  // Opens the image's rows afresh, for a pass over them.
  using RowOpener = std::function<std::unique_ptr<RowSource>(std::string& error)>;

  // image: the header, and the pixels when they are held whole; otherwise
  // rows come from `open`. target: 1, 4, 8 or 24. dither: error diffusion
  // where colours are lost.
  PageSource(const Image& image, RowOpener open, std::int32_t target, bool dither, std::int32_t xDpi,
             std::int32_t yDpi);
  PageSource(const PageSource&) = delete;
  PageSource& operator=(const PageSource&) = delete;
  ~PageSource();

  // The depth a save keeps the image's information at.
  [[nodiscard]] static std::int32_t NaturalDepth(const Image& image);

  // Where colours must be lost, a palette made from the picture's own
  // colours (the default) or the kernel's fixed one.
  void UseFixedPalette(bool fixed) { fixedPalette_ = fixed; }
  [[nodiscard]] bool Prepare();  // false (error() says why) when it cannot start
  [[nodiscard]] BitmapDescriptor* working() { return &working_; }
  [[nodiscard]] BitmapDescriptor* source() { return &source_; }
  [[nodiscard]] std::uint8_t* lineBuffer() { return line_.data(); }
  // Fills the line buffer with line y at the page depth; false when the
  // input cannot be read (error() says why).
  [[nodiscard]] bool FillLine(std::int32_t y);
  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  [[nodiscard]] Rgb PixelColour(const std::uint8_t* row, std::int32_t x) const;
  // Row y of the input: from memory, or the next row of the stream.
  [[nodiscard]] const std::uint8_t* InputRow(std::int32_t y);
  enum class Mode { kRepack, kMapColours, kQuantise, kConvert };
  // Builds the picture's palette and its mapper; false when a row fails.
  [[nodiscard]] bool PrepareQuantiser(std::uint32_t colours);
  // Row y of the input as red, green, blue in scratch_.
  [[nodiscard]] const std::uint8_t* RgbRow(const std::uint8_t* row);
  const Image& image_;
  RowOpener open_;
  std::unique_ptr<RowSource> rows_;
  std::int32_t nextRow_ = 0;
  std::vector<std::uint8_t> row_;
  std::string error_;
  std::int32_t target_;
  bool dither_;
  Mode mode_ = Mode::kConvert;
  BitmapDescriptor source_{};   // the image as it is: what the save is asked for
  BitmapDescriptor working_{};  // the page depth, palette and resolution
  BitmapDescriptor convert_{};  // the kernel's conversion state
  bool converting_ = false;
  std::unordered_map<std::uint32_t, std::uint8_t> colourIndex_;
  bool fixedPalette_ = false;
  std::optional<ColourMapper> mapper_;
  std::int32_t lastRow_ = -2;
  std::vector<std::uint8_t> indices_, rgb_;
  std::vector<std::uint8_t> line_, scratch_;
};

}  // namespace pcx::tool

#endif  // PCX_HOST_TOOL_PAGE_SOURCE_H
