// The filter as a host loads it: the shared library opened at run time over
// the stand-in kernel's real files.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "filter/exports.h"
#include "kernel/services.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class LoadedFilter {
 public:
  LoadedFilter() {
    handle_ = dlopen(PCX_FILTER_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) return;
    info = reinterpret_cast<FltInfoFn>(dlsym(handle_, "fltInfo"));
    load = reinterpret_cast<FltLoadFn>(dlsym(handle_, "fltLoad"));
    save = reinterpret_cast<FltSaveFn>(dlsym(handle_, "fltSave"));
    dllMain = reinterpret_cast<DllMainFn>(dlsym(handle_, "DllMain"));
  }
  ~LoadedFilter() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  [[nodiscard]] bool ok() const { return info && load && save && dllMain; }
  FltInfoFn info = nullptr;
  FltLoadFn load = nullptr;
  FltSaveFn save = nullptr;
  DllMainFn dllMain = nullptr;

 private:
  void* handle_ = nullptr;
};

std::string TempPath(const char* name) {
  return ::testing::TempDir() + "pcx_host_" + std::to_string(getpid()) + "_" + name;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

TEST(HostKernelTest, FilterDescribesAPageOfARealFile) {
  LoadedFilter filter;
  ASSERT_TRUE(filter.ok()) << dlerror();
  EXPECT_EQ(filter.dllMain(nullptr, PCX_DLL_PROCESS_ATTACH, nullptr), 1);
  Bytes page(128 + 2, 0);
  page[0] = 0x0A;
  page[1] = 5;
  page[2] = 1;
  page[3] = 8;
  page[8] = 99;  // XMax: width 100
  page[10] = 9;  // YMax: height 10
  page[65] = 3;
  page[66] = 100;
  const std::string path = TempPath("info.pcx");
  WriteFile(path, page);
  const std::int32_t handle = KernelOpen(path.c_str(), PCX_OPEN_READ, PCX_MODE_READ);
  ASSERT_GE(handle, 0);
  FileInfoRecord info{};
  FilterInfoRequest request{};
  request.FileHandle = handle;
  request.Info = &info;
  request.PageNumber = 4;
  ASSERT_EQ(filter.info(&request), 1);
  EXPECT_EQ(info.Width, 100);
  EXPECT_EQ(info.Height, 10);
  EXPECT_EQ(info.BitsPerPixel, 24);
  EXPECT_EQ(info.SizeInBytes, 3000u);
  EXPECT_EQ(info.PageNumber, 1);
  EXPECT_EQ(KernelSeek(handle, 0, PCX_SEEK_END), 130);
  KernelClose(handle);
  EXPECT_EQ(filter.dllMain(nullptr, PCX_DLL_PROCESS_DETACH, nullptr), 1);
  std::remove(path.c_str());
}

TEST(HostKernelTest, StandInKernelRefusesWhatIsNotAFile) {
  EXPECT_EQ(KernelOpen(nullptr, PCX_OPEN_READ, PCX_MODE_READ), -1);
  EXPECT_EQ(KernelOpen("/nonexistent/x", PCX_OPEN_READ, PCX_MODE_READ), -1);
  EXPECT_EQ(KernelOpen("/nonexistent/x", PCX_OPEN_UPDATE, PCX_MODE_WRITE), -1);
  EXPECT_EQ(KernelOpen(TempPath("flags").c_str(), 0x1234, PCX_MODE_WRITE), -1);
  EXPECT_EQ(KernelRead(-1, nullptr, 4), -1);
  EXPECT_EQ(KernelWrite(-5, nullptr, 0), -1);
  EXPECT_EQ(KernelSeek(-1, 0, 0), -1);
  KernelClose(-1);
  KernelFree(nullptr);
  KernelInitBitmap(nullptr, 1, 1, 1);
  KernelFreeBitmap(nullptr);
  KernelConversionEnd(nullptr);
}

TEST(HostKernelTest, UpdateKeepsContentsAndWritesAtThePosition) {
  const std::string path = TempPath("update");
  WriteFile(path, {1, 2, 3, 4, 5, 6});
  const std::int32_t h = KernelOpen(path.c_str(), PCX_OPEN_UPDATE, PCX_MODE_WRITE);
  ASSERT_GE(h, 0);
  EXPECT_EQ(KernelSeek(h, 0, PCX_SEEK_END), 6);
  EXPECT_EQ(KernelSeek(h, 1, PCX_SEEK_START), 1);
  const std::uint8_t nine = 9;
  EXPECT_EQ(KernelWrite(h, &nine, 1), 1);
  EXPECT_EQ(KernelSeek(h, 10, PCX_SEEK_START), 10) << "seeking past the end is allowed";
  EXPECT_EQ(KernelWrite(h, &nine, 1), 1);
  EXPECT_EQ(KernelSeek(h, 0, PCX_SEEK_START), 0);
  std::uint8_t back[16] = {};
  EXPECT_EQ(KernelRead(h, back, 16), 11) << "a short read reports its true count";
  EXPECT_EQ(Bytes(back, back + 11), (Bytes{1, 9, 3, 4, 5, 6, 0, 0, 0, 0, 9}));
  EXPECT_EQ(KernelSeek(h, -1, 7), -1);
  KernelClose(h);

  const std::int32_t c = KernelOpen(path.c_str(), PCX_OPEN_CREATE, PCX_MODE_WRITE);
  ASSERT_GE(c, 0);
  EXPECT_EQ(KernelSeek(c, 0, PCX_SEEK_END), 0) << "create empties the file";
  KernelClose(c);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0600, 0600u);
  std::remove(path.c_str());
}

