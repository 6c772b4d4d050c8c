#include "save/vector_encoder.h"

#if PCX_HAS_SHUFFLE_STEPS
#include "filter/shuffle_bytes.h"

#include <array>
#include <bit>

namespace pcx::save {

namespace {

using filter::Load16;

// For each mask of the bytes of 192 or more among eight: the shuffle that
// spreads the eight out with a prefix (byte 8 of the source, which holds
// 0xC1) before each marked one, and how many of them are marked.
struct SpreadTable {
  std::array<std::array<std::uint8_t, 16>, 256> order{};
  std::array<std::uint8_t, 256> marked{};
};

constexpr SpreadTable MakeSpreadTable() {
  SpreadTable table;
  for (std::size_t mask = 0; mask < 256; ++mask) {
    std::size_t n = 0;
    for (std::uint8_t bit = 0; bit < 8; ++bit) {
      if ((mask >> bit) & 1) table.order[mask][n++] = 8;
      table.order[mask][n++] = bit;
    }
    for (std::size_t k = n; k < 16; ++k) table.order[mask][k] = 0x80;
    table.marked[mask] = static_cast<std::uint8_t>(n - 8);
  }
  return table;
}

constexpr SpreadTable kSpread = MakeSpreadTable();

// Writes the code of the first `length` (1 to 8) of the eight bytes in the
// low half of v (its high half holds prefixes); returns its size.
PCX_SHUFFLE_TARGET inline std::uint32_t SpreadHalf(__m128i v, std::uint32_t high, std::uint32_t length,
                                                  std::uint8_t* destination) noexcept {
  const __m128i order = Load16(kSpread.order[high].data());
  filter::Store16(destination, _mm_shuffle_epi8(v, order));
  return length + kSpread.marked[high & ((1u << length) - 1)];
}

}  // namespace

PCX_SHUFFLE_TARGET EncodeProgress EncodeVector(const std::uint8_t* source, std::uint32_t available,
                                               std::uint8_t* destination) noexcept {
  const __m128i prefixMark = _mm_set1_epi8(static_cast<char>(0xC0));
  const __m128i countOne = _mm_set1_epi8(static_cast<char>(0xC1));
  EncodeProgress progress{0, 0};
  // Each step takes the lone bytes at the block's start and the run that
  // follows them when it ends inside the block.
  while (available - progress.Consumed >= 17) {
    const std::uint8_t* const block = source + progress.Consumed;
    const __m128i bytes = Load16(block);
    const auto same = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, Load16(block + 1))));
    const auto length = static_cast<std::uint32_t>(std::countr_zero(same | 0x10000u));
    const auto high =
        static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(bytes, prefixMark), bytes)));
    std::uint8_t* const out = destination + progress.Written;
    std::uint32_t written = SpreadHalf(_mm_unpacklo_epi64(bytes, countOne), high & 0xFF, length < 8 ? length : 8, out);
    if (length > 8) written += SpreadHalf(_mm_unpackhi_epi64(bytes, countOne), high >> 8, length - 8, out + written);
    progress.Written += written;
    progress.Consumed += length;
    if (length == 16) continue;
    // The run's last byte is the first after `length` unlike its successor.
    const auto last = static_cast<std::uint32_t>(std::countr_zero((~same & (0xFFFFu << length)) | 0x10000u));
    if (last >= 16) break;  // it goes on past the block
    const std::uint32_t run = last - length + 1;
    out[written] = static_cast<std::uint8_t>(0xC0u + run);
    out[written + 1] = block[length];
    progress.Written += 2;
    progress.Consumed += run;
  }
  return progress;
}

}  // namespace pcx::save

#endif
