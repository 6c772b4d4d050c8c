// RunLengthDecoder: the worked example, runs across requests, refill sizes,
// untrusted read results, and the fast path against the exact path.
#include <gtest/gtest.h>

#include <random>

#include "filter/processor_features.h"
#include "kernel/services.h"
#include "load/run_length_decoder.h"
#include "load/vector_decoder.h"
#include "tests/support/fixtures.h"

namespace pcx::test {
namespace {

using load::DecoderState;
using load::RunLengthDecoder;
using load::StartDecoding;

class RunLengthDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override { Tk().Reset(); }
  std::int32_t Open(const Bytes& data) {
    Tk().files["code"] = data;
    return Tk().OpenForTest("code");
  }
};

TEST_F(RunLengthDecoderTest, WorkedExampleTwoBytesAtATime) {
  const std::int32_t h = Open({0xC3, 0x41, 0x05, 0xC0, 0x07, 0xC1, 0xC2});
  Bytes buffer(16);
  DecoderState s = StartDecoding(16);
  std::uint8_t out[2];

  EXPECT_EQ(RunLengthDecoder(out, h, 2, buffer.data(), s), 2);
  EXPECT_EQ(Bytes(out, out + 2), (Bytes{0x41, 0x41}));
  EXPECT_EQ(s.PendingValue, 0x41);
  EXPECT_EQ(s.PendingCount, 1);

  EXPECT_EQ(RunLengthDecoder(out, h, 2, buffer.data(), s), 2);
  EXPECT_EQ(Bytes(out, out + 2), (Bytes{0x41, 0x05}));
  EXPECT_EQ(s.PendingValue, 0);
  EXPECT_EQ(s.PendingCount, 0);

  EXPECT_EQ(RunLengthDecoder(out, h, 2, buffer.data(), s), 1);
  EXPECT_EQ(Bytes(out, out + 2), (Bytes{0xC2, 0x00}));
  EXPECT_EQ(s.BufferFill, 0u);

  const DecoderState before = s;
  EXPECT_EQ(RunLengthDecoder(out, h, 2, buffer.data(), s), 0);
  EXPECT_EQ(Bytes(out, out + 2), (Bytes{0x00, 0x00}));
  EXPECT_EQ(s.BufferFill, before.BufferFill);
  EXPECT_EQ(s.PendingCount, 0);
  // First refill asks for the whole buffer, the next for what the last gave.
  EXPECT_EQ(Tk().Calls({"Read"}),
            (std::vector<std::string>{"Read(3,16)=7", "Read(3,7)=0", "Read(3,0)=0"}));
}

TEST_F(RunLengthDecoderTest, RunCarriesAcrossRequestsAndZeroCountProducesNothing) {
  // 63 copies of 0x20 asked for in pieces of 10, then a zero-count prefix.
  const std::int32_t h = Open({0xFF, 0x20, 0xC0, 0x99, 0x11});
  Bytes buffer(4);
  DecoderState s = StartDecoding(4);
  Bytes all;
  std::uint8_t out[10];
  for (int i = 0; i < 7; ++i) {
    const std::int32_t n = RunLengthDecoder(out, h, 10, buffer.data(), s);
    all.insert(all.end(), out, out + n);
  }
  Bytes expected(63, 0x20);
  expected.push_back(0x11);
  EXPECT_EQ(all, expected);
  EXPECT_EQ(s.PendingCount, 0);
}

TEST_F(RunLengthDecoderTest, DanglingPrefixIsDropped) {
  const std::int32_t h = Open({0x05, 0xC9});
  Bytes buffer(8);
  DecoderState s = StartDecoding(8);
  std::uint8_t out[4];
  EXPECT_EQ(RunLengthDecoder(out, h, 4, buffer.data(), s), 1);
  EXPECT_EQ(s.PendingCount, 0);
  EXPECT_EQ(RunLengthDecoder(out, h, 4, buffer.data(), s), 0);
  EXPECT_EQ(Bytes(out, out + 4), Bytes(4, 0));
}

TEST_F(RunLengthDecoderTest, NegativeReadDeliversNothing) {
  const std::int32_t h = Open({0x01, 0x02});
  Bytes buffer(8);
  DecoderState s = StartDecoding(8);
  std::uint8_t out[2] = {9, 9};
  // A handle the kernel does not know answers -1.
  EXPECT_EQ(RunLengthDecoder(out, h + 100, 2, buffer.data(), s), 0);
  EXPECT_EQ(s.BufferFill, 0u);
  EXPECT_EQ(Bytes(out, out + 2), (Bytes{0, 0}));
}

// Random code streams, buffer sizes and request sizes: the fast path, with
// and without its vector step, must produce the bytes, the state and the
// kernel calls of the exact path. "Any" streams are random bytes with many
// prefixes; "short" streams are photo-like: literals and prefixes of 1 and 2
// with now and then a longer run or a prefix of 0, read in larger pieces;
// "runs" streams are map-like, read in long lines.
enum class Stream { kAnyBytes, kShortTokens, kRuns };

// The vector steps: none, those built for SSSE3, those built for AVX2, or
// those built for AVX-512 (where the processor lacks a set, the steps below
// it run again).
enum class Steps { kPortable, kShuffle, kWide, kCompress };

struct FastPathCase {
  const char* name;
  Stream stream;
  Steps steps;
};

class FastPathTest : public RunLengthDecoderTest, public ::testing::WithParamInterface<FastPathCase> {
 protected:
  void TearDown() override {
    filter::EnableShuffleSteps(true);
    filter::EnableWideSteps(true);
    filter::EnableCompressSteps(true);
  }
};

// Map-like code: runs of every count (many short, some of 63 or 0) between
// lone bytes, read in long lines.
Bytes RunCode(std::mt19937& random) {
  Bytes code;
  const std::size_t size = random() % 5000;
  while (code.size() < size) {
    const auto kind = random() % 8;
    if (kind < 5) {
      const std::uint32_t count = kind == 0 ? 63 : kind == 1 ? random() % 64 : 2 + random() % 11;
      code.push_back(static_cast<std::uint8_t>(0xC0 | count));
      code.push_back(static_cast<std::uint8_t>(random()));
    } else if (kind == 5) {
      code.push_back(0xC1);
      code.push_back(static_cast<std::uint8_t>(0xC0 | random()));
    } else {
      code.push_back(static_cast<std::uint8_t>(random() % 192));
    }
  }
  return code;
}

Bytes RandomCode(std::mt19937& random, Stream stream) {
  if (stream == Stream::kRuns) return RunCode(random);
  const bool shortTokens = stream == Stream::kShortTokens;
  Bytes code(random() % (shortTokens ? 1200 : 400));
  for (std::size_t i = 0; i < code.size(); ++i) {
    const auto kind = random() % (shortTokens ? 16 : 4);
    if (kind == 0) {
      code[i] = static_cast<std::uint8_t>(0xC0 | (random() % 64));
    } else if (shortTokens && kind < 5) {
      code[i] = static_cast<std::uint8_t>(kind < 3 ? 0xC1 : 0xC2);
    } else if (shortTokens && kind < 7) {
      code[i] = static_cast<std::uint8_t>(0xC0 | random());  // a value of 192 or more
    } else {
      code[i] = static_cast<std::uint8_t>(random() % (shortTokens ? 192 : 256));
    }
  }
  return code;
}

TEST_P(FastPathTest, EqualsExactPath) {
  const FastPathCase c = GetParam();
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    const Bytes code = RandomCode(random, c.stream);
    const std::uint32_t size = 1 + random() % (c.stream == Stream::kRuns ? 900 : c.stream == Stream::kShortTokens ? 200 : 40);
    const std::uint32_t longest = c.stream == Stream::kRuns ? 2000 : c.stream == Stream::kShortTokens ? 90 : 30;
    std::vector<std::int32_t> counts;
    for (int i = 0; i < 40; ++i) counts.push_back(static_cast<std::int32_t>(random() % longest) - 2);

    auto run = [&](auto decoder, Bytes& output, std::vector<std::string>& reads, DecoderState& s) {
      Tk().Reset();
      const std::int32_t h = Open(code);
      Bytes buffer(size);
      s = StartDecoding(size);
      for (std::int32_t count : counts) {
        Bytes out(static_cast<std::size_t>(std::max(count, 0)) + 4, 0xEE);
        const std::int32_t n = decoder(out.data(), h, count, buffer.data(), s);
        ASSERT_GE(n, 0);
        ASSERT_LE(n, std::max(count, 0));
        ASSERT_GE(s.PendingCount, 0);
        ASSERT_LE(s.PendingCount, 63);
        ASSERT_LE(s.BufferFill, size);
        output.insert(output.end(), out.begin(), out.end());
        output.push_back(static_cast<std::uint8_t>(n));
        output.push_back(s.PendingValue);
      }
      reads = Tk().Calls({"Read"});
    };
    Bytes fast, exact;
    std::vector<std::string> fastReads, exactReads;
    DecoderState fs{}, es{};
    filter::EnableShuffleSteps(c.steps != Steps::kPortable);
    filter::EnableWideSteps(c.steps == Steps::kWide || c.steps == Steps::kCompress);
    filter::EnableCompressSteps(c.steps == Steps::kCompress);
    run(&load::RunLengthDecoder, fast, fastReads, fs);
    run(&load::RunLengthDecoderExact, exact, exactReads, es);
    ASSERT_EQ(fast, exact) << "round " << round;
    ASSERT_EQ(fastReads, exactReads) << "round " << round;
    ASSERT_EQ(fs.BufferFill, es.BufferFill);
    ASSERT_EQ(fs.ReadPosition, es.ReadPosition);
    ASSERT_EQ(fs.PendingCount, es.PendingCount);
    ASSERT_EQ(fs.PendingValue, es.PendingValue);
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, FastPathTest,
                         ::testing::Values(FastPathCase{"AnyBytes", Stream::kAnyBytes, Steps::kWide},
                                           FastPathCase{"AnyBytes64", Stream::kAnyBytes, Steps::kCompress},
                                           FastPathCase{"AnyBytes16", Stream::kAnyBytes, Steps::kShuffle},
                                           FastPathCase{"AnyBytesPortable", Stream::kAnyBytes, Steps::kPortable},
                                           FastPathCase{"ShortTokens", Stream::kShortTokens, Steps::kWide},
                                           FastPathCase{"ShortTokens64", Stream::kShortTokens, Steps::kCompress},
                                           FastPathCase{"ShortTokens16", Stream::kShortTokens, Steps::kShuffle},
                                           FastPathCase{"ShortTokensPortable", Stream::kShortTokens, Steps::kPortable},
                                           FastPathCase{"Runs", Stream::kRuns, Steps::kWide},
                                           FastPathCase{"Runs64", Stream::kRuns, Steps::kCompress},
                                           FastPathCase{"Runs16", Stream::kRuns, Steps::kShuffle},
                                           FastPathCase{"RunsPortable", Stream::kRuns, Steps::kPortable}),
                         RowName());

#if PCX_HAS_SHUFFLE_STEPS
// The vector step alone, on code whose blocks take every way there is
// (packed, runs between packed stretches, scatter steps, a room too short
// for a whole block) and meet at prefixes of every kind in a block's last
// byte: it takes whole tokens only, delivers them exactly, says whether the
// last was a run, and writes nothing past its room.
class VectorStepTest : public ::testing::TestWithParam<Steps> {};

TEST_P(VectorStepTest, TakesWholeTokensExactly) {
  const Steps steps = GetParam();
  if (!filter::ShuffleStepsEnabled() || (steps == Steps::kWide && !filter::WideStepsEnabled()) ||
      (steps == Steps::kCompress && !filter::CompressStepsEnabled())) {
    GTEST_SKIP() << "no such processor";
  }
  std::mt19937 random(11);
  for (int round = 0; round < 20000; ++round) {
    // Mostly literals, mostly runs of 1 and 2, or mostly other runs.
    const auto mix = random() % 3;
    Bytes code;
    const std::size_t size = 65 + random() % 300;
    while (code.size() < size) {
      const auto r = random() % 100;
      if (mix == 0 ? r < 50 : r < 20) {
        code.push_back(static_cast<std::uint8_t>(random() % 192));
        continue;
      }
      const std::uint32_t count = mix == 2 ? random() % 64 : random() % 2 != 0 ? 1 + random() % 2 : random() % 64;
      code.push_back(static_cast<std::uint8_t>(0xC0 | count));
      code.push_back(static_cast<std::uint8_t>(random()));
    }
    const std::uint32_t room = 65 + random() % 2000;
    Bytes out(room + 16, 0xEE);
    const auto size32 = static_cast<std::uint32_t>(code.size());
    const load::VectorProgress p =
#if PCX_HAS_COMPRESS_STEPS
        steps == Steps::kCompress ? load::VectorDecodeCompress(code.data(), size32, out.data(), room) :
#endif
#if PCX_HAS_WIDE_STEPS
        steps == Steps::kWide ? load::VectorDecodeWide(code.data(), size32, out.data(), room) :
#endif
             load::VectorDecode(code.data(), size32, out.data(), room);
    Bytes expected;
    std::size_t at = 0;
    bool endsWithRun = false;
    while (at < p.Consumed) {
      endsWithRun = code[at] >= 0xC0;
      if (endsWithRun) {
        ASSERT_LT(at + 1, p.Consumed) << "round " << round << ": a prefix taken without its value";
        expected.insert(expected.end(), code[at] & 0x3Fu, code[at + 1]);
        at += 2;
      } else {
        expected.push_back(code[at++]);
      }
    }
    ASSERT_GT(p.Consumed, 0u) << "round " << round;
    ASSERT_EQ(p.Produced, expected.size()) << "round " << round;
    ASSERT_EQ(Bytes(out.begin(), out.begin() + p.Produced), expected) << "round " << round;
    ASSERT_EQ(p.EndsWithRun, endsWithRun) << "round " << round;
    ASSERT_EQ(Bytes(out.begin() + room, out.end()), Bytes(16, 0xEE)) << "round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, VectorStepTest, ::testing::Values(Steps::kShuffle, Steps::kWide, Steps::kCompress),
                         [](const ::testing::TestParamInfo<Steps>& row) {
                           return row.param == Steps::kCompress ? "Compress" : row.param == Steps::kWide ? "Wide" : "Shuffle";
                         });
#endif

TEST_F(RunLengthDecoderTest, LiteralDecoderDeliversBytesAsTheyAre) {
  const std::int32_t h = Open({0xC5, 0xFF, 0x01, 0xC0, 0x42});
  Bytes buffer(3);
  DecoderState s = StartDecoding(3);
  std::uint8_t out[4];
  EXPECT_EQ(load::LiteralDecoder(out, h, 4, buffer.data(), s), 4);
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{0xC5, 0xFF, 0x01, 0xC0}));
  EXPECT_EQ(load::LiteralDecoder(out, h, 4, buffer.data(), s), 1);
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{0x42, 0, 0, 0}));
  EXPECT_EQ(Tk().Calls({"Read"}),
            (std::vector<std::string>{"Read(3,3)=3", "Read(3,3)=2", "Read(3,2)=0"}));
}

}  // namespace
}  // namespace pcx::test

