/*
 * Writes bitmap lines as PBM, PGM, PPM or PAM, hands PNG to another writer, and picks the format
 * from a path's ending. A PnmWriter settles its format and writes the header in Begin, which must
 * come first because it also sizes the buffers and builds the RgbExpander that Line uses. Each
 * line then goes out as packed bits, as grey or as RGB, either through stdio or straight into
 * space reserved from a BackgroundWriter.
 */
#include "host/tool/images/line_writer.h"

#include "host/tool/images/image.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace pcx::tool {

namespace {

// Only s is folded to lower case, so suffix must be given in lower case: "A.PNG" ends with ".png".
bool EndsWith(const std::string& s, const char* suffix) {
  const std::string t(suffix);
  if (s.size() < t.size()) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = s[s.size() - t.size() + i];
    if ((c >= 'A' && c <= 'Z' ? c + 32 : c) != t[i]) return false;
  }
  return true;
}

}  // namespace

// For 1, 4 and 8 bits, precomputes the RGB pixels of all 256 byte values, so the palette must have
// all 2, 16 or 256 entries readable. At 4 bits, byte 0x2F has its entry at 47 * 8 = 376: colour 2
// there and colour 15 at 379. The colours are copied, so later palette changes have no effect.
RgbExpander::RgbExpander(const BitmapDescriptor& b) : width_(std::max(b.Width, 0)), depth_(b.BitsPerPixel) {
  if (depth_ != 1 && depth_ != 4 && depth_ != 8) return;
  pixelsPerByte_ = 8 / depth_;
  // The 3, 6 or 24 bytes of pixels are padded to a size that copies in one move; it must equal
  // kEntry in ExpandBytes.
  entryBytes_ = depth_ == 8 ? 4 : depth_ == 4 ? 8 : 24;
  table_.resize(256 * entryBytes_);
  for (std::uint32_t byte = 0; byte < 256; ++byte) {
    const std::uint8_t line[1] = {static_cast<std::uint8_t>(byte)};
    for (std::int32_t k = 0; k < pixelsPerByte_; ++k) {
      const RgbQuad& q = b.Palette[IndexAt(line, depth_, k)];
      std::uint8_t* out = &table_[byte * entryBytes_ + static_cast<std::size_t>(k) * 3];
      out[0] = q.rgbRed;
      out[1] = q.rgbGreen;
      out[2] = q.rgbBlue;
    }
  }
}

// For the table depths rgb needs kSlack bytes beyond 3 * width, as whole entries are copied.
void RgbExpander::Expand(const std::uint8_t* line, std::uint8_t* rgb) const {
  const std::int32_t w = width_;
  switch (depth_) {
    case 24:
      std::copy(line, line + 3 * static_cast<std::size_t>(w), rgb);
      return;
    case 32:
      for (std::int32_t x = 0; x < w; ++x) std::copy(line + 4 * x, line + 4 * x + 3, rgb + 3 * x);
      return;
    case 16:
      for (std::int32_t x = 0; x < w; ++x) {
        // Little-endian 5-5-5 with the top bit ignored; each field is scaled from 0..31 to 0..255,
        // so 31 gives 255 and 16 gives 131.
        const std::uint32_t v = line[2 * x] | (static_cast<std::uint32_t>(line[2 * x + 1]) << 8);
        rgb[3 * x] = static_cast<std::uint8_t>(((v >> 10) & 31u) * 255 / 31);
        rgb[3 * x + 1] = static_cast<std::uint8_t>(((v >> 5) & 31u) * 255 / 31);
        rgb[3 * x + 2] = static_cast<std::uint8_t>((v & 31u) * 255 / 31);
      }
      return;
    case 8: ExpandBytes<1>(line, rgb); return;
    case 4: ExpandBytes<2>(line, rgb); return;
    default: ExpandBytes<8>(line, rgb); return;
  }
}

template <std::size_t kPerByte>
void RgbExpander::ExpandBytes(const std::uint8_t* line, std::uint8_t* rgb) const {
  // One fixed-size copy of a whole entry per input byte: a single move for
  // 8 and 4 bits; its excess lands where the next byte's pixels go, or in
  // the slack behind the line.
  constexpr std::size_t kBytes = 3 * kPerByte;
  constexpr std::size_t kEntry = kPerByte == 1 ? 4 : kPerByte == 2 ? 8 : 24;
  static_assert(kEntry - kBytes <= kSlack);
  const std::size_t whole = static_cast<std::size_t>(width_) / kPerByte;
  const std::uint8_t* table = table_.data();
  // Must run upwards: each copy overwrites the padding left by the one before.
  for (std::size_t i = 0; i < whole; ++i) std::memcpy(rgb + kBytes * i, table + line[i] * kEntry, kEntry);
  const std::size_t rest = static_cast<std::size_t>(width_) % kPerByte;
  // Copies just the pixels left over, and reads line[whole] only if there are some. A 1-bit line
  // of width 10 has one whole byte, then 2 pixels or 6 bytes.
  if (rest != 0) std::memcpy(rgb + kBytes * whole, table + line[whole] * kEntry, 3 * rest);
}

