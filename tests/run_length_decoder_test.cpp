// RunLengthDecoder: the worked example, runs across requests, refill sizes,
// untrusted read results, and the fast path against the exact path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// Every way of decoding: the steps given, then the exact path, each over
// the whole code in requests of one size through a ReadBuffer of one size.
// Every request's bytes, result and state, and the kernel's reads, must be
// the same, and no request may write past its count.
struct Decoded {
  Bytes output;
  std::vector<std::string> reads;
};

void UseSteps(Steps steps) {
  filter::EnableShuffleSteps(steps != Steps::kPortable);
  filter::EnableWideSteps(steps == Steps::kWide || steps == Steps::kCompress);
  filter::EnableCompressSteps(steps == Steps::kCompress);
}

using DecoderFunction = std::int32_t (*)(std::uint8_t*, std::int32_t, std::int32_t, std::uint8_t*, DecoderState&);

Decoded DecodeWhole(const Bytes& code, DecoderFunction decoder, std::int32_t request, std::uint32_t bufferSize) {
  constexpr std::size_t kGuard = 256;
  Tk().Reset();
  Tk().files["code"] = code;
  const std::int32_t h = Tk().OpenForTest("code");
  Bytes buffer(bufferSize);
  DecoderState s = StartDecoding(bufferSize, static_cast<std::uint32_t>(code.size()));
  Decoded d;
  Bytes out(static_cast<std::size_t>(request) + kGuard);
  for (;;) {
    std::fill(out.begin(), out.end(), 0xEE);
    const std::int32_t n = decoder(out.data(), h, request, buffer.data(), s);
    EXPECT_EQ(Bytes(out.begin() + request, out.end()), Bytes(kGuard, 0xEE)) << "written past the request";
    d.output.insert(d.output.end(), out.begin(), out.begin() + request);
    d.output.push_back(static_cast<std::uint8_t>(n));
    d.output.push_back(s.PendingValue);
    d.output.push_back(static_cast<std::uint8_t>(s.PendingCount));
    if (n < request) break;
  }
  KernelClose(h);
  d.reads = Tk().Calls({"Read"});
  return d;
}

// Holds every step set against the exact path on code, for requests of
// whole pages, photograph lines, short lines and less than a block, through
// a large ReadBuffer and one whose refills end inside blocks.
void ExpectEveryStepExact(const Bytes& code, const std::string& what,
                          const std::vector<std::int32_t>& requests = {std::int32_t{1} << 20, 18000, 6000, 333, 64}) {
  for (const std::uint32_t bufferSize : {std::uint32_t{1} << 20, std::uint32_t{1000}}) {
    for (const std::int32_t request : requests) {
      const Decoded exact = DecodeWhole(code, &load::RunLengthDecoderExact, request, bufferSize);
      for (const Steps steps : {Steps::kPortable, Steps::kShuffle, Steps::kWide, Steps::kCompress}) {
        UseSteps(steps);
        const Decoded fast = DecodeWhole(code, &load::RunLengthDecoder, request, bufferSize);
        UseSteps(Steps::kCompress);
        ASSERT_EQ(fast.output.size(), exact.output.size())
            << what << ": steps " << static_cast<int>(steps) << ", request " << request << ", buffer " << bufferSize;
        const auto diff = std::mismatch(fast.output.begin(), fast.output.end(), exact.output.begin());
        ASSERT_TRUE(diff.first == fast.output.end())
            << what << ": steps " << static_cast<int>(steps) << ", request " << request << ", buffer " << bufferSize
            << ", first difference at " << (diff.first - fast.output.begin());
        ASSERT_EQ(fast.reads, exact.reads) << what << ": steps " << static_cast<int>(steps);
      }
    }
  }
}

// Code made for the edges of the 64-byte block steps. Tokens are laid in
// units of 128 bytes from the start of the code, so with a whole-page
// request the blocks begin where the units and their halves do.
struct BlockEdgeCase {
  const char* name;
  Bytes (*make)();
};

void PrintTo(const BlockEdgeCase& row, std::ostream* os) { *os << row.name; }

class BlockEdgeTest : public RunLengthDecoderTest, public ::testing::WithParamInterface<BlockEdgeCase> {
 protected:
  void TearDown() override { UseSteps(Steps::kCompress); }
};

constexpr std::uint8_t Literal(std::size_t i) { return static_cast<std::uint8_t>((i * 37 + 11) % 192); }

// Literals up to a multiple of 128 bytes.
void FillUnit(Bytes& code) {
  while (code.size() % 128 != 0) code.push_back(Literal(code.size()));
}

void Run(Bytes& code, std::uint32_t count, std::uint8_t value) {
  code.push_back(static_cast<std::uint8_t>(0xC0 | count));
  code.push_back(value);
}

// A prefix of each count at each of a block's 64 places (its value in the
// next block from place 63), literals around it.
Bytes MarkerAtEachPlace() {
  Bytes code;
  for (const std::uint32_t count : {0u, 1u, 2u, 3u, 5u, 17u, 63u}) {
    for (std::size_t place = 0; place < 64; ++place) {
      while (code.size() % 128 != place) code.push_back(Literal(code.size()));
      Run(code, count, static_cast<std::uint8_t>(0xC0 + place));
      FillUnit(code);
    }
  }
  return code;
}

// Runs whose prefix ends a block and whose value starts the next, and runs
// whose output crosses the end of the block's output.
Bytes RunCrossingTheBlock() {
  Bytes code;
  for (const std::uint32_t count : {0u, 1u, 2u, 3u, 4u, 16u, 17u, 62u, 63u}) {
    for (std::size_t place : {std::size_t{56}, std::size_t{60}, std::size_t{62}, std::size_t{63}}) {
      while (code.size() % 128 != place) code.push_back(Literal(code.size()));
      Run(code, count, 0x5A);
      while (code.size() % 64 != 63) code.push_back(Literal(code.size()));
      Run(code, count, 0xA5);
      FillUnit(code);
    }
  }
  return code;
}

