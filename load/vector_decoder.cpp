#include "load/vector_decoder.h"

#if PCX_HAS_SHUFFLE_STEPS
#include "filter/pack_table.h"
#include "filter/shuffle_bytes.h"

#if PCX_HAS_WIDE_STEPS
#include <immintrin.h>
#endif

#include <array>
#include <bit>

namespace pcx::load {

namespace {

using filter::kPack;
using filter::LaneMask;
using filter::Load16;
using filter::Store16;

constexpr std::uint64_t kEvenBits = 0x5555555555555555ull;
constexpr std::uint32_t kWindow = 64;
// A step of sixteen bytes starts in the first 48 bytes of a window, so all
// the bytes it looks at have their marks.
constexpr std::uint32_t kLastStepStart = kWindow - 16;
// Windows with this many runs other than of 1 and 2 take scatter steps.
constexpr int kScatterOthers = 8;

// One bit per byte of the 64 bytes at p: the byte equals value (or, with
// atLeast, is value or more).
PCX_SHUFFLE_TARGET inline std::uint64_t Marks(const std::uint8_t* p, __m128i value, bool atLeast) noexcept {
  std::uint64_t marks = 0;
  for (std::uint32_t k = 0; k < kWindow; k += 16) {
    const __m128i bytes = Load16(p + k);
    const __m128i same = _mm_cmpeq_epi8(atLeast ? _mm_max_epu8(bytes, value) : bytes, atLeast ? bytes : value);
    marks |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(same))) << k;
  }
  return marks;
}

// Packs the bytes of the low half of v that keep names to destination.
PCX_SHUFFLE_TARGET inline std::uint32_t PackHalf(__m128i v, std::uint32_t keep, std::uint8_t* destination) noexcept {
  const __m128i order = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPack.order[keep].data()));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(destination), _mm_shuffle_epi8(v, order));
  return kPack.count[keep];
}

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

// Sums of the sixteen byte lanes of lengths before each lane (in 16-bit
// lanes: the eight runs a step can hold come to 504), and their total.
PCX_SHUFFLE_TARGET inline std::uint32_t LengthsBefore(__m128i lengths, std::uint16_t* before) noexcept {
  const __m128i zero = _mm_setzero_si128();
  __m128i low = _mm_unpacklo_epi8(lengths, zero), high = _mm_unpackhi_epi8(lengths, zero);
  const __m128i lowLengths = low, highLengths = high;
  low = _mm_add_epi16(low, _mm_slli_si128(low, 2));
  high = _mm_add_epi16(high, _mm_slli_si128(high, 2));
  low = _mm_add_epi16(low, _mm_slli_si128(low, 4));
  high = _mm_add_epi16(high, _mm_slli_si128(high, 4));
  low = _mm_add_epi16(low, _mm_slli_si128(low, 8));
  high = _mm_add_epi16(high, _mm_slli_si128(high, 8));
  const __m128i lowTotal = _mm_shufflehi_epi16(low, 0xFF);
  high = _mm_add_epi16(high, _mm_unpackhi_epi64(lowTotal, lowTotal));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(before), _mm_sub_epi16(low, lowLengths));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(before + 8), _mm_sub_epi16(high, highLengths));
  return static_cast<std::uint32_t>(_mm_extract_epi16(high, 7));
}