namespace {

class PnmWriter final : public LineWriter {
 public:
  // Both out and inPlace are borrowed; inPlace may be null, and then everything goes through out.
  PnmWriter(ImageFormat format, std::FILE* out, BackgroundWriter* inPlace)
      : format_(format), out_(out), inPlace_(inPlace) {}
  bool Begin(const BitmapDescriptor& b) override {
    // The 1-bit test comes first, so such a page becomes PBM even with a coloured palette.
    if (format_ == ImageFormat::kPnm) format_ = b.BitsPerPixel == 1 ? ImageFormat::kPbm : AllGrey(b) ? ImageFormat::kPgm : ImageFormat::kPpm;
    const char kind = format_ == ImageFormat::kPbm ? '4' : format_ == ImageFormat::kPgm ? '5' : '6';
    if (format_ == ImageFormat::kPbm) {
      std::fprintf(out_, "P4\n%d %d\n", b.Width, b.Height);
    } else if (format_ == ImageFormat::kPam) {
      std::fprintf(out_, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n", b.Width, b.Height);
      format_ = ImageFormat::kPpm;  // the same pixels as PPM from here on
    } else {
      std::fprintf(out_, "P%c\n%d %d\n255\n", kind, b.Width, b.Height);
    }
    rgb_.assign(3 * static_cast<std::size_t>(b.Width) + RgbExpander::kSlack, 0);
    row_.assign(3 * static_cast<std::size_t>(b.Width), 0);
    expander_.emplace(b);
    if (format_ == ImageFormat::kPbm && b.BitsPerPixel == 1) {
      // PBM's 1 is black: the page's bits as they are, inverted, or one
      // colour, by what its two palette entries are.
      const bool black0 = Luma(b.Palette[0]) < 128, black1 = Luma(b.Palette[1]) < 128;
      // PBM wants 1 for black. With entry 0 black and entry 1 white, a page bit 0 must come out as
      // 1, so the bits are inverted.
      bitsFlip_ = black0 && black1 ? kAllOnes : black0 ? kInvert : black1 ? kCopy : kAllZeros;
      bitsWay_ = true;
    }
    // The stream's error flag is sticky, so this one test covers the header prints above.
    return std::ferror(out_) == 0;
  }
  bool Line(const BitmapDescriptor& b, const std::uint8_t* line) override {
    const auto w = static_cast<std::size_t>(b.Width);
    if (bitsWay_) return BitLine(line, w);
    if (format_ == ImageFormat::kPpm && b.BitsPerPixel == 24) {
      return std::fwrite(line, 1, 3 * w, out_) == 3 * w;  // already the PPM layout
    }
    // Expands directly into the background writer's buffer. The slack is reserved but not advanced
    // over, so the next line overwrites it.
    if (format_ == ImageFormat::kPpm && inPlace_ != nullptr &&
        3 * w + RgbExpander::kSlack <= BackgroundWriter::kLargestReserve) {
      std::uint8_t* const to = inPlace_->Reserve(3 * w + RgbExpander::kSlack);
      if (to == nullptr) return false;
      expander_->Expand(line, to);
      inPlace_->Advance(3 * w);
      return true;
    }
    expander_->Expand(line, rgb_.data());
    if (format_ == ImageFormat::kPpm) return std::fwrite(rgb_.data(), 1, 3 * w, out_) == 3 * w;
    std::size_t n = 0;
    if (format_ == ImageFormat::kPgm) {
      for (std::size_t x = 0; x < w; ++x) row_[x] = Luma(&rgb_[3 * x]);
      n = w;
    } else {
      n = (w + 7) / 8;
      // Pixels are only ORed in below, so bits of the previous line must be cleared first. Pixel
      // 10, if dark, sets 0x20 in byte 1.
      std::fill(row_.begin(), row_.begin() + static_cast<std::ptrdiff_t>(n), 0);
      for (std::size_t x = 0; x < w; ++x) {
        if (Luma(&rgb_[3 * x]) < 128) row_[x / 8] = static_cast<std::uint8_t>(row_[x / 8] | (0x80u >> (x % 8)));
      }
    }
    return std::fwrite(row_.data(), 1, n, out_) == n;
  }
  // Brings out write errors still hidden in the stdio buffer; the stream stays open.
  bool End() override { return std::fflush(out_) == 0; }

 private:
  // A palette page all of whose colours are grey.
  static bool AllGrey(const BitmapDescriptor& b) {
    if (b.BitsPerPixel > 8) return false;
    const int colours = 1 << b.BitsPerPixel;
    // Checks every entry the depth can address, used or not: one coloured entry is enough to
    // choose PPM.
    for (int i = 0; i < colours; ++i) {
      const RgbQuad& c = b.Palette[i];
      if (c.rgbRed != c.rgbGreen || c.rgbGreen != c.rgbBlue) return false;
    }
    return true;
  }
  // The weights add up to 1000 and 500 rounds, so a grey of value g gives exactly g and white
  // stays 255.
  static std::uint8_t Luma(const std::uint8_t* p) {
    return static_cast<std::uint8_t>((299u * p[0] + 587u * p[1] + 114u * p[2] + 500u) / 1000u);
  }
  static std::uint8_t Luma(const RgbQuad& c) {
    const std::uint8_t rgb[3] = {c.rgbRed, c.rgbGreen, c.rgbBlue};
    return Luma(rgb);
  }
  // A 1-bit line to PBM a byte at a time; the bits behind the last pixel
  // are written as 0, so equal pages give equal files.
  bool BitLine(const std::uint8_t* line, std::size_t w) {
    const std::size_t n = (w + 7) / 8;
    std::uint8_t* to = nullptr;
    if (inPlace_ != nullptr && n <= BackgroundWriter::kLargestReserve) {
      to = inPlace_->Reserve(n);
      if (to == nullptr) return false;
    } else {
      to = row_.data();
    }
    switch (bitsFlip_) {
      case kCopy: std::memcpy(to, line, n); break;
      case kInvert: for (std::size_t i = 0; i < n; ++i) to[i] = static_cast<std::uint8_t>(~line[i]); break;
      case kAllZeros: std::memset(to, 0, n); break;
      case kAllOnes: std::memset(to, 0xFF, n); break;
    }
    // Inverting and filling with ones would otherwise set the padding. For w = 10, n is 2 and the
    // mask keeps the top 2 bits of the last byte.
    if (w % 8 != 0) to[n - 1] = static_cast<std::uint8_t>(to[n - 1] & (0xFF << (8 - w % 8)));
    if (to != row_.data()) {
      inPlace_->Advance(n);
      return true;
    }
    return std::fwrite(row_.data(), 1, n, out_) == n;
  }
  enum BitsFlip { kCopy, kInvert, kAllZeros, kAllOnes };
  BitsFlip bitsFlip_ = kCopy;
  bool bitsWay_ = false;
  // Changes in Begin: kPnm becomes a concrete format, and kPam becomes kPpm once its header is
  // out.
  ImageFormat format_;
  std::FILE* out_;
  BackgroundWriter* inPlace_;
  std::vector<std::uint8_t> rgb_, row_;
  // Empty until Begin, because the expander is built from the page's descriptor.
  std::optional<RgbExpander> expander_;
};

}  // namespace

// On false, format is left untouched. The path "-" has no ending and gets kPnm, which Begin
// settles by the page.
bool FormatFor(const std::string& path, ImageFormat& format) {
  if (EndsWith(path, ".png")) format = ImageFormat::kPng;
  else if (EndsWith(path, ".ppm")) format = ImageFormat::kPpm;
  else if (path == "-" || EndsWith(path, ".pnm")) format = ImageFormat::kPnm;
  else if (EndsWith(path, ".pgm")) format = ImageFormat::kPgm;
  else if (EndsWith(path, ".pbm")) format = ImageFormat::kPbm;
  else if (EndsWith(path, ".pam")) format = ImageFormat::kPam;
  else return false;
  return true;
}

// The added dot lets a bare "png" match ".png", while "-" becomes ".-" and is refused. For "pnm"
// the result is false although format has been set.
bool FormatNamed(const std::string& name, ImageFormat& format) {
  return FormatFor("." + name, format) && name != "pnm";
}

// PNG makes no use of inPlace, and the PNM family none of threads.
std::unique_ptr<LineWriter> MakeLineWriter(ImageFormat format, std::FILE* out, BackgroundWriter* inPlace,
                                           unsigned threads) {
  if (format == ImageFormat::kPng) return MakePngWriter(out, threads);
  return std::make_unique<PnmWriter>(format, out, inPlace);
}

}  // namespace pcx::tool
