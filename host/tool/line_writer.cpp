/*
 * Writes a page line by line to a PNG or netpbm stream. MakeLineWriter picks the writer by format;
 * the caller then calls Begin once, Line for each row from the top, and End. Begin writes the
 * header and sizes the buffers that Line fills, so the lines must keep the width and depth it was
 * given. PNG keeps palette indices up to 8 bits, while PNM output goes through RGB in ToRgb unless
 * the line already has the PPM layout. Neither writer closes the stream.
 */
#include "host/tool/line_writer.h"

#include <png.h>

#include <csetjmp>
#include <vector>

namespace pcx::tool {

namespace {

// Ignores case for the letters A to Z in s only, so suffix has to be given in lower case.
bool EndsWith(const std::string& s, const char* suffix) {
  const std::string t(suffix);
  if (s.size() < t.size()) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = s[s.size() - t.size() + i];
    if ((c >= 'A' && c <= 'Z' ? c + 32 : c) != t[i]) return false;
  }
  return true;
}

// The leftmost pixel sits in the highest bits: at 4 bits the byte 0xA3 holds 10, then 3; at 1 bit
// pixel 9 is bit 6 of byte 1.
std::uint32_t IndexOf(const std::uint8_t* line, std::int32_t depth, std::int32_t x) {
  if (depth == 8) return line[x];
  if (depth == 4) return (line[x / 2] >> ((x & 1) ? 0u : 4u)) & 0x0Fu;
  return (line[x / 8] >> (7u - static_cast<std::uint32_t>(x & 7))) & 1u;
}

// Any line as red, green, blue.
void ToRgb(const BitmapDescriptor& b, const std::uint8_t* line, std::uint8_t* rgb) {
  const std::int32_t w = b.Width;
  switch (b.BitsPerPixel) {
    case 24:
      std::copy(line, line + 3 * static_cast<std::size_t>(w), rgb);
      return;
    case 32:
      for (std::int32_t x = 0; x < w; ++x) std::copy(line + 4 * x, line + 4 * x + 3, rgb + 3 * x);
      return;
    case 16:
      for (std::int32_t x = 0; x < w; ++x) {
        // The low byte comes first. Scaling by 255 / 31 takes a full 5-bit value to 255, so 0x7C00
        // becomes pure red: 255, 0, 0.
        const std::uint32_t v = line[2 * x] | (static_cast<std::uint32_t>(line[2 * x + 1]) << 8);
        rgb[3 * x] = static_cast<std::uint8_t>(((v >> 10) & 31u) * 255 / 31);
        rgb[3 * x + 1] = static_cast<std::uint8_t>(((v >> 5) & 31u) * 255 / 31);
        rgb[3 * x + 2] = static_cast<std::uint8_t>((v & 31u) * 255 / 31);
      }
      return;
    default:
      for (std::int32_t x = 0; x < w; ++x) {
        const RgbQuad& q = b.Palette[IndexOf(line, b.BitsPerPixel, x)];
        rgb[3 * x] = q.rgbRed;
        rgb[3 * x + 1] = q.rgbGreen;
        rgb[3 * x + 2] = q.rgbBlue;
      }
  }
}

class PnmWriter final : public LineWriter {
 public:
  PnmWriter(ImageFormat format, std::FILE* out) : format_(format), out_(out) {}
  bool Begin(const BitmapDescriptor& b) override {
    const char kind = format_ == ImageFormat::kPbm ? '4' : format_ == ImageFormat::kPgm ? '5' : '6';
    if (format_ == ImageFormat::kPbm) {
      // P4 has no maxval line, its samples being single bits.
      std::fprintf(out_, "P4\n%d %d\n", b.Width, b.Height);
    } else {
      std::fprintf(out_, "P%c\n%d %d\n255\n", kind, b.Width, b.Height);
    }
    rgb_.assign(3 * static_cast<std::size_t>(b.Width), 0);
    row_.assign(3 * static_cast<std::size_t>(b.Width), 0);
    return std::ferror(out_) == 0;
  }
  bool Line(const BitmapDescriptor& b, const std::uint8_t* line) override {
    const auto w = static_cast<std::size_t>(b.Width);
    if (format_ == ImageFormat::kPpm && b.BitsPerPixel == 24) {
      return std::fwrite(line, 1, 3 * w, out_) == 3 * w;  // already the PPM layout
    }
    ToRgb(b, line, rgb_.data());
    if (format_ == ImageFormat::kPpm) return std::fwrite(rgb_.data(), 1, 3 * w, out_) == 3 * w;
    std::size_t n = 0;
    if (format_ == ImageFormat::kPgm) {
      for (std::size_t x = 0; x < w; ++x) row_[x] = Luma(&rgb_[3 * x]);
      n = w;
    } else {
      n = (w + 7) / 8;
      // Bits are only ever set below, so the row is cleared first; this also leaves the padding at
      // 0. A set bit is black in PBM. Width 10 takes (10 + 7) / 8 = 2 bytes.
      std::fill(row_.begin(), row_.begin() + static_cast<std::ptrdiff_t>(n), 0);
      for (std::size_t x = 0; x < w; ++x) {
        if (Luma(&rgb_[3 * x]) < 128) row_[x / 8] = static_cast<std::uint8_t>(row_[x / 8] | (0x80u >> (x % 8)));
      }
    }
    return std::fwrite(row_.data(), 1, n, out_) == n;
  }
  bool End() override { return std::fflush(out_) == 0; }

