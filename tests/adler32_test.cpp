// The PNG writer's Adler-32 against zlib's, over lengths either side of the
// 16-byte blocks and of the run after which the sums are reduced, with bytes
// that make the sums largest, and continued from a check that is not 1.
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "host/tool/png/adler32.h"

namespace pcx::tool {
namespace {

struct AdlerCase {
  const char* name;
  std::size_t length;
  int fill;  // -1 for random bytes
  std::uint32_t start;
};

class Adler32Test : public testing::TestWithParam<AdlerCase> {};

TEST_P(Adler32Test, MatchesZlib) {
  const AdlerCase& c = GetParam();
  std::vector<std::uint8_t> bytes(c.length + 1);
  std::mt19937 random(static_cast<std::uint32_t>(c.length));
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(c.fill < 0 ? random() : static_cast<unsigned>(c.fill));
  // From the second byte, so the blocks are read from an unaligned address.
  const std::uint8_t* data = bytes.data() + 1;
  EXPECT_EQ(Adler32(c.start, data, c.length), static_cast<std::uint32_t>(adler32_z(c.start, data, c.length)));
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, Adler32Test,
    testing::Values(AdlerCase{"Empty", 0, -1, 1}, AdlerCase{"OneByte", 1, -1, 1}, AdlerCase{"ShortOfABlock", 15, -1, 1},
                    AdlerCase{"OneBlock", 16, -1, 1}, AdlerCase{"BlockAndOne", 17, -1, 1},
                    AdlerCase{"OneRunOfSums", 5552, -1, 1}, AdlerCase{"RunAndOne", 5553, -1, 1},
                    AdlerCase{"AllFFsOverManyRuns", 100000, 0xFF, 1},
                    AdlerCase{"AllFFsFromLargestSums", 5552 * 3 + 7, 0xFF, 0xFFF0FFF0},
                    AdlerCase{"RandomAfterAnotherCheck", 262144 + 5, -1, 0x12345678}),
    [](const testing::TestParamInfo<AdlerCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace pcx::tool
