// The page probe and the plausibility check on arbitrary files, with the
// decode they let through: a page the check accepts makes no more bytes of
// pixels than its data can decode to, whatever its header claims.
#include <cstdint>
#include <vector>

#include "fuzz/tool/tool_harness.h"
#include "host/tool/pages/page_probe.h"
#include "kernel/records.h"

namespace {

struct Made {
  std::uint64_t lines = 0;
};

int32_t Count(BitmapDescriptor*, uint8_t*, int32_t, uintptr_t user) {
  ++reinterpret_cast<Made*>(user)->lines;
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = pcx::fuzz::InputFile(data, size);
  const pcx::tool::FilterLibrary& filter = pcx::fuzz::Filter();
  std::vector<pcx::tool::PageFacts> pages;
  std::string error;
  if (!pcx::tool::ProbePages(filter, path, pages, error)) {
    PCX_FUZZ_CHECK(!error.empty());
    return 0;
  }
  PCX_FUZZ_CHECK(!pages.empty() && pages.size() <= 1023);
  for (const pcx::tool::PageFacts& page : pages) {
    PCX_FUZZ_CHECK(page.end <= size);
    // What pcx decode allows by default, lowered so a run stays short.
    if (!pcx::tool::Plausible(page, std::int64_t{1} << 24, "input", error)) continue;
    (void)pcx::tool::FirstShortLine(path, page);
    BitmapDescriptor bitmap{};
    Made made;
    FilterLoadRequest request{};
    request.FileName = path.c_str();
    request.Bitmap = &bitmap;
    request.LineCallback = &Count;
    request.UserData = reinterpret_cast<uintptr_t>(&made);
    request.PageNumber = page.number;
    request.ReadBufferSize = 1 << 16;
    (void)filter.load(&request);
    PCX_FUZZ_CHECK(made.lines <= static_cast<std::uint64_t>(page.info.Height));
    // Every pixel takes at least a bit of the data: the pixels made are
    // bounded by the bytes the data can decode to.
    PCX_FUZZ_CHECK(made.lines * static_cast<std::uint64_t>(page.info.Width) <= 8 * pcx::tool::MostPixelBytes(page) + 64);
  }
  return 0;
}
