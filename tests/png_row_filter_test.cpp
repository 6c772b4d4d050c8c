// PNG row filters against the definitions: every filter type undone for
// pixels of 1 to 8 bytes and rows that end inside a pixel, and the adaptive
// writer's rows undone to what was written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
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

}  // namespace
}  // namespace pcx::tool