// A step over sixteen code bytes holding runs of any count (plus the value
// of a prefix in the last of them): each token's place follows from the
// lengths before it, and each token is stored as sixteen copies of its
// value at its place, in order, so every token overwrites the excess of the
// one before. Runs longer than 16 get their other 48 bytes first, which the
// tokens after them then overwrite. Writes up to 64 bytes past the total;
// returns the total, or nothing when the room is short.
PCX_SHUFFLE_TARGET inline std::uint32_t ScatterStep(const std::uint8_t* step, std::uint32_t stepPrefixes,
                                                    std::uint8_t* out, std::uint32_t room, bool& fits) noexcept {
  const __m128i bytes = Load16(step);
  const __m128i isPrefix = LaneMask(stepPrefixes);
  const __m128i isValue = LaneMask(stepPrefixes << 1);
  const __m128i counts = _mm_and_si128(bytes, _mm_set1_epi8(0x3F));
  // A prefix counts its run, a literal 1, a value 0.
  const __m128i lengths = _mm_or_si128(_mm_and_si128(isPrefix, counts),
                                       _mm_andnot_si128(_mm_or_si128(isPrefix, isValue), _mm_set1_epi8(1)));
  const __m128i values = _mm_or_si128(_mm_and_si128(isPrefix, Load16(step + 1)), _mm_andnot_si128(isPrefix, bytes));
  alignas(16) std::uint16_t before[16];
  const std::uint32_t total = LengthsBefore(lengths, before);
  fits = total + kVectorRoomNeeded <= room;
  if (!fits) return 0;
  auto longRuns = static_cast<std::uint32_t>(
      _mm_movemask_epi8(_mm_and_si128(isPrefix, _mm_cmpgt_epi8(counts, _mm_set1_epi8(16)))));
  while (longRuns != 0) {
    const auto k = static_cast<std::uint32_t>(std::countr_zero(longRuns));
    const __m128i value = _mm_shuffle_epi8(values, Load16(kRepeat.order[k].data()));
    std::uint8_t* const at = out + before[k];
    Store16(at + 16, value);
    Store16(at + 32, value);
    Store16(at + 48, value);
    longRuns &= longRuns - 1;
  }
  for (std::size_t k = 0; k < 16; ++k) {
    Store16(out + before[k], _mm_shuffle_epi8(values, Load16(kRepeat.order[k].data())));
  }
  return total;
}

// The bits set in x, without needing the processor's own count (which
// SSSE3 does not promise).
constexpr int CountOnes(std::uint64_t x) noexcept {
  x -= (x >> 1) & 0x5555555555555555ull;
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<int>((x * 0x0101010101010101ull) >> 56);
}
static_assert(CountOnes(0) == 0 && CountOnes(~0ull) == 64 && CountOnes(0x8000000000000101ull) == 3);

// Where each step stands in its window, and what it has delivered.
struct Cursor {
  std::uint32_t at = 0, produced = 0;
  bool endsWithRun = false;
};

// The count prefixes of a window, and which of them count 1, 2 or other.
struct WindowMarks {
  std::uint64_t prefixes, ones, twos, others;
};

// A window's prefixes from its bytes of 192 or more (high) and its bytes
// equal to 0xC1 and 0xC2. In a chain of high bytes, prefixes and values
// alternate from the chain's first byte, which starts a token: chains
// starting at an even position have their prefixes at even positions, the
// others at odd.
constexpr WindowMarks MarkPrefixes(std::uint64_t high, std::uint64_t countOnes, std::uint64_t countTwos) noexcept {
  const std::uint64_t chainStarts = high & ~(high << 1);
  const std::uint64_t evenChains = high & ~(high + (chainStarts & kEvenBits));
  WindowMarks marks{};
  marks.prefixes = (evenChains & kEvenBits) | (high & ~evenChains & ~kEvenBits);
  marks.ones = marks.prefixes & countOnes;
  marks.twos = marks.prefixes & countTwos;
  marks.others = marks.prefixes & ~(marks.ones | marks.twos);
  return marks;
}

// Scatter steps over the window while the room holds them; false once it
// does not, the room left then being too short for any more of them.
PCX_SHUFFLE_TARGET inline bool ScatterSteps(const std::uint8_t* window, const WindowMarks& marks,
                                            std::uint8_t* destination, std::uint32_t room, Cursor& c) noexcept {
  while (c.at < kLastStepStart && room - c.produced >= kVectorRoomNeeded) {
    const auto stepPrefixes = static_cast<std::uint32_t>(marks.prefixes >> c.at);
    bool fits = false;
    const std::uint32_t total = ScatterStep(window + c.at, stepPrefixes & 0xFFFFu, destination + c.produced,
                                            room - c.produced, fits);
    if (!fits) return false;
    c.produced += total;
    c.at += 16 + ((stepPrefixes >> 15) & 1);
    // The last byte taken is a value exactly when the byte before it is a prefix.
    c.endsWithRun = ((stepPrefixes >> 14) & 3) != 0;
  }
  return true;
}

// Takes the run of 0 or of 3 to 63 at token: one or four stores of its value.
PCX_SHUFFLE_TARGET inline void StoreRun(const std::uint8_t* token, std::uint8_t* out, Cursor& c) noexcept {
  const std::uint32_t run = token[0] & 0x3Fu;
  const __m128i value = _mm_set1_epi8(static_cast<char>(token[1]));
  Store16(out, value);
  if (run > 16) {
    Store16(out + 16, value);
    Store16(out + 32, value);
    Store16(out + 48, value);
  }
  c.produced += run;
  c.at += 2;
  c.endsWithRun = true;
}

