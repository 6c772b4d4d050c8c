// TIFF input through libtiff, any page of a multi-page file. Bilevel pages
// (fax pages in G3 or G4 among them) stay 1-bit, palette and grey pages of
// up to 8 bits stay indexed, 8-bit RGB stays RGB; these are read a row at a
// time. Every other kind (tiles, planes, 16-bit samples, YCbCr, CMYK) is
// read whole through libtiff's RGBA interface, after the guard below. The
// resolution becomes the page's DPI, non-square resolutions kept.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "host/tool/formats/readers.h"
#include "host/tool/formats/tiff_stream.h"

namespace pcx::tool {

namespace {

// No codec libtiff reads turns one byte of its file into more than this many
// bytes of samples (LZW's longest string is 4096 bytes for 12 bits).
constexpr std::uint64_t kMostBytesPerByte = 4096;

std::string Damaged(const std::string& name, std::int32_t page, std::string detail) {
  std::string text = name + ": damaged TIFF image";
  if (page > 0) text += " (page " + std::to_string(page + 1) + ")";
  // libtiff's messages may start with the file's name, already said.
  if (detail.rfind(name + ": ", 0) == 0) detail.erase(0, name.size() + 2);
  if (!detail.empty()) text += ": " + detail;
  return text;
}

std::int32_t Dpi(TIFF* tif, ttag_t tag) {
  float value = 0;
  std::uint16_t unit = RESUNIT_INCH;
  if (TIFFGetField(tif, tag, &value) != 1 || !(value > 0)) return 0;
  (void)TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
  if (unit == RESUNIT_NONE) return 0;
  const double dpi = unit == RESUNIT_CENTIMETER ? value * 2.54 : value;
  return dpi >= 1 && dpi <= 32767 ? static_cast<std::int32_t>(std::lround(dpi)) : 0;
}

// Scanlines as stored: samples of bps bits, spp to a pixel, re-packed into
// the image's row.
class ScanlineRows final : public RowSource {
 public:
  ScanlineRows(TIFF* tif, std::string name, std::int32_t page, const Image& image, std::uint16_t bps,
               std::uint16_t spp, const AlphaRule& alpha)
      : tif_(tif), name_(std::move(name)), page_(page), width_(image.width), depth_(image.depth), bps_(bps),
        spp_(spp), alpha_(alpha), raw_(static_cast<std::size_t>(std::max<tmsize_t>(TIFFScanlineSize(tif), 1))) {}
  ~ScanlineRows() override { TIFFClose(tif_); }

  bool Next(std::uint8_t* row, std::string& error) override {
    if (TIFFReadScanline(tif_, raw_.data(), y_, 0) < 0) {
      error = Damaged(name_, page_, "row " + std::to_string(y_ + 1) + ": " + tiff::LastError());
      return false;
    }
    ++y_;
    const auto w = static_cast<std::size_t>(width_);
    if (bps_ == 16) {
      // 16-bit samples in the file's byte order (libtiff swaps them to the
      // machine's), scaled to 8 bits with rounding.
      const auto sample = [&](std::size_t i) -> std::uint32_t {
        std::uint16_t v;
        std::memcpy(&v, &raw_[2 * i], 2);
        return (std::uint32_t{v} * 255u + 32767u) / 65535u;
      };
      for (std::size_t x = 0; x < w; ++x) {
        if (depth_ == 8) {
          row[x] = static_cast<std::uint8_t>(sample(x));
          continue;
        }
        const std::uint32_t a = spp_ == 4 ? sample(x * spp_ + 3) : 255;
        for (std::size_t c = 0; c < 3; ++c) {
          row[3 * x + c] = Over(sample(x * spp_ + c), a, alpha_.background[c], alpha_.flatten);
        }
      }
    } else if (depth_ == 24) {
      for (std::size_t x = 0; x < w; ++x) {
        const std::uint8_t* p = &raw_[x * spp_];
        const std::uint32_t a = spp_ == 4 ? p[3] : 255;
        for (std::size_t c = 0; c < 3; ++c) row[3 * x + c] = Over(p[c], a, alpha_.background[c], alpha_.flatten);
      }
    } else if (static_cast<std::int32_t>(bps_) == depth_) {
      std::copy(raw_.begin(), raw_.begin() + static_cast<std::ptrdiff_t>((w * bps_ + 7) / 8), row);
    } else {  // 2-bit samples in 4-bit indices
      std::fill(row, row + (w * 4 + 7) / 8, 0);
      for (std::size_t x = 0; x < w; ++x) {
        SetIndex(row, 4, static_cast<std::int32_t>(x), IndexAt(raw_.data(), bps_, static_cast<std::int32_t>(x)));
      }
    }
    return true;
  }