// Blocks of nothing but prefixes and values, in step with the blocks and
// one byte out of step (every block then starts with a value).
Bytes OnlyMarkers() {
  Bytes code;
  std::mt19937 random(5);
  for (int shift = 0; shift < 2; ++shift) {
    if (shift == 1) code.push_back(0x20);
    for (int pair = 0; pair < 32 * 40; ++pair) {
      const std::uint32_t counts[] = {1, 2, 1, 0, 3, 63, 2, 1};
      const std::uint32_t count = pair % 5 == 4 ? random() % 64 : counts[pair % 8];
      Run(code, count, static_cast<std::uint8_t>(0xC0 | random()));
    }
    FillUnit(code);
  }
  return code;
}

// Runs of 63 and of 0 only, between literals.
Bytes CountsOf63And0() {
  Bytes code;
  std::mt19937 random(6);
  while (code.size() < 20000) {
    const auto kind = random() % 4;
    if (kind == 0) {
      Run(code, 63, static_cast<std::uint8_t>(random()));
    } else if (kind == 1) {
      Run(code, 0, static_cast<std::uint8_t>(random()));
    } else {
      code.push_back(Literal(random()));
    }
  }
  return code;
}

// Blocks with two to six runs of 3 to 6 among literals and runs of 1 and
// 2, so that blocks make from under 64 to over 80 bytes.
Bytes FewRunsPerBlock() {
  Bytes code;
  std::mt19937 random(8);
  for (int block = 0; block < 600; ++block) {
    const std::size_t end = code.size() + 64;
    const std::uint32_t runs = 2 + static_cast<std::uint32_t>(block % 5);
    for (std::uint32_t k = 0; k < runs && code.size() + 2 <= end; ++k) {
      for (auto n = random() % 12; n > 0 && code.size() < end; --n) {
        if (random() % 4 == 0) {
          Run(code, 1 + random() % 2, static_cast<std::uint8_t>(random()));
        } else {
          code.push_back(Literal(random()));
        }
      }
      Run(code, 3 + random() % 4, static_cast<std::uint8_t>(random()));
    }
    while (code.size() < end) code.push_back(Literal(code.size()));
  }
  return code;
}

// A photograph's code: mostly literals and runs of 1 and 2, with runs of 3
// to 6, values of 192 and more, and now and then a run of 63 or 0.
Bytes PhotoLike() {
  Bytes code;
  std::mt19937 random(9);
  while (code.size() < 300000) {
    const auto r = random() % 100;
    if (r < 55) {
      code.push_back(Literal(random()));
    } else if (r < 75) {
      Run(code, 1, static_cast<std::uint8_t>(random()));
    } else if (r < 88) {
      Run(code, 2, static_cast<std::uint8_t>(random()));
    } else if (r < 97) {
      Run(code, 3 + random() % 4, static_cast<std::uint8_t>(random()));
    } else if (r < 99) {
      Run(code, 63, static_cast<std::uint8_t>(random()));
    } else {
      Run(code, 0, static_cast<std::uint8_t>(random()));
    }
  }
  return code;
}

TEST_P(BlockEdgeTest, EveryStepEqualsTheExactPath) {
  Bytes code = GetParam().make();
  ExpectEveryStepExact(code, GetParam().name);
  // The same code ending on a prefix: the last byte of the data.
  code.push_back(0xC9);
  ExpectEveryStepExact(code, std::string(GetParam().name) + " and a last prefix");
}

INSTANTIATE_TEST_SUITE_P(Blocks, BlockEdgeTest,
                         ::testing::Values(BlockEdgeCase{"MarkerAtEachPlace", &MarkerAtEachPlace},
                                           BlockEdgeCase{"RunCrossingTheBlock", &RunCrossingTheBlock},
                                           BlockEdgeCase{"OnlyMarkers", &OnlyMarkers},
                                           BlockEdgeCase{"CountsOf63And0", &CountsOf63And0},
                                           BlockEdgeCase{"FewRunsPerBlock", &FewRunsPerBlock},
                                           BlockEdgeCase{"PhotoLike", &PhotoLike}),
                         RowName());

// Files made by other programs, read whole as code (headers, palettes and
// directories included: any bytes are code to the decoder).
TEST_F(RunLengthDecoderTest, EveryStepEqualsTheExactPathOnTheCorpus) {
  namespace fs = std::filesystem;
  const char* given = std::getenv("PCX_CORPUS");
  const fs::path dir = given != nullptr && *given != '\0' ? fs::path(given) : fs::path(PCX_CORPUS_DIR);
  if (!fs::exists(dir / "MANIFEST.md")) GTEST_SKIP() << "no corpus at " << dir.string() << " (set PCX_CORPUS to its folder)";
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::string extension = entry.path().extension().string();
    for (char& ch : extension) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (extension != ".pcx" && extension != ".dcx") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const Bytes code((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (code.size() > (std::size_t{4} << 20)) continue;
    // A request of several times the code stands for a whole page.
    const auto whole = static_cast<std::int32_t>(std::min<std::size_t>(8 * code.size() + 64, std::size_t{1} << 20));
    ExpectEveryStepExact(code, entry.path().string(), {whole, 6000, 333});
    UseSteps(Steps::kCompress);
    ++files;
  }
  EXPECT_GT(files, 0);
}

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
