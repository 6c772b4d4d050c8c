// PNG input, a row at a time: libpng reads the header; rows that need no
// transformation (palette, grey without transparency, 8-bit RGB, not
// interlaced) are then read straight from the IDAT chunks, the others
// through libpng (interlaced images, whose rows are refined across passes,
// are read whole first). Palette images keep
// their indices and colours (2-bit indices widen to 4 bits); grey images
// (16-bit grey and grey with transparency too, unless it is flattened on a
// colour) become indexed images on a grey palette; colour images RGB.
// 16-bit samples are cut to 8 bits. Alpha is flattened on a colour or dropped: palette
// transparency is applied to the palette itself, so indices stay.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/tool/png/idat_reader.h"
#include "host/tool/images/image.h"
#include "host/tool/png/png_row_filter.h"
#include "host/tool/threads/read_ahead.h"

namespace pcx::tool {

namespace {

std::uint8_t Over(std::uint32_t value, std::uint32_t alpha, std::uint32_t background) {
  return static_cast<std::uint8_t>((value * alpha + background * (255 - alpha) + 127) / 255);
}

void Quiet(png_structp, png_const_charp) {}
// libpng's own handler prints the error; the tool says it in one sentence.
[[noreturn]] void Fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

constexpr std::uint64_t kMostInterlacedBytes = std::uint64_t{1} << 30;

// The transformations chosen from the header, and what libpng then says of
// the rows. Plain data: it crosses the guarded steps below.
struct RowShape {
  bool strip16 = false, expandGrey = false, transparencyToAlpha = false, stripAlpha = false;
  bool expand = false, greyToRgb = false;
  int passes = 1;
  std::size_t rowBytes = 0;
  int channels = 0;
};

// Each libpng call that can fail runs in a guarded step: libpng reports
// errors by a jump back to the setjmp here, and every frame it jumps across
// (the step and libpng's own) holds only plain data, so no destructor is
// skipped. The callers' frames, which hold strings and vectors, are never
// jumped across.
using Step = void (*)(png_structp, png_infop, void*);
[[gnu::noinline]] bool Guarded(png_structp png, png_infop info, Step step, void* data) {
  if (setjmp(png_jmpbuf(png))) return false;
  step(png, info, data);
  return true;
}

void ReadInfo(png_structp png, png_infop info, void* file) {
  png_set_user_limits(png, 1u << 20, 1u << 20);
  png_init_io(png, static_cast<std::FILE*>(file));
  png_read_info(png, info);
}

void SetUpRows(png_structp png, png_infop info, void* data) {
  RowShape& shape = *static_cast<RowShape*>(data);
  if (shape.strip16) png_set_strip_16(png);
  if (shape.expandGrey) png_set_expand_gray_1_2_4_to_8(png);
  if (shape.transparencyToAlpha) png_set_tRNS_to_alpha(png);
  if (shape.expand) png_set_expand(png);
  if (shape.greyToRgb) png_set_gray_to_rgb(png);
  if (shape.stripAlpha) png_set_strip_alpha(png);
  shape.passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  shape.rowBytes = png_get_rowbytes(png, info);
  shape.channels = png_get_channels(png, info);
}

void ReadImage(png_structp png, png_infop, void* rows) { png_read_image(png, static_cast<png_bytepp>(rows)); }

void ReadRow(png_structp png, png_infop, void* row) { png_read_row(png, static_cast<png_bytep>(row), nullptr); }

// libpng stops reading the header at the first IDAT chunk, just past its
// length and type: steps back to its length field where the file can seek.
bool AtFirstIdat(std::FILE* in) {
  const long at = std::ftell(in);
  std::uint8_t header[8];
  if (at < 8 || std::fseek(in, at - 8, SEEK_SET) != 0) return false;
  if (std::fread(header, 1, 8, in) == 8 && std::memcmp(header + 4, "IDAT", 4) == 0 &&
      std::fseek(in, at - 8, SEEK_SET) == 0) {
    return true;
  }
  // Not where it was expected: libpng goes on from where it stopped.
  (void)std::fseek(in, at, SEEK_SET);
  return false;
}

// The filtered rows of a PNG read straight from its IDAT chunks.
class StoredRows final : public RowSource {
 public:
  StoredRows(std::FILE* in, std::size_t rowBytes, std::uint32_t rows, std::string name)
      : reader_(in, rowBytes, rows), bytes_(rowBytes + 1), name_(std::move(name)) {}
  bool Next(std::uint8_t* row, std::string& error) override {
    const std::uint8_t* stored = reader_.Next();
    if (stored == nullptr) {
      error = name_ + ": damaged PNG image";
      return false;
    }
    std::memcpy(row, stored, bytes_);
    return true;
  }