 private:
  TIFF* tif_;
  std::string name_;
  std::int32_t page_, width_, depth_;
  std::uint16_t bps_, spp_;
  AlphaRule alpha_;
  std::vector<std::uint8_t> raw_;
  std::uint32_t y_ = 0;
};

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};

}  // namespace

std::int32_t CountTiffPages(std::FILE* in, const std::string& name, std::string& error) {
  const long at = std::ftell(in);
  std::unique_ptr<TIFF, TiffCloser> tif(tiff::Open(in, name.c_str(), "r"));
  std::int32_t pages = 0;
  if (tif != nullptr) {
    const tdir_t n = TIFFNumberOfDirectories(tif.get());
    pages = static_cast<std::int32_t>(std::min<tdir_t>(n, 1023));
    // A chain of pages that points past the file's end has lost pages.
    if (pages > 0 && pages < 1023 &&
        (TIFFSetDirectory(tif.get(), static_cast<tdir_t>(pages - 1)) != 1 || TIFFLastDirectory(tif.get()) == 0)) {
      if (tiff::LastError().empty()) tiff::LastError() = "its pages end early";
      pages = 0;
    }
  }
  tif.reset();
  if (at >= 0) (void)std::fseek(in, at, SEEK_SET);
  if (pages == 0) error = Damaged(name, 0, tiff::LastError());
  return pages;
}

