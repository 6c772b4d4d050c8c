/*
 * Builds the benchmark pages on first use and makes load and save requests with their callbacks
 * already wired. A save works on the one shared g_save: SaveRequest fills it, Prepare lends out
 * its working descriptor and line buffer, and GetLine copies pixel lines from the page it points
 * to. The next SaveRequest overwrites that state, so a save has to be finished before another
 * request is made.
 */
#include "bench/bench_support.h"

#include <cstring>
#include <map>
#include <memory>

#include "bench/pcx_writer.h"

namespace pcx::bench {

namespace {

struct SaveContext {
  const GeneratedPage* page = nullptr;
  BitmapDescriptor source{}, working{};
  std::vector<std::uint8_t> line;
};
// FinishCallback and FileExistsCallback carry no user value.
SaveContext g_save;
std::uint8_t g_sink = 0;

// Reads one byte of the line and keeps nothing else, so the callback adds next to nothing to a
// load's time.
int32_t TouchLine(BitmapDescriptor*, uint8_t* line, int32_t, uintptr_t) {
  g_sink = static_cast<std::uint8_t>(g_sink ^ line[0]);
  return 1;
}

int32_t Prepare(BitmapDescriptor*, BitmapDescriptor** working, int32_t, uint32_t*, uint8_t** line, int32_t,
                uintptr_t, uintptr_t, uintptr_t*) {
  *working = &g_save.working;
  *line = g_save.line.data();
  return 1;
}

int32_t Finish(BitmapDescriptor*, BitmapDescriptor**, uint32_t*, uint8_t**, uintptr_t*) { return 1; }

int32_t GetLine(BitmapDescriptor*, BitmapDescriptor*, uint8_t* buffer, int32_t index, int32_t, uint32_t,
                uintptr_t, uintptr_t) {
  const auto bpl = static_cast<std::size_t>(g_save.page->bitmap.BytesPerLine);
  std::memcpy(buffer, g_save.page->pixels.data() + bpl * static_cast<std::size_t>(index), bpl);
  return 1;
}

int32_t AlwaysThere(const char*, int32_t* exists) {
  *exists = 1;
  return 1;
}

}  // namespace

const Fixture& GetFixture(PageKind kind) {
  static std::map<PageKind, std::unique_ptr<Fixture>> cache;
  // A kind not asked for yet gets a null entry here, which is what triggers the generation below.
  // Entries are never replaced, so returned references stay valid.
  std::unique_ptr<Fixture>& f = cache[kind];
  if (f == nullptr) {
    const bool scan = kind == PageKind::kScan1;
    f = std::make_unique<Fixture>();
    f->page = GeneratePage(kind, scan ? 10000 : 6000, scan ? 14000 : 4000);
    f->pcx = EncodePcx(f->page);
  }
  return *f;
}

FilterLoadRequest LoadRequest(const char* fileName, BitmapDescriptor& bitmap) {
  FilterLoadRequest request{};
  request.FileName = fileName;
  request.Bitmap = &bitmap;
  request.LineCallback = &TouchLine;
  request.PageNumber = 1;
  request.ReadBufferSize = 1 << 20;
  return request;
}

FilterSaveRequest SaveRequest(const char* fileName, const GeneratedPage& page, bool append) {
  g_save.page = &page;
  g_save.source = page.bitmap;
  // A second copy, so that changes made through Prepare's pointer reach neither source nor the
  // page.
  g_save.working = page.bitmap;
  g_save.line.assign(static_cast<std::size_t>(page.bitmap.BytesPerLine) + 8, 0);
  FilterSaveRequest request{};
  request.FileName = fileName;
  request.Bitmap = &g_save.source;
  request.TargetBitsPerPixel = page.bitmap.BitsPerPixel;
  request.PageNumber = 1;
  request.PrepareCallback = &Prepare;
  request.FinishCallback = &Finish;
  request.GetLineCallback = &GetLine;
  if (append) {
    request.SaveFlags = PCX_SAVE_MULTI_PAGE;
    request.FileExistsCallback = &AlwaysThere;
  }
  return request;
}

}  // namespace pcx::bench
