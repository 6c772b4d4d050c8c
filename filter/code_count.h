// How many bytes a page's run-length code decodes to, counted without
// decoding, by the rules the load follows: a byte of 192 or more is a count
// prefix (its low six bits) for the byte after it, any other byte stands for
// itself, and a prefix that is the last byte of the code gives nothing. The
// code may arrive in pieces. Pages stored without compression (Encoding 0)
// decode to their bytes as they are.
#ifndef PCX_FILTER_CODE_COUNT_H
#define PCX_FILTER_CODE_COUNT_H

#include <cstddef>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pcx::filter {

class CodeCount {
 public:
  // literal: the page is stored without compression (Encoding 0).
  explicit CodeCount(bool literal) noexcept : literal_(literal) {}
  void Take(const std::uint8_t* code, std::size_t length) noexcept {
    if (literal_) { total_ += length; return; }
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 64 <= length; i += 64) Block(code + i);
#endif
    for (; i < length; ++i) Byte(code[i]);
  }
  // Bytes decoded from everything taken so far.
  [[nodiscard]] std::uint64_t decoded() const noexcept { return total_ - (value_ != 0 ? dangling_ : 0); }
 private:
  // Every count is added at its prefix; decoded() takes back the count of a
  // prefix that is the last byte so far, which has no value (yet).
  void Byte(std::uint32_t b) noexcept {
    const std::uint32_t candidate = b >= 0xC0u ? 1u : 0u;
    const std::uint32_t prefix = candidate & (value_ ^ 1u);
    total_ += ((candidate | value_) ^ 1u) + ((b & 0x3Fu) & (0u - prefix));
    dangling_ = prefix != 0 ? (b & 0x3Fu) : dangling_;
    value_ = prefix;
  }
#if defined(__SSE2__)
  // 64 bytes at once: the bytes of 192 or more, then which of them are
  // prefixes. In a stretch of such bytes that follows any other byte, the
  // first, third, fifth ... are prefixes and the others their values, so the
  // prefixes are the bits of each stretch at its start's parity.
  void Block(const std::uint8_t* p) noexcept {
    __m128i bytes[4];
    std::uint64_t candidates = 0;
    for (int k = 0; k < 4; ++k) {
      bytes[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
      // The top bit of b & (b + b) is set exactly when both top bits of b are.
      const __m128i both = _mm_and_si128(bytes[k], _mm_add_epi8(bytes[k], bytes[k]));
      candidates |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(both)) & 0xFFFFu) << (16 * k);
    }
    constexpr std::uint64_t kEven = 0x5555555555555555ull;
    // After a prefix the first byte is its value, whatever it holds.
    const std::uint64_t fresh = candidates & ~static_cast<std::uint64_t>(value_);
    const std::uint64_t starts = fresh & ~(fresh << 1);
    const std::uint64_t evenRuns = fresh & ~(fresh + (starts & kEven));
    const std::uint64_t prefixes = (evenRuns & kEven) | (fresh & ~evenRuns & ~kEven);
    // Every byte but a prefix and a value stands for itself; the values are
    // the prefixes moved up one byte, less the last, plus a carried one.
    const std::uint64_t prefixCount = Ones(prefixes);
    total_ += 64u - 2u * prefixCount + (prefixes >> 63) - value_;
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
  // Set bits, counted in the register: the baseline processor has no
  // instruction for it, and the library call costs more than the count.
  static std::uint64_t Ones(std::uint64_t x) noexcept {
    x -= (x >> 1) & 0x5555555555555555ull;
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return (x * 0x0101010101010101ull) >> 56;
  }
#endif
  bool literal_;
  std::uint32_t value_ = 0;     // 1 when the next byte is a run's value
  std::uint32_t dangling_ = 0;  // the count of the prefix before it
  std::uint64_t total_ = 0;
};

// The layouts of planes the load knows: one plane of 1, 2, 4 or 8 bits,
// three or four planes of 1 bit, three or four planes of 8 bits.
[[nodiscard]] constexpr bool IsKnownLayout(std::int32_t planeBits, std::int32_t planeCount) noexcept {
  if (planeCount == 1) return planeBits == 1 || planeBits == 2 || planeBits == 4 || planeBits == 8;
  return (planeCount == 3 || planeCount == 4) && (planeBits == 1 || planeBits == 8);
}

}  // namespace pcx::filter

#endif  // PCX_FILTER_CODE_COUNT_H