// Code with many other runs (maps, charts) goes faster all sixteen bytes at
// a time than packed: scatter steps while they fit (once one does not, the
// room left is too short for any more in this call).
PCX_SHUFFLE_TARGET inline void ScatterWhereRunsAbound(const std::uint8_t* window, const WindowMarks& marks,
                                                      std::uint8_t* destination, std::uint32_t room, Cursor& c,
                                                      bool& scatterFits) noexcept {
  if (scatterFits && CountOnes(marks.others) >= kScatterOthers) {
    scatterFits = ScatterSteps(window, marks, destination, room, c);
  }
}

// Steps over the window that pack literals and runs of 1 and 2, and store
// any other run by itself.
PCX_SHUFFLE_TARGET inline void PackSteps(const std::uint8_t* window, const WindowMarks& marks,
                                         std::uint8_t* destination, std::uint32_t room, Cursor& c) noexcept {
  while (c.at < kLastStepStart && room - c.produced >= kVectorRoomNeeded) {
    const std::uint32_t at = c.at;
    std::uint8_t* const out = destination + c.produced;
    // A step of literals and short runs ends before any other prefix and
    // before a prefix in its last byte, whose value lies beyond it.
    const auto stepOthers = static_cast<std::uint32_t>(marks.others >> at);
    const auto stepPrefixes = static_cast<std::uint32_t>(marks.prefixes >> at);
    const std::uint32_t stops = stepOthers | (stepPrefixes & 0x8000u) | 0x10000u;
    const auto length = static_cast<std::uint32_t>(std::countr_zero(stops));
    if (length == 0) {
      StoreRun(window + at, out, c);
      continue;
    }
    const std::uint8_t* const step = window + at;
    const __m128i bytes = Load16(step);
    const std::uint32_t taken = (1u << length) - 1;
    const std::uint32_t keep = taken & ~static_cast<std::uint32_t>(marks.ones >> at);
    // A prefix of 2 turns into the value that follows it.
    const auto doubles = static_cast<std::uint32_t>(marks.twos >> at) & taken;
    const __m128i doubled = LaneMask(doubles);
    const __m128i output = _mm_or_si128(_mm_andnot_si128(doubled, bytes), _mm_and_si128(doubled, Load16(step + 1)));
    const std::uint32_t low = PackHalf(output, keep & 0xFF, out);
    c.produced += low + PackHalf(_mm_srli_si128(output, 8), keep >> 8, out + low);
    c.at += length;
    // The last byte taken is a value exactly when the byte before it is a prefix.
    c.endsWithRun = length >= 2 && ((stepPrefixes >> (length - 2)) & 1) != 0;
  }
}

}  // namespace

PCX_SHUFFLE_TARGET VectorProgress VectorDecode(const std::uint8_t* code, std::uint32_t available,
                                               std::uint8_t* destination, std::uint32_t room) noexcept {
  const __m128i prefixMark = _mm_set1_epi8(static_cast<char>(0xC0));
  const __m128i countOne = _mm_set1_epi8(static_cast<char>(0xC1));
  const __m128i countTwo = _mm_set1_epi8(static_cast<char>(0xC2));
  std::uint32_t base = 0;
  Cursor c;
  bool scatterFits = true;
  while (available - base >= kVectorCodeNeeded && room - c.produced >= kVectorRoomNeeded) {
    const std::uint8_t* const window = code + base;
    const WindowMarks marks = MarkPrefixes(Marks(window, prefixMark, true), Marks(window, countOne, false),
                                           Marks(window, countTwo, false));
    c.at = 0;
    ScatterWhereRunsAbound(window, marks, destination, room, c, scatterFits);
    PackSteps(window, marks, destination, room, c);
    base += c.at;
  }
  return VectorProgress{base, c.produced, c.endsWithRun};
}

#if PCX_HAS_WIDE_STEPS
namespace {

// A wide step of 32 bytes starts in the first 32 bytes of a window.
constexpr std::uint32_t kLastWideStepStart = kWindow - 32;

PCX_WIDE_TARGET inline std::uint64_t WideMarks(const std::uint8_t* p, __m256i value, bool atLeast) noexcept {
  std::uint64_t marks = 0;
  for (std::uint32_t k = 0; k < kWindow; k += 32) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k));
    const __m256i same = _mm256_cmpeq_epi8(atLeast ? _mm256_max_epu8(bytes, value) : bytes, atLeast ? bytes : value);
    marks |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(same))) << k;
  }
  return marks;
}

