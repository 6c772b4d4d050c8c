// A bitmap made from the input, saved at each depth and loaded back
// identical, as a single page and as a DCX page.
#include "filter/pcx_layout.h"
#include "fuzz/harness.h"

// Decodes the input in a fixed order (depth, width, height, page kind, palette, then pixel lines),
// so reordering the reads changes what every stored input means. The bitmap goes through SavePage
// and LoadPage under one name after a kernel reset, and the comparison covers status, line count
// and pixel bits.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pcx::fuzz::Input input(data, size);
  static constexpr std::int32_t kDepths[] = {1, 4, 8, 24};
  const std::int32_t depth = kDepths[input.Byte() & 3];
  const std::int32_t width = 1 + input.Byte() % 80;
  // Height may be 0, so a page without lines must round-trip too; width is 1 to 80.
  const std::int32_t height = input.Byte() % 12;
  const bool multiPage = (input.Byte() & 1) != 0;
  BitmapDescriptor bitmap{};
  bitmap.Width = width;
  bitmap.Height = height;
  bitmap.BitsPerPixel = depth;
  bitmap.BytesPerLine = pcx::filter::BitmapBytesPerLine(width, depth);
  const pcx::fuzz::Bytes colours = input.Take(3 * 256);
  for (std::size_t i = 0; i < 256; ++i) {
    // Components past the end of a short input fall back to the entry's index, giving a grey ramp.
    auto c = [&](std::size_t k) { return 3 * i + k < colours.size() ? colours[3 * i + k] : std::uint8_t(i); };
    bitmap.Palette[i] = RgbQuad{c(0), c(1), c(2), 0};
  }
  // Keep two-colour pages off white-then-black, whose bytes are complemented on purpose.
  if (bitmap.Palette[0].rgbRed == 255 && bitmap.Palette[0].rgbGreen == 255 && bitmap.Palette[0].rgbBlue == 255) {
    bitmap.Palette[0].rgbRed = 254;
  }
  std::vector<pcx::fuzz::Bytes> lines;
  const auto used = static_cast<std::size_t>((width * depth + 7) / 8);
  for (std::int32_t y = 0; y < height; ++y) {
    pcx::fuzz::Bytes line = input.Take(used);
    // Zero padding covers a short input and widens the line to at least three bytes per pixel.
    line.resize(static_cast<std::size_t>(bitmap.BytesPerLine > 3 * width ? bitmap.BytesPerLine : 3 * width) + 2, 0);
    lines.push_back(line);
  }
  pcx::fuzz::ResetKernel();
  PCX_FUZZ_CHECK(pcx::fuzz::SavePage("r", bitmap, lines, depth, multiPage ? 4u : 0u) == 1);
  const pcx::fuzz::Loaded back = pcx::fuzz::LoadPage("r", 1, depth);
  PCX_FUZZ_CHECK(back.status == 1);
  // Checked first because the loop below indexes back.lines by y.
  PCX_FUZZ_CHECK(back.lines.size() == static_cast<std::size_t>(height));
  for (std::int32_t y = 0; y < height; ++y) {
    const pcx::fuzz::Bytes& got = back.lines[static_cast<std::size_t>(y)];
    const pcx::fuzz::Bytes& want = lines[static_cast<std::size_t>(y)];
    const std::size_t full = static_cast<std::size_t>(width * depth) / 8;
    for (std::size_t i = 0; i < full; ++i) PCX_FUZZ_CHECK(got[i] == want[i]);
    if (const int spare = (width * depth) % 8; spare != 0) {
      // Bits after the last pixel came from the input and are not compared: width 3 at depth 4 is
      // 12 bits, so full is 1, spare 4 and the mask 0xF0.
      const auto mask = static_cast<std::uint8_t>(0xFF << (8 - spare));
      PCX_FUZZ_CHECK((got[full] & mask) == (want[full] & mask));
    }
  }
  PCX_FUZZ_CHECK(pcx::test::Tk().Balanced());
  return 0;
}
