#include "load/vector_decoder.h"

#if PCX_HAS_SHUFFLE_STEPS
#include "filter/shuffle_bytes.h"

#include <array>
#include <bit>

namespace pcx::load {

namespace {

using filter::Load16;
using filter::Store16;

// For each mask of eight bytes to keep: the shuffle that packs them to the
// front, and how many there are.
struct PackTable {
  std::array<std::array<std::uint8_t, 8>, 256> order{};
  std::array<std::uint8_t, 256> count{};
};

constexpr PackTable MakePackTable() {
  PackTable table;
  for (std::size_t mask = 0; mask < 256; ++mask) {
    std::size_t n = 0;
    for (std::uint8_t bit = 0; bit < 8; ++bit) {
      if ((mask >> bit) & 1) table.order[mask][n++] = bit;
    }
    for (std::size_t k = n; k < 8; ++k) table.order[mask][k] = 0x80;
    table.count[mask] = static_cast<std::uint8_t>(n);
  }
  return table;
}

constexpr PackTable kPack = MakePackTable();
constexpr std::uint64_t kEvenBits = 0x5555555555555555ull;
constexpr std::uint32_t kWindow = 64;
// A step of sixteen bytes starts in the first 48 bytes of a window, so all
// the bytes it looks at have their marks.
constexpr std::uint32_t kLastStepStart = kWindow - 16;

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

}  // namespace

PCX_SHUFFLE_TARGET VectorProgress VectorDecode(const std::uint8_t* code, std::uint32_t available,
                                               std::uint8_t* destination, std::uint32_t room) noexcept {
  const __m128i prefixMark = _mm_set1_epi8(static_cast<char>(0xC0));
  const __m128i countOne = _mm_set1_epi8(static_cast<char>(0xC1));
  const __m128i countTwo = _mm_set1_epi8(static_cast<char>(0xC2));
  const __m128i byteOfBit = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1);
  const __m128i bitOfByte = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
  std::uint32_t base = 0, produced = 0;
  bool endsWithRun = false;
  while (available - base >= kVectorCodeNeeded && room - produced >= kVectorRoomNeeded) {
    const std::uint8_t* const window = code + base;
    const std::uint64_t high = Marks(window, prefixMark, true);
    // In a chain of bytes of 192 or more, prefixes and values alternate from
    // the chain's first byte, which starts a token: chains starting at an
    // even position have their prefixes at even positions, the others at odd.
    const std::uint64_t chainStarts = high & ~(high << 1);
    const std::uint64_t evenChains = high & ~(high + (chainStarts & kEvenBits));
    const std::uint64_t prefixes = (evenChains & kEvenBits) | (high & ~evenChains & ~kEvenBits);
    const std::uint64_t ones = prefixes & Marks(window, countOne, false);
    const std::uint64_t twos = prefixes & Marks(window, countTwo, false);
    const std::uint64_t others = prefixes & ~(ones | twos);
    std::uint32_t at = 0;
    while (at < kLastStepStart && room - produced >= kVectorRoomNeeded) {
      std::uint8_t* const out = destination + produced;
      // A step of literals and short runs ends before any other prefix and
      // before a prefix in its last byte, whose value lies beyond it.
      const auto stepOthers = static_cast<std::uint32_t>(others >> at);
      const auto stepPrefixes = static_cast<std::uint32_t>(prefixes >> at);
      const std::uint32_t stops = stepOthers | (stepPrefixes & 0x8000u) | 0x10000u;
      const auto length = static_cast<std::uint32_t>(std::countr_zero(stops));
      if (length == 0) {
        // A run of 0 or of 3 to 63: one or four stores of its value.
        const std::uint32_t run = window[at] & 0x3Fu;
        const __m128i value = _mm_set1_epi8(static_cast<char>(window[at + 1]));
        Store16(out, value);
        if (run > 16) {
          Store16(out + 16, value);
          Store16(out + 32, value);
          Store16(out + 48, value);
        }
        produced += run;
        at += 2;
        endsWithRun = true;
        continue;
      }
      const std::uint8_t* const step = window + at;
      const __m128i bytes = Load16(step);
      const std::uint32_t taken = (1u << length) - 1;
      const std::uint32_t keep = taken & ~static_cast<std::uint32_t>(ones >> at);
      // A prefix of 2 turns into the value that follows it.
      const auto doubles = static_cast<std::uint32_t>(twos >> at) & taken;
      __m128i doubled = _mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int>(doubles)), byteOfBit);
      doubled = _mm_cmpeq_epi8(_mm_and_si128(doubled, bitOfByte), bitOfByte);
      const __m128i output = _mm_or_si128(_mm_andnot_si128(doubled, bytes), _mm_and_si128(doubled, Load16(step + 1)));
      const std::uint32_t low = PackHalf(output, keep & 0xFF, out);
      produced += low + PackHalf(_mm_srli_si128(output, 8), keep >> 8, out + low);
      at += length;
      // The last byte taken is a value exactly when the byte before it is a prefix.
      endsWithRun = length >= 2 && ((stepPrefixes >> (length - 2)) & 1) != 0;
    }
    base += at;
  }
  return VectorProgress{base, produced, endsWithRun};
}

}  // namespace pcx::load

#endif
