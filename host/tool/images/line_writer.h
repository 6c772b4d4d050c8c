// Writers that take a decoded page line by line and stream it to PNG or PNM,
// so no whole image is ever held. Lines arrive in the bitmap's layout: 1, 4
// and 8 bits as palette indices, 16 bits as 5-5-5 words, 24 bits as red,
// green, blue, 32 bits as red, green, blue, 0.
#ifndef PCX_HOST_TOOL_LINE_WRITER_H
#define PCX_HOST_TOOL_LINE_WRITER_H

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/tool/threads/background_writer.h"
#include "kernel/records.h"

namespace pcx::tool {

class LineWriter {
 public:
  virtual ~LineWriter() = default;
  // Called once, before the first line, with the set-up bitmap.
  [[nodiscard]] virtual bool Begin(const BitmapDescriptor& bitmap) = 0;
  [[nodiscard]] virtual bool Line(const BitmapDescriptor& bitmap, const std::uint8_t* line) = 0;
  [[nodiscard]] virtual bool End() = 0;
};

// kPnm: the netpbm format that holds the page as it is: PBM for a 1-bit
// page, PGM for a page whose colours are all grey, PPM for the others.
enum class ImageFormat { kPng, kPpm, kPgm, kPbm, kPam, kPnm };

// The format an output name asks for by its extension (.pnm, and "-" for
// standard output: kPnm).
[[nodiscard]] bool FormatFor(const std::string& path, ImageFormat& format);
// The format a name such as "png" or "pam" gives (for --to).
[[nodiscard]] bool FormatNamed(const std::string& name, ImageFormat& format);
// Null for PNG in a build without PNG support. With inPlace (out's writer),
// PNM lines are made straight in the writer's chunk. PNG compression runs on
// up to `threads` threads.
[[nodiscard]] std::unique_ptr<LineWriter> MakeLineWriter(ImageFormat format, std::FILE* out,
                                                         BackgroundWriter* inPlace = nullptr, unsigned threads = 1);
[[nodiscard]] std::unique_ptr<LineWriter> MakePngWriter(std::FILE* out, unsigned threads);

// Turns lines of one page into red, green, blue: palette lines through a
// table built once per page that gives every input byte's pixels at once.
class RgbExpander {
 public:
  explicit RgbExpander(const BitmapDescriptor& bitmap);
  // Writes the line's Width pixels as 3 * Width bytes, and may write up to
  // kSlack bytes after them.
  void Expand(const std::uint8_t* line, std::uint8_t* rgb) const;
  static constexpr std::size_t kSlack = 8;

 private:
  template <std::size_t kPerByte>
  void ExpandBytes(const std::uint8_t* line, std::uint8_t* rgb) const;

  std::int32_t width_, depth_;
  // Per input byte: its pixels' RGB, in an entry of a whole number of words
  // so that one store writes it (the next entry overwrites the excess).
  std::vector<std::uint8_t> table_;
  std::size_t entryBytes_ = 0;
  std::int32_t pixelsPerByte_ = 1;
};


}  // namespace pcx::tool

#endif  // PCX_HOST_TOOL_LINE_WRITER_H
