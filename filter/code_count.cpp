#include "filter/code_count.h"

#include "filter/processor_features.h"

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if PCX_HAS_COMPRESS_STEPS
#include <immintrin.h>
#endif

namespace pcx::filter {

namespace {

constexpr std::uint64_t kEven = 0x5555555555555555ull;

// Which of 64 bytes are count prefixes, given the bytes of 192 or more
// among them and whether the byte before them was a prefix. In a stretch of
// such bytes that follows any other byte, the first, third, fifth ... are
// prefixes and the others their values, so the prefixes are the bits of each
// stretch at its start's parity; after a prefix the first byte is its value,
// whatever it holds.
inline std::uint64_t Prefixes(std::uint64_t candidates, std::uint32_t value) noexcept {
  const std::uint64_t fresh = candidates & ~static_cast<std::uint64_t>(value);
  const std::uint64_t starts = fresh & ~(fresh << 1);
  const std::uint64_t evenRuns = fresh & ~(fresh + (starts & kEven));
  return (evenRuns & kEven) | (fresh & ~evenRuns & ~kEven);
}

// Set bits, counted in the register: the baseline processor has no
// instruction for it, and the library call costs more than the count.
inline std::uint64_t Ones(std::uint64_t x) noexcept {
  x -= (x >> 1) & 0x5555555555555555ull;
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return (x * 0x0101010101010101ull) >> 56;
}

// Every byte of a block but a prefix and a value stands for itself; the
// values are the prefixes moved up one byte, less the last, plus a carried
// one.
inline std::uint64_t Literals(std::uint64_t prefixes, std::uint64_t prefixCount, std::uint32_t value) noexcept {
  return 64u - 2u * prefixCount + (prefixes >> 63) - value;
}

}  // namespace

void CodeCount::Byte(std::uint32_t b) noexcept {
  const std::uint32_t candidate = b >= 0xC0u ? 1u : 0u;
  const std::uint32_t prefix = candidate & (value_ ^ 1u);
  total_ += ((candidate | value_) ^ 1u) + ((b & 0x3Fu) & (0u - prefix));
  dangling_ = prefix != 0 ? (b & 0x3Fu) : dangling_;
  value_ = prefix;
}

void CodeCount::Blocks(const std::uint8_t* p, std::size_t blocks) noexcept {
#if defined(__SSE2__)
  for (; blocks > 0; --blocks, p += 64) {
    __m128i bytes[4];
    std::uint64_t candidates = 0;
    for (int k = 0; k < 4; ++k) {
      bytes[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
      // The top bit of b & (b + b) is set exactly when both top bits of b are.
      const __m128i both = _mm_and_si128(bytes[k], _mm_add_epi8(bytes[k], bytes[k]));
      candidates |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(both)) & 0xFFFFu) << (16 * k);
    }
    const std::uint64_t prefixes = Prefixes(candidates, value_);
    total_ += Literals(prefixes, Ones(prefixes), value_);
    const __m128i select = _mm_set_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
    __m128i sums = _mm_setzero_si128();
    for (int k = 0; k < 4; ++k) {
      const std::uint64_t m = prefixes >> (16 * k);
      const __m128i spread = _mm_set_epi64x(static_cast<long long>(((m >> 8) & 0xFFu) * 0x0101010101010101ull),
                                            static_cast<long long>((m & 0xFFu) * 0x0101010101010101ull));
      const __m128i chosen = _mm_cmpeq_epi8(_mm_and_si128(spread, select), select);
      const __m128i counts = _mm_and_si128(_mm_and_si128(bytes[k], _mm_set1_epi8(0x3F)), chosen);
      sums = _mm_add_epi64(sums, _mm_sad_epu8(counts, _mm_setzero_si128()));
    }
    std::uint64_t lanes[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), sums);
    total_ += lanes[0] + lanes[1];
    value_ = static_cast<std::uint32_t>(prefixes >> 63);
    dangling_ = p[63] & 0x3Fu;
  }
