// PNM input: PBM, PGM and PPM, binary and plain, maxval up to 65535.
// PBM becomes a 1-bit image (white, black); PGM an 8-bit image on a grey
// palette; PPM RGB.
#include <cctype>
#include <cstdio>

#include "host/tool/image.h"

namespace pcx::tool {

namespace {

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
    if (++digits > 9) return false;
  }
  if (c != EOF) std::ungetc(c, in);
  return digits > 0;
}

}  // namespace

bool ReadPnm(std::FILE* in, const std::string& name, Image& image, std::string& error) {
  const int p = std::fgetc(in), kind = std::fgetc(in);
  if (p != 'P' || kind < '1' || kind > '6') {
    error = name + ": not a PNG or PNM image";
    return false;
  }
  const bool plain = kind <= '3';
  const int type = (kind - '1') % 3;  // 0 bitmap, 1 grey, 2 colour
  std::uint32_t width = 0, height = 0, maxval = 1;
  if (!Number(in, width) || !Number(in, height) || (type != 0 && !Number(in, maxval)) ||
      width == 0 || height == 0 || width > 1u << 20 || height > 1u << 20 || maxval == 0 ||
      maxval > 65535) {
    error = name + ": damaged PNM header";
    return false;
  }
  if (!plain) (void)std::fgetc(in);  // the single white space before the raster
  image.width = static_cast<std::int32_t>(width);
  image.height = static_cast<std::int32_t>(height);
  image.depth = type == 0 ? 1 : type == 1 ? 8 : 24;
  if (type == 0) {
    image.palette = {Rgb{255, 255, 255}, Rgb{0, 0, 0}};
  } else if (type == 1) {
    image.palette.resize(256);
    for (int i = 0; i < 256; ++i) image.palette[static_cast<std::size_t>(i)] = Rgb{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i)};
  }
  image.pixels.assign(image.RowBytes() * height, 0);
  const std::uint32_t samples = type == 2 ? 3 : 1;
  const bool wide = maxval > 255;
  auto sample = [&](std::uint32_t& v) -> bool {
    if (plain) {
      if (type == 0) {
        if (!SkipSpace(in)) return false;
        const int c = std::fgetc(in);
        v = c == '1' ? 1 : 0;
        return c == '0' || c == '1';
      }
      return Number(in, v) && v <= maxval;
    }
    const int hi = std::fgetc(in);
    if (hi == EOF) return false;
    if (!wide) {
      v = static_cast<std::uint32_t>(hi);
      return v <= maxval;
    }
    const int lo = std::fgetc(in);
    v = (static_cast<std::uint32_t>(hi) << 8) | static_cast<std::uint32_t>(lo);
    return lo != EOF && v <= maxval;
  };
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* row = image.Row(static_cast<std::int32_t>(y));
    if (type == 0 && !plain) {
      if (std::fread(row, 1, image.RowBytes(), in) != image.RowBytes()) {
        error = name + ": the image data ends early";
        return false;
      }
      continue;
    }
    for (std::uint32_t x = 0; x < width * samples; ++x) {
      std::uint32_t v;
      if (!sample(v)) {
        error = name + ": the image data ends early or holds a value above its maximum";
        return false;
      }
      if (type == 0) {
        SetIndex(row, 1, static_cast<std::int32_t>(x), v);
      } else {
        row[x] = static_cast<std::uint8_t>((v * 255 + maxval / 2) / maxval);
      }
    }
  }
  return true;
}

bool ReadImage(const std::string& path, const AlphaRule& alpha, Image& image, std::string& error) {
  std::FILE* in = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (in == nullptr) {
    error = path + ": cannot open for reading";
    return false;
  }
  const int first = std::fgetc(in);
  std::ungetc(first, in);
  const bool ok = first == 0x89 ? ReadPng(in, path, alpha, image, error) : ReadPnm(in, path, image, error);
  if (in != stdin) std::fclose(in);
  return ok;
}

}  // namespace pcx::tool
