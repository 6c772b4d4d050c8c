// PNM input: PBM, PGM and PPM, binary and plain, and PAM (P7), maxval up to
// 65535, read a row at a time. PBM and black-and-white PAM become 1-bit
// images (white, black); PGM and grey PAM 8-bit images on a grey palette;
// PPM and RGB PAM RGB. A PAM's alpha is flattened on the background or
// dropped, as the alpha rule says.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host/tool/images/image.h"

namespace pcx::tool {

namespace {

// Leaves the stream at the first byte that is neither white space nor part of a # comment, pushing
// that byte back for the caller to read; false means the input ended first.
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

// Nine digits are the limit, leading zeros included, so an accepted value is at most 999999999 and
// cannot wrap 32 bits. The byte that ends the number is pushed back, which OpenPnmRows relies on
// to find the start of the raster.
bool Number(std::FILE* in, std::uint32_t& value) {
  if (!SkipSpace(in)) return false;
  value = 0;
  int c, digits = 0;
  while ((c = std::fgetc(in)) != EOF && std::isdigit(c)) {
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (++digits > 9) return false;
  }
  if (c != EOF) std::ungetc(c, in);
  return digits > 0;
}

// A PAM of `channels` samples per pixel, the last of them alpha when
// withAlpha: each row read, alpha applied, and stored as the image keeps it.
class PamRows final : public RowSource {
 public:
  // The image must have its width and depth set by now: the row size and output form are taken
  // from it here. Width 10 with 4 channels and a maxval above 255 gives 10 * 4 * 2 = 80 raw bytes
  // a row.
  PamRows(std::FILE* in, std::string name, const Image& image, std::uint32_t channels, bool withAlpha,
          bool blackAndWhite, std::uint32_t maxval, const AlphaRule& alpha)
      : in_(in), name_(std::move(name)), width_(static_cast<std::uint32_t>(image.width)),
        rowBytes_(image.RowBytes()), channels_(channels), withAlpha_(withAlpha),
        blackAndWhite_(blackAndWhite), maxval_(maxval), alpha_(alpha),
        rgbOut_(image.depth == 24), raw_(static_cast<std::size_t>(width_) * channels * (maxval > 255 ? 2 : 1)) {}

  bool Next(std::uint8_t* row, std::string& error) override {
    if (std::fread(raw_.data(), 1, raw_.size(), in_) != raw_.size()) {
      error = name_ + ": the image data ends early";
      return false;
    }
    const std::uint32_t colours = withAlpha_ ? channels_ - 1 : channels_;
    if (blackAndWhite_) std::fill(row, row + rowBytes_, 0);
    for (std::uint32_t x = 0; x < width_; ++x) {
      // Alpha is the last sample of a pixel. When it is dropped, a stays 255 and the blend below
      // gives v back unchanged.
      std::uint32_t a = 255;
      if (withAlpha_ && alpha_.flatten) a = Scaled(x * channels_ + channels_ - 1);
      for (std::uint32_t c = 0; c < (rgbOut_ ? 3u : 1u); ++c) {
        // A grey pixel has one colour sample, so min repeats it for red, green and blue when a
        // coloured background makes the output RGB.
        std::uint32_t v = Scaled(x * channels_ + std::min(c, colours - 1));
        if (blackAndWhite_) v = v != 0 ? 255 : 0;  // 1 is white in a PAM
        // Rounded blend: v 200 with alpha 128 over background 255 gives (25600 + 32385 + 127) /
        // 255 = 227.
        v = (v * a + alpha_.background[c] * (255 - a) + 127) / 255;
        if (blackAndWhite_) {
          // Index 1 is black in the image's palette, the reverse of a PAM sample, so dark pixels
          // set bits in the row cleared above.
          if (v < 128) SetIndex(row, 1, static_cast<std::int32_t>(x), 1);
        } else {
          row[rgbOut_ ? 3 * x + c : x] = static_cast<std::uint8_t>(v);
        }
      }
    }
    return true;
  }

 private:
  // Samples take two bytes, high byte first, when maxval is above 255; values over maxval are cut
  // to it. Adding half of maxval rounds: bytes 2, 0 are 512, and with maxval 1023 that becomes
  // (130560 + 511) / 1023 = 128.
  std::uint32_t Scaled(std::uint32_t sample) const {
    const std::uint32_t v = maxval_ > 255 ? (std::uint32_t{raw_[2 * sample]} << 8) | raw_[2 * sample + 1] : raw_[sample];
    return (std::min(v, maxval_) * 255 + maxval_ / 2) / maxval_;
  }

