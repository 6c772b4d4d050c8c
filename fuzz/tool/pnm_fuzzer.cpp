// The PNM and PAM reader on arbitrary bytes: every row it gives fits the
// size it declared, and it stops (with a sentence) when the data does.
#include <cstdint>
#include <vector>

#include "fuzz/tool/tool_harness.h"
#include "host/tool/images/image.h"

namespace {

void ReadAll(std::unique_ptr<pcx::tool::RowSource> (*open)(std::FILE*, const std::string&, const pcx::tool::AlphaRule&,
                                                            pcx::tool::Image&, std::string&),
             const std::uint8_t* data, std::size_t size) {
  std::FILE* in = pcx::fuzz::InputStream(data, size);
  if (in == nullptr) return;
  for (const bool flatten : {true, false}) {
    std::rewind(in);
    pcx::tool::AlphaRule alpha;
    alpha.flatten = flatten;
    alpha.background = {10, 200, 30};
    pcx::tool::Image image;
    std::string error;
    auto rows = open(in, "input", alpha, image, error);
    if (rows == nullptr) {
      PCX_FUZZ_CHECK(!error.empty());
      continue;
    }
    PCX_FUZZ_CHECK(image.width > 0 && image.height > 0);
    PCX_FUZZ_CHECK(image.depth == 1 || image.depth == 4 || image.depth == 8 || image.depth == 24);
    PCX_FUZZ_CHECK(image.depth == 24 || image.palette.size() <= (std::size_t{1} << image.depth));
    // A guard byte behind the row: the reader writes RowBytes() and no more.
    std::vector<std::uint8_t> row(image.RowBytes() + 1, 0x5A);
    for (std::int32_t y = 0; y < image.height; ++y) {
      if (!rows->Next(row.data(), error)) {
        PCX_FUZZ_CHECK(!error.empty());
        break;
      }
      PCX_FUZZ_CHECK(row.back() == 0x5A);
    }
  }
  std::fclose(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
#if defined(PCX_FUZZ_PNG)
  ReadAll(&pcx::tool::OpenPngRows, data, size);
#else
  ReadAll(&pcx::tool::OpenPnmRows, data, size);
#endif
  return 0;
}
