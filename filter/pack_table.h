// The byte shuffles that pack the lanes a mask keeps to the front, shared by
// the decoder's and the encoder's vector steps. For each mask of eight lanes:
// the first eight bytes of the order pack lanes 0-7, the last eight lanes
// 8-15 (to the front of their half), and count is how many are kept.
#ifndef PCX_FILTER_PACK_TABLE_H
#define PCX_FILTER_PACK_TABLE_H

#include <array>
#include <cstdint>

namespace pcx::filter {

struct PackTable {
  std::array<std::array<std::uint8_t, 16>, 256> order{};
  std::array<std::uint8_t, 256> count{};
};

constexpr PackTable MakePackTable() {
  PackTable table;
  for (std::size_t mask = 0; mask < 256; ++mask) {
    std::size_t n = 0;
    for (std::uint8_t bit = 0; bit < 8; ++bit) {
      if ((mask >> bit) & 1) {
        table.order[mask][n] = bit;
        table.order[mask][8 + n] = static_cast<std::uint8_t>(8 + bit);
        ++n;
      }
    }
    for (std::size_t k = n; k < 8; ++k) table.order[mask][k] = table.order[mask][8 + k] = 0x80;
    table.count[mask] = static_cast<std::uint8_t>(n);
  }
  return table;
}

inline constexpr PackTable kPack = MakePackTable();

}  // namespace pcx::filter

#endif  // PCX_FILTER_PACK_TABLE_H
