// Writes the benchmark pages into a folder: NAME.pcx, and the input the
// encoders start from (PPM for the photo, PGM-like PPM palettes are not a PNM
// format, so the map and the chart are written as PPM too, the scan as PBM).
#include <cstdio>
#include <string>

#include "bench/page_generator.h"
#include "bench/pcx_writer.h"

using pcx::bench::PageKind;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  for (PageKind kind : {PageKind::kPhoto24, PageKind::kMap8, PageKind::kChart4, PageKind::kScan1}) {
    const bool scan = kind == PageKind::kScan1;
    // The sizes match those in GetFixture, so the files written here hold the same pages the
    // benchmarks measure.
    const pcx::bench::GeneratedPage page = pcx::bench::GeneratePage(kind, scan ? 10000 : 6000, scan ? 14000 : 4000);
    const std::vector<std::uint8_t> pcx = pcx::bench::EncodePcx(page);
    const std::string base = folder + "/" + pcx::bench::PageName(kind);
    std::FILE* f = std::fopen((base + ".pcx").c_str(), "wb");
    std::fwrite(pcx.data(), 1, pcx.size(), f);
    std::fclose(f);
    const BitmapDescriptor& b = page.bitmap;
    f = std::fopen((base + (scan ? ".pbm" : ".ppm")).c_str(), "wb");
    if (scan) {
      // A PBM header ends with the size; the PPM header below also gives the largest sample value,
      // 255.
      std::fprintf(f, "P4\n%d %d\n", b.Width, b.Height);
      // PBM: 1 is black; the page's index 0 is black.
      std::vector<std::uint8_t> row(static_cast<std::size_t>((b.Width + 7) / 8));
      for (std::int32_t y = 0; y < b.Height; ++y) {
        const std::uint8_t* line = page.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(b.BytesPerLine);
        // Only the bytes the width needs are taken, 1250 for 10000 pixels, because PBM rows carry
        // no padding beyond the last byte while the bitmap's lines may be longer.
        for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::uint8_t>(~line[i]);
        std::fwrite(row.data(), 1, row.size(), f);
      }
    } else {
      std::fprintf(f, "P6\n%d %d\n255\n", b.Width, b.Height);
      // PPM rows are exactly three bytes per pixel with nothing in between, so the padding of the
      // bitmap's lines is left out here as well.
      std::vector<std::uint8_t> row(3 * static_cast<std::size_t>(b.Width));
      for (std::int32_t y = 0; y < b.Height; ++y) {
        const std::uint8_t* line = page.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(b.BytesPerLine);
        for (std::int32_t x = 0; x < b.Width; ++x) {
          std::uint32_t index = 0;
          if (b.BitsPerPixel == 24) {
            // The photo's bytes are already in PPM's order of red, green and blue, so they need no
            // palette.
            std::copy(line + 3 * x, line + 3 * x + 3, row.begin() + 3 * x);
            continue;
          }
          // The mask applies to the 4-bit case only: x = 5 reads the low half of byte 2, x = 4 its
          // high half. A map pixel is a full byte and is the index as it stands.
          index = b.BitsPerPixel == 8 ? line[x] : (line[x / 2] >> ((x & 1) ? 0 : 4)) & 15u;
          // The palette has 256 entries, so an index from either depth stays inside it; the
          // 16-colour chart uses only the first 16.
          row[3 * static_cast<std::size_t>(x)] = b.Palette[index].rgbRed;
          row[3 * static_cast<std::size_t>(x) + 1] = b.Palette[index].rgbGreen;
          row[3 * static_cast<std::size_t>(x) + 2] = b.Palette[index].rgbBlue;
        }
        std::fwrite(row.data(), 1, row.size(), f);
      }
    }
    std::fclose(f);
    std::printf("%s: %d x %d, %d bits, %zu PCX bytes\n", base.c_str(), b.Width, b.Height, b.BitsPerPixel, pcx.size());
  }
  return 0;
}
