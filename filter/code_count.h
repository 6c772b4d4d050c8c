// How many bytes a page's run-length code decodes to, counted without
// decoding, by the rules the load follows: a byte of 192 or more is a count
// prefix (its low six bits) for the byte after it, any other byte stands for
// itself, and a prefix that is the last byte of the code gives nothing. The
// code may arrive in pieces. Pages stored without compression (Encoding 0)
// decode to their bytes as they are. The load counts an 8-bit page's code to
// find where its palette lies, and the embedding library to tell a page cut
// short, so the count runs at memory speed where the processor allows.
#ifndef PCX_FILTER_CODE_COUNT_H
#define PCX_FILTER_CODE_COUNT_H

#include <cstddef>
#include <cstdint>

namespace pcx::filter {

class CodeCount {
 public:
  // literal: the page is stored without compression (Encoding 0).
  explicit CodeCount(bool literal) noexcept : literal_(literal) {}
  void Take(const std::uint8_t* code, std::size_t length) noexcept;
  // Takes code only until it decodes to needed bytes; returns how many of
  // the length bytes it took: up to the byte that completes them, or all.
  std::size_t TakeUntil(const std::uint8_t* code, std::size_t length, std::uint64_t needed) noexcept;
  // Bytes decoded from everything taken so far.
  [[nodiscard]] std::uint64_t decoded() const noexcept { return total_ - (value_ != 0 ? dangling_ : 0); }

 private:
  void Byte(std::uint32_t b) noexcept;
  void Blocks(const std::uint8_t* p, std::size_t blocks) noexcept;
  void WideBlocks(const std::uint8_t* p, std::size_t blocks) noexcept;

  bool literal_;
  std::uint32_t value_ = 0;     // 1 when the next byte is a run's value
  std::uint32_t dangling_ = 0;  // the count of the prefix before it
  std::uint64_t total_ = 0;     // every count added at its prefix
};

// The layouts of planes the load knows: one plane of 1, 2, 4 or 8 bits,
// three or four planes of 1 bit, three or four planes of 8 bits.
[[nodiscard]] constexpr bool IsKnownLayout(std::int32_t planeBits, std::int32_t planeCount) noexcept {
  if (planeCount == 1) return planeBits == 1 || planeBits == 2 || planeBits == 4 || planeBits == 8;
  return (planeCount == 3 || planeCount == 4) && (planeBits == 1 || planeBits == 8);
}

}  // namespace pcx::filter

#endif  // PCX_FILTER_CODE_COUNT_H
