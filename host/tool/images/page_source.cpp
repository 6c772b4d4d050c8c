/*
 * Turns an image's rows, held in memory or streamed, into lines of a chosen page depth. Prepare
 * settles on one of four modes, trying the exact ones first, and puts the palette in working_;
 * FillLine then makes one line at a time in line_ by that mode. Prepare has to succeed before
 * FillLine is called, since the mapper, the colour index and the conversion state come from it. On
 * a streamed image each pass opens the input again, so Prepare's scans for colours are separate
 * from the pass that fills lines.
 */
#include "host/tool/images/page_source.h"

#include <algorithm>
#include <cstring>

#include "filter/pcx_layout.h"
#include "kernel/services.h"

namespace pcx::tool {

namespace {

// Packs a colour into one integer as the key of colourIndex_: 1, 2, 3 gives 0x010203, so two
// colours share a key only when they are equal.
std::uint32_t Key(const std::uint8_t* rgb) {
  return (static_cast<std::uint32_t>(rgb[0]) << 16) | (static_cast<std::uint32_t>(rgb[1]) << 8) | rgb[2];
}

// RgbQuad takes blue first, hence the turned order. Colours past 256 are dropped, and entries
// beyond a shorter list stay as they were.
void SetPalette(BitmapDescriptor& b, const std::vector<Rgb>& colours) {
  for (std::size_t i = 0; i < colours.size() && i < 256; ++i) {
    b.Palette[i] = RgbQuad{colours[i][2], colours[i][1], colours[i][0], 0};
  }
}

BitmapDescriptor Describe(std::int32_t width, std::int32_t height, std::int32_t depth) {
  BitmapDescriptor b{};
  b.Width = width;
  b.Height = height;
  b.BitsPerPixel = depth;
  b.BytesPerLine = filter::BitmapBytesPerLine(width, depth);
  return b;
}

}  // namespace

std::int32_t PageSource::NaturalDepth(const Image& image) { return image.depth; }

// Keeps a reference to image, so the image must outlive this object.
PageSource::PageSource(const Image& image, RowOpener open, std::int32_t target, bool dither, std::int32_t xDpi,
                       std::int32_t yDpi)
    : image_(image), open_(std::move(open)), target_(target), dither_(dither) {
  row_.assign(image.RowBytes() + 8, 0);
  source_ = Describe(image.width, image.height, image.depth);
  SetPalette(source_, image.palette);
  working_ = Describe(image.width, image.height, target);
  working_.XResolution = xDpi;
  working_.YResolution = yDpi;
  // The save reads 3 x Width bytes at 24 bits and an even plane line otherwise.
  line_.assign(static_cast<std::size_t>(std::max(working_.BytesPerLine, 3 * image.width)) + 8, 0);
}

PageSource::~PageSource() {
  if (converting_) KernelConversionEnd(&convert_);
}

bool PageSource::Prepare() {
  const std::uint32_t colours = target_ == 24 ? 0 : 1u << target_;
  // Indices can be kept when the whole palette fits the target: 16 entries go into 4 bits (1 << 4
  // = 16). A palette of 17 does not, though the scan below may still find few enough colours in
  // use.
  if (image_.depth == target_ ||
      (target_ != 24 && image_.depth != 24 && image_.palette.size() <= colours)) {
    mode_ = Mode::kRepack;  // the pixels, or their indices, fit as they are
    SetPalette(working_, image_.palette);
    return true;
  }
  if (target_ != 24) {
    // The colours present, when few enough, make an exact palette.
    std::vector<Rgb> palette;
    for (std::int32_t y = 0; y < image_.height && palette.size() <= colours; ++y) {
      const std::uint8_t* row = InputRow(y);
      if (row == nullptr) return false;
      for (std::int32_t x = 0; x < image_.width; ++x) {
        const Rgb c = PixelColour(row, x);
        const std::uint32_t key = Key(c.data());
        if (colourIndex_.count(key) != 0) continue;
        if (palette.size() == colours) {
          // One entry too many marks the overflow: the size now exceeds colours, which ends the
          // outer loop and fails the test below.
          palette.push_back({});
          break;
        }
        colourIndex_[key] = static_cast<std::uint8_t>(palette.size());
        palette.push_back(c);
      }
    }
    if (palette.size() <= colours) {
      mode_ = Mode::kMapColours;
      SetPalette(working_, palette);
      return true;
    }
    colourIndex_.clear();
    // A page of 1 bit stays black and white, through the kernel.
    if (!fixedPalette_ && target_ >= 4) return PrepareQuantiser(colours);
  }
  mode_ = Mode::kConvert;
  convert_ = source_;
  convert_.KernelPrivate = nullptr;
  // Start sees the image's own depth; the target depth and line size go in afterwards, before the
  // Target and Ready calls. The palette is copied to working_ once those calls are done.
  if (KernelConversionStart(&convert_, 0, colours == 0 ? 16777216u : colours) == 0) {
    error_ = "the colour conversion could not start";
    return false;
  }
  converting_ = true;
  convert_.BitsPerPixel = target_;
  convert_.BytesPerLine = working_.BytesPerLine;
  convert_.ConversionOption = dither_ ? 1 : 0;
  KernelConversionTarget(&convert_);
  KernelConversionReady(&convert_);
  std::memcpy(working_.Palette, convert_.Palette, sizeof working_.Palette);
  scratch_.assign(image_.RowBytes() + 8, 0);
  return true;
}

// Makes a full pass over the rows for the histogram, then pads the palette with black to exactly
// the target's count. rgb_ is sized first because RgbRow writes into it.
bool PageSource::PrepareQuantiser(std::uint32_t colours) {
  rgb_.assign(3 * static_cast<std::size_t>(image_.width) + 8, 0);
  ColourHistogram histogram;
  for (std::int32_t y = 0; y < image_.height; ++y) {
    const std::uint8_t* row = InputRow(y);
    if (row == nullptr) return false;
    histogram.AddRow(RgbRow(row), image_.width);
  }
  std::vector<Rgb> palette = histogram.Palette(colours);
  palette.resize(colours, Rgb{0, 0, 0});
  SetPalette(working_, palette);
  mapper_.emplace(std::move(palette), image_.width, dither_);
  indices_.assign(static_cast<std::size_t>(image_.width), 0);
  mode_ = Mode::kQuantise;
  return true;
}

const std::uint8_t* PageSource::RgbRow(const std::uint8_t* row) {
  if (image_.depth == 24) return row;
  for (std::int32_t x = 0; x < image_.width; ++x) {
    const Rgb c = PixelColour(row, x);
    std::copy(c.begin(), c.end(), rgb_.begin() + 3 * x);
  }
  return rgb_.data();
}

// For a streamed image, rows skipped by a forward jump are read and thrown away. Asking again for
// the row just given counts as going back and reopens the input: after row 5 nextRow_ is 6, and 5
// < 6. The next call may overwrite the row returned.
const std::uint8_t* PageSource::InputRow(std::int32_t y) {
  if (!image_.pixels.empty()) return image_.Row(y);
  // The save asks for the rows in order; a new pass starts from the top.
  if (rows_ == nullptr || y < nextRow_) {
    // The pass before ends first: standard input is one stream for both,
    // and its rows may still be read ahead on a thread.
    rows_.reset();
    rows_ = open_(error_);
    nextRow_ = 0;
    if (rows_ == nullptr) return nullptr;
  }
  for (; nextRow_ <= y; ++nextRow_) {
    if (!rows_->Next(row_.data(), error_)) return nullptr;
  }
  return row_.data();
}

// An index past the end of the palette reads as black.
Rgb PageSource::PixelColour(const std::uint8_t* row, std::int32_t x) const {
  if (image_.depth == 24) return Rgb{row[3 * x], row[3 * x + 1], row[3 * x + 2]};
  const std::uint32_t index = IndexAt(row, image_.depth, x);
  return index < image_.palette.size() ? image_.palette[index] : Rgb{0, 0, 0};
}

bool PageSource::FillLine(std::int32_t y) {
  const std::uint8_t* row = InputRow(y);
  if (row == nullptr) return false;
  std::uint8_t* out = line_.data();
  switch (mode_) {
    case Mode::kRepack:
      if (image_.depth == target_) {
        std::memcpy(out, row, image_.RowBytes());
      } else {
        std::fill(line_.begin(), line_.end(), 0);
        for (std::int32_t x = 0; x < image_.width; ++x) SetIndex(out, target_, x, IndexAt(row, image_.depth, x));
      }
      break;
    case Mode::kMapColours:
      std::fill(line_.begin(), line_.end(), 0);
      for (std::int32_t x = 0; x < image_.width; ++x) {
        // at() finds each colour because Prepare's scan got through all rows before this mode was
        // chosen.
        SetIndex(out, target_, x, colourIndex_.at(Key(PixelColour(row, x).data())));
      }
      break;
    case Mode::kQuantise:
      // Error diffusion runs down the picture; a jump starts it afresh.
      if (y != lastRow_ + 1) mapper_->Restart();
      lastRow_ = y;
      mapper_->MapRow(RgbRow(row), indices_.data());
      std::fill(line_.begin(), line_.end(), 0);
      for (std::int32_t x = 0; x < image_.width; ++x) SetIndex(out, target_, x, indices_[static_cast<std::size_t>(x)]);
      break;
    case Mode::kConvert:
      // The kernel gets a copy, so whatever it does to its input cannot reach pixels held in the
      // image.
      std::memcpy(scratch_.data(), row, image_.RowBytes());
      KernelConvertLine(&convert_, scratch_.data(), out);
      break;
  }
  return true;
}

}  // namespace pcx::tool
