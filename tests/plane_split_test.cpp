// SplitPlane: each plane of lines of every width up to a few groups of 16
// pixels, with and without the vector step, against the byte-by-byte
// definition, and nothing written past the width.
#include <gtest/gtest.h>

#include "filter/processor_features.h"
#include "save/plane_split.h"
#include "tests/support/fixtures.h"

namespace pcx::test {
namespace {

TEST(PlaneSplitTest, TakesBytePOfEachPixel) {
  for (const bool vector : {true, false}) {
    filter::EnableShuffleSteps(vector);
    for (std::int32_t width = 0; width <= 70; ++width) {
      Bytes line(3 * static_cast<std::size_t>(width));
      for (std::size_t i = 0; i < line.size(); ++i) line[i] = static_cast<std::uint8_t>(i * 7 + 3);
      for (std::int32_t p = 0; p < 3; ++p) {
        Bytes plane(static_cast<std::size_t>(width) + 4, 0xEE), expected(plane);
        for (std::int32_t k = 0; k < width; ++k) expected[static_cast<std::size_t>(k)] = line[static_cast<std::size_t>(3 * k + p)];
        save::SplitPlane(line.data(), width, p, plane.data());
        ASSERT_EQ(plane, expected) << "width " << width << ", plane " << p << (vector ? "" : ", portable");
      }
    }
  }
  filter::EnableShuffleSteps(true);
}

}  // namespace
}  // namespace pcx::test
