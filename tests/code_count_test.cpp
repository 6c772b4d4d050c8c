// Counting what run-length code decodes to without decoding it: held against
// a plain reading of the rules on random code cut into random pieces.
#include <gtest/gtest.h>

#include <random>

#include "filter/code_count.h"
#include "filter/processor_features.h"
#include "tests/support/fixtures.h"

namespace pcx::test {
namespace {

// A plain reading of the rules: what the code decodes to, and how many of
// its bytes are taken until it has decoded needed bytes (the byte that
// completes them included; the whole code if it never does).
struct Reading {
  std::uint64_t decoded = 0;
  std::size_t reach = 0;
};

Reading Read(const Bytes& code, std::uint64_t needed = UINT64_MAX) {
  Reading r;
  std::size_t i = 0;
  while (i < code.size() && r.decoded < needed) {
    if (code[i] < 0xC0) {
      ++r.decoded;
      ++i;
    } else {
      if (i + 1 == code.size()) break;  // a prefix with no value gives nothing
      r.decoded += code[i] & 0x3Fu;
      i += 2;
    }
  }
  r.reach = r.decoded >= needed ? i : code.size();
  return r;
}

// Each form of the count (the portable one, 16-byte and 64-byte vectors
// where the processor has them) gives the same counts.
class CodeCountTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { filter::EnableCompressSteps(GetParam()); }
  void TearDown() override { filter::EnableCompressSteps(true); }
};

// Noise, mostly runs, all prefixes, and alternating prefixes and literals,
// so that stretches of prefixes of every length and parity cross blocks.
Bytes RandomCode(std::mt19937& random, int kind) {
  const std::function<std::uint8_t()> kinds[] = {
      [&] { return static_cast<std::uint8_t>(random()); },
      [&] { return static_cast<std::uint8_t>(random() % 4 ? 0xC1 + random() % 60 : random() % 192); },
      [&] { return std::uint8_t{0xFF}; },
      [&] { return static_cast<std::uint8_t>(random() % 2 ? 0xC5 : 7); },
  };
  Bytes code(random() % 700);
  for (std::uint8_t& b : code) b = kinds[kind % 4]();
  return code;
}

TEST_P(CodeCountTest, CountsAsTheRulesDecode) {
  std::mt19937 random(11);
  for (int run = 0; run < 4000; ++run) {
    const Bytes code = RandomCode(random, run);
    filter::CodeCount count(false);
    for (std::size_t at = 0; at < code.size();) {
      const std::size_t n = std::min<std::size_t>(code.size() - at, 1 + random() % 200);
      count.Take(code.data() + at, n);
      at += n;
    }
    ASSERT_EQ(count.decoded(), Read(code).decoded) << "run " << run << ", " << code.size() << " bytes";
  }
  filter::CodeCount literal(true);
  literal.Take(Bytes(300, 0xFF).data(), 300);
  EXPECT_EQ(literal.decoded(), 300u);
}

TEST_P(CodeCountTest, StopsAtTheByteThatCompletesTheOutput) {
  std::mt19937 random(12);
  for (int run = 0; run < 4000; ++run) {
    const Bytes code = RandomCode(random, run);
    const std::uint64_t total = Read(code).decoded;
    // Within the output, at its end, and past it (never reached).
    const std::uint64_t needed = run % 3 == 0 ? std::max<std::uint64_t>(total, 1)
                                 : run % 3 == 1 ? 1 + random() % (total + 1)
                                                : total + 1;
    filter::CodeCount count(false);
    std::size_t at = 0, reached = 0;
    while (at < code.size() && count.decoded() < needed) {
      const std::size_t n = std::min<std::size_t>(code.size() - at, 1 + random() % 300);
      reached = at + count.TakeUntil(code.data() + at, n, needed);
      at += n;
    }
    if (total < needed) {
      ASSERT_LT(count.decoded(), needed) << "run " << run;
    } else {
      ASSERT_EQ(reached, Read(code, needed).reach) << "run " << run << ", " << code.size() << " bytes";
      ASSERT_GE(count.decoded(), needed) << "run " << run;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, CodeCountTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& row) {
                           return std::string(row.param ? "WideVectors" : "WithoutWideVectors");
                         });

}  // namespace
}  // namespace pcx::test