std::unique_ptr<RowSource> OpenTiffRows(std::FILE* in, const std::string& name, const AlphaRule& alpha, Image& image,
                                        std::string& error, std::int32_t page) {
  const std::int64_t fileBytes = BytesLeft(in);
  std::unique_ptr<TIFF, TiffCloser> tif(tiff::Open(in, name.c_str(), "r"));
  if (tif == nullptr) {
    error = Damaged(name, 0, tiff::LastError());
    return nullptr;
  }
  TIFF* t = tif.get();
  if (page > 0 && TIFFSetDirectory(t, static_cast<tdir_t>(page)) != 1) {
    error = name + ": has no page " + std::to_string(page + 1);
    return nullptr;
  }
  std::uint32_t width = 0, height = 0;
  std::uint16_t bps = 1, spp = 1, photometric = PHOTOMETRIC_MINISWHITE, planar = PLANARCONFIG_CONTIG;
  std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
  if (TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width) != 1 || TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height) != 1) {
    error = Damaged(name, page, "it gives no size");
    return nullptr;
  }
  (void)TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
  (void)TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  (void)TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
  (void)TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
  if (TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric) != 1) photometric = PHOTOMETRIC_MINISWHITE;
  if (width == 0 || height == 0 || width > kLargestSide || height > kLargestSide) {
    error = name + ": a TIFF page of " + std::to_string(width) + " x " + std::to_string(height) +
            " pixels is beyond what a page can hold (1 to 32767 on each side)";
    return nullptr;
  }
  image.width = static_cast<std::int32_t>(width);
  image.height = static_cast<std::int32_t>(height);
  image.xDpi = Dpi(t, TIFFTAG_XRESOLUTION);
  image.yDpi = Dpi(t, TIFFTAG_YRESOLUTION);
  if (image.xDpi == 0 || image.yDpi == 0) image.xDpi = image.yDpi = std::max(image.xDpi, image.yDpi);

  // Uncompressed data must be in the file whole.
  std::uint16_t compression = COMPRESSION_NONE;
  (void)TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
  const std::uint64_t stored = static_cast<std::uint64_t>(TIFFScanlineSize64(t)) * height;
  if (compression == COMPRESSION_NONE && fileBytes >= 0 && stored > static_cast<std::uint64_t>(fileBytes)) {
    error = Damaged(name, page, "its size claims more than its data can hold");
    return nullptr;
  }
  const bool grey = photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
  const bool rows = !TIFFIsTiled(t) && sampleFormat == SAMPLEFORMAT_UINT &&
                    (spp == 1 || planar == PLANARCONFIG_CONTIG);
  const bool indexed = rows && spp == 1 && (bps == 1 || bps == 2 || bps == 4 || bps == 8) &&
                       (grey || photometric == PHOTOMETRIC_PALETTE);
  const bool deepGrey = rows && spp == 1 && bps == 16 && grey;
  std::uint16_t extra = 0, *extraKinds = nullptr;
  (void)TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extra, &extraKinds);
  const bool rgb = rows && photometric == PHOTOMETRIC_RGB && (bps == 8 || bps == 16) &&
                   (spp == 3 || (spp == 4 && extra == 1 && extraKinds != nullptr &&
                                 extraKinds[0] == EXTRASAMPLE_UNASSALPHA));
  if (indexed) {
    image.depth = bps == 2 ? 4 : bps;
    const std::uint32_t colours = 1u << bps;
    if (photometric == PHOTOMETRIC_PALETTE) {
      std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
      if (TIFFGetField(t, TIFFTAG_COLORMAP, &red, &green, &blue) != 1) {
        error = Damaged(name, page, "a palette page without its palette");
        return nullptr;
      }
      // Colour maps of 8-bit values written as if they were 16-bit ones.
      bool eightBit = true;
      for (std::uint32_t i = 0; i < colours; ++i) eightBit = eightBit && red[i] < 256 && green[i] < 256 && blue[i] < 256;
      for (std::uint32_t i = 0; i < colours; ++i) {
        const int shift = eightBit ? 0 : 8;
        image.palette.push_back(Rgb{static_cast<std::uint8_t>(red[i] >> shift),
                                    static_cast<std::uint8_t>(green[i] >> shift),
                                    static_cast<std::uint8_t>(blue[i] >> shift)});
      }
    } else {
      for (std::uint32_t i = 0; i < colours; ++i) {
        auto v = static_cast<std::uint8_t>(i * 255 / (colours - 1));
        if (photometric == PHOTOMETRIC_MINISWHITE) v = static_cast<std::uint8_t>(255 - v);
        image.palette.push_back(Rgb{v, v, v});
      }
    }
    return std::make_unique<ScanlineRows>(tif.release(), name, page, image, bps, spp, alpha);
  }
  if (deepGrey) {
    image.depth = 8;
    for (std::uint32_t i = 0; i < 256; ++i) {
      const auto v = static_cast<std::uint8_t>(photometric == PHOTOMETRIC_MINISWHITE ? 255 - i : i);
      image.palette.push_back(Rgb{v, v, v});
    }
    return std::make_unique<ScanlineRows>(tif.release(), name, page, image, bps, spp, alpha);
  }
  if (rgb) {
    image.depth = 24;
    return std::make_unique<ScanlineRows>(tif.release(), name, page, image, bps, spp, alpha);
  }
  // Everything else, through libtiff's own conversion to RGBA.
  char why[1024] = "";
  if (TIFFRGBAImageOK(t, why) != 1) {
    error = name + ": a TIFF page of a kind pcx cannot read (" + why + ")";
    return nullptr;
  }
  // Read whole: what the page claims against what its file can hold. (Pages
  // read a row at a time hold one row; a blank fax page in G4 takes about a
  // bit a row, more than any bound here would allow.)
  const std::uint64_t claimed = static_cast<std::uint64_t>(width) * height * spp * bps / 8;
  if (fileBytes >= 0 && claimed > static_cast<std::uint64_t>(fileBytes) * kMostBytesPerByte + (1u << 20)) {
    error = Damaged(name, page, "its size claims more than its data can hold");
    return nullptr;
  }
  std::vector<std::uint32_t> rgba(static_cast<std::size_t>(width) * height);
  if (TIFFReadRGBAImageOriented(t, width, height, rgba.data(), ORIENTATION_TOPLEFT, 0) != 1) {
    error = Damaged(name, page, tiff::LastError());
    return nullptr;
  }
  std::vector<std::uint8_t> pixels(rgba.size() * 3);
  for (std::size_t i = 0; i < rgba.size(); ++i) {
    const std::uint32_t p = rgba[i], a = TIFFGetA(p);
    pixels[3 * i] = Over(TIFFGetR(p), a, alpha.background[0], alpha.flatten);
    pixels[3 * i + 1] = Over(TIFFGetG(p), a, alpha.background[1], alpha.flatten);
    pixels[3 * i + 2] = Over(TIFFGetB(p), a, alpha.background[2], alpha.flatten);
  }
  image.depth = 24;
  return std::make_unique<HeldRows>(std::move(pixels), image.RowBytes());
}

}  // namespace pcx::tool
