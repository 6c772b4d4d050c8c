// TIFF output through libtiff: one directory a page. Black-and-white pages
// are CCITT Group 4 with white as 0 (as fax pages are kept); other 1-bit
// pages and 4- and 8-bit pages are palette images compressed by Deflate;
// 24-bit pages are RGB, Deflate with the horizontal predictor. Each page's
// resolution is its DPI. libtiff seeks back over what it wrote, so the
// document is made in a temporary file and copied to the output when whole.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "host/tool/formats/documents.h"
#include "host/tool/formats/tiff_stream.h"

namespace pcx::tool {

namespace {

// Writes bitmap pages as a TIFF document and, separately, encodes one bilevel page into bare Group
// 4 code. MakeTiffWriter opens libtiff on a temporary file; for each page BeginPage sets the tags,
// Line passes on the rows from top to bottom and EndPage closes the directory, then a single
// Finish copies the file to the output. Group4Encoder::Make builds a one-strip TIFF in the same
// way, but its Finish reopens that file and takes out the strip's raw bytes. Both classes own
// their temporary file and TIFF handle, and both take failure texts from the per-thread
// tiff::LastError().
struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
// Closing a stream made by std::tmpfile also deletes its file, so no exit path needs a separate
// clean-up.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The match is exact: a 1-bit page with a near-black such as 1, 0, 0 is written as a palette page,
// so its colours are kept.
bool IsBlack(const RgbQuad& q) { return q.rgbRed == 0 && q.rgbGreen == 0 && q.rgbBlue == 0; }
bool IsWhite(const RgbQuad& q) { return q.rgbRed == 255 && q.rgbGreen == 255 && q.rgbBlue == 255; }

// TIFFSetField is variadic and reads these two tags as double, so the casts are needed: a bare
// int32 would be read wrongly.
void SetResolution(TIFF* tif, std::int32_t xDpi, std::int32_t yDpi) {
  (void)TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<double>(xDpi));
  (void)TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<double>(yDpi));
  (void)TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
}

class TiffWriter final : public DocumentWriter {
 public:
  TiffWriter(std::FILE* out, std::unique_ptr<std::FILE, FileCloser> work, std::unique_ptr<TIFF, TiffCloser> tif)
      : out_(out), work_(std::move(work)), tif_(std::move(tif)) {}