// A descriptor as a caller may hand it over: never cleared.
BitmapDescriptor Uncleared() {
  BitmapDescriptor b;
  std::memset(&b, 0xA5, sizeof b);
  return b;
}

TEST(HostKernelTest, ServicesReadNothingTheyDidNotSet) {
  BitmapDescriptor b = Uncleared();
  KernelInitBitmap(&b, 64, 4, 24);
  KernelFreeBitmap(&b);  // no conversion was started: nothing to release
  Bytes line(3 * 64, 200), out(64, 0);
  BitmapDescriptor never = Uncleared();
  KernelConversionTarget(&never);
  KernelConversionReady(&never);
  KernelConvertLine(&never, line.data(), out.data());  // no conversion: no-op
  KernelConversionEnd(&never);
  EXPECT_EQ(out, Bytes(64, 0));

  ASSERT_EQ(KernelConversionStart(&b, 0, 256), 1);
  b.BitsPerPixel = 8;
  KernelConversionTarget(&b);
  b.ConversionOption = 1;
  KernelConversionReady(&b);
  KernelConvertLine(&b, line.data(), out.data());
  KernelConversionEnd(&b);
  KernelFreeBitmap(&b);
  EXPECT_NE(out, Bytes(64, 0));
}

struct Lines {
  std::int32_t count = 0, depth = 0;
};

int32_t CountLine(BitmapDescriptor* bitmap, uint8_t*, int32_t, uintptr_t user) {
  auto* lines = reinterpret_cast<Lines*>(user);
  lines->depth = bitmap->BitsPerPixel;
  ++lines->count;
  return 1;
}

TEST(HostKernelTest, LoadWithConversionIntoAnUnclearedDescriptor) {
  LoadedFilter filter;
  ASSERT_TRUE(filter.ok()) << dlerror();
  // A 24-bit page of 8 x 3 pixels: three planes of 8 bytes a line, stored.
  Bytes page(128, 0);
  page[0] = 0x0A;
  page[1] = 5;
  page[2] = 1;
  page[3] = 8;
  page[8] = 7;
  page[10] = 2;
  page[65] = 3;
  page[66] = 8;
  for (int i = 0; i < 3 * 3 * 8; ++i) page.insert(page.end(), {0xC1, static_cast<std::uint8_t>(i * 3)});
  const std::string path = TempPath("convert.pcx");
  WriteFile(path, page);
  for (const std::int32_t depth : {1, 4, 8}) {
    for (const std::int32_t dither : {0, 1}) {
      BitmapDescriptor b = Uncleared();
      b.BitsPerPixel = depth;
      b.Flags = PCX_BITMAP_CONVERT_WISH;
      b.ConversionOption = dither;
      Lines lines;
      FilterLoadRequest request;
      std::memset(&request, 0xA5, sizeof request);
      request.FileName = path.c_str();
      request.Bitmap = &b;
      request.LineCallback = &CountLine;
      request.UserData = reinterpret_cast<uintptr_t>(&lines);
      request.PageNumber = 1;
      request.ReadBufferSize = 4096;
      EXPECT_EQ(filter.load(&request), 1) << "depth " << depth;
      EXPECT_EQ(lines.count, 3);
      EXPECT_EQ(lines.depth, depth);
    }
  }
  std::remove(path.c_str());
}

TEST(HostKernelTest, InitBitmapSetsTheLineLength) {
  BitmapDescriptor b{};
  KernelInitBitmap(&b, 100, 7, 4);
  EXPECT_EQ(b.Width, 100);
  EXPECT_EQ(b.Height, 7);
  EXPECT_EQ(b.BitsPerPixel, 4);
  EXPECT_EQ(b.BytesPerLine, 52);
}

}  // namespace
