// RunLengthEncoder: the worked examples, its bounds, and its code read back.
#include <gtest/gtest.h>

#include <random>

#include "filter/processor_features.h"
#include "load/run_length_decoder.h"
#include "save/run_length_encoder.h"
#include "tests/support/fixtures.h"

namespace pcx::test {
namespace {

// Checks the run-length encoder against hand-worked codes, against the loader's decoder, and
// against itself with the shuffle steps on and off. The random tests build their lines from fixed
// seeds, so a failing round repeats on the next run. For the round trip the code becomes a file in
// the test kernel, because the decoder reads through a file handle.
struct EncoderCase {
  const char* name;
  Bytes input;
  Bytes output;
};

Bytes Repeat(std::size_t n, std::uint8_t v) { return Bytes(n, v); }
Bytes Cat(Bytes a, const Bytes& b) {
  Append(a, b);
  return a;
}

class RunLengthEncoderTest : public ::testing::TestWithParam<EncoderCase> {};

TEST_P(RunLengthEncoderTest, Encodes) {
  const EncoderCase& c = GetParam();
  // The last 8 bytes lie beyond twice the input, the encoder's bound, and must still hold 0xEE
  // after the call.
  Bytes out(2 * c.input.size() + 8, 0xEE);
  const std::int32_t n = save::RunLengthEncoder(c.input.data(), static_cast<std::int32_t>(c.input.size()), out.data());
  ASSERT_EQ(Bytes(out.begin(), out.begin() + n), c.output);
  // Whole-block stores may touch bytes behind the code, never past twice the input.
  EXPECT_EQ(Bytes(out.end() - 8, out.end()), Bytes(8, 0xEE)) << "wrote past twice the input";
}

// A count byte is 0xC0 plus a length of 1 to 63, and the value follows. In Mixed, three 07 give C3
// 07, a lone 20 stands for itself, and a lone C5 needs C1 in front because it would read as a
// count. Run64High splits into 63 and 1, and that last D0 again needs its C1.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, RunLengthEncoderTest,
    ::testing::Values(
        EncoderCase{"Mixed", {0x07, 0x07, 0x07, 0x20, 0xC5, 0x10, 0x10}, {0xC3, 0x07, 0x20, 0xC1, 0xC5, 0xC2, 0x10}},
        EncoderCase{"Literals", {0x01, 0x02, 0x03}, {0x01, 0x02, 0x03}},
        EncoderCase{"SingleHigh", {0xFF}, {0xC1, 0xFF}},
        EncoderCase{"SingleC0", {0xC0}, {0xC1, 0xC0}},
        EncoderCase{"Pair", {0x00, 0x00}, {0xC2, 0x00}},
        EncoderCase{"Run63", Repeat(63, 0x05), {0xFF, 0x05}},
        EncoderCase{"Run64Low", Repeat(64, 0x41), {0xFF, 0x41, 0x41}},
        EncoderCase{"Run64High", Repeat(64, 0xD0), {0xFF, 0xD0, 0xC1, 0xD0}},
        EncoderCase{"Run65", Repeat(65, 0x05), {0xFF, 0x05, 0xC2, 0x05}},
        EncoderCase{"Run126", Repeat(126, 0x00), {0xFF, 0x00, 0xFF, 0x00}},
        EncoderCase{"SingleLow", {0x33}, {0x33}},
        EncoderCase{"LongRunAfterLiteral", Cat({0x01}, Repeat(20, 0x02)), {0x01, 0xD4, 0x02}}),
    RowName());

TEST(RunLengthEncoderBoundsTest, NeverLongerThanTwiceAndDecodesBack) {
  std::mt19937 random(3);
  for (int round = 0; round < 500; ++round) {
    Bytes input(1 + random() % 300);
    for (std::size_t i = 0; i < input.size(); ++i) {
      // About half the bytes repeat their neighbour. Even rounds draw from just four values, at
      // most 183 and so below 0xC0; odd rounds cover the whole byte range.
      input[i] = random() % 2 && i > 0 ? input[i - 1] : static_cast<std::uint8_t>(random() % (round % 2 ? 256 : 4) + (round % 3) * 90);
    }
    Bytes code(2 * input.size());
    const auto count = static_cast<std::int32_t>(input.size());
    const std::int32_t n = save::RunLengthEncoder(input.data(), count, code.data());
    ASSERT_GE(n, 1);
    ASSERT_LE(n, 2 * count);
    // Step over the value after each count, since C0 is legal there: a lone C0 is coded C1 C0.
    for (std::int32_t i = 0; i + 1 < n; ++i) {
      if (code[static_cast<std::size_t>(i)] >= 0xC0) {
        ASSERT_NE(code[static_cast<std::size_t>(i)], 0xC0) << "a zero count was written";
        ++i;
      }
    }
    Tk().Reset();
    code.resize(static_cast<std::size_t>(n));
    Tk().files["c"] = code;
    const std::int32_t h = Tk().OpenForTest("c");
    Bytes buffer(64), decoded(input.size());
    load::DecoderState s = load::StartDecoding(64);
    ASSERT_EQ(load::RunLengthDecoder(decoded.data(), h, count, buffer.data(), s), count);
    ASSERT_EQ(decoded, input);
    ASSERT_EQ(s.PendingCount, 0) << "a run crossed the end of the line";
  }
}

TEST(RunLengthEncoderBoundsTest, ZeroCountWritesNothing) {
  std::uint8_t out[2] = {0xEE, 0xEE};
  EXPECT_EQ(save::RunLengthEncoder(out, 0, out), 0);
  EXPECT_EQ(out[0], 0xEE);
}

// The vector step and the portable code write the same code, on lines of
// lone bytes (many of 192 or more) broken now and then by runs of every
// length, and never touch the destination past twice the line.
TEST(RunLengthEncoderBoundsTest, VectorStepWritesTheSameCode) {
  std::mt19937 random(11);
  for (int round = 0; round < 400; ++round) {
    Bytes input(1 + random() % 700);
    for (std::size_t i = 0; i < input.size(); ++i) {
      const bool repeat = i > 0 && random() % (round % 4 == 0 ? 3 : 24) == 0;
      // Even rounds divisible by 3 give 160 to 223, on both sides of 0xC0; the other even rounds
      // stay below 64.
      input[i] = repeat ? input[i - 1] : static_cast<std::uint8_t>(random() % (round % 2 ? 256 : 64) + (round % 3 == 0 ? 160 : 0));
    }
    if (round % 5 == 0) std::fill_n(input.begin() + static_cast<std::ptrdiff_t>(input.size() / 2), input.size() / 3, 0xC7);
    const auto count = static_cast<std::int32_t>(input.size());
    auto encode = [&](bool vector) {
      filter::EnableShuffleSteps(vector);
      Bytes code(2 * input.size() + 16, 0xEE);
      const std::int32_t n = save::RunLengthEncoder(input.data(), count, code.data());
      filter::EnableShuffleSteps(true);
      for (std::size_t k = 2 * input.size(); k < code.size(); ++k) EXPECT_EQ(code[k], 0xEE) << "written past twice the line";
      // Drop the bytes behind the code: whole-block stores may leave other values there, which
      // would spoil the comparison.
      code.resize(static_cast<std::size_t>(n));
      return code;
    };
    ASSERT_EQ(encode(true), encode(false)) << "round " << round;
  }
}

}  // namespace
}  // namespace pcx::test