namespace pcx::test {
namespace {

// RunLengthCodeLength against the decoder itself: for code with few or many
// bytes of 192 and more (rows of prefixes and values), over lengths that end
// inside a group of eight and cross the 32768-byte pieces it reads, the
// code length it gives for an output length is the decoder's consumption.
struct CodeMix {
  const char* name;
  int highPercent;
};

class RunLengthCodeLengthTest : public ::testing::TestWithParam<CodeMix> {};

TEST_P(RunLengthCodeLengthTest, EqualsWhatTheDecoderTakes) {
  std::mt19937 random(static_cast<std::uint32_t>(GetParam().highPercent) * 7919u + 1);
  for (const std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{8},
                                   std::size_t{9}, std::size_t{100}, std::size_t{70001}}) {
    Bytes code(length);
    for (auto& b : code) {
      b = static_cast<int>(random() % 100) < GetParam().highPercent ? static_cast<std::uint8_t>(0xC0 | random() % 64)
                                                                  : static_cast<std::uint8_t>(random() % 192);
    }
    // A run whose prefix ends one piece and whose value starts the next.
    if (length > 32769) {
      code[32766] = 0x01;
      code[32767] = 0xC5;
      code[32768] = 0x33;
    }
    // The decoder's output and consumption, byte by byte of output.
    Tk().Reset();
    Tk().files["code"] = code;
    std::int32_t h = Tk().OpenForTest("code");
    Bytes buffer(length + 1);
    load::DecoderState s = load::StartDecoding(static_cast<std::uint32_t>(buffer.size()),
                                               static_cast<std::uint32_t>(length));
    std::vector<std::uint64_t> takenFor = {0};  // code bytes taken when output byte k is made
    std::uint8_t out = 0;
    while (load::RunLengthDecoderExact(&out, h, 1, buffer.data(), s) == 1) {
      takenFor.push_back(s.ReadPosition);
    }
    KernelClose(h);
    const std::uint64_t total = takenFor.size() - 1;
    std::vector<std::uint64_t> asks = {0, 1, total, total + 1, total + 1000};
    for (int k = 0; k < 40 && total > 0; ++k) asks.push_back(1 + random() % total);
    for (const std::uint64_t needed : asks) {
      Tk().Reset();
      Tk().files["code"] = code;
      h = Tk().OpenForTest("code");
      const std::uint64_t got = load::RunLengthCodeLength(h, static_cast<std::uint32_t>(length), needed);
      KernelClose(h);
      const std::uint64_t expected = needed == 0 ? 0 : needed <= total ? takenFor[needed] : load::kCodeRunsOut;
      ASSERT_EQ(got, expected) << GetParam().name << " length " << length << " output " << needed;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Mixes, RunLengthCodeLengthTest,
                         ::testing::Values(CodeMix{"Literals", 0}, CodeMix{"SomeRuns", 25}, CodeMix{"HalfHigh", 50},
                                           CodeMix{"MostlyHigh", 90}, CodeMix{"AllHigh", 100}),
                         RowName());

}  // namespace
}  // namespace pcx::test
