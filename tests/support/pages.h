// Pages built from pixels, with the line each should load as, computed here
// independently of the filter: palette indices or RGB triples packed at the
// load depth, left pixel in the high bits.
#ifndef PCX_TESTS_SUPPORT_PAGES_H
#define PCX_TESTS_SUPPORT_PAGES_H

#include <cstdint>
#include <random>
#include <vector>

#include "tests/support/fixtures.h"

namespace pcx::test {

struct PixelPage {
  HeaderFields header;
  Bytes file;                   // the page alone
  std::vector<Bytes> expected;  // per line, packed at the load depth, trimmed to the width
  std::int32_t loadDepth = 0;
};

inline void PackIndex(Bytes& line, std::int32_t depth, std::int32_t x, std::uint32_t index) {
  const std::int64_t bit = std::int64_t{x} * depth;
  const auto byte = static_cast<std::size_t>(bit / 8);
  const int shift = 8 - depth - static_cast<int>(bit % 8);
  line[byte] = static_cast<std::uint8_t>(line[byte] | (index << shift));
}

// planeBits x planeCount layouts: 1x1, 2x1, 4x1, 8x1 (indices), 1x2, 1x3, 1x4
// (indices across planes) and 8x3, 8x4 (RGB, a fourth plane of noise).
inline PixelPage MakePixelPage(std::int32_t width, std::int32_t height, std::int32_t planeBits,
                               std::int32_t planeCount, std::uint32_t seed,
                               std::int32_t extraPadding = 0) {
  PixelPage page;
  std::mt19937 random(seed);
  const std::int32_t fileDepth = planeBits * planeCount;
  const std::int32_t plb = ((width * planeBits + 7) / 8 + 1) / 2 * 2 + extraPadding;
  page.header = Geometry(width, height, planeBits, planeCount, plb);
  page.loadDepth = fileDepth == 1 ? 1 : fileDepth <= 4 ? 4 : fileDepth == 8 ? 8 : 24;
  std::vector<Bytes> segments;
  for (std::int32_t y = 0; y < height; ++y) {
    std::vector<Bytes> planes(static_cast<std::size_t>(planeCount), Bytes(static_cast<std::size_t>(plb), 0));
    Bytes expected(static_cast<std::size_t>((width * page.loadDepth + 7) / 8), 0);
    for (std::int32_t x = 0; x < width; ++x) {
      if (planeBits == 8 && planeCount >= 3) {
        for (std::int32_t k = 0; k < planeCount; ++k) {
          // Runs of equal bytes and values of 192 and more, so both code forms occur.
          const auto v = static_cast<std::uint8_t>(random() % 5 == 0 ? random() : (x / 7) * 40 + k);
          planes[static_cast<std::size_t>(k)][static_cast<std::size_t>(x)] = v;
          if (k < 3) expected[static_cast<std::size_t>(3 * x + k)] = v;
        }
        continue;
      }
      const std::uint32_t index = random() % 3 == 0 ? random() % (1u << fileDepth) : static_cast<std::uint32_t>(x / 5) % (1u << fileDepth);
      if (planeCount == 1) {
        PackIndex(planes[0], planeBits, x, index);
      } else {
        for (std::int32_t k = 0; k < planeCount; ++k) PackIndex(planes[static_cast<std::size_t>(k)], 1, x, (index >> k) & 1u);
      }
      PackIndex(expected, page.loadDepth, x, index);
    }
    for (auto& p : planes) segments.push_back(p);
    page.expected.push_back(expected);
  }
  page.file = MakePage(page.header, segments);
  return page;
}

}  // namespace pcx::test

#endif  // PCX_TESTS_SUPPORT_PAGES_H
