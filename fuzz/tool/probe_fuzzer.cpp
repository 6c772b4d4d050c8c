// The page probe (the library's descriptions in the tool's words) and the
// refusal of bombs on arbitrary files, with the decode they let through: a
// page that is not refused makes no more bytes of pixels than the work bound
// allows for its data (64 times what it can decode to, 16 MiB at least),
// whatever its header claims.
#include <algorithm>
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
  if (!pcx::tool::ProbePages(path, pages, error)) {
    PCX_FUZZ_CHECK(!error.empty());
    return 0;
  }
  PCX_FUZZ_CHECK(!pages.empty() && pages.size() <= 1023);
  // With the data read, the same pages; a page's own bytes lie inside it.
  pcx::tool::FileFacts whole;
  if (pcx::tool::ProbeFile(path, whole, error)) {
    PCX_FUZZ_CHECK(whole.pages.size() == pages.size());
    for (const pcx::tool::PageFacts& page : whole.pages) {
      PCX_FUZZ_CHECK(page.Damaged() || (page.start <= page.ownEnd && page.ownEnd <= page.end));
    }
  }
  for (const pcx::tool::PageFacts& page : pages) {
    PCX_FUZZ_CHECK(page.end <= size);
    // What pcx decode allows by default, lowered so a run stays short.
    if (!pcx::tool::Refusal(page, std::int64_t{1} << 24, "input").empty()) continue;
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
    const std::uint64_t mostDecoded = (std::uint64_t{page.CompressedBytes()} + 1) / 2 * 63;
    const std::uint64_t bound = std::max(mostDecoded * 64, std::uint64_t{1} << 24);
    PCX_FUZZ_CHECK(made.lines * static_cast<std::uint64_t>(page.info.Width) <= 8 * bound + 64);
  }
  return 0;
}
