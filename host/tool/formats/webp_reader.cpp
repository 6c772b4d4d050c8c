// WebP input through libwebp: still images, lossy or lossless, decoded whole
// (the format has no rows to stream) as RGB, alpha flattened on the
// background or dropped as the alpha rule says.
#include <vector>

#include <webp/decode.h>

#include "host/tool/formats/readers.h"

namespace pcx::tool {

namespace {

// Neither of WebP's codings gives more than this many pixels for a byte of
// its file without degenerate codes no encoder writes.
constexpr std::uint64_t kMostPixelsPerByte = 8 * 4096;

}  // namespace

std::unique_ptr<RowSource> OpenWebpRows(std::FILE* in, const std::string& name, const AlphaRule& alpha, Image& image,
                                        std::string& error) {
  const std::int64_t fileBytes = BytesLeft(in);
  if (fileBytes < 12 || fileBytes > (std::int64_t{1} << 31)) {
    error = name + ": damaged WebP image (a file of " + std::to_string(fileBytes) + " bytes)";
    return nullptr;
  }
  std::vector<std::uint8_t> data(static_cast<std::size_t>(fileBytes));
  if (std::fread(data.data(), 1, data.size(), in) != data.size()) {
    error = name + ": cannot read the WebP image";
    return nullptr;
  }
  WebPBitstreamFeatures features{};
  if (WebPGetFeatures(data.data(), data.size(), &features) != VP8_STATUS_OK || features.width <= 0 ||
      features.height <= 0) {
    error = name + ": damaged WebP image";
    return nullptr;
  }
  if (features.has_animation) {
    error = name + ": an animated WebP image, which pcx cannot read (it reads still ones)";
    return nullptr;
  }
  const auto w = static_cast<std::size_t>(features.width), h = static_cast<std::size_t>(features.height);
  if (static_cast<std::uint64_t>(w) * h > static_cast<std::uint64_t>(fileBytes) * kMostPixelsPerByte + 65536) {
    error = name + ": damaged WebP image (its size claims more than its data can hold)";
    return nullptr;
  }
  const std::size_t channels = features.has_alpha ? 4 : 3;
  std::vector<std::uint8_t> decoded(w * h * channels);
  const int stride = static_cast<int>(w * channels);
  const std::uint8_t* done =
      features.has_alpha ? WebPDecodeRGBAInto(data.data(), data.size(), decoded.data(), decoded.size(), stride)
                         : WebPDecodeRGBInto(data.data(), data.size(), decoded.data(), decoded.size(), stride);
  if (done == nullptr) {
    error = name + ": damaged WebP image";
    return nullptr;
  }
  data = {};
  if (features.has_alpha) {
    for (std::size_t i = 0; i < w * h; ++i) {
      const std::uint8_t* p = &decoded[4 * i];
      for (std::size_t c = 0; c < 3; ++c) decoded[3 * i + c] = Over(p[c], p[3], alpha.background[c], alpha.flatten);
    }
    decoded.resize(w * h * 3);
  }
  image.width = features.width;
  image.height = features.height;
  image.depth = 24;
  return std::make_unique<HeldRows>(std::move(decoded), image.RowBytes());
}

}  // namespace pcx::tool
