// PBM written straight from a 1-bit page's bits against the page's colours:
// whatever its two palette entries, each pixel is black in the PBM exactly
// when its colour is dark, as a PPM of the same page shows it.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "host/tool/images/line_writer.h"

namespace pcx::tool {
namespace {

// Runs a whole page through the writer that format selects, Begin first, then one Line per entry
// of lines, then End, and returns the bytes that reached the temporary file. The writer is
// destroyed only on return, after the fclose, so its destructor must neither use nor close the
// file.
std::vector<std::uint8_t> Written(ImageFormat format, const BitmapDescriptor& b,
                                  const std::vector<std::vector<std::uint8_t>>& lines) {
  std::FILE* file = std::tmpfile();
  const std::unique_ptr<LineWriter> writer = MakeLineWriter(format, file);
  EXPECT_TRUE(writer->Begin(b));
  for (const auto& line : lines) EXPECT_TRUE(writer->Line(b, line.data()));
  EXPECT_TRUE(writer->End());
  // ftell gives the output's length only while the position still stands at the end, so it has to
  // come before the rewind.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::ftell(file)));
  std::rewind(file);
  EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
  std::fclose(file);
  return bytes;
}

struct Colours {
  const char* name;
  // The colours a 0 bit and a 1 bit stand for, copied to Palette[0] and Palette[1].
  RgbQuad zero, one;
};

class PbmFromBits : public testing::TestWithParam<Colours> {};

TEST_P(PbmFromBits, BlackWhereThePixelIsDark) {
  BitmapDescriptor b{};
  b.Width = 13;  // a part byte at each line's end
  b.Height = 5;
  b.BitsPerPixel = 1;
  b.Palette[0] = GetParam().zero;
  b.Palette[1] = GetParam().one;
  std::mt19937 random(3);
  // 13 pixels need two bytes, yet each line holds four random ones: the three spare bits of the
  // second byte and the two bytes after it must not show in the output.
  std::vector<std::vector<std::uint8_t>> lines(5, std::vector<std::uint8_t>(4));
  for (auto& line : lines) {
    for (auto& byte : line) byte = static_cast<std::uint8_t>(random());
  }
  const std::vector<std::uint8_t> pbm = Written(ImageFormat::kPbm, b, lines);
  const std::vector<std::uint8_t> ppm = Written(ImageFormat::kPpm, b, lines);
  const std::string pbmHead = "P4\n13 5\n", ppmHead = "P6\n13 5\n255\n";
  // The loops below index ppm by these sizes, so a wrong length has to end the test here.
  ASSERT_EQ(pbm.size(), pbmHead.size() + 5 * 2);
  ASSERT_EQ(ppm.size(), ppmHead.size() + 5 * 13 * 3);
  std::vector<std::uint8_t> expected;
  for (int y = 0; y < 5; ++y) {
    std::uint8_t row[2] = {};
    for (int x = 0; x < 13; ++x) {
      const std::uint8_t* p = &ppm[ppmHead.size() + static_cast<std::size_t>(3 * (13 * y + x))];
      // The weights add up to 1000 and the 500 rounds to nearest. Pure blue gives (114 * 255 +
      // 500) / 1000 = 29, dark; yellow gives 226, light.
      const unsigned luma = (299u * p[0] + 587u * p[1] + 114u * p[2] + 500u) / 1000u;
      // The leftmost pixel is the high bit: x = 9 sets 0x40 in row[1]. Bits 13 to 15 stay zero, so
      // the writer must clear them.
      if (luma < 128) row[x / 8] = static_cast<std::uint8_t>(row[x / 8] | (0x80u >> (x % 8)));
    }
    expected.insert(expected.end(), row, row + 2);
  }
  EXPECT_EQ(std::vector<std::uint8_t>(pbm.begin() + static_cast<std::ptrdiff_t>(pbmHead.size()), pbm.end()),
            expected);
}

// RgbQuad holds blue, green, red.
INSTANTIATE_TEST_SUITE_P(Palettes, PbmFromBits,
                         testing::Values(Colours{"BlackWhite", {0, 0, 0, 0}, {255, 255, 255, 0}},
                                         Colours{"WhiteBlack", {255, 255, 255, 0}, {0, 0, 0, 0}},
                                         Colours{"BothDark", {40, 0, 90, 0}, {10, 10, 10, 0}},
                                         Colours{"BothLight", {200, 255, 255, 0}, {255, 255, 255, 0}},
                                         Colours{"BlueYellow", {255, 0, 0, 0}, {0, 255, 255, 0}}),
                         [](const testing::TestParamInfo<Colours>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace pcx::tool
