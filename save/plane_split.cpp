#include "save/plane_split.h"

#include "filter/processor_features.h"

#if PCX_HAS_SHUFFLE_STEPS
#include "filter/shuffle_bytes.h"

#include <array>
#endif

namespace pcx::save {

namespace {

#if PCX_HAS_SHUFFLE_STEPS
using filter::Load16;

// For plane p and each of the three 16-byte pieces of 16 pixels: the shuffle
// that moves the piece's bytes of that plane to their places (0x80 elsewhere).
using PieceOrders = std::array<std::array<std::array<std::uint8_t, 16>, 3>, 3>;

constexpr PieceOrders MakePieceOrders() {
  PieceOrders orders{};
  for (std::size_t p = 0; p < 3; ++p) {
    for (std::size_t piece = 0; piece < 3; ++piece) {
      for (std::size_t j = 0; j < 16; ++j) {
        const std::size_t from = 3 * j + p;
        orders[p][piece][j] = from / 16 == piece ? static_cast<std::uint8_t>(from % 16) : 0x80;
      }
    }
  }
  return orders;
}

constexpr PieceOrders kPieceOrders = MakePieceOrders();

// Splits the whole groups of 16 pixels; returns how many pixels that was.
PCX_SHUFFLE_TARGET std::int32_t SplitSixteens(const std::uint8_t* line, std::int32_t width, std::size_t p,
                                              std::uint8_t* plane) noexcept {
  const __m128i first = Load16(kPieceOrders[p][0].data());
  const __m128i second = Load16(kPieceOrders[p][1].data());
  const __m128i third = Load16(kPieceOrders[p][2].data());
  std::int32_t k = 0;
  for (; k + 16 <= width; k += 16) {
    const std::uint8_t* const pixels = line + 3 * k;
    const __m128i bytes = _mm_or_si128(
        _mm_or_si128(_mm_shuffle_epi8(Load16(pixels), first), _mm_shuffle_epi8(Load16(pixels + 16), second)),
        _mm_shuffle_epi8(Load16(pixels + 32), third));
    filter::Store16(plane + k, bytes);
  }
  return k;
}
#endif

}  // namespace

void SplitPlane(const std::uint8_t* line, std::int32_t width, std::int32_t p, std::uint8_t* plane) noexcept {
  std::int32_t k = 0;
#if PCX_HAS_SHUFFLE_STEPS
  if (filter::ShuffleStepsEnabled()) k = SplitSixteens(line, width, static_cast<std::size_t>(p), plane);
#endif
  for (; k < width; ++k) plane[k] = line[3 * k + p];
}

}  // namespace pcx::save
