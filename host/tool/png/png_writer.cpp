// PNG output, row by row: palette PNGs at the page's own bit depth with its
// exact palette, RGB for every other depth. The chunks are written here; the
// image data comes from the banded, threaded IDAT encoder.
#include <zlib.h>

#include <cstring>
#include <optional>
#include <vector>

#include "host/tool/png/idat_encoder.h"
#include "host/tool/images/line_writer.h"

namespace pcx::tool {

namespace {

void PutBig32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

bool WriteChunk(std::FILE* out, const char (&type)[5], const std::vector<std::uint8_t>& data) {
  std::uint8_t head[8], crc[4];
  PutBig32(head, static_cast<std::uint32_t>(data.size()));
  std::memcpy(head + 4, type, 4);
  // zlib takes a null buffer as a request for the initial value.
  const uLong typeCrc = crc32_z(0, head + 4, 4);
  PutBig32(crc, static_cast<std::uint32_t>(data.empty() ? typeCrc : crc32_z(typeCrc, data.data(), data.size())));
  return std::fwrite(head, 1, 8, out) == 8 &&
         (data.empty() || std::fwrite(data.data(), 1, data.size(), out) == data.size()) &&
         std::fwrite(crc, 1, 4, out) == 4;
}

class PngWriter final : public LineWriter {
 public:
  PngWriter(std::FILE* out, unsigned threads) : out_(out), threads_(threads) {}
  bool Begin(const BitmapDescriptor& b) override {
    paletted_ = b.BitsPerPixel <= 8;
    const int depth = paletted_ ? b.BitsPerPixel : 8;
    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header(13, 0);
    PutBig32(header.data(), static_cast<std::uint32_t>(b.Width));
    PutBig32(header.data() + 4, static_cast<std::uint32_t>(b.Height));
    header[8] = static_cast<std::uint8_t>(depth);
    header[9] = paletted_ ? 3 : 2;  // palette or RGB; deflate, adaptive filters, no interlace
    if (std::fwrite(kSignature, 1, 8, out_) != 8 || !WriteChunk(out_, "IHDR", header)) return false;
    if (paletted_) {
      std::vector<std::uint8_t> palette;
      for (int i = 0; i < 1 << b.BitsPerPixel; ++i) {
        palette.insert(palette.end(), {b.Palette[i].rgbRed, b.Palette[i].rgbGreen, b.Palette[i].rgbBlue});
      }
      if (!WriteChunk(out_, "PLTE", palette)) return false;
    } else {
      expander_.emplace(b);
    }
    if (b.XResolution > 0 && b.YResolution > 0) {
      std::vector<std::uint8_t> physical(9, 0);
      PutBig32(physical.data(), static_cast<std::uint32_t>(b.XResolution * 10000 / 254));
      PutBig32(physical.data() + 4, static_cast<std::uint32_t>(b.YResolution * 10000 / 254));
      physical[8] = 1;  // per metre
      if (!WriteChunk(out_, "pHYs", physical)) return false;
    }
    IdatOptions options;
    options.rowBytes = paletted_ ? (static_cast<std::size_t>(b.Width) * static_cast<std::size_t>(depth) + 7) / 8
                                 : 3 * static_cast<std::size_t>(b.Width);
    // Colour rows are predicted from their neighbours; palette indices are
    // not amounts, so they are stored as they are.
    options.bpp = paletted_ ? 1 : 3;
    options.filter = paletted_ ? RowFilterChoice::kNone : RowFilterChoice::kAdaptive;
    options.threads = threads_;
    row_.assign(options.rowBytes + RgbExpander::kSlack, 0);
    idat_.emplace(options, out_);
    return true;
  }
  bool Line(const BitmapDescriptor& b, const std::uint8_t* line) override {
    if (paletted_ && (b.Width * b.BitsPerPixel) % 8 != 0) {
      // Bits behind the last pixel are padding: written as 0, so equal
      // pictures give equal files.
      const std::size_t n = (static_cast<std::size_t>(b.Width) * static_cast<std::size_t>(b.BitsPerPixel) + 7) / 8;
      std::memcpy(row_.data(), line, n);
      row_[n - 1] = static_cast<std::uint8_t>(row_[n - 1] & (0xFF << (8 - (b.Width * b.BitsPerPixel) % 8)));
      return idat_->Row(row_.data());
    }
    if (paletted_ || b.BitsPerPixel == 24) return idat_->Row(line);
    expander_->Expand(line, row_.data());
    return idat_->Row(row_.data());
  }
  bool End() override {
    return idat_->Finish() && WriteChunk(out_, "IEND", {}) && std::fflush(out_) == 0 && std::ferror(out_) == 0;
  }

 private:
  std::FILE* out_;
  unsigned threads_;
  bool paletted_ = false;
  std::vector<std::uint8_t> row_;
  std::optional<RgbExpander> expander_;
  std::optional<IdatEncoder> idat_;
};

}  // namespace

std::unique_ptr<LineWriter> MakePngWriter(std::FILE* out, unsigned threads) {
  return std::make_unique<PngWriter>(out, threads);
}

}  // namespace pcx::tool
