// Counting what run-length code decodes to without decoding it: held against
// a plain reading of the rules on random code cut into random pieces.
#include <gtest/gtest.h>

#include <random>

#include "filter/code_count.h"
#include "tests/support/fixtures.h"

namespace pcx::test {
namespace {

std::uint64_t Reference(const Bytes& code) {
  std::uint64_t decoded = 0;
  for (std::size_t i = 0; i < code.size();) {
    if (code[i] < 0xC0) {
      ++decoded;
      ++i;
    } else {
      if (i + 1 == code.size()) break;  // a prefix with no value gives nothing
      decoded += code[i] & 0x3Fu;
      i += 2;
    }
  }
  return decoded;
}

TEST(CodeCountTest, CountsAsTheRulesDecode) {
  std::mt19937 random(11);
  // Noise, mostly runs, all prefixes, and alternating prefixes and literals,
  // so that stretches of prefixes of every length and parity cross blocks.
  const std::function<std::uint8_t()> kinds[] = {
      [&] { return static_cast<std::uint8_t>(random()); },
      [&] { return static_cast<std::uint8_t>(random() % 4 ? 0xC1 + random() % 60 : random() % 192); },
      [&] { return std::uint8_t{0xFF}; },
      [&] { return static_cast<std::uint8_t>(random() % 2 ? 0xC5 : 7); },
  };
  for (int run = 0; run < 4000; ++run) {
    Bytes code(random() % 700);
    for (std::uint8_t& b : code) b = kinds[run % 4]();
    filter::CodeCount count(false);
    for (std::size_t at = 0; at < code.size();) {
      const std::size_t n = std::min<std::size_t>(code.size() - at, 1 + random() % 200);
      count.Take(code.data() + at, n);
      at += n;
    }
    ASSERT_EQ(count.decoded(), Reference(code)) << "run " << run << ", " << code.size() << " bytes";
  }
  filter::CodeCount literal(true);
  literal.Take(Bytes(300, 0xFF).data(), 300);
  EXPECT_EQ(literal.decoded(), 300u);
}

}  // namespace
}  // namespace pcx::test