#else
  // Eight bytes a step: the top bit of b & (b + b) per byte, gathered into
  // one byte by a multiplication, then each prefix's count added by itself.
  for (; blocks > 0; --blocks, p += 64) {
    std::uint64_t candidates = 0;
    for (int k = 0; k < 8; ++k) {
      std::uint64_t w = 0;
      for (int b = 7; b >= 0; --b) w = w << 8 | p[8 * k + b];
      const std::uint64_t highs = (w & (w << 1) & 0x8080808080808080ull) >> 7;
      candidates |= ((highs * 0x0102040810204080ull) >> 56) << (8 * k);
    }
    const std::uint64_t prefixes = Prefixes(candidates, value_);
    total_ += Literals(prefixes, Ones(prefixes), value_);
    for (std::uint64_t m = prefixes; m != 0; m &= m - 1) total_ += p[std::countr_zero(m)] & 0x3Fu;
    value_ = static_cast<std::uint32_t>(prefixes >> 63);
    dangling_ = p[63] & 0x3Fu;
  }
#endif
}

#if PCX_HAS_COMPRESS_STEPS
// The same 64 bytes at a time with masks: the prefixes' counts are picked by
// the prefix mask itself and summed in the vector until the end.
PCX_COMPRESS_TARGET void CodeCount::WideBlocks(const std::uint8_t* p, std::size_t blocks) noexcept {
  const __m512i lowest = _mm512_set1_epi8(0x3F), marks = _mm512_set1_epi8(static_cast<char>(0xBF));
  __m512i sums = _mm512_setzero_si512();
  std::uint32_t value = value_;
  std::uint64_t total = total_;
  for (; blocks > 0; --blocks, p += 64) {
    const __m512i bytes = _mm512_loadu_si512(p);
    const std::uint64_t prefixes = Prefixes(_cvtmask64_u64(_mm512_cmpgt_epu8_mask(bytes, marks)), value);
    total += Literals(prefixes, static_cast<std::uint64_t>(_mm_popcnt_u64(prefixes)), value);
    const __m512i counts = _mm512_and_si512(bytes, lowest);
    sums = _mm512_add_epi64(sums, _mm512_sad_epu8(_mm512_maskz_mov_epi8(_cvtu64_mask64(prefixes), counts),
                                                  _mm512_setzero_si512()));
    value = static_cast<std::uint32_t>(prefixes >> 63);
  }
  alignas(64) std::uint64_t lanes[8];
  _mm512_store_si512(lanes, sums);
  for (const std::uint64_t lane : lanes) total += lane;
  total_ = total;
  value_ = value;
  dangling_ = p[-1] & 0x3Fu;
}
#else
void CodeCount::WideBlocks(const std::uint8_t* p, std::size_t blocks) noexcept { Blocks(p, blocks); }
#endif

void CodeCount::Take(const std::uint8_t* code, std::size_t length) noexcept {
  if (literal_) {
    total_ += length;
    return;
  }
  const std::size_t blocks = length / 64;
  if (blocks > 0) {
    if (CompressStepsEnabled()) {
      WideBlocks(code, blocks);
    } else {
      Blocks(code, blocks);
    }
  }
  for (std::size_t i = blocks * 64; i < length; ++i) Byte(code[i]);
}

std::size_t CodeCount::TakeUntil(const std::uint8_t* code, std::size_t length, std::uint64_t needed) noexcept {
  const CodeCount before = *this;
  Take(code, length);
  if (decoded() < needed) return length;
  // Reached in this piece: again, a block and then a byte at a time.
  *this = before;
  std::size_t i = 0;
  for (; i + 64 <= length; i += 64) {
    CodeCount next = *this;
    next.Take(code + i, 64);
    if (next.decoded() >= needed) break;
    *this = next;
  }
  for (; i < length; ++i) {
    Take(code + i, 1);
    if (decoded() >= needed) return i + 1;
  }
  return length;
}

}  // namespace pcx::filter