 private:
  IdatReader reader_;
  std::size_t bytes_;
  std::string name_;
};

class PngRows final : public RowSource {
 public:
  PngRows(std::string name, const AlphaRule& alpha) : name_(std::move(name)), alpha_(alpha) {}
  ~PngRows() override { png_destroy_read_struct(&png_, &info_, nullptr); }

  // Reads the header; false with error set.
  bool Open(std::FILE* in, Image& image, std::string& error) {
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, &Fail, &Quiet);
    info_ = png_ ? png_create_info_struct(png_) : nullptr;
    if (info_ == nullptr) {
      error = name_ + ": not enough memory to read it";
      return false;
    }
    if (!Guarded(png_, info_, &ReadInfo, in)) {
      error = name_ + ": damaged PNG image";
      return false;
    }
    width_ = png_get_image_width(png_, info_);
    const png_uint_32 height = png_get_image_height(png_, info_);
    const int colour = png_get_color_type(png_, info_);
    bits_ = png_get_bit_depth(png_, info_);
    const int storedBits = bits_;
    image.width = static_cast<std::int32_t>(width_);
    image.height = static_cast<std::int32_t>(height);
    png_uint_32 xRes = 0, yRes = 0;
    int unit = 0;
    if (png_get_pHYs(png_, info_, &xRes, &yRes, &unit) && unit == PNG_RESOLUTION_METER) {
      image.xDpi = static_cast<std::int32_t>((xRes * 254 + 5000) / 10000);
      image.yDpi = static_cast<std::int32_t>((yRes * 254 + 5000) / 10000);
    }
    RowShape shape;
    shape.strip16 = bits_ == 16;
    const Rgb& bg = alpha_.background;
    if (colour == PNG_COLOR_TYPE_PALETTE) {
      png_colorp entries = nullptr;
      int count = 0;
      png_get_PLTE(png_, info_, &entries, &count);
      png_bytep trans = nullptr;
      int transCount = 0;
      if (png_get_valid(png_, info_, PNG_INFO_tRNS)) png_get_tRNS(png_, info_, &trans, &transCount, nullptr);
      for (int i = 0; i < count; ++i) {
        Rgb c{entries[i].red, entries[i].green, entries[i].blue};
        if (alpha_.flatten && i < transCount) {
          for (std::size_t k = 0; k < 3; ++k) c[k] = Over(c[k], trans[i], bg[k]);
        }
        image.palette.push_back(c);
      }
      image.depth = bits_ == 2 ? 4 : bits_;
    } else if (colour == PNG_COLOR_TYPE_GRAY && bits_ <= 8 && !png_get_valid(png_, info_, PNG_INFO_tRNS)) {
      const int levels = 1 << bits_;
      for (int i = 0; i < levels; ++i) {
        const auto v = static_cast<std::uint8_t>(i * 255 / (levels - 1));
        image.palette.push_back(Rgb{v, v, v});
      }
      image.depth = bits_ == 2 ? 4 : bits_;
    } else if ((colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) &&
               (!alpha_.flatten || (bg[0] == bg[1] && bg[1] == bg[2]))) {
      // Grey stays grey, at 8 bits: 16-bit grey, and grey with transparency
      // dropped or flattened on a grey background.
      for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        image.palette.push_back(Rgb{v, v, v});
      }
      image.depth = 8;
      shape.expandGrey = bits_ < 8;
      shape.transparencyToAlpha = png_get_valid(png_, info_, PNG_INFO_tRNS) != 0;
      shape.stripAlpha = !alpha_.flatten;
      bits_ = 8;
    } else {
      image.depth = 24;
      shape.expand = shape.greyToRgb = true;
      shape.stripAlpha = !alpha_.flatten;
    }
    depth_ = image.depth;
    if (!Guarded(png_, info_, &SetUpRows, &shape)) {
      error = name_ + ": damaged PNG image";
      return false;
    }
    rowBytes_ = shape.rowBytes;
    channels_ = shape.channels;
    raw_.assign(rowBytes_, 0);
    const bool transparent = png_get_valid(png_, info_, PNG_INFO_tRNS) != 0;
    const bool asStored = colour == PNG_COLOR_TYPE_PALETTE ||
                          (colour == PNG_COLOR_TYPE_GRAY && storedBits <= 8 && !transparent) ||
                          (colour == PNG_COLOR_TYPE_RGB && storedBits == 8 && !transparent);
    const std::size_t storedBytes =
        (static_cast<std::size_t>(width_) * static_cast<std::size_t>(colour == PNG_COLOR_TYPE_RGB ? 3 : 1) *
             static_cast<std::size_t>(storedBits) + 7) / 8;
    if (shape.passes == 1 && asStored && storedBytes == rowBytes_ && AtFirstIdat(in)) {
      // Inflating and undoing the filters take about as long as each other:
      // for a large image they run on threads of their own.
      stored_ = std::make_unique<StoredRows>(in, rowBytes_, height, name_);
      if (static_cast<std::uint64_t>(rowBytes_) * height > (std::uint64_t{1} << 20)) {
        stored_ = ReadAhead(std::move(stored_), rowBytes_ + 1, static_cast<std::int32_t>(height));
      }
      bpp_ = colour == PNG_COLOR_TYPE_RGB ? 3u : 1u;
      for (auto& b : filtered_) b.assign(rowBytes_ + 1, 0);
    }
    if (shape.passes > 1) {
      // Interlaced rows are refined across passes, so the image is read whole;
      // a header that claims more than this is refused, not allocated.
      if (static_cast<std::uint64_t>(rowBytes_) * height > kMostInterlacedBytes) {
        error = name_ + ": interlaced PNG too large to read (" + std::to_string(width_) + " x " +
                std::to_string(height) + ")";
        return false;
      }
      // Deflate makes at most 1032 bytes of one, so an image that claims more
      // than that of its file cannot be in it.
      const long at = std::ftell(in);
      long fileBytes = -1;
      if (at >= 0 && std::fseek(in, 0, SEEK_END) == 0) {
        fileBytes = std::ftell(in);
        if (std::fseek(in, at, SEEK_SET) != 0) fileBytes = -1;
      }
      if (fileBytes >= 0 && static_cast<std::uint64_t>(rowBytes_) * height >
                                static_cast<std::uint64_t>(fileBytes) * 1032 + 65536) {
        error = name_ + ": damaged PNG image (its size claims more than its data can hold)";
        return false;
      }
      whole_.assign(rowBytes_ * height, 0);
      std::vector<png_bytep> rows(height);
      for (png_uint_32 y = 0; y < height; ++y) rows[y] = whole_.data() + rowBytes_ * y;
      if (!Guarded(png_, info_, &ReadImage, rows.data())) {
        error = name_ + ": damaged PNG image";
        return false;
      }
    }
    return true;
  }

