// What every input reader must hold to on any bytes: the image it declares
// is one the tool can encode, each row it gives fits that image's row size,
// and it stops with a sentence when the data does.
#ifndef PCX_FUZZ_TOOL_ROW_CHECKS_H
#define PCX_FUZZ_TOOL_ROW_CHECKS_H

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/property.h"
#include "host/tool/images/image.h"

namespace pcx::fuzz {

inline void CheckEveryRow(const tool::Image& image, tool::RowSource& rows) {
  PCX_FUZZ_CHECK(image.width > 0 && image.height > 0);
  PCX_FUZZ_CHECK(image.depth == 1 || image.depth == 4 || image.depth == 8 || image.depth == 24);
  PCX_FUZZ_CHECK(image.depth == 24 || image.palette.size() <= (std::size_t{1} << image.depth));
  // A guard byte behind the row: the reader writes RowBytes() and no more.
  std::vector<std::uint8_t> row(image.RowBytes() + 1, 0x5A);
  std::string error;
  for (std::int32_t y = 0; y < image.height; ++y) {
    if (!rows.Next(row.data(), error)) {
      PCX_FUZZ_CHECK(!error.empty());
      break;
    }
    PCX_FUZZ_CHECK(row.back() == 0x5A);
  }
}

}  // namespace pcx::fuzz

#endif  // PCX_FUZZ_TOOL_ROW_CHECKS_H