  std::FILE* in_;
  std::string name_;
  std::uint32_t width_;
  std::size_t rowBytes_;
  std::uint32_t channels_;
  bool withAlpha_, blackAndWhite_;
  std::uint32_t maxval_;
  AlphaRule alpha_;
  bool rgbOut_;  // the image keeps red, green, blue; else one sample
  std::vector<std::uint8_t> raw_;
};

// The header of a PAM after its "P7": WIDTH, HEIGHT, DEPTH, MAXVAL and
// TUPLTYPE lines up to ENDHDR, comments allowed.
std::unique_ptr<RowSource> OpenPamRows(std::FILE* in, const std::string& name, const AlphaRule& alpha,
                                       Image& image, std::string& error) {
  std::uint32_t width = 0, height = 0, depth = 0, maxval = 0;
  std::string tupleType;
  char line[256];
  bool ended = false;
  // The rest of the P7 line arrives first as an empty line and is skipped. ENDHDR stops the loop
  // before another fgets, so the stream is left at the first raster byte. An unknown key or bad
  // number breaks out with ended still false, which is refused below.
  while (!ended && std::fgets(line, sizeof line, in) != nullptr) {
    char key[32] = {}, value[200] = {};
    const int fields = std::sscanf(line, " %31s %199s", key, value);
    const std::string k = fields >= 1 ? key : "";
    auto number = [&](std::uint32_t& to) {
      char* end = nullptr;
      const unsigned long v = std::strtoul(value, &end, 10);
      if (fields < 2 || *end != '\0' || v > 0xFFFFFFFFul) return false;
      to = static_cast<std::uint32_t>(v);
      return true;
    };
    if (k.empty() || k[0] == '#') continue;
    if (k == "ENDHDR") ended = true;
    else if (k == "WIDTH") { if (!number(width)) break; }
    else if (k == "HEIGHT") { if (!number(height)) break; }
    else if (k == "DEPTH") { if (!number(depth)) break; }
    else if (k == "MAXVAL") { if (!number(maxval)) break; }
    else if (k == "TUPLTYPE") tupleType += value;
    else break;
  }
  const bool blackAndWhite = tupleType.rfind("BLACKANDWHITE", 0) == 0;
  const bool withAlpha = depth == 2 || depth == 4;
  // The size limit of 1 << 20 keeps a row's sample count, at most 4 * 1048576, well inside 32
  // bits.
  if (!ended || width == 0 || height == 0 || width > 1u << 20 || height > 1u << 20 || depth == 0 || depth > 4 ||
      maxval == 0 || maxval > 65535 || (blackAndWhite && depth > 2)) {
    error = name + ": damaged PAM header";
    return nullptr;
  }
  image.width = static_cast<std::int32_t>(width);
  image.height = static_cast<std::int32_t>(height);
  // Transparency flattened on a colour makes a grey picture colourful.
  const Rgb& bg = alpha.background;
  const bool grey = depth <= 2 && (!withAlpha || !alpha.flatten || (bg[0] == bg[1] && bg[1] == bg[2]));
  if (blackAndWhite && grey) {
    image.depth = 1;
    image.palette = {Rgb{255, 255, 255}, Rgb{0, 0, 0}};
  } else if (grey) {
    image.depth = 8;
    image.palette.resize(256);
    for (std::size_t i = 0; i < 256; ++i) image.palette[i] = Rgb{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i)};
  } else {
    image.depth = 24;
  }
  // A black-and-white PAM flattened on a coloured background is stored as RGB, so its samples are
  // scaled by maxval instead of reduced to bits.
  return std::make_unique<PamRows>(in, name, image, depth, withAlpha, blackAndWhite && grey, maxval, alpha);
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
    if (type_ == 0) std::fill(row, row + rowBytes_, 0);
    // x counts samples, not pixels: three for each pixel in colour.
    for (std::uint32_t x = 0; x < width_ * samples; ++x) {
      std::uint32_t v;
      if (!Sample(v)) {
        error = name_ + ": the image data ends early or holds a value above its maximum";
        return false;
      }
      if (type_ == 0) {
        SetIndex(row, 1, static_cast<std::int32_t>(x), v);
      } else {
        // Rounds to the nearest: 50 of 100 gives (12750 + 50) / 100 = 128.
        row[x] = static_cast<std::uint8_t>((v * 255 + maxval_ / 2) / maxval_);
      }
    }
    return true;
  }

 private:
  // False for missing data and for values above maxval_, which PamRows would cut down instead.
  // Digits of a plain bitmap may stand without spaces, so 0110 is four pixels and each is read as
  // a single character rather than through Number.
  bool Sample(std::uint32_t& v) {
    if (plain_) {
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

// Reads just the header: image gets its size, depth and palette, and the returned source reads the
// rows from in later, so in must stay open until then.
std::unique_ptr<RowSource> OpenPnmRows(std::FILE* in, const std::string& name, const AlphaRule& alpha, Image& image,
                                       std::string& error) {
  const int p = std::fgetc(in), kind = std::fgetc(in);
  if (p == 'P' && kind == '7') return OpenPamRows(in, name, alpha, image, error);
  if (p != 'P' || kind < '1' || kind > '6') {
    error = name + ": not an image pcx reads (PNG, PNM, TIFF, JPEG, GIF, BMP or WebP)";
    return nullptr;
  }
  const bool plain = kind <= '3';
  // Kinds 1 to 3 are plain and 4 to 6 binary, in the same order: '5' gives 4 % 3 = 1, binary grey.
  const int type = (kind - '1') % 3;
  std::uint32_t width = 0, height = 0, maxval = 1;
  // A bitmap has no maxval in its header, so that read is skipped and maxval stays 1.
  if (!Number(in, width) || !Number(in, height) || (type != 0 && !Number(in, maxval)) || width == 0 ||
      height == 0 || width > 1u << 20 || height > 1u << 20 || maxval == 0 || maxval > 65535) {
    error = name + ": damaged PNM header";
    return nullptr;
  }
  // Just one byte is dropped: the pixels may begin with a byte that looks like white space, such
  // as 10, and SkipSpace would eat it.
  if (!plain) (void)std::fgetc(in);  // the single white space before the raster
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
  return std::make_unique<PnmRows>(in, name, image, type, plain, type == 0 ? 1 : maxval);
}

}  // namespace pcx::tool
