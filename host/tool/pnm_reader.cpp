// PNM input: PBM, PGM and PPM, binary and plain, maxval up to 65535, read a
// row at a time. PBM becomes a 1-bit image (white, black); PGM an 8-bit
// image on a grey palette; PPM RGB.
#include <cctype>
#include <cstdio>

#include "host/tool/image.h"

namespace pcx::tool {

namespace {

// Takes a comment, from '#' to the end of its line, as white space. The first other byte is put
// back for the caller to read; false means the file ended first.
bool SkipSpace(std::FILE* in) {
  int c;
  while ((c = std::fgetc(in)) != EOF) {
    if (c == '#') {
      while ((c = std::fgetc(in)) != EOF && c != '\n') {
      }
    } else if (!std::isspace(c)) {
      std::ungetc(c, in);
      return true;
    }
  }
  return false;
}

bool Number(std::FILE* in, std::uint32_t& value) {
  if (!SkipSpace(in)) return false;
  value = 0;
  int c, digits = 0;
  while ((c = std::fgetc(in)) != EOF && std::isdigit(c)) {
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Nine digits give at most 999,999,999, which fits in 32 bits; a tenth is refused.
    if (++digits > 9) return false;
  }
  // The byte after the number stays unread: in "P5 2 2 255" and a newline, that newline is the one
  // OpenPnmRows drops before a binary raster.
  if (c != EOF) std::ungetc(c, in);
  return digits > 0;
}

class PnmRows final : public RowSource {
 public:
  PnmRows(std::FILE* in, std::string name, const Image& image, int type, bool plain, std::uint32_t maxval)
      : in_(in), name_(std::move(name)), width_(static_cast<std::uint32_t>(image.width)),
        rowBytes_(image.RowBytes()), type_(type), plain_(plain), maxval_(maxval) {}

  bool Next(std::uint8_t* row, std::string& error) override {
    // Binary rows of bytes as the image keeps them are read whole.
    if (!plain_ && (type_ == 0 || maxval_ == 255)) {
      if (std::fread(row, 1, rowBytes_, in_) == rowBytes_) return true;
      error = name_ + ": the image data ends early";
      return false;
    }
    const std::uint32_t samples = type_ == 2 ? 3 : 1;
    // The loop sets width_ pixels only, so bits past the last pixel stay 0.
    if (type_ == 0) std::fill(row, row + rowBytes_, 0);
    for (std::uint32_t x = 0; x < width_ * samples; ++x) {
      std::uint32_t v;
      if (!Sample(v)) {
        error = name_ + ": the image data ends early or holds a value above its maximum";
        return false;
      }
      if (type_ == 0) {
        SetIndex(row, 1, static_cast<std::int32_t>(x), v);
      } else {
        // Scales 0..maxval_ to 0..255, rounding to nearest: 50 of 100 gives (12750 + 50) / 100 =
        // 128. The largest product, 65535 * 255, still fits in 32 bits.
        row[x] = static_cast<std::uint8_t>((v * 255 + maxval_ / 2) / maxval_);
      }
    }
    return true;
  }

 private:
  bool Sample(std::uint32_t& v) {
    if (plain_) {
      // Plain bitmap digits may stand without space between them, as in "0110", so one character
      // is one pixel and Number cannot be used.
      if (type_ == 0) {
        if (!SkipSpace(in_)) return false;
        const int c = std::fgetc(in_);
        v = c == '1' ? 1 : 0;
        return c == '0' || c == '1';
      }
      return Number(in_, v) && v <= maxval_;
    }
    const int hi = std::fgetc(in_);
    if (hi == EOF) return false;
    // Samples take one byte up to a maxval of 255 and two above it, the high byte first.
    if (maxval_ <= 255) {
      v = static_cast<std::uint32_t>(hi);
      return v <= maxval_;
    }
    const int lo = std::fgetc(in_);
    v = (static_cast<std::uint32_t>(hi) << 8) | static_cast<std::uint32_t>(lo);
    return lo != EOF && v <= maxval_;
  }

  std::FILE* in_;
  std::string name_;
  std::uint32_t width_;
  std::size_t rowBytes_;
  int type_;  // 0 bitmap, 1 grey, 2 colour
  bool plain_;
  std::uint32_t maxval_;
};

}  // namespace

std::unique_ptr<RowSource> OpenPnmRows(std::FILE* in, const std::string& name, Image& image, std::string& error) {
  const int p = std::fgetc(in), kind = std::fgetc(in);
  if (p != 'P' || kind < '1' || kind > '6') {
    error = name + ": not a PNG or PNM image";
    return nullptr;
  }
  const bool plain = kind <= '3';
  // '1' to '6' become 0 to 5, and the remainder is the type: '2' and '5' both give 1, grey.
  const int type = (kind - '1') % 3;
  std::uint32_t width = 0, height = 0, maxval = 1;
  // A bitmap header has no maxval, so it is not read and stays 1. The size limit also keeps width
  // * 3 samples within 32 bits.
  if (!Number(in, width) || !Number(in, height) || (type != 0 && !Number(in, maxval)) || width == 0 ||
      height == 0 || width > 1u << 20 || height > 1u << 20 || maxval == 0 || maxval > 65535) {
    error = name + ": damaged PNM header";
    return nullptr;
  }
  if (!plain) (void)std::fgetc(in);  // the single white space before the raster
  // The image is filled in before PnmRows is made, whose constructor takes the width and
  // RowBytes() from it.
  image.width = static_cast<std::int32_t>(width);
  image.height = static_cast<std::int32_t>(height);
  image.depth = type == 0 ? 1 : type == 1 ? 8 : 24;
  if (type == 0) {
    image.palette = {Rgb{255, 255, 255}, Rgb{0, 0, 0}};
  } else if (type == 1) {
    image.palette.resize(256);
    for (std::size_t i = 0; i < 256; ++i) {
      const auto v = static_cast<std::uint8_t>(i);
      image.palette[i] = Rgb{v, v, v};
    }
  }
  // The rows read from `in` but do not close it, so the caller keeps it open until the last row is
  // read.
  return std::make_unique<PnmRows>(in, name, image, type, plain, type == 0 ? 1 : maxval);
}

}  // namespace pcx::tool