  bool BeginPage(const BitmapDescriptor& b, std::int32_t xDpi, std::int32_t yDpi, std::string& error) override {
    TIFF* t = tif_.get();
    width_ = b.Width;
    depth_ = b.BitsPerPixel;
    // libtiff counts rows from 0 in each directory, so the count starts again with the page.
    row_ = 0;
    invert_ = false;
    (void)TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(b.Width));
    (void)TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(b.Height));
    (void)TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    (void)TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    (void)TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    SetResolution(t, xDpi, yDpi);
    // The depth is tested first, so the two palette entries are looked at only on 1-bit pages.
    const bool blackAndWhite = depth_ == 1 && ((IsBlack(b.Palette[0]) && IsWhite(b.Palette[1])) ||
                                               (IsWhite(b.Palette[0]) && IsBlack(b.Palette[1])));
    if (blackAndWhite) {
      // The page is tagged MINISWHITE, where a 0 bit is white. With black at index 0 the bits mean
      // the opposite, and Line must flip them.
      invert_ = IsBlack(b.Palette[0]);
      (void)TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
      (void)TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
      (void)TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
      (void)TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
      (void)TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
      (void)TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(b.Height));
    } else if (depth_ <= 8) {
      (void)TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, depth_);
      (void)TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
      (void)TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
      (void)TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
      // The colour map has to cover every index the depth allows, 16 at 4 bits or 256 at 8, so
      // b.Palette must hold that many entries.
      const std::size_t colours = std::size_t{1} << depth_;
      red_.assign(colours, 0);
      green_.assign(colours, 0);
      blue_.assign(colours, 0);
      for (std::size_t i = 0; i < colours; ++i) {
        // TIFF colour maps are 16-bit. Multiplying by 257 repeats the byte, so 255 becomes 65535
        // and 128 becomes 32896 (0x8080); the reader's shift by 8 gives 128 back.
        red_[i] = static_cast<std::uint16_t>(b.Palette[i].rgbRed * 257);
        green_[i] = static_cast<std::uint16_t>(b.Palette[i].rgbGreen * 257);
        blue_[i] = static_cast<std::uint16_t>(b.Palette[i].rgbBlue * 257);
      }
      (void)TIFFSetField(t, TIFFTAG_COLORMAP, red_.data(), green_.data(), blue_.data());
      (void)TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    } else {
      (void)TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
      (void)TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
      (void)TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
      (void)TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
      (void)TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
      (void)TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    }
    // libtiff works out the row size from the tags, so this has to come after they are set.
    scanline_.assign(static_cast<std::size_t>(std::max<tmsize_t>(TIFFScanlineSize(t), 1)), 0);
    // The results of the TIFFSetField calls above are dropped; a tag that libtiff refused with a
    // message shows up here.
    if (!tiff::LastError().empty()) {
      error = "cannot write the TIFF page: " + tiff::LastError();
      return false;
    }
    return true;
  }

  // Takes the next row of the page, packed to whole bytes: 10 pixels need 2 bytes at 1 bit and 30
  // at 24 bits. Apart from the flip the bytes go out as given, so 24-bit pixels must already be in
  // red, green, blue order. The copy leaves the caller's row unchanged by the flip.
  bool Line(const std::uint8_t* line, std::string& error) override {
    const std::size_t bytes = (static_cast<std::size_t>(width_) * static_cast<std::size_t>(depth_) + 7) / 8;
    std::copy(line, line + bytes, scanline_.begin());
    if (invert_) {
      for (std::size_t i = 0; i < bytes; ++i) scanline_[i] = static_cast<std::uint8_t>(~scanline_[i]);
      // The pad bits of the last byte stay white.
      if (const std::size_t rest = static_cast<std::size_t>(width_) % 8; rest != 0) {
        // At width 10, rest is 2 and 0xFF00 >> 2 is 0x3FC0; its low byte 0xC0 keeps the two real
        // pixels and clears six pad bits, which the flip may have set to black.
        scanline_[bytes - 1] = static_cast<std::uint8_t>(scanline_[bytes - 1] & (0xFF00u >> rest));
      }
    }
    if (TIFFWriteScanline(tif_.get(), scanline_.data(), row_++, 0) != 1) {
      error = "cannot write the TIFF page: " + tiff::LastError();
      return false;
    }
    return true;
  }

  // TIFFWriteDirectory flushes the page's data and starts an empty directory, which is why
  // BeginPage sets every tag anew.
  bool EndPage(std::string& error) override {
    if (TIFFWriteDirectory(tif_.get()) != 1) {
      error = "cannot write the TIFF page: " + tiff::LastError();
      return false;
    }
    return true;
  }

  bool Finish(std::string& error) override {
    // Closing the TIFF flushes what libtiff still holds, so it must come before the copy. The
    // stream itself stays open, as the close callback in tiff::Open does nothing.
    tif_.reset();
    std::FILE* work = work_.get();
    // TIFFClose returns no result, so a failed write is looked for on the stream. This must
    // precede the rewind, which clears the error flag.
    if (std::fflush(work) != 0 || std::ferror(work) != 0) {
      error = "cannot write the TIFF document: " + std::string(std::strerror(errno));
      return false;
    }
    std::rewind(work);
    char buffer[1 << 16];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, work)) > 0;) {
      if (std::fwrite(buffer, 1, n, out_) != n) {
        error = "cannot write the TIFF document: " + std::string(std::strerror(errno));
        return false;
      }
    }
    return true;
  }

 private:
  // Not owned, and written to only in Finish, so a page that fails before then leaves the output
  // untouched.
  std::FILE* out_;
  std::unique_ptr<std::FILE, FileCloser> work_;
  // Declared after work_ so that it is destroyed first: closing the TIFF may still write to that
  // stream.
  std::unique_ptr<TIFF, TiffCloser> tif_;
  std::int32_t width_ = 0, depth_ = 0;
  std::uint32_t row_ = 0;
  bool invert_ = false;
  std::vector<std::uint8_t> scanline_;
  std::vector<std::uint16_t> red_, green_, blue_;
};

