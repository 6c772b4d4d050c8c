// BMP input of our own (the format is a header and rows): 1-, 4- and 8-bit
// palette images, RLE8 and RLE4 among them, stay indexed; 16-, 24- and
// 32-bit images (with bit fields, and alpha where a mask gives it) become
// RGB. Fields are read one at a time, little-endian. Uncompressed rows are
// read one at a time from where they lie (bottom-up files from the end);
// run-length data is decoded whole, after the guard below.
#include <algorithm>
#include <array>
#include <vector>

#include "host/tool/formats/readers.h"

namespace pcx::tool {

namespace {

constexpr std::uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6;

std::uint32_t U16(const std::uint8_t* p) { return p[0] | std::uint32_t{p[1]} << 8; }
// Built from single bytes by shifts, so neither the host's byte order nor the alignment of p
// matters.
std::uint32_t U32(const std::uint8_t* p) { return U16(p) | U16(p + 2) << 16; }

// A channel of a bit-field pixel: where its mask lies, scaled to 8 bits.
struct Channel {
  // For the mask 0x7C00, shift is 10 and most is 31, the largest value the field can hold.
  std::uint32_t mask = 0, shift = 0, most = 0;
  explicit Channel(std::uint32_t m = 0) : mask(m) {
    // A zero mask has no lowest set bit, so the loop below would never find one.
    if (mask == 0) return;
    while (((mask >> shift) & 1u) == 0) ++shift;
    most = mask >> shift;
  }
  // With the mask 0x7C00, v = 0x4000 gives 16, and 16 * 255 / 31 = 131. A channel without a mask
  // yields 255, so a picture with no alpha mask counts as opaque.
  [[nodiscard]] std::uint32_t Of(std::uint32_t v) const {
    return most == 0 ? 255u : ((v & mask) >> shift) * 255u / most;
  }
};

// The height is kept positive, with the sign of the header's field moved into topDown. dataOffset
// counts from the start of the BMP, not of the stream, and stride includes the padding of a stored
// row.
struct Layout {
  std::int32_t width = 0, height = 0;
  bool topDown = false;
  std::uint32_t bits = 0, compression = kRgb;
  std::uint64_t dataOffset = 0, stride = 0;
  std::array<Channel, 4> channels;  // red, green, blue, alpha
};

std::string Damaged(const std::string& name, const std::string& detail) {
  return name + ": damaged BMP image" + (detail.empty() ? "" : " (" + detail + ")");
}

// Delivers rows from the stream on demand, holding one stored row at a time. It uses the stream
// without closing it, so the stream must stay open as long as rows are wanted.
class BmpRows final : public RowSource {
 public:
  BmpRows(std::FILE* in, std::string name, const Layout& layout, const AlphaRule& alpha, std::uint64_t start)
      : in_(in), name_(std::move(name)), layout_(layout), alpha_(alpha), start_(start),
        raw_(static_cast<std::size_t>(layout.stride)) {}

  bool Next(std::uint8_t* row, std::string& error) override {
    const std::int32_t h = layout_.height;
    // Rows are handed out top first. In a bottom-up file of 10 rows, the first call reads stored
    // row 9 and the last reads row 0.
    const std::uint64_t stored = layout_.topDown ? static_cast<std::uint64_t>(y_)
                                                 : static_cast<std::uint64_t>(h - 1 - y_);
    // Each call seeks to its own row, so it does not matter where the stream was left in between.
    if (std::fseek(in_, static_cast<long>(start_ + stored * layout_.stride), SEEK_SET) != 0 ||
        std::fread(raw_.data(), 1, raw_.size(), in_) != raw_.size()) {
      error = Damaged(name_, "its data ends in row " + std::to_string(y_ + 1) + " of " + std::to_string(h));
      return false;
    }
    ++y_;
    const auto w = static_cast<std::size_t>(layout_.width);
    const std::uint32_t bits = layout_.bits;
    if (bits <= 8) {
      // Indices stay packed and only the padding is dropped: 10 pixels of 1 bit take (10 + 7) / 8
      // = 2 bytes of a 4-byte stored row.
      std::copy(raw_.begin(), raw_.begin() + static_cast<std::ptrdiff_t>((w * bits + 7) / 8), row);
      return true;
    }
    const auto& ch = layout_.channels;
    for (std::size_t x = 0; x < w; ++x) {
      const std::uint8_t* p = &raw_[x * (bits / 8)];
      // The bytes of a 24-bit pixel lie blue, green, red, so read little-endian they form
      // 0xRRGGBB, which fits the default masks set in OpenBmpRows.
      const std::uint32_t v = bits == 16 ? U16(p) : bits == 24 ? U16(p) | std::uint32_t{p[2]} << 16 : U32(p);
      const std::uint32_t a = ch[3].Of(v);
      for (std::size_t c = 0; c < 3; ++c) {
        row[3 * x + c] = Over(ch[c].Of(v), a, alpha_.background[c], alpha_.flatten);
      }
    }
    return true;
  }

