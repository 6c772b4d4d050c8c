// PDF output of our own: a page per image, its size from the page's DPI.
// Black-and-white pages are CCITT Group 4 images (K -1) in DeviceGray, other
// 1-bit pages Group 4 over a two-colour Indexed space; 4- and 8-bit pages
// are Indexed over DeviceRGB with their palette, 24-bit pages DeviceRGB,
// both Flate with PNG row prediction. Objects are written as each page ends
// (only that page's compressed image is held); the page tree, whose kids are
// known only at the end, and the cross-reference table close the file.
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <optional>
#include <vector>

#include "host/tool/formats/documents.h"
#include "host/tool/png/png_row_filter.h"

namespace pcx::tool {

namespace {

// Writes a PDF front to back without seeking, noting where each object starts so that the
// cross-reference table can be built last. The catalog and page tree have fixed numbers, so both
// can be referred to before the tree is written. The calls for a page are BeginPage, Line for each
// row and EndPage; Finish comes once, after the last page. A page's rows are compressed into one
// buffer, because the length stands ahead of the data. Failed writes set a flag that EndPage and
// Finish report.
constexpr int kCatalog = 1, kPageTree = 2;

bool IsBlack(const RgbQuad& q) { return q.rgbRed == 0 && q.rgbGreen == 0 && q.rgbBlue == 0; }
bool IsWhite(const RgbQuad& q) { return q.rgbRed == 255 && q.rgbGreen == 255 && q.rgbBlue == 255; }

// A length in points, as few digits as it needs.
std::string Points(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", value);
  std::string s(text);
  while (!s.empty() && s.back() == '0') s.pop_back();
  // The zeros removed above stop at the point, so a whole number keeps its own: 100.0000 becomes
  // "100." and then "100".
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

class PdfWriter final : public DocumentWriter {
 public:
  explicit PdfWriter(std::FILE* out) : out_(out) {
    // The bytes above 127 in the second line mark the file as binary for programs that move it.
    Put("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    Begin(kCatalog);
    Put("<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
  }
  ~PdfWriter() override {
    // Frees zlib's state when a page was begun but never ended.
    if (deflating_) deflateEnd(&zip_);
  }

  bool BeginPage(const BitmapDescriptor& b, std::int32_t xDpi, std::int32_t yDpi, std::string& error) override {
    width_ = b.Width;
    height_ = b.Height;
    depth_ = b.BitsPerPixel;
    xDpi_ = xDpi;
    yDpi_ = yDpi;
    // Rounded up to whole bytes: 100 pixels of 1 bit take (100 + 7) / 8 = 13 bytes.
    rowBytes_ = (static_cast<std::size_t>(width_) * static_cast<std::size_t>(depth_) + 7) / 8;
    code_.clear();
    colourSpace_.clear();
    invert_ = false;
    group4_.reset();
    if (depth_ == 1) {
      const bool blackAndWhite = (IsBlack(b.Palette[0]) && IsWhite(b.Palette[1])) ||
                                 (IsWhite(b.Palette[0]) && IsBlack(b.Palette[1]));
      // A missing Group 4 encoder is no failure here: group4_ stays null and the page goes on to
      // the Flate setup below, so the message is dropped.
      std::string ignored;
      group4_ = Group4Encoder::Make(width_, height_, ignored);
      if (blackAndWhite && group4_ != nullptr) {
        // The code's black is 1; DeviceGray's 1 is white, which the
        // filter's output gives for white runs.
        invert_ = IsBlack(b.Palette[0]);
        colourSpace_ = "/DeviceGray";
      } else {
        colourSpace_ = IndexedSpace(b, 2);
      }
      if (group4_ != nullptr) {
        row_.assign(rowBytes_, 0);
        return true;
      }
    } else if (depth_ <= 8) {
      colourSpace_ = IndexedSpace(b, 1 << depth_);
    } else {
      colourSpace_ = "/DeviceRGB";
    }
    // Flate with a PNG predictor byte before each row.
    const unsigned bpp = depth_ == 24 ? 3 : 1;
    // Palette indices that are close in value need not be close in colour, so prediction seldom
    // helps them; RGB rows get a filter chosen by their content.
    filter_.emplace(rowBytes_, bpp, depth_ == 24 ? RowFilterChoice::kAdaptive : RowFilterChoice::kNone);
    above_.assign(rowBytes_, 0);
    // One byte more than the row, for the filter type that precedes it.
    filtered_.assign(rowBytes_ + 1, 0);
    zip_ = z_stream{};
    if (deflateInit(&zip_, Z_DEFAULT_COMPRESSION) != Z_OK) {
      error = "cannot start compressing the page";
      return false;
    }
    deflating_ = true;
    first_ = true;
    return true;
  }

  bool Line(const std::uint8_t* line, std::string& error) override {
    if (group4_ != nullptr) {
      std::copy(line, line + rowBytes_, row_.begin());
      // Group 4 codes black as 1: a page whose index 0 is black is turned.
      if (invert_) {
        for (std::uint8_t& byte : row_) byte = static_cast<std::uint8_t>(~byte);
      }
      return group4_->Row(row_.data(), error);
    }
    // The first row has nothing above it. Later rows are predicted from the unfiltered previous
    // row, which is why above_ is filled from line and not from filtered_.
    filter_->Filter(line, first_ ? nullptr : above_.data(), filtered_.data());
    std::copy(line, line + rowBytes_, above_.begin());
    first_ = false;
    return Deflate(filtered_.data(), filtered_.size(), Z_NO_FLUSH, error);
  }

  bool EndPage(std::string& error) override {
    std::string dictionary = "<< /Type /XObject /Subtype /Image /Width " + std::to_string(width_) + " /Height " +
                             std::to_string(height_) + " /ColorSpace " + colourSpace_ + " /BitsPerComponent " +
                             std::to_string(depth_ == 24 ? 8 : depth_);
    if (group4_ != nullptr) {
      if (!group4_->Finish(code_, error)) return false;
      group4_.reset();
      // Without BlackIs1 the decoder gives black as 0, which is black in DeviceGray. An Indexed
      // page needs its 1 bits back as 1, since they are palette indices.
      dictionary += " /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns " + std::to_string(width_) + " /Rows " +
                    std::to_string(height_) + (colourSpace_ == "/DeviceGray" ? "" : " /BlackIs1 true") + " >>";
    } else {
      // Flushes what zlib still holds; code_ is complete, and its size right for the dictionary,
      // only after this.
      if (!Deflate(nullptr, 0, Z_FINISH, error)) return false;
      deflateEnd(&zip_);
      deflating_ = false;
      dictionary += " /Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors " +
                    std::to_string(depth_ == 24 ? 3 : 1) + " /BitsPerComponent " +
                    std::to_string(depth_ == 24 ? 8 : depth_) + " /Columns " + std::to_string(width_) + " >>";
    }
    // Each page takes three numbers in a row: 3, 4 and 5 for the first, 6, 7 and 8 for the second.
    const int image = next_, content = next_ + 1, page = next_ + 2;
    next_ += 3;
    Begin(image);
    Put(dictionary + " /Length " + std::to_string(code_.size()) + " >>\nstream\n");
    Write(code_.data(), code_.size());
    Put("\nendstream\nendobj\n");
    // A point is 1/72 inch, so 2550 pixels at 300 DPI give 72 * 2550 / 300 = 612 points. Both
    // resolutions must be above zero.
    const std::string w = Points(72.0 * width_ / xDpi_), h = Points(72.0 * height_ / yDpi_);
    // An image is drawn in a unit square; the matrix stretches it to the whole page.
    const std::string draw = "q " + w + " 0 0 " + h + " 0 0 cm /Im0 Do Q\n";
    Begin(content);
    Put("<< /Length " + std::to_string(draw.size()) + " >>\nstream\n" + draw + "endstream\nendobj\n");
    Begin(page);
    Put("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + w + " " + h + "] /Resources << /XObject << /Im0 " +
        std::to_string(image) + " 0 R >> >> /Contents " + std::to_string(content) + " 0 R >>\nendobj\n");
    pages_.push_back(page);
    code_ = {};
    if (failed_) error = "cannot write the PDF document: " + std::string(std::strerror(errno));
    return !failed_;
  }

  bool Finish(std::string& error) override {
    // The tree comes last but uses the number that the catalog and the pages already name as 2.
    Begin(kPageTree);
    std::string kids;
    for (const int page : pages_) {
      if (!kids.empty()) kids += ' ';
      kids += std::to_string(page);
      kids += " 0 R";
    }
    Put("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages_.size()) + " >>\nendobj\n");
    // Taken before the table is written, since startxref must give the offset of the word xref
    // itself.
    const std::uint64_t table = written_;
    // The count includes object 0, the head of the free list: one page leaves next_ at 6, for
    // entries 0 to 5.
    Put("xref\n0 " + std::to_string(next_) + "\n0000000000 65535 f \n");
    for (int object = 1; object < next_; ++object) {
      char entry[24];
      // Each entry must be exactly 20 bytes, as readers find an object's entry by its number; the
      // space before the line feed makes up the length.
      std::snprintf(entry, sizeof entry, "%010llu 00000 n \n", static_cast<unsigned long long>(offsets_[static_cast<std::size_t>(object)]));
      Put(entry);
    }
    Put("trailer\n<< /Size " + std::to_string(next_) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(table) +
        "\n%%EOF\n");
    // Flushing brings out errors that buffered writes have not shown yet.
    if (failed_ || std::fflush(out_) != 0) {
      error = "cannot write the PDF document: " + std::string(std::strerror(errno));
      return false;
    }
    return true;
  }

 private:
  // An Indexed space over DeviceRGB of the palette's first `colours`.
  static std::string IndexedSpace(const BitmapDescriptor& b, int colours) {
    // The palette as a hex string, six digits a colour. The number before it is the highest index,
    // not the count: two colours, black and white, give 1 <000000FFFFFF>.
    std::string hex;
    char two[3];
    for (int i = 0; i < colours; ++i) {
      for (const std::uint8_t v : {b.Palette[i].rgbRed, b.Palette[i].rgbGreen, b.Palette[i].rgbBlue}) {
        std::snprintf(two, sizeof two, "%02X", v);
        hex += two;
      }
    }
    return "[/Indexed /DeviceRGB " + std::to_string(colours - 1) + " <" + hex + ">]";
  }

  // Appends to code_ whatever zlib releases, which may be nothing for a single row. Only Z_FINISH
  // closes the stream.
  bool Deflate(const std::uint8_t* data, std::size_t size, int flush, std::string& error) {
    zip_.next_in = const_cast<Bytef*>(data);
    zip_.avail_in = static_cast<uInt>(size);
    std::uint8_t buffer[1 << 15];
    int result = Z_OK;
    do {
      zip_.next_out = buffer;
      zip_.avail_out = sizeof buffer;
      result = deflate(&zip_, flush);
      if (result == Z_STREAM_ERROR) {
        error = "cannot compress the page";
        return false;
      }
      // A full buffer may mean more output is waiting, so the loop runs again; when finishing it
      // goes on until zlib reports the end of the stream.
      code_.insert(code_.end(), buffer, buffer + (sizeof buffer - zip_.avail_out));
    } while (zip_.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
    return true;
  }

  // Must come directly before the object's own text, as the offset recorded is the count of bytes
  // written so far.
  void Begin(int object) {
    if (offsets_.size() <= static_cast<std::size_t>(object)) offsets_.resize(static_cast<std::size_t>(object) + 1, 0);
    offsets_[static_cast<std::size_t>(object)] = written_;
    Put(std::to_string(object) + " 0 obj\n");
  }
  void Put(const std::string& text) { Write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); }
  void Write(const std::uint8_t* data, std::size_t size) {
    // The flag is never cleared, so one failed write makes every later EndPage and Finish fail.
    if (size > 0 && std::fwrite(data, 1, size, out_) != size) failed_ = true;
    written_ += size;
  }

  std::FILE* out_;
  // Counts from this writer's first byte, so the offsets hold only if out starts out empty.
  std::uint64_t written_ = 0;
  bool failed_ = false;
  std::vector<std::uint64_t> offsets_;
  std::vector<int> pages_;
  int next_ = 3;  // the next free object number
  std::int32_t width_ = 0, height_ = 0, depth_ = 0, xDpi_ = 72, yDpi_ = 72;
  std::size_t rowBytes_ = 0;
  std::string colourSpace_;
  bool invert_ = false;
  std::unique_ptr<Group4Encoder> group4_;
  std::vector<std::uint8_t> row_, code_, above_, filtered_;
  std::optional<RowFilter> filter_;
  z_stream zip_{};
  bool deflating_ = false, first_ = true;
};

}  // namespace

// Never null, as a build without Group 4 still has Flate for 1-bit pages. The header and catalog
// go to out at once.
std::unique_ptr<DocumentWriter> MakePdfWriter(std::FILE* out, std::string&) { return std::make_unique<PdfWriter>(out); }

}  // namespace pcx::tool
