// The stand-in kernel's colour conversion, driven in the order the load
// drives it: exact going up, nearest colour going down, error diffusion.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "filter/pcx_layout.h"
#include "kernel/services.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Converts one line of width pixels from `from` bits to `to` bits.
struct Conversion {
  // Width, depth and palette describe the source until the start call has seen them; only then
  // does the same descriptor take on the target's depth, line size and dither option. The three
  // palette ramps differ, so a swapped channel or a wrong index shows: entry 200 is blue 200,
  // green 55 and red 600 mod 256 = 88.
  Conversion(std::int32_t width, std::int32_t from, std::int32_t to, bool dither = false) {
    bitmap.Width = width;
    bitmap.BitsPerPixel = from;
    for (int i = 0; i < 256; ++i) {
      bitmap.Palette[i] = RgbQuad{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                                  static_cast<std::uint8_t>(i * 3), 0};
    }
    KernelConversionPrepare(&bitmap);
    // The colour count is 2, 16, 256 or 65536 for the smaller depths; from 24 bits up it is fixed,
    // as shifting 1u by 32 would be undefined.
    ok = KernelConversionStart(&bitmap, 0, to >= 24 ? 16777216u : 1u << to) != 0;
    bitmap.BitsPerPixel = to;
    bitmap.BytesPerLine = pcx::filter::BitmapBytesPerLine(width, to);
    bitmap.ConversionOption = dither ? 1 : 0;
    KernelConversionTarget(&bitmap);
    KernelConversionReady(&bitmap);
  }
  ~Conversion() { KernelConversionEnd(&bitmap); }
  Bytes Convert(Bytes line) {
    // The conversion runs in place, so the buffer must hold the longer of the two lines. The
    // result therefore has spare bytes at its end, and tests compare only the pixels' own bytes.
    line.resize(std::max<std::size_t>(line.size(), static_cast<std::size_t>(bitmap.BytesPerLine)) + 8, 0);
    KernelConvertLine(&bitmap, line.data(), line.data());
    return line;
  }
  BitmapDescriptor bitmap{};
  bool ok = false;
};

TEST(ConversionTest, GoingUpIsExact) {
  // Pixels of indices 1, 0, 2 at 4 bits: 0x10 0x20.
  Conversion to24(3, 4, 24);
  ASSERT_TRUE(to24.ok);
  const Bytes rgb = to24.Convert({0x10, 0x20});
  EXPECT_EQ(Bytes(rgb.begin(), rgb.begin() + 9), (Bytes{3, 254, 1, 0, 255, 0, 6, 253, 2}));

  Conversion to8(3, 4, 8);
  const Bytes indices = to8.Convert({0x10, 0x20});
  EXPECT_EQ(Bytes(indices.begin(), indices.begin() + 3), (Bytes{1, 0, 2}));
  EXPECT_EQ(to8.bitmap.Palette[2].rgbRed, 6) << "the source palette is kept";

  Conversion to32(2, 8, 32);
  const Bytes quad = to32.Convert({200, 7});
  EXPECT_EQ(Bytes(quad.begin(), quad.begin() + 8), (Bytes{88, 55, 200, 0, 21, 248, 7, 0}));

  Conversion to16(1, 1, 16);
  const Bytes word = to16.Convert({0x80});  // index 1: red 3, green 254, blue 1
  // Five bits a channel, low byte first: red 3 >> 3 = 0, green 254 >> 3 = 31, blue 1 >> 3 = 0.
  EXPECT_EQ(word[0] | (word[1] << 8), (0 << 10) | (31 << 5) | 0);
}

TEST(ConversionTest, GoingDownTakesTheNearestColour) {
  struct Case {
    std::int32_t to;
    Bytes rgb;
    std::uint32_t index;
  };
  // The 8-bit indices follow a 6x6x6 cube in steps of 51: (51, 102, 153) is 1 * 36 + 2 * 6 + 3 =
  // 51, and white is 5 * 36 + 5 * 6 + 5 = 215.
  const Case cases[] = {{1, {10, 10, 10}, 0},   {1, {250, 250, 240}, 1}, {4, {0, 0, 120}, 1},
                        {4, {200, 10, 10}, 12}, {4, {190, 190, 195}, 7}, {8, {51, 102, 153}, 51},
                        {8, {255, 255, 255}, 215}};
  for (const Case& c : cases) {
    Conversion conversion(1, 24, c.to);
    const Bytes out = conversion.Convert(c.rgb);
    // Pixels under 8 bits fill a byte from the top, so the first 4-bit index is the byte shifted
    // right by 4.
    const std::uint32_t index = c.to == 8 ? out[0] : out[0] >> (8 - c.to);
    EXPECT_EQ(index, c.index) << "to " << c.to << " from " << int(c.rgb[0]) << "," << int(c.rgb[1]) << "," << int(c.rgb[2]);
  }
}

TEST(ConversionTest, DitheringKeepsTheMeanBrightnessOfAGreyRamp) {
  const std::int32_t width = 256, lines = 64;
  Conversion plain(width, 24, 1), dithered(width, 24, 1, true);
  double plainMean = 0, ditheredMean = 0, sourceMean = 0;
  bool differ = false;
  for (std::int32_t y = 0; y < lines; ++y) {
    Bytes line(3 * width);
    for (std::int32_t x = 0; x < width; ++x) std::memset(&line[3 * x], x, 3);
    const Bytes a = plain.Convert(line), b = dithered.Convert(line);
    for (std::int32_t x = 0; x < width; ++x) {
      sourceMean += x;
      plainMean += ((a[x / 8] >> (7 - x % 8)) & 1) * 255.0;
      ditheredMean += ((b[x / 8] >> (7 - x % 8)) & 1) * 255.0;
    }
    // The means alone would pass if the dither option were ignored, so at least one line must
    // differ in its 32 pixel bytes.
    differ = differ || !std::equal(a.begin(), a.begin() + width / 8, b.begin());
  }
  const double n = double(width) * lines;
  EXPECT_TRUE(differ);
  EXPECT_NEAR(ditheredMean / n, sourceMean / n, 2.0);
  EXPECT_NEAR(plainMean / n, sourceMean / n, 2.0) << "the ramp is symmetric, so even plain rounding keeps it";
}

TEST(ConversionTest, FreeBitmapReleasesAStartedConversion) {
  BitmapDescriptor b{};
  b.Width = 100;
  b.BitsPerPixel = 8;
  ASSERT_NE(KernelConversionStart(&b, 0, 2), 0);
  KernelFreeBitmap(&b);  // the load's failure paths never call End
  EXPECT_EQ(b.KernelPrivate, nullptr);
  // A second free must find the cleared pointer and release nothing again.
  KernelFreeBitmap(&b);
}

}  // namespace