 private:
  std::FILE* in_;
  std::string name_;
  Layout layout_;
  AlphaRule alpha_;
  std::uint64_t start_;
  std::vector<std::uint8_t> raw_;
  std::int32_t y_ = 0;
};

// Run-length data (always bottom-up) into packed indices, top row first.
bool DecodeRuns(const std::vector<std::uint8_t>& data, const Layout& layout, std::size_t rowBytes,
                std::vector<std::uint8_t>& pixels) {
  const std::int32_t w = layout.width, h = layout.height;
  const std::int32_t depth = layout.compression == kRle8 ? 8 : 4;
  // Pixels that the data skips, by a move or an early end of line, keep index 0.
  pixels.assign(rowBytes * static_cast<std::size_t>(h), 0);
  std::int32_t x = 0, y = 0;  // y counts from the bottom
  auto put = [&](std::uint32_t index) {
    // Pixels outside the picture are dropped, but x still advances, so a run that is too long
    // cannot spill into the next row.
    if (x < w && y < h) SetIndex(&pixels[rowBytes * static_cast<std::size_t>(h - 1 - y)], depth, x, index);
    ++x;
  };
  std::size_t at = 0;
  while (at + 1 < data.size()) {
    const std::uint32_t count = data[at], value = data[at + 1];
    at += 2;
    if (count > 0) {
      // A 4-bit run alternates the two halves of its value, high half first: count 5 with value
      // 0x12 gives 1, 2, 1, 2, 1.
      for (std::uint32_t i = 0; i < count; ++i) put(depth == 8 ? value : (i % 2 == 0 ? value >> 4 : value & 15u));
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      ++y;
    } else if (value == 1) {  // end of bitmap
      return true;
    } else if (value == 2) {  // move right and up
      if (at + 2 > data.size()) return false;
      x += data[at];
      y += data[at + 1];
      at += 2;
    } else {  // value literal pixels, padded to a 16-bit boundary
      // Five 4-bit literals take (5 + 1) / 2 = 3 bytes, and the padding added below makes at
      // advance by 4.
      const std::size_t bytes = depth == 8 ? value : (value + 1) / 2;
      if (at + bytes > data.size()) return false;
      for (std::uint32_t i = 0; i < value; ++i) {
        put(depth == 8 ? data[at + i] : (i % 2 == 0 ? data[at + i / 2] >> 4 : data[at + i / 2] & 15u));
      }
      at += bytes + (bytes % 2);
    }
    // Once the last row has been ended the picture is complete, so a missing end-of-bitmap mark
    // does no harm and further data is ignored.
    if (y >= h) return true;
  }
  return false;  // the data ends before its end-of-bitmap mark
}

}  // namespace

// Reads the header, checks what it claims against the bytes there are, and fills image before any
// row is delivered. Uncompressed pictures are returned as a BmpRows that goes on reading from in;
// run-length ones are decoded here and returned from memory. On failure the result is null and
// image may be partly filled.
std::unique_ptr<RowSource> OpenBmpRows(std::FILE* in, const std::string& name, const AlphaRule& alpha, Image& image,
                                       std::string& error) {
  const long base = std::ftell(in);
  const std::int64_t fileBytes = BytesLeft(in);
  std::uint8_t header[14 + 124] = {};
  // 26 bytes are the file header of 14 and the smallest info header of 12. The first 18 bytes
  // reach just past the field that gives the info header's size.
  if (base < 0 || fileBytes < 26 || std::fread(header, 1, 18, in) != 18) {
    error = Damaged(name, "its header ends early");
    return nullptr;
  }
  const std::uint32_t infoSize = U32(header + 14);
  if (infoSize != 12 && infoSize != 16 && infoSize < 40) {
    error = Damaged(name, "an unknown header of " + std::to_string(infoSize) + " bytes");
    return nullptr;
  }
  // A longer header is read only as far as the buffer goes. The palette is still found, since its
  // place is worked out from the full infoSize.
  const std::size_t infoRead = std::min<std::size_t>(infoSize, 124);
  if (std::fread(header + 18, 1, infoRead - 4, in) != infoRead - 4) {
    error = Damaged(name, "its header ends early");
    return nullptr;
  }
  const std::uint8_t* info = header + 14;
  Layout layout;
  layout.dataOffset = U32(header + 10);
  // Held in 64 bits, because negating the lowest 32-bit value would overflow in 32.
  std::int64_t height = 0;
  std::uint32_t coloursUsed = 0;
  std::int32_t xPpm = 0, yPpm = 0;
  if (infoSize < 40) {  // the OS/2 header
    layout.width = static_cast<std::int32_t>(U16(info + 4));
    height = U16(info + 6);
    layout.bits = U16(info + 10);
  } else {
    layout.width = static_cast<std::int32_t>(U32(info + 4));
    height = static_cast<std::int32_t>(U32(info + 8));
    layout.bits = U16(info + 14);
    layout.compression = U32(info + 16);
    xPpm = static_cast<std::int32_t>(U32(info + 24));
    yPpm = static_cast<std::int32_t>(U32(info + 28));
    coloursUsed = U32(info + 32);
  }
  layout.topDown = height < 0;
  if (height < 0) height = -height;
  // The cap makes the cast fit while leaving an oversized height too large, so the check below
  // still refuses it.
  layout.height = static_cast<std::int32_t>(std::min<std::int64_t>(height, kLargestSide + 1));
  if (layout.width <= 0 || layout.height <= 0 || layout.width > kLargestSide || layout.height > kLargestSide) {
    error = name + ": a BMP image of " + std::to_string(layout.width) + " x " + std::to_string(height) +
            " pixels is beyond what a page can hold (1 to 32767 on each side)";
    return nullptr;
  }
  const std::uint32_t bits = layout.bits, compression = layout.compression;
  // Depth and compression are checked as a pair because DecodeRuns takes its depth from the
  // compression alone; RLE8 in a 4-bit picture would not fit the row size.
  const bool known = ((bits == 1 || bits == 4 || bits == 8 || bits == 24) && compression == kRgb) ||
                     (bits == 8 && compression == kRle8) || (bits == 4 && compression == kRle4) ||
                     ((bits == 16 || bits == 32) &&
                      (compression == kRgb || compression == kBitFields || compression == kAlphaBitFields));
  if (!known) {
    error = name + ": a BMP image of " + std::to_string(bits) + " bits in compression " + std::to_string(compression) +
            ", which pcx cannot read";
    return nullptr;
  }
  // Bit fields: in the header from its 52-byte form, else just behind it.
  std::uint32_t masks[4] = {0, 0, 0, 0};
  // Defaults for pictures without bit fields: five bits per channel at 16 bits, eight per channel
  // above. Bit fields replace them below.
  if (bits == 16) {
    masks[0] = 0x7C00;
    masks[1] = 0x03E0;
    masks[2] = 0x001F;
  } else if (bits >= 24) {
    masks[0] = 0xFF0000;
    masks[1] = 0x00FF00;
    masks[2] = 0x0000FF;
  }
  std::size_t paletteAt = 14 + infoSize;
  if (compression == kBitFields || compression == kAlphaBitFields) {
    const std::size_t fields = compression == kAlphaBitFields ? 4 : 3;
    std::uint8_t extra[16] = {};
    // Three masks need a header of 52 bytes and four need 56. With a shorter one the stream
    // already stands just behind the header, so the masks can be read straight on.
    if (infoSize >= 40 + 4 * fields) {
      std::copy(info + 40, info + 40 + 4 * fields, extra);
    } else if (std::fread(extra, 1, 4 * fields, in) != 4 * fields) {
      error = Damaged(name, "its bit fields end early");
      return nullptr;
    } else {
      paletteAt += 4 * fields;
    }
    for (std::size_t i = 0; i < fields; ++i) masks[i] = U32(extra + 4 * i);
  }
  // With kAlphaBitFields the loop above has already set the fourth mask; here it is taken only if
  // the header is long enough to contain it.
  if (infoSize >= 56 && compression == kBitFields) masks[3] = U32(info + 52);
  for (std::size_t i = 0; i < 4; ++i) layout.channels[i] = Channel(masks[i]);
  image.width = layout.width;
  image.height = layout.height;
  // Pixels per metre become dots per inch, rounded: 2835 * 0.0254 + 0.5 = 72.5, so 72. If either
  // value is missing, image keeps the resolution it came with.
  if (xPpm > 0 && yPpm > 0) {
    image.xDpi = std::clamp(static_cast<std::int32_t>(xPpm * 0.0254 + 0.5), 1, 32767);
    image.yDpi = std::clamp(static_cast<std::int32_t>(yPpm * 0.0254 + 0.5), 1, 32767);
  }
  if (bits <= 8) {
    image.depth = static_cast<std::int32_t>(bits);
    const std::uint32_t most = 1u << bits;
    // Zero stands for a full palette, and a count beyond what the depth can index is cut back to
    // it, which also bounds the table.
    const std::uint32_t count = coloursUsed == 0 || coloursUsed > most ? most : coloursUsed;
    const std::size_t entry = infoSize < 40 ? 3 : 4;
    std::vector<std::uint8_t> table(count * entry);
    if (std::fseek(in, base + static_cast<long>(paletteAt), SEEK_SET) != 0 ||
        std::fread(table.data(), 1, table.size(), in) != table.size()) {
      error = Damaged(name, "its palette ends early");
      return nullptr;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
      // Entries are stored blue first; the fourth byte of the longer form is ignored.
      image.palette.push_back(Rgb{table[i * entry + 2], table[i * entry + 1], table[i * entry]});
    }
    // Fills up with black so that any index the depth allows has an entry: an 8-bit picture with
    // 20 colours gains 236.
    image.palette.resize(most, Rgb{0, 0, 0});
  } else {
    image.depth = 24;
  }
  // Stored rows are padded to 4 bytes: 10 pixels of 24 bits are 240 bits, and (240 + 31) / 32 * 4
  // = 32 bytes.
  layout.stride = (static_cast<std::uint64_t>(layout.width) * bits + 31) / 32 * 4;
  // An offset past the end of the file gives 0 here; the unsigned subtraction alone would wrap to
  // a huge size.
  const std::uint64_t dataBytes =
      static_cast<std::uint64_t>(fileBytes) > layout.dataOffset ? static_cast<std::uint64_t>(fileBytes) - layout.dataOffset : 0;
  if (compression == kRle8 || compression == kRle4) {
    // Two bytes of runs give at most 255 pixels; a file that would need
    // skips over most of its picture to fill its size is refused.
    const std::uint64_t pixels = static_cast<std::uint64_t>(layout.width) * static_cast<std::uint64_t>(layout.height);
    // With 1000 bytes of data, up to 256000 + 65536 = 321536 pixels are accepted. The check comes
    // before the picture's memory is allocated.
    if (pixels > dataBytes * 256 + 65536) {
      error = Damaged(name, "its size claims more than its data can hold");
      return nullptr;
    }
    std::vector<std::uint8_t> data(static_cast<std::size_t>(dataBytes));
    if (std::fseek(in, base + static_cast<long>(layout.dataOffset), SEEK_SET) != 0 ||
        std::fread(data.data(), 1, data.size(), in) != data.size()) {
      error = Damaged(name, "its data cannot be read");
      return nullptr;
    }
    std::vector<std::uint8_t> pixelsHeld;
    if (!DecodeRuns(data, layout, image.RowBytes(), pixelsHeld)) {
      error = Damaged(name, "its run-length data ends before its last row");
      return nullptr;
    }
    return std::make_unique<HeldRows>(std::move(pixelsHeld), image.RowBytes());
  }
  // Checked before BmpRows allocates its row buffer, so a small file cannot claim a huge picture.
  if (layout.stride * static_cast<std::uint64_t>(layout.height) > dataBytes) {
    error = Damaged(name, "its size claims more than its data can hold");
    return nullptr;
  }
  return std::make_unique<BmpRows>(in, name, layout, alpha, static_cast<std::uint64_t>(base) + layout.dataOffset);
}

}  // namespace pcx::tool
