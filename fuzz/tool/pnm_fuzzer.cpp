// The PNM and PAM reader on arbitrary bytes: every row it gives fits the
// size it declared, and it stops (with a sentence) when the data does.
#include <cstdint>
#include <vector>

#include "fuzz/tool/row_checks.h"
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
    pcx::fuzz::CheckEveryRow(image, *rows);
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
