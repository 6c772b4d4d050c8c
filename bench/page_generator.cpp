/*
 * Paints synthetic pages from formulas in x and y, with pseudo-random noise on top. GeneratePage
 * sets up the descriptor, palette and zeroed pixels, then lets the painter for the kind fill them
 * line by line, starting from the same fixed seed each time. The order of the loops and the
 * conditions under which Next is called are therefore part of the result: changing them changes
 * the pixels, and with them the PCX size and the measured times.
 */
#include "bench/page_generator.h"

#include <cmath>
#include <cstring>

#include "filter/pcx_layout.h"

namespace pcx::bench {

namespace {

// A small fast generator, the same on every machine.
struct Random {
  // Must not start at 0: shifts and exclusive-ors would keep it at 0 for good.
  std::uint64_t state;
  std::uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<std::uint32_t>(state >> 16);
  }
};

std::uint8_t Clamp(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

void Photo(GeneratedPage& p, Random& r) {
  const std::int32_t w = p.bitmap.Width, h = p.bitmap.Height;
  for (std::int32_t y = 0; y < h; ++y) {
    std::uint8_t* line = p.Line(y);
    for (std::int32_t x = 0; x < w; ++x) {
      // Slow ramps with a wave on top: at x = 3000 of 6000 red is 90 + 60 = 150, plus or minus up
      // to 40.
      int rgb[3] = {90 + (x * 120) / w + static_cast<int>(40 * std::sin(y / 97.0)), 60 + (y * 150) / h,
                    140 + static_cast<int>(60 * std::cos((x + y) / 211.0))};
      // Patches of 400 x 300 where column plus row is a multiple of 5. They win over the bands and
      // have one value per channel: 40, 90, 140.
      const bool flat = ((x / 400) + (y / 300)) % 5 == 0;
      const bool band = (y / 150) % 7 == 3;
      for (int c = 0; c < 3; ++c) {
        int v = rgb[c];
        if (flat) v = 40 + 50 * c;
        else if (band) v = 215 + static_cast<int>(r.Next() % 40);
        else v += static_cast<int>(r.Next() % 7) - 3;
        line[3 * x + c] = Clamp(v);
      }
    }
  }
}

void Map(GeneratedPage& p, Random& r) {
  const std::int32_t w = p.bitmap.Width, h = p.bitmap.Height;
  for (std::int32_t y = 0; y < h; ++y) {
    std::uint8_t* line = p.Line(y);
    for (std::int32_t x = 0; x < w; ++x) {
      // region is 0 to 39, so fills reach at most 234, or 237 with dithering, and stay clear of
      // the border's 250. At x = 400, y = 200 it is 2 * 7 + 1 * 13 = 27, giving 162.
      int region = ((x / 173) * 7 + (y / 131) * 13) % 40;
      std::uint8_t v = static_cast<std::uint8_t>(region * 6);
      if (x % 173 < 2 || y % 131 < 2) v = 250;                     // borders
      else if (region % 5 == 0 && (x + y) % 8 < 2) v = 200;        // hatching
      else if (region % 7 == 0 && (r.Next() & 3) == 0) v = static_cast<std::uint8_t>(v + 3);  // dithering
      line[x] = v;
    }
  }
}

void Chart(GeneratedPage& p, Random&) {
  const std::int32_t w = p.bitmap.Width, h = p.bitmap.Height;
  for (std::int32_t y = 0; y < h; ++y) {
    std::uint8_t* line = p.Line(y);
    for (std::int32_t x = 0; x < w; x += 2) {
      auto colour = [&](std::int32_t px) {
        const std::int32_t bar = px / 97;
        // Bars are 97 pixels wide and grow from the bottom: bar 10 fills the lowest 369 lines with
        // colour 11.
        const bool inBar = (h - y) < (bar * 37) % h;
        return static_cast<std::uint32_t>(inBar ? 1 + bar % 15 : ((px + y) % 50 == 0 ? 8 : 0));
      };
      line[x / 2] = static_cast<std::uint8_t>((colour(x) << 4) | colour(x + 1));
    }
  }
}

void Scan(GeneratedPage& p, Random& r) {
  const std::int32_t w = p.bitmap.Width, h = p.bitmap.Height;
  for (std::int32_t y = 0; y < h; ++y) {
    std::uint8_t* line = p.Line(y);
    // All bits set is white, palette entry 1; ink is made by clearing bits.
    std::memset(line, 0xFF, static_cast<std::size_t>(p.bitmap.BytesPerLine));
    const bool textRow = (y % 60) > 20 && (y % 60) < 50 && y > 300 && y < h - 300;
    if (!textRow) continue;
    for (std::int32_t x = 400; x < w - 400; ++x) {
      const std::int32_t glyph = x / 35;
      // The noise comes last, so Next is called only for pixels the pattern has already chosen.
      // Every ninth glyph cell stays blank.
      const bool ink = (glyph % 9 != 0) && ((x * 7 + y * 3 + glyph) % 11 < 3) && (r.Next() % 16 != 0);
      // The leftmost pixel is the highest bit: x = 403 clears 0x10 in byte 50.
      if (ink) line[x / 8] = static_cast<std::uint8_t>(line[x / 8] & ~(0x80u >> (x % 8)));
    }
  }
}

}  // namespace

const char* PageName(PageKind kind) {
  switch (kind) {
    case PageKind::kPhoto24: return "photo24";
    case PageKind::kMap8: return "map8";
    case PageKind::kChart4: return "chart4";
    case PageKind::kScan1: return "scan1";
  }
  return "?";
}

GeneratedPage GeneratePage(PageKind kind, std::int32_t width, std::int32_t height) {
  GeneratedPage p;
  const std::int32_t depth = kind == PageKind::kPhoto24 ? 24 : kind == PageKind::kMap8 ? 8 : kind == PageKind::kChart4 ? 4 : 1;
  BitmapDescriptor& b = p.bitmap;
  b.Width = width;
  b.Height = height;
  b.BitsPerPixel = depth;
  b.BytesPerLine = filter::BitmapBytesPerLine(width, depth);
  b.XResolution = b.YResolution = 300;
  for (int i = 0; i < 256; ++i) {
    const auto v = static_cast<std::uint8_t>(i);
    b.Palette[i] = RgbQuad{static_cast<std::uint8_t>(255 - v), static_cast<std::uint8_t>(v / 2 + 60), v, 0};
  }
  if (depth == 1) {
    b.Palette[0] = RgbQuad{0, 0, 0, 0};
    b.Palette[1] = RgbQuad{255, 255, 255, 0};
  }
  p.pixels.assign(static_cast<std::size_t>(b.BytesPerLine) * static_cast<std::size_t>(height), 0);
  Random r{0x9E3779B97F4A7C15ull};
  switch (kind) {
    case PageKind::kPhoto24: Photo(p, r); break;
    case PageKind::kMap8: Map(p, r); break;
    case PageKind::kChart4: Chart(p, r); break;
    case PageKind::kScan1: Scan(p, r); break;
  }
  return p;
}

}  // namespace pcx::bench
