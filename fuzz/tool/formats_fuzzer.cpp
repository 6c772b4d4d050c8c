// A reader of the other input formats on arbitrary bytes (the one chosen by
// PCX_FUZZ_FORMAT): every row it gives fits the size it declared, it stops
// with a sentence when the data does, and multi-page inputs give each page
// they count.
#include <cstdint>
#include <vector>

#include "fuzz/tool/row_checks.h"
#include "fuzz/tool/tool_harness.h"
#include "host/tool/formats/readers.h"

namespace {

using pcx::tool::AlphaRule;
using pcx::tool::Image;
using pcx::tool::RowSource;

std::unique_ptr<RowSource> Open(std::FILE* in, const AlphaRule& alpha, Image& image, std::string& error,
                                std::int32_t page) {
#if PCX_FUZZ_FORMAT == 0
  return pcx::tool::OpenTiffRows(in, "input", alpha, image, error, page);
#elif PCX_FUZZ_FORMAT == 1
  (void)alpha;
  (void)page;
  return pcx::tool::OpenJpegRows(in, "input", image, error);
#elif PCX_FUZZ_FORMAT == 2
  return pcx::tool::OpenGifRows(in, "input", alpha, image, error, page);
#elif PCX_FUZZ_FORMAT == 3
  (void)page;
  return pcx::tool::OpenBmpRows(in, "input", alpha, image, error);
#else
  (void)page;
  return pcx::tool::OpenWebpRows(in, "input", alpha, image, error);
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* in = pcx::fuzz::InputStream(data, size);
  if (in == nullptr) return 0;
  std::string error;
  std::int32_t pages = pcx::tool::CountInputPages(in, "input", error);
  PCX_FUZZ_CHECK(pages > 0 || !error.empty());
  PCX_FUZZ_CHECK(pages <= 1023);
  if (pages == 0) pages = 1;  // the reader itself must refuse it too
  for (std::int32_t page = 0; page < std::min<std::int32_t>(pages, 3); ++page) {
    std::rewind(in);
    AlphaRule alpha;
    alpha.flatten = page % 2 == 0;
    alpha.background = {10, 200, 30};
    Image image;
    error.clear();
    auto rows = Open(in, alpha, image, error, page);
    if (rows == nullptr) {
      PCX_FUZZ_CHECK(!error.empty());
      continue;
    }
    PCX_FUZZ_CHECK(image.width > 0 && image.height > 0);
    PCX_FUZZ_CHECK(image.width <= pcx::tool::kLargestSide && image.height <= pcx::tool::kLargestSide);
    pcx::fuzz::CheckEveryRow(image, *rows);
  }
  std::fclose(in);
  return 0;
}