// Packs the bytes of the low half of v that keep names to destination.
PCX_WIDE_TARGET inline void PackEight(__m128i v, std::uint32_t keep, std::uint8_t* destination) noexcept {
  const __m128i order = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPack.order[keep].data()));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(destination), _mm_shuffle_epi8(v, order));
}

// The pack steps of 32 bytes: the same work as PackSteps on twice the
// bytes, the four packed pieces placed from counts of the bits before them.
PCX_WIDE_TARGET inline void WidePackSteps(const std::uint8_t* window, const WindowMarks& marks,
                                          std::uint8_t* destination, std::uint32_t room, Cursor& c) noexcept {
  const __m256i byteOfBit = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,  //
                                             2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
  const __m256i bitOfByte = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128,  //
                                             1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
  while (c.at < kLastWideStepStart && room - c.produced >= kVectorRoomNeeded) {
    const std::uint32_t at = c.at;
    std::uint8_t* const out = destination + c.produced;
    const std::uint64_t stepOthers = marks.others >> at;
    const std::uint64_t stepPrefixes = marks.prefixes >> at;
    const std::uint64_t stops = (stepOthers & 0xFFFFFFFFu) | (stepPrefixes & 0x80000000u) | (1ull << 32);
    const auto length = static_cast<std::uint32_t>(_tzcnt_u64(stops));
    if (length == 0) {
      StoreRun(window + at, out, c);
      continue;
    }
    const std::uint8_t* const step = window + at;
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(step));
    const std::uint32_t taken = _bzhi_u32(0xFFFFFFFFu, length);
    const std::uint32_t keep = taken & ~static_cast<std::uint32_t>(marks.ones >> at);
    // A prefix of 2 turns into the value that follows it.
    const auto doubles = static_cast<std::uint32_t>(marks.twos >> at) & taken;
    __m256i doubled = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(doubles)), byteOfBit);
    doubled = _mm256_cmpeq_epi8(_mm256_and_si256(doubled, bitOfByte), bitOfByte);
    const __m256i output =
        _mm256_blendv_epi8(bytes, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(step + 1)), doubled);
    const __m128i low = _mm256_castsi256_si128(output), high = _mm256_extracti128_si256(output, 1);
    PackEight(low, keep & 0xFFu, out);
    PackEight(_mm_srli_si128(low, 8), (keep >> 8) & 0xFFu, out + _mm_popcnt_u32(keep & 0xFFu));
    PackEight(high, (keep >> 16) & 0xFFu, out + _mm_popcnt_u32(keep & 0xFFFFu));
    PackEight(_mm_srli_si128(high, 8), keep >> 24, out + _mm_popcnt_u32(keep & 0xFFFFFFu));
    c.produced += static_cast<std::uint32_t>(_mm_popcnt_u32(keep));
    c.at += length;
    // The last byte taken is a value exactly when the byte before it is a prefix.
    c.endsWithRun = length >= 2 && ((stepPrefixes >> (length - 2)) & 1) != 0;
  }
}

}  // namespace

PCX_WIDE_TARGET VectorProgress VectorDecodeWide(const std::uint8_t* code, std::uint32_t available,
                                                std::uint8_t* destination, std::uint32_t room) noexcept {
  const __m256i prefixMark = _mm256_set1_epi8(static_cast<char>(0xC0));
  const __m256i countOne = _mm256_set1_epi8(static_cast<char>(0xC1));
  const __m256i countTwo = _mm256_set1_epi8(static_cast<char>(0xC2));
  std::uint32_t base = 0;
  Cursor c;
  bool scatterFits = true;
  while (available - base >= kVectorCodeNeeded && room - c.produced >= kVectorRoomNeeded) {
    const std::uint8_t* const window = code + base;
    const WindowMarks marks = MarkPrefixes(WideMarks(window, prefixMark, true), WideMarks(window, countOne, false),
                                           WideMarks(window, countTwo, false));
    c.at = 0;
    ScatterWhereRunsAbound(window, marks, destination, room, c, scatterFits);
    WidePackSteps(window, marks, destination, room, c);
    // Steps from 32 bytes into the window on, where a wide step would look
    // past the window's marks, are 16 bytes wide.
    PackSteps(window, marks, destination, room, c);
    base += c.at;
  }
  return VectorProgress{base, c.produced, c.endsWithRun};
}
#endif

}  // namespace pcx::load

#endif
