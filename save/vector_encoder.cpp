#include "save/vector_encoder.h"

#if PCX_HAS_SHUFFLE_STEPS
#include "filter/pack_table.h"
#include "filter/shuffle_bytes.h"
#include "save/run_code.h"

#include <array>
#include <bit>

namespace pcx::save {

namespace {

using filter::kPack;
using filter::LaneMask;
using filter::Load16;
using filter::Store16;

// For each mask of the first eight values that need a prefix: the shuffle
// that writes them in order, each marked one behind its prefix (the lane
// eight further on), and how many prefixes that is.
struct SpreadTable {
  std::array<std::array<std::uint8_t, 16>, 256> order{};
  std::array<std::uint8_t, 256> marked{};
};

constexpr SpreadTable MakeSpreadTable() {
  SpreadTable table;
  for (std::size_t mask = 0; mask < 256; ++mask) {
    std::size_t n = 0;
    for (std::uint8_t bit = 0; bit < 8; ++bit) {
      if ((mask >> bit) & 1) table.order[mask][n++] = static_cast<std::uint8_t>(8 + bit);
      table.order[mask][n++] = bit;
    }
    for (std::size_t k = n; k < 16; ++k) table.order[mask][k] = 0x80;
    table.marked[mask] = static_cast<std::uint8_t>(n - 8);
  }
  return table;
}

constexpr SpreadTable kSpread = MakeSpreadTable();

// Writes the code of the runs starting in one half of the block: values in
// the low half of `codes`, their prefixes in the high half, `starts` and
// `prefixed` the half's lanes that start a run and that need a prefix.
// Returns its size; writes 16 bytes.
PCX_SHUFFLE_TARGET inline std::uint32_t WriteHalf(__m128i codes, __m128i prefixedLanes, std::uint32_t starts,
                                                  std::uint8_t* destination) noexcept {
  const __m128i pack = Load16(kPack.order[starts].data());
  const __m128i packed = _mm_shuffle_epi8(codes, pack);
  const auto prefixed = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_shuffle_epi8(prefixedLanes, pack))) & 0xFFu;
  Store16(destination, _mm_shuffle_epi8(packed, Load16(kSpread.order[prefixed].data())));
  return kPack.count[starts] + kSpread.marked[prefixed];
}

// Each lane's least value among the lanes after it, 16 past the last lane.
PCX_SHUFFLE_TARGET inline __m128i LeastAfter(__m128i v) noexcept {
  const __m128i end = _mm_set1_epi8(16);
  v = _mm_alignr_epi8(end, v, 1);
  v = _mm_min_epu8(v, _mm_alignr_epi8(end, v, 1));
  v = _mm_min_epu8(v, _mm_alignr_epi8(end, v, 2));
  v = _mm_min_epu8(v, _mm_alignr_epi8(end, v, 4));
  return _mm_min_epu8(v, _mm_alignr_epi8(end, v, 8));
}

// End of the stretch of bytes equal to source[from], known to go on to
// `known`; searched sixteen at a time.
PCX_SHUFFLE_TARGET inline std::uint32_t RunEnd(const std::uint8_t* source, std::uint32_t from, std::uint32_t known,
                                               std::uint32_t available) noexcept {
  const __m128i value = _mm_set1_epi8(static_cast<char>(source[from]));
  std::uint32_t j = known;
  for (; available - j >= 16; j += 16) {
    const auto same = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(Load16(source + j), value)));
    if (same != 0xFFFFu) return j + static_cast<std::uint32_t>(std::countr_zero(~same));
  }
  while (j < available && source[j] == source[from]) ++j;
  return j;
}

}  // namespace

PCX_SHUFFLE_TARGET EncodeProgress EncodeVector(const std::uint8_t* source, std::uint32_t available,
                                               std::uint8_t* destination) noexcept {
  const __m128i prefixMark = _mm_set1_epi8(static_cast<char>(0xC0));
  const __m128i lanes = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i one = _mm_set1_epi8(1);
  EncodeProgress progress{0, 0};
  // Each step writes every run that starts in a block of 16 bytes and ends
  // in it: a lone byte bare, or behind a prefix of its run's length.
  while (available - progress.Consumed >= 17) {
    const std::uint8_t* const block = source + progress.Consumed;
    const __m128i bytes = Load16(block);
    const auto same = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, Load16(block + 1))));
    // A run starts wherever a byte differs from the one before it, and in
    // lane 0. A last run that goes on past the block is written after the
    // others, once its end is found.
    const std::uint32_t starts = ~(same << 1) & 0xFFFFu;
    const bool goesOn = (same & 0x8000u) != 0;
    const std::uint32_t taken = goesOn ? 31 - static_cast<std::uint32_t>(std::countl_zero(starts)) : 16;
    const std::uint32_t written = starts & ((1u << taken) - 1);
    if (taken <= 1) {
      // A long run, or one byte before it (charts, scans): nothing to spread.
      std::uint8_t* const out = destination + progress.Written;
      const std::uint32_t end = RunEnd(source, progress.Consumed + taken, progress.Consumed + 17, available);
      std::uint32_t n = taken == 0 ? 0 : WriteStretch(block[0], 1, out);
      n += WriteStretch(block[taken], end - progress.Consumed - taken, out + n);
      progress.Written += n;
      progress.Consumed = end;
      continue;
    }
    // A run's length is the distance to the next start.
    const __m128i isStart = LaneMask(starts);
    const __m128i startLanes = _mm_or_si128(_mm_and_si128(isStart, lanes), _mm_andnot_si128(isStart, _mm_set1_epi8(16)));
    const __m128i lengths = _mm_sub_epi8(LeastAfter(startLanes), lanes);
    const __m128i prefixes = _mm_add_epi8(lengths, prefixMark);
    // A run of two or more, or a byte of 192 or more, needs a prefix.
    const __m128i prefixed = _mm_or_si128(_mm_cmpgt_epi8(lengths, one),
                                          _mm_cmpeq_epi8(_mm_max_epu8(bytes, prefixMark), bytes));
    std::uint8_t* const out = destination + progress.Written;
    const std::uint32_t low = WriteHalf(_mm_unpacklo_epi64(bytes, prefixes), prefixed, written & 0xFFu, out);
    const std::uint32_t high =
        WriteHalf(_mm_unpackhi_epi64(bytes, prefixes), _mm_srli_si128(prefixed, 8), written >> 8, out + low);
    progress.Written += low + high;
    progress.Consumed += taken;
    if (goesOn) {
      // The last run, followed to its end.
      const std::uint32_t end = RunEnd(source, progress.Consumed, progress.Consumed - taken + 17, available);
      progress.Written += WriteStretch(block[taken], end - progress.Consumed, destination + progress.Written);
      progress.Consumed = end;
    }
  }
  return progress;
}

}  // namespace pcx::save

#endif
