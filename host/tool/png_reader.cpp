// PNG input through libpng. Palette images keep their indices and colours
// (2-bit indices widen to 4 bits); grey images become indexed images on a
// grey palette; colour images RGB. 16-bit samples are cut to 8 bits. Alpha is
// flattened on a colour or dropped: palette transparency is applied to the
// palette itself, so indices stay.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <vector>

#include "host/tool/image.h"

namespace pcx::tool {

namespace {

// Blends an 8-bit sample over the background; the added 127 makes the division by 255 round to
// nearest. Alpha 255 returns value unchanged and alpha 0 the background; 200 at alpha 128 over 255
// is (25600 + 32385 + 127) / 255 = 227.
std::uint8_t Over(std::uint32_t value, std::uint32_t alpha, std::uint32_t background) {
  return static_cast<std::uint8_t>((value * alpha + background * (255 - alpha) + 127) / 255);
}

void Warn(png_structp, png_const_charp) {}

}  // namespace

// On false, error holds the message and image may be partly filled. The file is left open for the
// caller.
bool ReadPng(std::FILE* in, const std::string& name, const AlphaRule& alpha, Image& image,
             std::string& error) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, &Warn);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr) {
    png_destroy_read_struct(&png, &info, nullptr);
    error = name + ": not enough memory to read it";
    return false;
  }
  // Declared ahead of setjmp, so a jump back stays within their scope and the failure return still
  // runs their destructors.
  std::vector<std::uint8_t> raw;
  std::vector<png_bytep> rows;
  // A libpng error in the calls below comes back here as a second return from setjmp.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    error = name + ": damaged PNG image";
    return false;
  }
  // A side above 1048576 pixels is a libpng error, so the casts of width and height to 32-bit
  // signed values cannot overflow.
  png_set_user_limits(png, 1u << 20, 1u << 20);
  png_init_io(png, in);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const int colour = png_get_color_type(png, info);
  int bits = png_get_bit_depth(png, info);
  image.width = static_cast<std::int32_t>(width);
  image.height = static_cast<std::int32_t>(height);
  png_uint_32 xRes = 0, yRes = 0;
  int unit = 0;
  if (png_get_pHYs(png, info, &xRes, &yRes, &unit) && unit == PNG_RESOLUTION_METER) {
    // Pixels per metre to dots per inch, rounded: 11811 gives (2999994 + 5000) / 10000 = 300.
    image.xDpi = static_cast<std::int32_t>((xRes * 254 + 5000) / 10000);
    image.yDpi = static_cast<std::int32_t>((yRes * 254 + 5000) / 10000);
  }
  // bits keeps the file's value of 16, which is what sends 16-bit grey to the RGB branch below.
  if (bits == 16) png_set_strip_16(png);
  (void)png_set_interlace_handling(png);

  const Rgb& bg = alpha.background;
  if (colour == PNG_COLOR_TYPE_PALETTE) {
    png_colorp entries = nullptr;
    int count = 0;
    png_get_PLTE(png, info, &entries, &count);
    png_bytep trans = nullptr;
    int transCount = 0;
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_get_tRNS(png, info, &trans, &transCount, nullptr);
    for (int i = 0; i < count; ++i) {
      Rgb c{entries[i].red, entries[i].green, entries[i].blue};
      // tRNS may list fewer entries than the palette; colours past its end are opaque and stay as
      // they are.
      if (alpha.flatten && i < transCount) {
        for (int k = 0; k < 3; ++k) c[static_cast<std::size_t>(k)] = Over(c[static_cast<std::size_t>(k)], trans[i], bg[static_cast<std::size_t>(k)]);
      }
      image.palette.push_back(c);
    }
    image.depth = bits == 2 ? 4 : bits;
  } else if (colour == PNG_COLOR_TYPE_GRAY && bits <= 8) {
    const int levels = 1 << (bits == 2 ? 2 : bits);
    for (int i = 0; i < levels; ++i) {
      // Spreads the levels evenly over 0 to 255: 2 bits give 0, 85, 170 and 255.
      const auto v = static_cast<std::uint8_t>(i * 255 / (levels - 1));
      image.palette.push_back(Rgb{v, v, v});
    }
    image.depth = bits == 2 ? 4 : bits;
    // One grey value marked transparent needs an alpha channel to flatten, so the image goes
    // through the RGB path.
    if (png_get_valid(png, info, PNG_INFO_tRNS)) image.depth = 24;  // a transparent grey
  } else {
    image.depth = 24;
  }
  if (image.depth == 24) {
    png_set_expand(png);
    png_set_gray_to_rgb(png);
    if (!alpha.flatten) png_set_strip_alpha(png);
  }
  // Must follow the last transformation and precede the two queries below, which then describe the
  // converted rows, not the stored ones.
  png_read_update_info(png, info);
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  const int channels = png_get_channels(png, info);
  // Whole rows as libpng gives them (interlaced images are refined across
  // passes), then turned into the image's layout.
  raw.assign(rowBytes * height, 0);
  rows.resize(height);
  // The pointers stay valid because raw is not resized after this.
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = raw.data() + rowBytes * y;
  png_read_image(png, rows.data());
  image.pixels.assign(image.RowBytes() * height, 0);
  for (png_uint_32 y = 0; y < height; ++y) {
    std::uint8_t* out = image.Row(static_cast<std::int32_t>(y));
    const std::uint8_t* source = rows[y];
    if (bits == 2 && image.depth == 4) {
      for (png_uint_32 x = 0; x < width; ++x) {
        SetIndex(out, 4, static_cast<std::int32_t>(x), IndexAt(source, 2, static_cast<std::int32_t>(x)));
      }
    } else if (image.depth == 24 && channels == 4) {
      for (png_uint_32 x = 0; x < width; ++x) {
        const std::uint8_t* p = source + 4 * x;
        for (std::size_t k = 0; k < 3; ++k) {
          out[3 * x + k] = alpha.flatten ? Over(p[k], p[3], bg[k]) : p[k];
        }
      }
    } else {
      std::copy(source, source + image.RowBytes(), out);
    }
  }
  // Reads the chunks behind the image data; an error here still fails the whole read although the
  // pixels are complete.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace pcx::tool
