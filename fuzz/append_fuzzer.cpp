// A DCX append onto arbitrary file bytes with a fault injected at a point
// the input chooses: afterwards every page that loaded before
// loads with the same pixels, whether the append succeeded or failed, and a
// failed append lists no page of its own. The
// one window the kernel's services cannot close is allowed: an I/O failure
// after the file grew for a widening move and before the new directory was
// written.
#include "filter/code_count.h"
#include "filter/page_locator.h"
#include "filter/pcx_layout.h"
#include "fuzz/harness.h"
#include "kernel/services.h"

namespace {

using pcx::fuzz::Bytes;
using pcx::test::Tk;

// The number of pages the file lists, through the filter's own locator.
std::int32_t PageCount() {
  const std::int32_t h = Tk().OpenForTest("d");
  const std::int32_t count = pcx::filter::CountPages(h);
  KernelClose(h);
  return count;
}

// Pixels of every page that loads. A page's pixels come from its own bytes
// only, so even a short page must keep them.
std::vector<std::vector<Bytes>> Pages(std::int32_t count, std::vector<bool>& complete) {
  std::vector<std::vector<Bytes>> pages;
  for (std::int32_t p = 1; p <= count; ++p) {
    const pcx::fuzz::Loaded loaded = pcx::fuzz::LoadPage("d", p, 24);
    complete.push_back(loaded.status == 1 || loaded.status == pcx::fuzz::kStoppedEarly);
    pages.push_back(loaded.lines);
  }
  return pages;
}

// Whether the page, as the file held it before the append (bytes), is one
// whose reading depends on what follows its data: lines that need no data,
// data that ends before its lines do, or an 8-bit page whose palette is not
// right behind its lines.
bool Damaged(const Bytes& bytes, std::int32_t page) {
  Tk().files["before"] = bytes;
  const std::int32_t h = Tk().OpenForTest("before");
  pcx::filter::PageLocation location{page, 0, 0};
  const bool found = pcx::filter::LocatePage(h, location) == 1;
  KernelClose(h);
  if (!found || location.End < location.Start + pcx::filter::kPcxHeaderSize || location.End > bytes.size()) return true;
  const pcx::filter::PcxHeader header = pcx::filter::ParsePcxHeader(bytes.data() + location.Start);
  const std::int64_t needed = std::int64_t{header.PlaneLineBytes} * header.PlaneCount * header.Height();
  if (needed <= 0) return true;
  pcx::filter::CodeCount count(header.Encoding == 0);
  std::size_t at = location.Start + pcx::filter::kPcxHeaderSize;
  while (at < location.End && count.decoded() < static_cast<std::uint64_t>(needed)) count.Take(bytes.data() + at++, 1);
  if (count.decoded() < static_cast<std::uint64_t>(needed)) return true;
  const bool eightBit = header.PlaneBits == 8 && header.PlaneCount == 1;
  return eightBit && (at >= location.End || bytes[at] != pcx::filter::kExtendedPaletteMarker);
}

// Whether the page's extent runs to the end of the file.
bool EndsAtFileEnd(std::int32_t page) {
  const std::int32_t h = Tk().OpenForTest("d");
  pcx::filter::PageLocation location{page, 0, 0};
  const bool atEnd = pcx::filter::LocatePage(h, location) == 1 && location.End == Tk().files["d"].size();
  KernelClose(h);
  return atEnd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pcx::fuzz::Input input(data, size);
  const std::uint8_t kind = input.Byte();
  const int at = input.Byte() % 40;
  const std::uint32_t limit = (input.Byte() & 1) ? 4100 : 0xFFFFFFFFu;
  pcx::fuzz::ResetKernel();
  Tk().files["d"] = input.Rest();
  if (Tk().files["d"].size() > 200000) return 0;
  const Bytes original = Tk().files["d"];
  const std::int32_t listed = PageCount();
  const std::int32_t count = std::min(listed, 8);
  std::vector<bool> complete;
  const auto before = Pages(count, complete);
  const std::size_t oldSize = Tk().files["d"].size();

  // A small 8-bit page to append.
  BitmapDescriptor bitmap{};
  bitmap.Width = 5;
  bitmap.Height = 3;
  bitmap.BitsPerPixel = 8;
  bitmap.BytesPerLine = 8;
  std::vector<Bytes> lines(3, Bytes{1, 2, 3, 200, 200, 0, 0, 0});
  Tk().logging = true;
  Tk().log.clear();
  Tk().ResetCounters();
  Tk().allocLimit = limit;
  switch (kind % 4) {
    case 0: Tk().shortWriteAt = at; break;
    case 1: Tk().shortReadAt = at; break;
    case 2: Tk().failSeekAt = at; break;
    default: Tk().failAllocAt = at; break;
  }
  Tk().shortBy = (kind & 4) ? 1 : -1;
  const std::int32_t status = pcx::fuzz::SavePage("d", bitmap, lines, 8, PCX_SAVE_MULTI_PAGE);
  const std::vector<std::string> log = Tk().log;
  const std::size_t faultIndex = Tk().faultFired ? Tk().faultIndex : log.size();
  Tk().shortWriteAt = Tk().shortReadAt = Tk().failSeekAt = Tk().failAllocAt = 0;
  Tk().allocLimit = 0xFFFFFFFFu;
  Tk().logging = false;
  PCX_FUZZ_CHECK(Tk().Balanced());

  // Inside the window: the file grew for a widening move (the move itself,
  // or the room written for it) and the new directory (4 x pages + 12 bytes
  // at offset 0) was not written whole before the fault.
  const std::string bytes = std::to_string(4 * listed + 12);
  const std::string directoryWrite = "," + bytes + ")=" + bytes;
  bool directoryWritten = false;
  std::size_t write = 0;
  for (std::size_t i = 0; i < faultIndex && i < log.size(); ++i) {
    if (log[i].rfind("Write(", 0) != 0) continue;
    const std::uint64_t position = write < Tk().writePositions.size() ? Tk().writePositions[write] : 1;
    ++write;
    if (position == 0 && log[i].find(directoryWrite) != std::string::npos) directoryWritten = true;
  }
  const bool window = status != 1 && !directoryWritten && Tk().files["d"].size() > oldSize;
  if (window) return 0;
  // A failed append never lists its page: the entry comes after the last byte.
  if (status != 1) PCX_FUZZ_CHECK(PageCount() <= listed);
  std::vector<bool> stillComplete;
  const auto after = Pages(count, stillComplete);
  // A failed append that wrote part of its page leaves those bytes unlisted
  // at the end, where they lengthen the page before them: a sound page
  // ignores them (its lines and palette end where they did), but a page
  // whose own data was cut short, or whose lines need no data at all, may
  // read them. A host that can truncates them away (the library's update
  // sessions do, and so pcx).
  const bool leftBytes = status != 1 && Tk().files["d"].size() > oldSize;
  for (std::int32_t p = 0; p < count; ++p) {
    if (!complete[static_cast<std::size_t>(p)]) continue;
    if (leftBytes && EndsAtFileEnd(p + 1) && Damaged(original, p + 1)) continue;
    PCX_FUZZ_CHECK(after[static_cast<std::size_t>(p)] == before[static_cast<std::size_t>(p)]);
  }
  return 0;
}
