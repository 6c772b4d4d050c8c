#include "save/run_length_encoder.h"

#include <bit>
#include <cstring>

#include "filter/processor_features.h"
#include "save/run_code.h"
#include "save/vector_encoder.h"

namespace pcx::save {

namespace {

// End of the stretch of bytes equal to source[from] that starts at from.
[[nodiscard]] inline std::int32_t RunEnd(const std::uint8_t* source, std::int32_t from,
                                         std::int32_t count) noexcept {
  const std::uint8_t v = source[from];
  std::int32_t j = from + 1;
  if constexpr (std::endian::native == std::endian::little) {
    const std::uint64_t pattern = 0x0101010101010101ull * v;
    for (; j + 8 <= count; j += 8) {
      std::uint64_t w;
      std::memcpy(&w, source + j, 8);
      const std::uint64_t diff = w ^ pattern;
      if (diff != 0) return j + std::countr_zero(diff) / 8;
    }
  }
  while (j < count && source[j] == v) ++j;
  return j;
}

// Copies the bytes from `from` that are written bare, each below 192 and
// unlike the byte after it, up to 8 at a time; at least 9 bytes must remain.
// Returns how many; nothing is written past them.
[[nodiscard]] inline std::int32_t CopyBareBytes(const std::uint8_t* source, std::int32_t from,
                                                std::uint8_t* out) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  std::uint64_t a, b;
  std::memcpy(&a, source + from, 8);
  std::memcpy(&b, source + from + 1, 8);
  const std::uint64_t same = a ^ b;
  // The first flagged byte is exact: equal to its successor, or 192 or more.
  const std::uint64_t special = ((same - kOnes) & ~same & kHigh) | (a & (a << 1) & kHigh);
  const std::int32_t bare = special == 0 ? 8 : std::countr_zero(special) / 8;
  std::memcpy(out, &a, static_cast<std::size_t>(bare));
  return bare;
}

}  // namespace

std::int32_t RunLengthEncoder(const std::uint8_t* source, std::int32_t count,
                              std::uint8_t* destination) noexcept {
  std::uint8_t* out = destination;
  [[maybe_unused]] const bool shuffleSteps = filter::ShuffleStepsEnabled();
  for (std::int32_t i = 0; i < count;) {
#if PCX_HAS_SHUFFLE_STEPS
    if (shuffleSteps && count - i >= 17) {
      // Stops near the end; the code below takes the rest.
      const EncodeProgress step = EncodeVector(source + i, static_cast<std::uint32_t>(count - i), out);
      i += static_cast<std::int32_t>(step.Consumed);
      out += step.Written;
      if (i >= count) break;
    } else
#endif
    if constexpr (std::endian::native == std::endian::little) {
      // Every position here starts a new value, so bare bytes come in bulk.
      if (i + 9 <= count) {
        const std::int32_t bare = CopyBareBytes(source, i, out);
        i += bare;
        out += bare;
        if (bare != 0) continue;
      }
    }
    const std::int32_t end = RunEnd(source, i, count);
    out += WriteStretch(source[i], static_cast<std::uint32_t>(end - i), out);
    i = end;
  }
  return static_cast<std::int32_t>(out - destination);
}

}  // namespace pcx::save
