// Plane merging: the worked examples and the bounds of what is written.
#include <gtest/gtest.h>

#include "filter/processor_features.h"
#include "load/plane_merge.h"
#include "tests/support/fixtures.h"

namespace pcx::test {
namespace {

// Checks the merging of a scan line stored plane by plane into packed pixels. For bit planes,
// plane p supplies bit p of each pixel's index, and two indices share a byte with the left pixel
// in the high half, so one position of 8 pixels becomes 4 bytes. Hand-worked rows come first, then
// a sweep over widths against a plain reference loop. Output buffers start as 0xEE, so a byte
// written past the expected end shows up.
struct BitMergeCase {
  const char* name;
  Bytes planeBytes;  // byte 0 of each plane
  Bytes expected;
};

class MergeBitPlanesTest : public ::testing::TestWithParam<BitMergeCase> {};

TEST_P(MergeBitPlanesTest, Merges) {
  const BitMergeCase& c = GetParam();
  const auto planes = static_cast<std::int32_t>(c.planeBytes.size());
  Bytes merged(8, 0xEE);
  load::MergeBitPlanes(c.planeBytes.data(), 1, 1, planes, merged.data());
  EXPECT_EQ(Bytes(merged.begin(), merged.begin() + 4), c.expected);
  EXPECT_EQ(Bytes(merged.begin() + 4, merged.end()), Bytes(4, 0xEE)) << "wrote past 4N";
}

// In the first row the leftmost pixel takes the top bits 1, 1, 1, 1, which is 15; the next takes
// 1, 1, 0, 1, which is 1 + 2 + 8 = 11. Together they make 0xFB.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, MergeBitPlanesTest,
    ::testing::Values(BitMergeCase{"FourPlanesF0CCAAFF", {0xF0, 0xCC, 0xAA, 0xFF}, {0xFB, 0xD9, 0xEA, 0xC8}},
                      BitMergeCase{"FourPlanes80402010", {0x80, 0x40, 0x20, 0x10}, {0x12, 0x48, 0x00, 0x00}},
                      BitMergeCase{"ThreePlanesF0CCAA", {0xF0, 0xCC, 0xAA}, {0x73, 0x51, 0x62, 0x40}},
                      BitMergeCase{"ThreePlanesA0C090", {0xA0, 0xC0, 0x90}, {0x72, 0x14, 0x00, 0x00}},
                      BitMergeCase{"PlaneZeroOnlyIsIndex1", {0x80, 0, 0, 0}, {0x10, 0, 0, 0}},
                      BitMergeCase{"PlaneThreeOnlyIsIndex8", {0, 0, 0, 0x80}, {0x80, 0, 0, 0}},
                      BitMergeCase{"AllPlanesIsIndex15", {0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}}),
    RowName());

TEST(MergeBytePlanesTest, KeepsPlaneOrder) {
  const Bytes planes = {0x01, 0x02, 0x11, 0x12, 0x21, 0x22, 0x31, 0x32};
  Bytes merged(8, 0xEE);
  // At depth 32 the fourth plane (0x31, 0x32) is not merged: 2 positions give 6 bytes, and the
  // last two keep their 0xEE.
  load::MergePlanes(planes.data(), 2, 32, 2, merged.data());
  EXPECT_EQ(merged, (Bytes{0x01, 0x11, 0x21, 0x02, 0x12, 0x22, 0xEE, 0xEE}));
}

TEST(MergePlanesTest, ShortLineMergesOnlyNPositionsAndZeroWritesNothing) {
  const Bytes planes = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  Bytes merged(12, 0xEE);
  load::MergePlanes(planes.data(), 2, 4, 1, merged.data());
  EXPECT_EQ(merged, (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
  Bytes untouched(12, 0xEE);
  load::MergePlanes(planes.data(), 2, 4, 0, untouched.data());
  // A negative count must behave like zero and leave the buffer as it was.
  load::MergePlanes(planes.data(), 2, 24, -3, untouched.data());
  EXPECT_EQ(untouched, Bytes(12, 0xEE));
}

TEST(MergePlanesTest, ThreePlanesNeverGiveAnIndexAboveSeven) {
  for (int v = 0; v < 256; ++v) {
    // Planes 0 and 1 are complements and plane 2 is all ones, so each index is 1 + 4 = 5 or 2 + 4
    // = 6. A fourth bit could only come from reading beyond the three planes.
    const Bytes planes = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(~v), 0xFF};
    Bytes merged(4);
    load::MergePlanes(planes.data(), 1, 3, 1, merged.data());
    for (std::uint8_t b : merged) {
      EXPECT_LE(b >> 4, 7);
      EXPECT_LE(b & 15, 7);
    }
  }
}

// Every width up to two groups of 64 positions and some of 16, with the
// widest vector steps, with the 16-byte ones only and without any, against
// the pixel-by-pixel definition, guard bytes behind.
TEST(MergePlanesTest, EveryWidthMatchesTheDefinitionEveryWay) {
  for (const int steps : {2, 1, 0}) {
    const bool vector = steps > 0;
    filter::EnableShuffleSteps(vector);
    filter::EnableWideSteps(steps > 1);
    for (const std::int32_t depth : {3, 4, 24}) {
      const std::int32_t planes = load::PlanesRead(depth), per = load::MergedBytesPerPosition(depth);
      for (std::int32_t n = 0; n <= 150; ++n) {
        // One spare byte per plane keeps the stride different from the merged width, so code that
        // confuses the two fails.
        const std::int32_t plb = n + 1;
        Bytes decoded(static_cast<std::size_t>(planes * plb));
        for (std::size_t i = 0; i < decoded.size(); ++i) decoded[i] = static_cast<std::uint8_t>(i * 151 + n * 7 + 29);
        const auto at = [&](std::int32_t p, std::int32_t i) { return decoded[static_cast<std::size_t>(p * plb + i)]; };
        Bytes expected(static_cast<std::size_t>(per * n) + 5, 0xEE);
        for (std::int32_t i = 0; i < n; ++i) {
          if (depth == 24) {
            for (std::int32_t p = 0; p < 3; ++p) expected[static_cast<std::size_t>(3 * i + p)] = at(p, i);
            continue;
          }
          for (std::int32_t bit = 0; bit < 8; ++bit) {
            std::uint32_t index = 0;
            for (std::int32_t p = 0; p < planes; ++p) index |= ((at(p, i) >> (7 - bit)) & 1u) << p;
            std::uint8_t& b = expected[static_cast<std::size_t>(4 * i + bit / 2)];
            // The even pixel overwrites the whole byte, clearing the 0xEE fill, before the odd
            // pixel adds its low half; the bits must therefore be visited in rising order.
            b = static_cast<std::uint8_t>(bit % 2 == 0 ? index << 4 : (b & 0xF0) | index);
          }
        }
        Bytes merged(expected.size(), 0xEE);
        load::MergePlanes(decoded.data(), plb, depth, n, merged.data());
        ASSERT_EQ(merged, expected) << "depth " << depth << ", " << n << " positions"
                                    << (steps == 2 ? "" : steps == 1 ? ", 16-byte steps" : ", portable");
      }
    }
  }
  // The last pass leaves both switches off, and they outlast this test, so they are turned on
  // again for whatever runs next.
  filter::EnableShuffleSteps(true);
  filter::EnableWideSteps(true);
}

}  // namespace
}  // namespace pcx::test
