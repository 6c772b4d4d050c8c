// Random bitmaps of every depth and odd widths, saved and loaded back
// bit-exact, as single pages and as DCX pages.
#include <gtest/gtest.h>

#include "tests/support/fixtures.h"

namespace pcx::test {
namespace {

// Saves generated images under one file name, loads each page back and compares width, line count,
// pixels and palette with the source. A multi-page case saves three images to the same name and
// then asks for pages 1 to 3; a single-page case does this once.
struct RoundTrip {
  std::int32_t depth, width;
  bool multiPage;
};

class RoundTripTest : public ::testing::TestWithParam<RoundTrip> {
 protected:
  void SetUp() override { Tk().Reset(); }
};

TEST_P(RoundTripTest, LoadsBackBitExact) {
  const RoundTrip& c = GetParam();
  std::vector<SourceImage> images;
  const int pages = c.multiPage ? 3 : 1;
  for (int p = 0; p < pages; ++p) {
    // The seed includes the page number, so the pages of one file are generated from different
    // seeds and a load that returned the wrong page would be noticed.
    images.push_back(MakeImage(c.width, 5, c.depth, static_cast<std::uint32_t>(c.width * 31 + p)));
    // Keep the two-colour swap out of the way: it changes the bytes on purpose.
    images.back().bitmap.Palette[0] = RgbQuad{1, 2, 3, 0};
    ASSERT_EQ(SaveFile("r", images.back(), {.target = c.depth, .saveFlags = c.multiPage ? 4u : 0u}).status, 1);
  }
  for (int p = 0; p < pages; ++p) {
    const LoadResult back = LoadFile("r", {.requestedDepth = c.depth, .page = p + 1});
    ASSERT_EQ(back.status, 1);
    ASSERT_EQ(back.bitmap.Width, c.width);
    ASSERT_EQ(back.lines.size(), 5u);
    for (std::size_t y = 0; y < 5; ++y) {
      ASSERT_EQ(TrimLine(back.lines[y], c.width, c.depth), TrimLine(images[static_cast<std::size_t>(p)].lines[y], c.width, c.depth))
          << "page " << p + 1 << " line " << y;
    }
    // Only depths up to 8 use a palette. The three colour fields are compared, not the fourth byte
    // of the entry.
    if (c.depth <= 8) {
      const int colours = c.depth == 1 ? 2 : c.depth == 4 ? 16 : 256;
      for (int i = 0; i < colours; ++i) {
        const RgbQuad& a = back.bitmap.Palette[i];
        const RgbQuad& b = images[static_cast<std::size_t>(p)].bitmap.Palette[i];
        ASSERT_TRUE(a.rgbRed == b.rgbRed && a.rgbGreen == b.rgbGreen && a.rgbBlue == b.rgbBlue) << i;
      }
    }
  }
  EXPECT_TRUE(Tk().Balanced());
}

std::vector<RoundTrip> AllRoundTrips() {
  std::vector<RoundTrip> all;
  // Widths 7, 8 and 9 fall before, on and after a byte boundary at depth 1. The lists give 4 x 7 x
  // 2 = 56 cases.
  for (std::int32_t depth : {1, 4, 8, 24})
    for (std::int32_t width : {1, 2, 3, 7, 8, 9, 511})
      for (bool multi : {false, true}) all.push_back({depth, width, multi});
  return all;
}

INSTANTIATE_TEST_SUITE_P(DepthsAndWidths, RoundTripTest, ::testing::ValuesIn(AllRoundTrips()),
                         [](const auto& row) {
                           // GoogleTest needs a unique name for each case, so all three fields go
                           // in, as in Depth4Width511Dcx.
                           return "Depth" + std::to_string(row.param.depth) + "Width" +
                                  std::to_string(row.param.width) + (row.param.multiPage ? "Dcx" : "Pcx");
                         });

}  // namespace
}  // namespace pcx::test
