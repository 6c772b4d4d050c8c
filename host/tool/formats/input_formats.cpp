// What the format readers share: telling formats apart, counting pages, rows
// held in memory and the reduction of few-coloured RGB to a palette.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "host/tool/formats/readers.h"

namespace pcx::tool {

// Helpers the readers lean on before and after decoding. The first bytes of a file choose its
// format, and that choice decides whether pages are counted by the TIFF or GIF reader or simply
// taken as one. Looking ahead puts the stream back where it stood, so a reader can start from the
// same place. Pixels decoded whole can be cut down to a palette and are then handed out row by
// row.
InputFormat SniffInput(std::FILE* in) {
  std::uint8_t b[12] = {};
  const long at = std::ftell(in);
  const std::size_t n = std::fread(b, 1, sizeof b, in);
  if (at >= 0) (void)std::fseek(in, at, SEEK_SET);
  auto starts = [&](const char* magic, std::size_t length, std::size_t offset = 0) {
    return n >= offset + length && std::memcmp(b + offset, magic, length) == 0;
  };
  if (n >= 1 && b[0] == 0x89) return InputFormat::kPng;
  // The length is passed in because these marks contain a zero byte, where a string length would
  // stop.
  if (starts("II*\0", 4) || starts("MM\0*", 4)) return InputFormat::kTiff;
  if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return InputFormat::kJpeg;
  if (starts("GIF87a", 6) || starts("GIF89a", 6)) return InputFormat::kGif;
  if (starts("BM", 2)) return InputFormat::kBmp;
  if (starts("RIFF", 4) && starts("WEBP", 4, 8)) return InputFormat::kWebp;
  return InputFormat::kPnm;
}

std::int32_t CountInputPages(std::FILE* in, const std::string& name, std::string& error) {
  switch (SniffInput(in)) {
    case InputFormat::kTiff: return CountTiffPages(in, name, error);
    case InputFormat::kGif: return CountGifFrames(in, name, error);
    default: return 1;
  }
}

// Gives -1 when the stream cannot be measured; the GIF and JPEG readers then skip their check of
// claimed size against file size.
std::int64_t BytesLeft(std::FILE* in) {
  const long at = std::ftell(in);
  if (at < 0 || std::fseek(in, 0, SEEK_END) != 0) return -1;
  const long end = std::ftell(in);
  if (std::fseek(in, at, SEEK_SET) != 0 || end < at) return -1;
  return static_cast<std::int64_t>(end - at);
}

bool HeldRows::Next(std::uint8_t* row, std::string& error) {
  if (next_ + rowBytes_ > pixels_.size()) {
    error = "the image has no more rows";
    return false;
  }
  std::copy(pixels_.begin() + static_cast<std::ptrdiff_t>(next_),
            pixels_.begin() + static_cast<std::ptrdiff_t>(next_ + rowBytes_), row);
  next_ += rowBytes_;
  return true;
}

// Image and pixels change only on success, so a false return leaves the RGB data usable as it was.
bool IndexFewColours(Image& image, std::vector<std::uint8_t>& pixels) {
  if (image.depth != 24) return false;
  const std::size_t count = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  std::unordered_map<std::uint32_t, std::uint8_t> index;
  std::vector<Rgb> palette;
  std::vector<std::uint8_t> indices(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = &pixels[3 * i];
    const std::uint32_t key = std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
    auto found = index.find(key);
    if (found == index.end()) {
      // A 257th colour would not fit an 8-bit index.
      if (palette.size() == 256) return false;
      found = index.emplace(key, static_cast<std::uint8_t>(palette.size())).first;
      palette.push_back(Rgb{p[0], p[1], p[2]});
    }
    indices[i] = found->second;
  }
  image.depth = 8;
  image.palette = std::move(palette);
  pixels = std::move(indices);
  return true;
}

}  // namespace pcx::tool
