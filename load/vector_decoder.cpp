#include "load/vector_decoder.h"

#if PCX_HAS_SHUFFLE_STEPS
#include <immintrin.h>

#include <array>
#include <bit>

#include "filter/pack_table.h"
#include "filter/shuffle_bytes.h"

namespace pcx::load {

namespace {

using filter::kPack;
using filter::LaneMask;
using filter::Load16;
using filter::Store16;

constexpr std::uint64_t kEvenBits = 0x5555555555555555ull;
constexpr std::uint32_t kBlock = 64;
// A step of sixteen bytes taken one token at a time starts in the first 48
// bytes of a block, so all the bytes it looks at have their marks.
constexpr std::uint32_t kLastStepStart = kBlock - 16;
// Blocks with this many runs other than of 1 and 2 take scatter steps.
constexpr int kScatterOthers = 8;

// Shuffles that repeat lane k of a vector in every lane.
struct LaneRepeats {
  std::array<std::array<std::uint8_t, 16>, 16> order{};
};

constexpr LaneRepeats MakeLaneRepeats() {
  LaneRepeats repeats;
  for (std::size_t k = 0; k < 16; ++k) repeats.order[k].fill(static_cast<std::uint8_t>(k));
  return repeats;
}

constexpr LaneRepeats kRepeat = MakeLaneRepeats();

// Where a step stands in its block, and what it has delivered.
struct Cursor {
  std::uint32_t at = 0, produced = 0;
  bool endsWithRun = false;
};

// One bit per byte of a block: its count prefixes, the values after them,
// and which prefixes count 1, 2 or other.
struct BlockMarks {
  std::uint64_t prefixes, values, ones, twos, others;
};

// All a block needs of the one before it.
struct BlockCarry {
  std::uint64_t valueFirst = 0;  // bit 0: the first byte is the value of a prefix before it
  std::uint64_t dropFirst = 0;   // bit 0: ... and that run is delivered already
  bool endsWithRun = false;      // the byte before the block is a value
};

// A block's marks from its bytes of 192 or more (high) and its bytes equal
// to 0xC1 and 0xC2. In a chain of high bytes, prefixes and values alternate
// from the chain's first byte, which starts a token: chains starting at an
// even position have their prefixes at even positions, the others at odd. A
// first byte that is a value takes no part in the chains.
constexpr BlockMarks MarkPrefixes(std::uint64_t high, std::uint64_t countOnes, std::uint64_t countTwos,
                                  std::uint64_t valueFirst) noexcept {
  high &= ~valueFirst;
  const std::uint64_t chainStarts = high & ~(high << 1);
  const std::uint64_t evenChains = high & ~(high + (chainStarts & kEvenBits));
  BlockMarks marks{};
  marks.prefixes = (evenChains & kEvenBits) | (high & ~evenChains & ~kEvenBits);
  marks.values = (marks.prefixes << 1) | valueFirst;
  marks.ones = marks.prefixes & countOnes;
  marks.twos = marks.prefixes & countTwos;
  marks.others = marks.prefixes & ~(marks.ones | marks.twos);
  return marks;
}

// The 64 bytes of a block with each prefix of 2 replaced by its value.
struct BlockBytes {
  __m128i part[4];
};

// The block steps, built once for SSSE3 and, where the processor may have
// it, once more for AVX2 (whose compares take 32 bytes at a time).
namespace shuffle {
#define PCX_BLOCK_TARGET PCX_SHUFFLE_TARGET
#define PCX_BLOCK_WIDE 0
#include "load/block_steps.inc"
#undef PCX_BLOCK_WIDE
#undef PCX_BLOCK_TARGET
}  // namespace shuffle

#if PCX_HAS_WIDE_STEPS
namespace wide {
#define PCX_BLOCK_TARGET PCX_WIDE_TARGET
#define PCX_BLOCK_WIDE 1
#include "load/block_steps.inc"
#undef PCX_BLOCK_WIDE
#undef PCX_BLOCK_TARGET
}  // namespace wide
#endif

#if PCX_HAS_COMPRESS_STEPS
namespace compress {
#define PCX_BLOCK_TARGET PCX_COMPRESS_TARGET
#define PCX_BLOCK_WIDE 2
#include "load/block_steps.inc"
#undef PCX_BLOCK_WIDE
#undef PCX_BLOCK_TARGET
}  // namespace compress
#endif

}  // namespace

PCX_SHUFFLE_TARGET VectorProgress VectorDecode(const std::uint8_t* code, std::uint32_t available,
                                               std::uint8_t* destination, std::uint32_t room) noexcept {
  return shuffle::DecodeBlocks(code, available, destination, room);
}

#if PCX_HAS_WIDE_STEPS
PCX_WIDE_TARGET VectorProgress VectorDecodeWide(const std::uint8_t* code, std::uint32_t available,
                                                std::uint8_t* destination, std::uint32_t room) noexcept {
  return wide::DecodeBlocks(code, available, destination, room);
}
#endif

#if PCX_HAS_COMPRESS_STEPS
PCX_COMPRESS_TARGET VectorProgress VectorDecodeCompress(const std::uint8_t* code, std::uint32_t available,
                                                        std::uint8_t* destination, std::uint32_t room) noexcept {
  return compress::DecodeBlocks(code, available, destination, room);
}
#endif

}  // namespace pcx::load

#endif
