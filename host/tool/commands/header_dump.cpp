/*
 * Formats one page's stored header as indented text lines, read straight from the file at the
 * offsets held in PageFacts. The header is read first, and a failure there gives an empty string,
 * while a failed read of the trailing palette only leaves that block out. Each read opens and
 * closes the file itself, so the two share no handle or position.
 */
#include "host/tool/commands/header_dump.h"

#include <cstdio>

#include "filter/pcx_layout.h"

namespace pcx::tool {

namespace {

// A short read counts as failure, so true means all count bytes were filled; after false the
// buffer may be partly written.
bool ReadAt(const std::string& path, long offset, std::uint8_t* bytes, std::size_t count) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return false;
  const bool read = std::fseek(in, offset, SEEK_SET) == 0 && std::fread(bytes, 1, count, in) == count;
  std::fclose(in);
  return read;
}

// rgb must hold 3 * count bytes; the bytes 255, 0, 16 become "ff0010".
std::string Colours(const std::uint8_t* rgb, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    char colour[8];
    std::snprintf(colour, sizeof colour, "%02x%02x%02x", rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
    if (i > 0) text += ' ';
    text += colour;
  }
  return text;
}

}  // namespace

std::string HeaderDump(const std::string& path, const PageFacts& page) {
  std::uint8_t h[filter::kPcxHeaderSize] = {};
  if (!ReadAt(path, static_cast<long>(page.start), h, sizeof h)) return {};
  using filter::ReadLe16Signed;
  char line[256];
  std::string text;
  // The end is exclusive, and the test keeps the unsigned subtraction from wrapping: start 500
  // with end 400 prints 0 bytes.
  std::snprintf(line, sizeof line, "  bytes %u to %u (%u bytes)\n", page.start, page.end,
                page.end >= page.start ? page.end - page.start : 0);
  text += line;
  std::snprintf(line, sizeof line, "  manufacturer %u, version %d, encoding %u, bits per plane %d\n", h[0],
                static_cast<std::int8_t>(h[1]), h[2], static_cast<std::int8_t>(h[3]));
  text += line;
  std::snprintf(line, sizeof line, "  window %d %d %d %d (x min, y min, x max, y max)\n", ReadLe16Signed(h + 4),
                ReadLe16Signed(h + 6), ReadLe16Signed(h + 8), ReadLe16Signed(h + 10));
  text += line;
  std::snprintf(line, sizeof line, "  resolution %d x %d dpi\n", ReadLe16Signed(h + 12), ReadLe16Signed(h + 14));
  text += line;
  text += "  header palette " + Colours(h + 16, 16) + "\n";
  std::snprintf(line, sizeof line,
                "  reserved %u, planes %d, bytes per plane line %d, palette info %d, screen %d x %d\n", h[64],
                static_cast<std::int8_t>(h[65]), ReadLe16Signed(h + 66), ReadLe16Signed(h + 68),
                ReadLe16Signed(h + 70), ReadLe16Signed(h + 72));
  text += line;
  if (page.paletteKind == "extended") {
    std::uint8_t palette[filter::kExtendedPaletteColours];
    if (ReadAt(path, static_cast<long>(page.end - filter::kExtendedPaletteColours), palette, sizeof palette)) {
      text += "  256-colour palette at the end:\n";
      // A row is 16 colours of 3 bytes, so row 15 starts at byte 720 and ends at 768.
      for (int row = 0; row < 16; ++row) text += "    " + Colours(palette + 48 * row, 16) + "\n";
    }
  }
  return text;
}

}  // namespace pcx::tool
