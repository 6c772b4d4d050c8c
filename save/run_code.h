// How a stretch of equal bytes is written: runs of 63 counted from its
// start, then a run of the rest, a lone byte below 192 bare. Shared by the
// encoder's portable code and its vector step, which must write the same.
#ifndef PCX_SAVE_RUN_CODE_H
#define PCX_SAVE_RUN_CODE_H

#include <cstdint>

namespace pcx::save {

// Writes the code of `length` bytes equal to value; returns its size.
inline std::uint32_t WriteStretch(std::uint8_t value, std::uint32_t length, std::uint8_t* destination) noexcept {
  constexpr std::uint32_t kLongestRun = 63;
  constexpr std::uint8_t kPrefixMark = 0xC0;
  std::uint32_t n = 0;
  for (; length >= kLongestRun; length -= kLongestRun) {
    destination[n++] = kPrefixMark + kLongestRun;
    destination[n++] = value;
  }
  if (length == 1 && value < kPrefixMark) {
    destination[n++] = value;
  } else if (length > 0) {
    destination[n++] = static_cast<std::uint8_t>(kPrefixMark + length);
    destination[n++] = value;
  }
  return n;
}

}  // namespace pcx::save

#endif  // PCX_SAVE_RUN_CODE_H
