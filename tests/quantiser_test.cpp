// Palettes made from the picture: exact where the picture has few colours,
// close where it has many, and error diffusion that keeps the mean.
#include <gtest/gtest.h>

#include <cmath>

#include "host/tool/palettes/quantiser.h"

namespace pcx::tool {
namespace {

std::vector<std::uint8_t> Reduced(const std::vector<std::uint8_t>& rgb, std::int32_t width, std::int32_t height,
                                  std::size_t colours, bool dither, std::vector<Rgb>& palette) {
  ColourHistogram histogram;
  for (std::int32_t y = 0; y < height; ++y) histogram.AddRow(rgb.data() + 3 * width * y, width);
  palette = histogram.Palette(colours);
  ColourMapper mapper(palette, width, dither);
  std::vector<std::uint8_t> indices(static_cast<std::size_t>(width * height));
  for (std::int32_t y = 0; y < height; ++y) mapper.MapRow(rgb.data() + 3 * width * y, indices.data() + width * y);
  return indices;
}

TEST(QuantiserTest, FewColoursComeBackExactly) {
  const Rgb colours[] = {{250, 10, 10}, {10, 250, 10}, {10, 10, 250}};
  std::vector<std::uint8_t> rgb;
  for (int i = 0; i < 300; ++i) rgb.insert(rgb.end(), colours[i % 3].begin(), colours[i % 3].end());
  std::vector<Rgb> palette;
  const auto indices = Reduced(rgb, 30, 10, 16, false, palette);
  EXPECT_EQ(palette.size(), 3u);
  for (std::size_t i = 0; i < indices.size(); ++i) EXPECT_EQ(palette[indices[i]], colours[i % 3]) << i;
}

// Colours that share a histogram bin (and a cell of the mapper's cache),
// as neighbouring greys do, still come back exactly while the picture has
// no more of them than the palette holds.
struct ExactCase {
  const char* name;
  int colours;       // distinct colours in the picture
  int step;          // between neighbouring greys
  std::size_t size;  // of the palette asked for
  bool dither;
};

class ExactColoursTest : public ::testing::TestWithParam<ExactCase> {};

TEST_P(ExactColoursTest, EveryPixelKeepsItsColour) {
  const ExactCase& c = GetParam();
  const std::int32_t w = 64, h = 8 * c.colours / 16 + 1;
  std::vector<std::uint8_t> rgb;
  for (std::int32_t i = 0; i < w * h; ++i) {
    const auto v = static_cast<std::uint8_t>((i * 7 % c.colours) * c.step);
    rgb.insert(rgb.end(), {v, v, static_cast<std::uint8_t>(255 - v)});
  }
  std::vector<Rgb> palette;
  const auto indices = Reduced(rgb, w, h, c.size, c.dither, palette);
  ASSERT_EQ(palette.size(), static_cast<std::size_t>(c.colours));
  for (std::size_t i = 0; i < indices.size(); ++i) {
    const Rgb want{rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]};
    ASSERT_EQ(palette[indices[i]], want) << "pixel " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, ExactColoursTest,
                         ::testing::Values(ExactCase{"GreyRamp256At8", 256, 1, 256, false},
                                           ExactCase{"GreyRamp256At8Dithered", 256, 1, 256, true},
                                           ExactCase{"DarkGreys16At4", 16, 1, 16, false},
                                           ExactCase{"DarkGreys16At4Dithered", 16, 1, 16, true},
                                           ExactCase{"EveryOtherGrey128At8", 128, 2, 256, false},
                                           ExactCase{"TwoGreysAt1", 2, 1, 2, false}),
                         [](const ::testing::TestParamInfo<ExactCase>& row) { return std::string(row.param.name); });

TEST(QuantiserTest, OneColourMoreThanThePaletteHoldsIsReduced) {
  std::vector<std::uint8_t> rgb;
  for (int i = 0; i < 257 * 4; ++i) {
    const auto v = static_cast<std::uint8_t>(i % 257 == 256 ? 128 : i % 257);
    rgb.insert(rgb.end(), {v, static_cast<std::uint8_t>(i % 257 == 256 ? 1 : 0), v});
  }
  std::vector<Rgb> palette;
  (void)Reduced(rgb, 257, 4, 256, false, palette);
  EXPECT_LE(palette.size(), 256u);
}

TEST(QuantiserTest, ManyColoursComeCloseAndDitherKeepsTheMean) {
  // A gradient over red and green: 16 colours made from it do as well as
  // the best even grid of 16 (4 x 4 cells of 64 levels, RMSE 15.1 over the
  // three channels); with error diffusion the mean colour is kept.
  const std::int32_t w = 256, h = 64;
  std::vector<std::uint8_t> rgb;
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x) {
      rgb.push_back(static_cast<std::uint8_t>(x));
      rgb.push_back(static_cast<std::uint8_t>(y * 4));
      rgb.push_back(128);
    }
  }
  for (const bool dither : {false, true}) {
    std::vector<Rgb> palette;
    const auto indices = Reduced(rgb, w, h, 16, dither, palette);
    double squared = 0, meanRed = 0;
    for (std::size_t i = 0; i < indices.size(); ++i) {
      for (std::size_t c = 0; c < 3; ++c) {
        const double d = palette[indices[i]][c] - rgb[3 * i + c];
        squared += d * d;
      }
      meanRed += palette[indices[i]][0];
    }
    const double rmse = std::sqrt(squared / (3.0 * static_cast<double>(indices.size())));
    EXPECT_LT(rmse, dither ? 20.0 : 15.3) << "dither " << dither;
    EXPECT_NEAR(meanRed / static_cast<double>(indices.size()), 127.5, dither ? 1.5 : 4.0) << "dither " << dither;
  }
}

}  // namespace
}  // namespace pcx::tool
