// Deterministic pages for the benchmarks and the comparison with other
// programs: a photo-like 24-bit page (smooth areas with noise, flat patches,
// saturated bands with bytes of 192 and more), a map-like 8-bit page (flat
// regions, borders, hatching, dithering), a 16-colour chart stored as four
// 1-bit planes, and a 1-bit scanned text page.
#ifndef PCX_BENCH_PAGE_GENERATOR_H
#define PCX_BENCH_PAGE_GENERATOR_H

#include <cstdint>
#include <string>
#include <vector>

#include "kernel/records.h"

namespace pcx::bench {

enum class PageKind { kPhoto24, kMap8, kChart4, kScan1 };

struct GeneratedPage {
  BitmapDescriptor bitmap{};  // Width, Height, BitsPerPixel, BytesPerLine, Palette
  std::vector<std::uint8_t> pixels;  // Height lines of BytesPerLine bytes (24 bits: 3 x Width used)

  [[nodiscard]] std::uint8_t* Line(std::int32_t y) {
    return pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(bitmap.BytesPerLine);
  }
  // Bytes of raw pixels at the page's depth: what throughput is counted in.
  [[nodiscard]] std::int64_t RawBytes() const {
    return (std::int64_t{bitmap.Width} * bitmap.BitsPerPixel + 7) / 8 * bitmap.Height;
  }
};

[[nodiscard]] GeneratedPage GeneratePage(PageKind kind, std::int32_t width, std::int32_t height);
[[nodiscard]] const char* PageName(PageKind kind);

}  // namespace pcx::bench

#endif  // PCX_BENCH_PAGE_GENERATOR_H
