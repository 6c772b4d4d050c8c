// Finding a raw deflate stream's last block without inflating it, against
// zlib stopping at each block's end: streams of stored, fixed and dynamic
// blocks, many blocks, codes longer than one look-up, and streams cut short
// or damaged, which must be refused (or at least never read past their end).
#include <zlib.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "host/tool/png/deflate_blocks.h"

namespace pcx::tool {
namespace {

// Where zlib finds the last block's header and its end, in bits.
bool ZlibLastBlock(const std::vector<std::uint8_t>& stream, LastBlock& last) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  std::vector<std::uint8_t> scratch(1 << 16);
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  bool found = false;
  last.header = 0;
  for (;;) {
    z.next_out = scratch.data();
    z.avail_out = static_cast<uInt>(scratch.size());
    const int status = inflate(&z, Z_BLOCK);
    if (status != Z_OK && status != Z_BUF_ERROR && status != Z_STREAM_END) break;
    const std::size_t at = (stream.size() - z.avail_in) * 8 - static_cast<unsigned>(z.data_type & 7);
    if ((z.data_type & 192) == 192) {
      last.end = at;
      found = true;
      break;
    }
    if (status == Z_BUF_ERROR && z.avail_in == 0) break;
    if ((z.data_type & 128) != 0) last.header = at;
  }
  inflateEnd(&z);
  return found;
}

enum class Content { kStrokes, kSkewed, kRandom, kRuns, kNear };

std::vector<std::uint8_t> MakeData(Content content, std::size_t length, std::mt19937& random) {
  std::vector<std::uint8_t> data(length);
  std::geometric_distribution<int> skewed(0.04);
  for (std::size_t i = 0; i < length; ++i) {
    switch (content) {
      case Content::kStrokes: data[i] = static_cast<std::uint8_t>("\x3C\x18\x66\x7E\x00"[(i / 3 + i / 997) % 5]); break;
      // Byte values of falling frequency: some need codes longer than 10 bits.
      case Content::kSkewed: data[i] = static_cast<std::uint8_t>(std::min(255, skewed(random))); break;
      case Content::kRandom: data[i] = static_cast<std::uint8_t>(random()); break;
      case Content::kRuns: data[i] = static_cast<std::uint8_t>((i / 5000) * 37); break;
      // Each distance code with few extra bits: repeats 2 to 40 bytes back.
      case Content::kNear: {
        const std::size_t back = 2 + (i / 500) % 39;
        data[i] = i < back || random() % 6 == 0 ? static_cast<std::uint8_t>(random()) : data[i - back];
        break;
      }
    }
  }
  return data;
}

struct BlockCase {
  const char* name;
  Content content;
  std::size_t length;
  int level, strategy;
  std::size_t flushEvery;  // a full flush (an empty stored block) after so many bytes; 0 for none
};

std::vector<std::uint8_t> Deflate(const BlockCase& c) {
  std::mt19937 random(static_cast<unsigned>(c.length * 7 + static_cast<std::size_t>(c.level)));
  const std::vector<std::uint8_t> data = MakeData(c.content, c.length, random);
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, c.level, Z_DEFLATED, -15, 8, c.strategy), Z_OK);
  std::vector<std::uint8_t> out(deflateBound(&z, c.length) + 64 + (c.flushEvery ? 16 * c.length / c.flushEvery : 0));
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const std::size_t step = c.flushEvery != 0 ? c.flushEvery : std::max<std::size_t>(1, c.length);
  std::size_t at = 0;
  do {
    const std::size_t n = std::min(step, c.length - at);
    z.next_in = const_cast<Bytef*>(data.data() + at);
    z.avail_in = static_cast<uInt>(n);
    at += n;
    EXPECT_NE(deflate(&z, at == c.length ? Z_FINISH : Z_FULL_FLUSH), Z_STREAM_ERROR);
  } while (at < c.length);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

class DeflateBlocks : public testing::TestWithParam<BlockCase> {};