class TiffGroup4Encoder final : public Group4Encoder {
 public:
  TiffGroup4Encoder(std::unique_ptr<std::FILE, FileCloser> work, std::unique_ptr<TIFF, TiffCloser> tif,
                    std::int32_t width)
      : work_(std::move(work)), tif_(std::move(tif)), row_((static_cast<std::size_t>(width) + 7) / 8) {}

  // Bits go in unflipped, so a set bit must mean black; the row must supply (width + 7) / 8 bytes.
  bool Row(const std::uint8_t* bits, std::string& error) override {
    std::copy(bits, bits + row_.size(), row_.begin());
    if (TIFFWriteScanline(tif_.get(), row_.data(), y_++, 0) != 1) {
      error = "cannot encode the page: " + tiff::LastError();
      return false;
    }
    return true;
  }

  bool Finish(std::vector<std::uint8_t>& code, std::string& error) override {
    // The directory is what lets the file be opened again below, and the handle must be closed
    // before its stream is read back.
    const bool written = TIFFWriteDirectory(tif_.get()) == 1;
    tif_.reset();
    if (!written || std::fflush(work_.get()) != 0) {
      error = "cannot encode the page: " + tiff::LastError();
      return false;
    }
    std::rewind(work_.get());
    std::unique_ptr<TIFF, TiffCloser> back(tiff::Open(work_.get(), "page", "r"));
    if (back == nullptr) {
      error = "cannot encode the page: " + tiff::LastError();
      return false;
    }
    // Strip 0 is the whole page, because Make sets the rows per strip to the height.
    const tmsize_t size = TIFFRawStripSize(back.get(), 0);
    // A failed size query can be negative; it is clamped here for the allocation and refused just
    // below.
    code.assign(static_cast<std::size_t>(std::max<tmsize_t>(size, 0)), 0);
    // The raw read skips decoding, so code receives the Group 4 bytes alone, without TIFF header
    // or tags.
    if (size <= 0 || TIFFReadRawStrip(back.get(), 0, code.data(), size) != size) {
      error = "cannot encode the page: " + tiff::LastError();
      return false;
    }
    return true;
  }

 private:
  std::unique_ptr<std::FILE, FileCloser> work_;
  std::unique_ptr<TIFF, TiffCloser> tif_;
  std::vector<std::uint8_t> row_;
  std::uint32_t y_ = 0;
};

}  // namespace

std::unique_ptr<DocumentWriter> MakeTiffWriter(std::FILE* out, std::string& error) {
  std::unique_ptr<std::FILE, FileCloser> work(std::tmpfile());
  if (work == nullptr) {
    error = "cannot make a temporary file: " + std::string(std::strerror(errno));
    return nullptr;
  }
  // The name is just a label for libtiff; all reading and writing goes through the temporary
  // stream.
  std::unique_ptr<TIFF, TiffCloser> tif(tiff::Open(work.get(), "document", "w"));
  if (tif == nullptr) {
    error = "cannot start the TIFF document: " + tiff::LastError();
    return nullptr;
  }
  return std::make_unique<TiffWriter>(out, std::move(work), std::move(tif));
}

std::unique_ptr<Group4Encoder> Group4Encoder::Make(std::int32_t width, std::int32_t height, std::string& error) {
  std::unique_ptr<std::FILE, FileCloser> work(std::tmpfile());
  if (work == nullptr) {
    error = "cannot make a temporary file: " + std::string(std::strerror(errno));
    return nullptr;
  }
  std::unique_ptr<TIFF, TiffCloser> tif(tiff::Open(work.get(), "page", "w"));
  if (tif == nullptr) {
    error = "cannot encode the page: " + tiff::LastError();
    return nullptr;
  }
  TIFF* t = tif.get();
  (void)TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
  (void)TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
  (void)TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  (void)TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  (void)TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  (void)TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  (void)TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
  (void)TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(height));
  return std::make_unique<TiffGroup4Encoder>(std::move(work), std::move(tif), width);
}

}  // namespace pcx::tool