 private:
  // The weights add up to 1000, so white stays 255, and the 500 rounds. Pure red gives (76245 +
  // 500) / 1000 = 76, which is below 128 and so black in a PBM.
  static std::uint8_t Luma(const std::uint8_t* p) {
    return static_cast<std::uint8_t>((299u * p[0] + 587u * p[1] + 114u * p[2] + 500u) / 1000u);
  }
  ImageFormat format_;
  std::FILE* out_;
  std::vector<std::uint8_t> rgb_, row_;
};

class PngWriter final : public LineWriter {
 public:
  explicit PngWriter(std::FILE* out) : out_(out) {}
  // Both pointers start null, which libpng accepts here, so this also serves a writer whose Begin
  // never ran.
  ~PngWriter() override { png_destroy_write_struct(&png_, &info_); }
  bool Begin(const BitmapDescriptor& b) override {
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    info_ = png_ ? png_create_info_struct(png_) : nullptr;
    if (info_ == nullptr) return false;
    // libpng reports errors by jumping to the last setjmp. Begin, Line and End each set their own,
    // as a jump into a method that has returned is undefined.
    if (setjmp(png_jmpbuf(png_))) return false;
    png_init_io(png_, out_);
    png_set_compression_level(png_, 6);
    const auto w = static_cast<png_uint_32>(b.Width), h = static_cast<png_uint_32>(b.Height);
    paletted_ = b.BitsPerPixel <= 8;
    if (paletted_) {
      const int colours = 1 << b.BitsPerPixel;
      std::vector<png_color> palette(static_cast<std::size_t>(colours));
      for (int i = 0; i < colours; ++i) {
        palette[static_cast<std::size_t>(i)] = png_color{b.Palette[i].rgbRed, b.Palette[i].rgbGreen, b.Palette[i].rgbBlue};
      }
      png_set_IHDR(png_, info_, w, h, b.BitsPerPixel, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                   PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
      png_set_PLTE(png_, info_, palette.data(), colours);
    } else {
      png_set_IHDR(png_, info_, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                   PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
      rgb_.assign(3 * static_cast<std::size_t>(b.Width), 0);
    }
    if (b.XResolution > 0 && b.YResolution > 0) {
      // PNG wants pixels per metre: 300 dpi gives 300 * 10000 / 254 = 11811. This has to be set
      // before png_write_info, which writes it out.
      png_set_pHYs(png_, info_, static_cast<png_uint_32>(b.XResolution * 10000 / 254),
                   static_cast<png_uint_32>(b.YResolution * 10000 / 254), PNG_RESOLUTION_METER);
    }
    png_write_info(png_, info_);
    return true;
  }
  bool Line(const BitmapDescriptor& b, const std::uint8_t* line) override {
    if (setjmp(png_jmpbuf(png_))) return false;
    if (paletted_ && (b.Width * b.BitsPerPixel) % 8 != 0) {
      // Bits behind the last pixel are padding: written as 0, so equal
      // pictures give equal files.
      const std::size_t n = (static_cast<std::size_t>(b.Width) * static_cast<std::size_t>(b.BitsPerPixel) + 7) / 8;
      rgb_.assign(line, line + n);
      // Width 10 at 1 bit leaves 10 % 8 = 2 used bits, and 0xFF << 6 keeps just those. With a
      // remainder of 0 the shift would clear the whole byte, which the condition above rules out.
      rgb_[n - 1] = static_cast<std::uint8_t>(rgb_[n - 1] & (0xFF << (8 - (b.Width * b.BitsPerPixel) % 8)));
      png_write_row(png_, rgb_.data());
    } else if (paletted_ || b.BitsPerPixel == 24) {
      png_write_row(png_, line);
    } else {
      ToRgb(b, line, rgb_.data());
      png_write_row(png_, rgb_.data());
    }
    return true;
  }
  bool End() override {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_write_end(png_, nullptr);
    // Data may still sit in the stdio buffer, so a full disk can show up only at this flush.
    return std::fflush(out_) == 0 && std::ferror(out_) == 0;
  }

 private:
  std::FILE* out_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  bool paletted_ = false;
  std::vector<std::uint8_t> rgb_;
};

}  // namespace

// When no extension matches, format is left as it was.
bool FormatFor(const std::string& path, ImageFormat& format) {
  if (EndsWith(path, ".png")) format = ImageFormat::kPng;
  else if (path == "-" || EndsWith(path, ".ppm") || EndsWith(path, ".pnm")) format = ImageFormat::kPpm;
  else if (EndsWith(path, ".pgm")) format = ImageFormat::kPgm;
  else if (EndsWith(path, ".pbm")) format = ImageFormat::kPbm;
  else return false;
  return true;
}

std::unique_ptr<LineWriter> MakeLineWriter(ImageFormat format, std::FILE* out) {
  if (format == ImageFormat::kPng) return std::make_unique<PngWriter>(out);
  return std::make_unique<PnmWriter>(format, out);
}

}  // namespace pcx::tool