TEST_P(DeflateBlocks, FindTheLastBlockWhereZlibDoes) {
  const std::vector<std::uint8_t> stream = Deflate(GetParam());
  LastBlock expected, found;
  ASSERT_TRUE(ZlibLastBlock(stream, expected));
  ASSERT_TRUE(FindLastDeflateBlock(stream.data(), stream.size(), found));
  EXPECT_EQ(found.header, expected.header);
  EXPECT_EQ(found.end, expected.end);
  EXPECT_LE(found.end, stream.size() * 8);
  EXPECT_GT(found.end, stream.size() * 8 - 8) << "the stream's last byte holds its end";

  // Cut anywhere, the stream has no end.
  const std::size_t cuts = std::min<std::size_t>(stream.size(), 80);
  for (std::size_t i = 0; i < cuts; ++i) {
    const std::size_t keep = i < 40 ? stream.size() - 1 - i : (stream.size() - 1) * (i - 40) / 40;
    EXPECT_FALSE(FindLastDeflateBlock(stream.data(), keep, found)) << "cut to " << keep << " bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(
    IdatEncoder, DeflateBlocks,
    testing::Values(BlockCase{"Stored", Content::kRandom, 200000, 0, Z_DEFAULT_STRATEGY, 0},
                    BlockCase{"Fixed", Content::kStrokes, 50000, 6, Z_FIXED, 0},
                    BlockCase{"Dynamic", Content::kStrokes, 300000, 9, Z_DEFAULT_STRATEGY, 0},
                    BlockCase{"LongCodes", Content::kSkewed, 400000, 6, Z_DEFAULT_STRATEGY, 0},
                    BlockCase{"LongRuns", Content::kRuns, 300000, 6, Z_RLE, 0},
                    BlockCase{"NearDistances", Content::kNear, 100000, 6, Z_DEFAULT_STRATEGY, 0},
                    BlockCase{"NearDistancesFixed", Content::kNear, 30000, 6, Z_FIXED, 0},
                    BlockCase{"ManyBlocksAndFlushes", Content::kSkewed, 300000, 6, Z_DEFAULT_STRATEGY, 7000},
                    BlockCase{"StoredBetweenCodedBlocks", Content::kRandom, 100000, 1, Z_DEFAULT_STRATEGY, 3000},
                    BlockCase{"FixedAndFlushes", Content::kStrokes, 20000, 6, Z_FIXED, 777},
                    BlockCase{"OneByte", Content::kStrokes, 1, 6, Z_DEFAULT_STRATEGY, 0},
                    BlockCase{"Empty", Content::kStrokes, 0, 6, Z_DEFAULT_STRATEGY, 0}),
    [](const testing::TestParamInfo<BlockCase>& row) { return std::string(row.param.name); });

struct Handmade {
  const char* name;
  std::vector<std::uint8_t> bytes;
  bool found;
  std::size_t header, end;
};

class HandmadeBlocks : public testing::TestWithParam<Handmade> {};

TEST_P(HandmadeBlocks, AreReadBitForBit) {
  const Handmade& c = GetParam();
  LastBlock found;
  ASSERT_EQ(FindLastDeflateBlock(c.bytes.data(), c.bytes.size(), found), c.found);
  if (c.found) {
    EXPECT_EQ(found.header, c.header);
    EXPECT_EQ(found.end, c.end);
  }
}

INSTANTIATE_TEST_SUITE_P(
    IdatEncoder, HandmadeBlocks,
    testing::Values(
        // Final, fixed codes, then the 7-bit end-of-block code.
        Handmade{"EmptyFixed", {0x03, 0x00}, true, 0, 10},
        Handmade{"EmptyStored", {0x01, 0x00, 0x00, 0xFF, 0xFF}, true, 0, 40},
        // A sync flush's empty stored block, then the final one.
        Handmade{"FlushThenFixed", {0x00, 0x00, 0x00, 0xFF, 0xFF, 0x03, 0x00}, true, 40, 50},
        Handmade{"StoredLengthNotItsComplement", {0x01, 0x01, 0x00, 0xFF, 0xFF, 0x41}, false, 0, 0},
        Handmade{"StoredPastTheEnd", {0x01, 0x05, 0x00, 0xFA, 0xFF, 0x41}, false, 0, 0},
        Handmade{"ReservedType", {0x07, 0x00}, false, 0, 0},
        Handmade{"NoFinalBlock", {0x00, 0x00, 0x00, 0xFF, 0xFF}, false, 0, 0},
        Handmade{"Nothing", {}, false, 0, 0}),
    [](const testing::TestParamInfo<Handmade>& row) { return std::string(row.param.name); });

// Damaged streams are read to an answer, never past their end (the sanitizer
// builds watch that), and an end found lies within the bytes.
TEST(DeflateBlocks, DamagedStreamsEndWithinTheirBytes) {
  const std::vector<std::uint8_t> good =
      Deflate(BlockCase{"", Content::kSkewed, 60000, 6, Z_DEFAULT_STRATEGY, 9000});
  std::mt19937 random(5);
  for (int round = 0; round < 400; ++round) {
    std::vector<std::uint8_t> bad(good);
    for (int flips = 1 + round % 4; flips > 0; --flips) {
      bad[random() % bad.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
    }
    LastBlock found;
    if (FindLastDeflateBlock(bad.data(), bad.size(), found)) {
      EXPECT_LE(found.end, bad.size() * 8);
      EXPECT_LE(found.header, found.end);
    }
  }
}

}  // namespace
}  // namespace pcx::tool
