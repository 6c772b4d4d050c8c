// PNG output through libpng, row by row: palette PNGs at the page's own bit
// depth with its exact palette, RGB for every other depth.
#include <png.h>

#include <csetjmp>
#include <optional>
#include <vector>

#include "host/tool/line_writer.h"

namespace pcx::tool {

namespace {

void Quiet(png_structp, png_const_charp) {}
// libpng's own handler prints the error; the tool says it in one sentence.
[[noreturn]] void Fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Begin comes first, then Line for each row from the top, then End. Each of the three sets its own
// jump target, since one left by an earlier call is dead once that call has returned.
class PngWriter final : public LineWriter {
 public:
  explicit PngWriter(std::FILE* out) : out_(out) {}
  // Frees the libpng structs after success and failure alike; libpng accepts them null, as when
  // Begin never ran. The file is not closed.
  ~PngWriter() override { png_destroy_write_struct(&png_, &info_); }
  bool Begin(const BitmapDescriptor& b) override {
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, &Fail, &Quiet);
    info_ = png_ ? png_create_info_struct(png_) : nullptr;
    // Covers both allocations, as info_ is also null when png_ is.
    if (info_ == nullptr) return false;
    if (setjmp(png_jmpbuf(png_))) return false;
    png_init_io(png_, out_);
    png_set_compression_level(png_, 6);
    const auto w = static_cast<png_uint_32>(b.Width), h = static_cast<png_uint_32>(b.Height);
    paletted_ = b.BitsPerPixel <= 8;
    if (paletted_) {
      // The palette always has the full count for the depth, 16 colours at 4 bits, so b.Palette
      // must hold that many.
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
      rgb_.assign(3 * static_cast<std::size_t>(b.Width) + RgbExpander::kSlack, 0);
      expander_.emplace(b);
    }
    if (b.XResolution > 0 && b.YResolution > 0) {
      // Dots per inch to pixels per metre, cut down: 300 gives 3000000 / 254 = 11811.
      png_set_pHYs(png_, info_, static_cast<png_uint_32>(b.XResolution * 10000 / 254),
                   static_cast<png_uint_32>(b.YResolution * 10000 / 254), PNG_RESOLUTION_METER);
    }
    // Writes the chunks ahead of the image data, so size, palette and resolution must be set by
    // now.
    png_write_info(png_, info_);
    return true;
  }
  bool Line(const BitmapDescriptor& b, const std::uint8_t* line) override {
    if (setjmp(png_jmpbuf(png_))) return false;
    if (paletted_ && (b.Width * b.BitsPerPixel) % 8 != 0) {
      // Bits behind the last pixel are padding: written as 0, so equal
      // pictures give equal files.
      const std::size_t n = (static_cast<std::size_t>(b.Width) * static_cast<std::size_t>(b.BitsPerPixel) + 7) / 8;
      // The caller's line is const, so the masking is done on a copy.
      rgb_.assign(line, line + n);
      // Keeps only the used high bits of the last byte: 10 pixels of 1 bit take 2 bytes, 10 % 8
      // leaves 2 bits, and 0xFF << 6 masks the byte with 0xC0.
      rgb_[n - 1] = static_cast<std::uint8_t>(rgb_[n - 1] & (0xFF << (8 - (b.Width * b.BitsPerPixel) % 8)));
      png_write_row(png_, rgb_.data());
    } else if (paletted_ || b.BitsPerPixel == 24) {
      // These rows go out unconverted, so 24-bit lines must already be in red, green, blue order.
      png_write_row(png_, line);
    } else {
      expander_->Expand(line, rgb_.data());
      png_write_row(png_, rgb_.data());
    }
    return true;
  }
  bool End() override {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_write_end(png_, nullptr);
    // Written bytes may still sit in the stdio buffer, so a full disk can first show at the flush;
    // ferror also reports earlier write errors.
    return std::fflush(out_) == 0 && std::ferror(out_) == 0;
  }

 private:
  std::FILE* out_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  bool paletted_ = false;
  // Scratch for one row: a masked palette row or an expanded RGB row.
  std::vector<std::uint8_t> rgb_;
  std::optional<RgbExpander> expander_;
};

}  // namespace

std::unique_ptr<LineWriter> MakePngWriter(std::FILE* out) { return std::make_unique<PngWriter>(out); }

}  // namespace pcx::tool