  bool Next(std::uint8_t* out, std::string& error) override {
    const std::uint8_t* source = nullptr;
    if (stored_ != nullptr) {
      std::uint8_t* row = filtered_[next_ % 2].data();
      const std::uint8_t* above = next_ > 0 ? filtered_[(next_ + 1) % 2].data() + 1 : nullptr;
      ++next_;
      if (!stored_->Next(row, error)) return false;
      if (!Unfilter(row[0], row + 1, above, rowBytes_, bpp_)) {
        error = name_ + ": damaged PNG image";
        return false;
      }
      source = row + 1;
    } else if (!whole_.empty()) {
      source = whole_.data() + rowBytes_ * next_++;
    } else {
      if (!Guarded(png_, info_, &ReadRow, raw_.data())) {
        error = name_ + ": damaged PNG image";
        return false;
      }
      source = raw_.data();
    }
    if (bits_ == 2 && depth_ == 4) {
      for (png_uint_32 x = 0; x < width_; ++x) {
        SetIndex(out, 4, static_cast<std::int32_t>(x), IndexAt(source, 2, static_cast<std::int32_t>(x)));
      }
    } else if (depth_ == 8 && channels_ == 2) {
      const std::uint8_t bg = alpha_.background[0];
      for (png_uint_32 x = 0; x < width_; ++x) out[x] = Over(source[2 * x], source[2 * x + 1], bg);
    } else if (depth_ == 24 && channels_ == 4) {
      const Rgb& bg = alpha_.background;
      for (png_uint_32 x = 0; x < width_; ++x) {
        const std::uint8_t* p = source + 4 * x;
        for (std::size_t k = 0; k < 3; ++k) out[3 * x + k] = Over(p[k], p[3], bg[k]);
      }
    } else {
      std::copy(source, source + (static_cast<std::size_t>(width_) * static_cast<std::size_t>(depth_) + 7) / 8, out);
    }
    return true;
  }

 private:
  std::string name_;
  AlphaRule alpha_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  png_uint_32 width_ = 0;
  int bits_ = 8, depth_ = 24, channels_ = 3;
  std::size_t rowBytes_ = 0, next_ = 0;
  std::vector<std::uint8_t> raw_, whole_;
  std::unique_ptr<RowSource> stored_;  // filtered rows straight from IDAT, when they need no transformation
  std::vector<std::uint8_t> filtered_[2];  // this row and the one above
  unsigned bpp_ = 1;
};

}  // namespace

std::unique_ptr<RowSource> OpenPngRows(std::FILE* in, const std::string& name, const AlphaRule& alpha,
                                       Image& image, std::string& error) {
  auto rows = std::make_unique<PngRows>(name, alpha);
  if (!rows->Open(in, image, error)) return nullptr;
  return rows;
}

}  // namespace pcx::tool
