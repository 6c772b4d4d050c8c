// Multi-page documents made from the pages of a PCX or DCX file: TIFF (one
// directory a page) and PDF (one page an image). A writer takes each page
// as the filter loads it, line by line in the bitmap's layout (1, 4 or 8
// bits of palette indices, or 24 bits of red, green, blue), and holds no
// more than one page's compressed data.
#ifndef PCX_HOST_TOOL_FORMATS_DOCUMENTS_H
#define PCX_HOST_TOOL_FORMATS_DOCUMENTS_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/tool/filter_access/filter_library.h"
#include "host/tool/filter_access/filter_library.h"
#include "host/tool/pages/page_probe.h"
#include "kernel/records.h"

namespace pcx::tool {

class DocumentWriter {
 public:
  virtual ~DocumentWriter() = default;
  // bitmap: the loaded page's geometry and palette; the resolution in dots
  // per inch on each axis. Each returns false, with a sentence in error.
  [[nodiscard]] virtual bool BeginPage(const BitmapDescriptor& bitmap, std::int32_t xDpi, std::int32_t yDpi,
                                       std::string& error) = 0;
  [[nodiscard]] virtual bool Line(const std::uint8_t* line, std::string& error) = 0;
  [[nodiscard]] virtual bool EndPage(std::string& error) = 0;
  // After the last page: the document's closing parts.
  [[nodiscard]] virtual bool Finish(std::string& error) = 0;
};

enum class DocumentFormat { kTiff, kPdf };

// .tif, .tiff or .pdf in any case.
[[nodiscard]] std::optional<DocumentFormat> DocumentFormatFor(const std::string& path);

// Writers onto out, which stays the caller's; null, with a sentence in
// error, when this build has no such writer.
[[nodiscard]] std::unique_ptr<DocumentWriter> MakeTiffWriter(std::FILE* out, std::string& error);
[[nodiscard]] std::unique_ptr<DocumentWriter> MakePdfWriter(std::FILE* out, std::string& error);

// A bilevel page encoded as CCITT Group 4 (T.6) data, row by row: rows of
// packed bits with black as 1, no row starting at a byte. The encoder is
// libtiff's; Make gives null, with a sentence in error, in a build without it.
class Group4Encoder {
 public:
  virtual ~Group4Encoder() = default;
  [[nodiscard]] static std::unique_ptr<Group4Encoder> Make(std::int32_t width, std::int32_t height,
                                                           std::string& error);
  [[nodiscard]] virtual bool Row(const std::uint8_t* bits, std::string& error) = 0;
  // After the last row: the whole code.
  [[nodiscard]] virtual bool Finish(std::vector<std::uint8_t>& code, std::string& error) = 0;
};

// What the decode command asks of a document.
struct DocumentRequest {
  std::string file;   // the PCX or DCX file to read
  std::string shown;  // its name in messages
  std::string out;
  std::vector<PageFacts> pages;  // the pages to write, in order
  std::int32_t depth = 0;        // 0: each page's own
  std::int64_t maxPixels = 0;
  bool strict = false;
};

// Writes the pages into one document; 0, or 1 after a message on standard
// error (nothing is left at out then).
[[nodiscard]] int DecodeDocument(const FilterLibrary& filter, const DocumentRequest& request);

}  // namespace pcx::tool

#endif  // PCX_HOST_TOOL_FORMATS_DOCUMENTS_H
