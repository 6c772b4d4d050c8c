/*
 * Runs fltLoad and fltSave on the test kernel's files, with callbacks that collect or supply the
 * lines. A load carries its result through the request's user data, and ReadLine fills it line by
 * line. A save reaches its bitmap and lines through the global g_save, set just before fltSave and
 * cleared after it, so saves must not nest or run on two threads.
 */
#include "fuzz/harness.h"

#include <cstring>

#include "filter/exports.h"

namespace pcx::fuzz {

void ResetKernel() {
  test::Tk().Reset();
  test::Tk().logging = false;
}

namespace {

// The line that reaches this count is still kept, so a page of exactly 300 lines is also answered
// with kStoppedEarly.
constexpr std::size_t kMostLines = 300;

struct LoadContext {
  Loaded* loaded;
};

int32_t ReadLine(BitmapDescriptor* bitmap, uint8_t* line, int32_t count, uintptr_t user) {
  PCX_FUZZ_CHECK(count == 1);
  auto* c = reinterpret_cast<LoadContext*>(user);
  // A negative line length counts as 0; cast directly, it would become a huge size.
  const auto length = static_cast<std::size_t>(bitmap->BytesPerLine > 0 ? bitmap->BytesPerLine : 0);
  // Every byte is read, so a line buffer shorter than the line is caught.
  Bytes copy(line, line + length);
  c->loaded->width = bitmap->Width;
  c->loaded->depth = bitmap->BitsPerPixel;
  c->loaded->lines.push_back(std::move(copy));
  // Pages of tens of thousands of lines teach nothing more than their first
  // few hundred and would slow the search down.
  return c->loaded->lines.size() < kMostLines ? 1 : kStoppedEarly;
}

struct SaveContext {
  BitmapDescriptor* bitmap;
  const std::vector<Bytes>* lines;
  Bytes buffer;
};
SaveContext* g_save = nullptr;

// Hands out the caller's bitmap unconverted and a buffer that the SaveContext owns, which is why
// Finish has nothing to release.
int32_t Prepare(BitmapDescriptor*, BitmapDescriptor** working, int32_t, uint32_t*, uint8_t** line, int32_t,
                uintptr_t, uintptr_t, uintptr_t*) {
  *working = g_save->bitmap;
  *line = g_save->buffer.data();
  return 1;
}
int32_t Finish(BitmapDescriptor*, BitmapDescriptor**, uint32_t*, uint8_t**, uintptr_t*) { return 1; }
int32_t GetLine(BitmapDescriptor*, BitmapDescriptor*, uint8_t* buffer, int32_t index, int32_t, uint32_t, uintptr_t,
                uintptr_t) {
  const Bytes& source = g_save->lines->at(static_cast<std::size_t>(index));
  // Bounded by the buffer Prepare handed out; a shorter source line leaves the rest of the buffer
  // as it was.
  std::memcpy(buffer, source.data(), std::min(source.size(), g_save->buffer.size()));
  return 1;
}
int32_t Exists(const char* name, int32_t* exists) {
  *exists = test::Tk().files.count(name) != 0 ? 1 : 0;
  return 1;
}

}  // namespace

Loaded LoadPage(const std::string& name, std::int32_t page, std::int32_t requestedDepth, std::uint32_t flags,
                std::int32_t readBufferSize) {
  Loaded loaded;
  LoadContext context{&loaded};
  BitmapDescriptor bitmap{};
  bitmap.BitsPerPixel = requestedDepth;
  bitmap.Flags = flags;
  if ((flags & PCX_BITMAP_KEEP_GEOMETRY) != 0) {
    // At 24 bits, 33 pixels take 99 bytes, so a line of 100 has one to spare.
    bitmap.Width = 33;
    bitmap.Height = 7;
    bitmap.BytesPerLine = 100;
  }
  FilterLoadRequest request{};
  request.FileName = name.c_str();
  request.Bitmap = &bitmap;
  request.LineCallback = &ReadLine;
  request.UserData = reinterpret_cast<uintptr_t>(&context);
  request.PageNumber = page;
  request.ReadBufferSize = readBufferSize;
  loaded.status = fltLoad(&request);
  return loaded;
}

std::int32_t SavePage(const std::string& name, BitmapDescriptor& bitmap, const std::vector<Bytes>& lines,
                      std::int32_t target, std::uint32_t saveFlags) {
  // Room for three bytes per pixel plus the bitmap's own line: width 5 and 8 bytes per line give
  // 15 + 8 + 8 = 31. The sum must not be negative, as the cast would wrap it.
  SaveContext context{&bitmap, &lines, Bytes(static_cast<std::size_t>(3 * bitmap.Width + bitmap.BytesPerLine + 8), 0)};
  g_save = &context;
  FilterSaveRequest request{};
  request.FileName = name.c_str();
  request.Bitmap = &bitmap;
  request.TargetBitsPerPixel = target;
  request.SaveFlags = saveFlags;
  request.PageNumber = 1;
  request.FileExistsCallback = &Exists;
  request.PrepareCallback = &Prepare;
  request.FinishCallback = &Finish;
  request.GetLineCallback = &GetLine;
  const std::int32_t status = fltSave(&request);
  g_save = nullptr;
  return status;
}

}  // namespace pcx::fuzz
