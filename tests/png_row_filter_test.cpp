// PNG row filters against the definitions: every filter type undone for
// pixels of 1 to 8 bytes and rows that end inside a pixel, and the adaptive
// writer's rows undone to what was written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "host/tool/png/png_row_filter.h"

namespace pcx::tool {
namespace {

int Paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// The filtered row as the format defines it.
std::vector<std::uint8_t> Filtered(int type, const std::vector<std::uint8_t>& row, const std::vector<std::uint8_t>& up,
                                   unsigned bpp) {
  std::vector<std::uint8_t> out(row.size());
  for (std::size_t i = 0; i < row.size(); ++i) {
    const int a = i >= bpp ? row[i - bpp] : 0, b = up[i], c = i >= bpp ? up[i - bpp] : 0;
    const int predicted = type == 0 ? 0 : type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) / 2 : Paeth(a, b, c);
    out[i] = static_cast<std::uint8_t>(row[i] - predicted);
  }
  return out;
}

TEST(PngRowFilter, EveryTypeUndoesToTheRow) {
  std::mt19937 random(3);
  for (unsigned bpp : {1u, 2u, 3u, 4u, 6u, 8u}) {
    for (std::size_t bytes : {std::size_t{1}, std::size_t{3}, std::size_t{4}, std::size_t{5}, std::size_t{24},
                              std::size_t{97}, std::size_t{3 * 333}}) {
      std::vector<std::uint8_t> row(bytes), up(bytes);
      for (auto& v : row) v = static_cast<std::uint8_t>(random());
      for (auto& v : up) v = static_cast<std::uint8_t>(random());
      for (int type = 0; type <= 4; ++type) {
        for (bool first : {false, true}) {
          SCOPED_TRACE(testing::Message() << "bpp " << bpp << ", " << bytes << " bytes, type " << type
                                          << (first ? ", first row" : ""));
          std::vector<std::uint8_t> data = Filtered(type, row, first ? std::vector<std::uint8_t>(bytes) : up, bpp);
          ASSERT_TRUE(Unfilter(static_cast<std::uint8_t>(type), data.data(), first ? nullptr : up.data(), bytes, bpp));
          EXPECT_EQ(data, row);
        }
      }
    }
  }
  std::uint8_t byte = 0;
  EXPECT_FALSE(Unfilter(5, &byte, nullptr, 1, 1));
}

TEST(PngRowFilter, AdaptiveRowsUndoToTheRows) {
  std::mt19937 random(4);
  const std::size_t bytes = 3 * 101;
  RowFilter filter(bytes, 3, RowFilterChoice::kAdaptive);
  std::vector<std::uint8_t> above, out(bytes + 1);
  for (int y = 0; y < 20; ++y) {
    std::vector<std::uint8_t> row(bytes);
    for (std::size_t i = 0; i < bytes; ++i) row[i] = static_cast<std::uint8_t>(i / 3 * (y % 4) + random() % (1 + y));
    filter.Filter(row.data(), above.empty() ? nullptr : above.data(), out.data());
    std::vector<std::uint8_t> back(out.begin() + 1, out.end());
    ASSERT_TRUE(Unfilter(out[0], back.data(), above.empty() ? nullptr : above.data(), bytes, 3));
    EXPECT_EQ(back, row) << "row " << y << ", filter " << int{out[0]};
    above = row;
  }
}


// The adaptive writer's choice against the definitions: the type whose
// output has the least sum of bytes read as signed magnitudes (the lower
// type on a tie), and exactly that type's bytes, for rows whose ends fall
// before, on and after the 16-byte steps the filters are computed in.
struct AdaptiveCase {
  const char* name;
  std::size_t bytes;
  unsigned bpp;
};

class AdaptiveRowFilter : public testing::TestWithParam<AdaptiveCase> {};

// The same rows with the 32-byte steps (where the processor has them) and
// without.
void ExpectLeastMagnitude(const AdaptiveCase& c) {
  std::mt19937 random(static_cast<unsigned>(c.bytes * 8 + c.bpp));
  RowFilter filter(c.bytes, c.bpp, RowFilterChoice::kAdaptive);
  std::vector<std::uint8_t> above, out(c.bytes + 1);
  int typesSeen = 0;
  for (int y = 0; y < 40; ++y) {
    // Ramps, flat stretches and noise in turn, so that each type wins somewhere.
    std::vector<std::uint8_t> row(c.bytes);
    for (std::size_t i = 0; i < c.bytes; ++i) {
      const auto x = static_cast<unsigned>(i / c.bpp);
      const unsigned value = y % 5 == 0 ? x * 3 : y % 5 == 1 ? 200 + y : y % 5 == 2 ? x + static_cast<unsigned>(y) * 7
                             : y % 5 == 3 ? static_cast<unsigned>(random()) : x * static_cast<unsigned>(y) + random() % 4;
      row[i] = static_cast<std::uint8_t>(value);
    }
    const std::vector<std::uint8_t> up = above.empty() ? std::vector<std::uint8_t>(c.bytes) : above;
    filter.Filter(row.data(), above.empty() ? nullptr : above.data(), out.data());
    std::uint64_t best = UINT64_MAX;
    int type = -1;
    std::vector<std::uint8_t> expected;
    for (int t = 0; t <= 4; ++t) {
      std::vector<std::uint8_t> data = Filtered(t, row, up, c.bpp);
      std::uint64_t cost = 0;
      for (const std::uint8_t v : data) cost += static_cast<std::uint64_t>(v < 128 ? v : 256 - v);
      if (cost < best) best = cost, type = t, expected = data;
    }
    ASSERT_EQ(int{out[0]}, type) << "row " << y;
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 1, out.end()), expected) << "row " << y;
    typesSeen |= 1 << type;
    above = row;
  }
  if (c.bytes >= 64) {
    int kinds = 0;
    for (int t = 0; t <= 4; ++t) kinds += (typesSeen >> t) & 1;
    EXPECT_GE(kinds, 3);
  }
}

TEST_P(AdaptiveRowFilter, WritesTheTypeOfLeastMagnitude) {
  for (const bool wide : {true, false}) {
    SCOPED_TRACE(wide ? "32-byte steps" : "16-byte steps");
    RowFilter::UseWideSteps(wide);
    ExpectLeastMagnitude(GetParam());
  }
  RowFilter::UseWideSteps(true);
}

INSTANTIATE_TEST_SUITE_P(
    Widths, AdaptiveRowFilter,
    testing::Values(AdaptiveCase{"OneByte", 1, 1}, AdaptiveCase{"ShortOfAStep", 15, 1}, AdaptiveCase{"OneStepAndBpp", 17, 1},
                    AdaptiveCase{"PixelsEndingInAStep", 48, 3}, AdaptiveCase{"StepsAndATail", 3 * 23, 3},
                    AdaptiveCase{"FourBytePixels", 4 * 37, 4}, AdaptiveCase{"WiderThanTheRowIsBpp", 2, 3},
                    AdaptiveCase{"PhotoLine", 3 * 6000, 3}, AdaptiveCase{"OddGreyLine", 1001, 1}),
    [](const testing::TestParamInfo<AdaptiveCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace pcx::tool
