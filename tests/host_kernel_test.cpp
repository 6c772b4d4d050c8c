// The filter as a host loads it: the shared library opened at run time over
// the stand-in kernel's real files.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "filter/exports.h"
#include "host/kernel/host_files.h"
#include "kernel/services.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Exercises the compiled filter and the file-backed kernel together. LoadedFilter opens the
// library and resolves its four entry points; the tests that use it build a request, call through
// those pointers and check what comes back through the request, the callbacks or the file on disk.
// The other tests call the Kernel and PcxHost functions directly, covering positions, gathered
// writes, lent files and close errors. Tests that need a size limit or real concurrency fork child
// processes, and files live under TempPath and are removed at the end.
class LoadedFilter {
 public:
  LoadedFilter() {
    // RTLD_NOW resolves every function the library imports at once, so a missing kernel service
    // fails here and not in the middle of a load. RTLD_LOCAL keeps its symbols out of later
    // lookups.
    handle_ = dlopen(PCX_FILTER_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) return;
    info = reinterpret_cast<FltInfoFn>(dlsym(handle_, "fltInfo"));
    load = reinterpret_cast<FltLoadFn>(dlsym(handle_, "fltLoad"));
    save = reinterpret_cast<FltSaveFn>(dlsym(handle_, "fltSave"));
    dllMain = reinterpret_cast<DllMainFn>(dlsym(handle_, "DllMain"));
  }
  // The function pointers are invalid from here on, so the object has to outlive every call
  // through them.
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

// The process id keeps test processes running side by side off each other's files. A path shared
// with a forked child must be built before the fork, as the child's id differs.
std::string TempPath(const char* name) {
  return ::testing::TempDir() + "pcx_host_" + std::to_string(getpid()) + "_" + name;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  // The stream is a temporary, so it is flushed and closed by the end of this statement and the
  // file is complete on return.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

TEST(HostKernelTest, FilterDescribesAPageOfARealFile) {
  LoadedFilter filter;
  ASSERT_TRUE(filter.ok()) << dlerror();
  // dlopen does not call DllMain, so the test plays the loader and calls it for attach and detach.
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
  // A single-page file has only page 1; asking for page 4 still succeeds and reports 1.
  request.PageNumber = 4;
  ASSERT_EQ(filter.info(&request), 1);
  EXPECT_EQ(info.Width, 100);
  EXPECT_EQ(info.Height, 10);
  EXPECT_EQ(info.BitsPerPixel, 24);
  EXPECT_EQ(info.SizeInBytes, 3000u);
  EXPECT_EQ(info.PageNumber, 1);
  // The handle still works after the call, so the filter left it open, and the end is at 128 + 2
  // bytes.
  EXPECT_EQ(KernelSeek(handle, 0, PCX_SEEK_END), 130);
  KernelClose(handle);
  EXPECT_EQ(filter.dllMain(nullptr, PCX_DLL_PROCESS_DETACH, nullptr), 1);
  std::remove(path.c_str());
}

TEST(HostKernelTest, StandInKernelRefusesWhatIsNotAFile) {
  EXPECT_EQ(KernelOpen(nullptr, PCX_OPEN_READ, PCX_MODE_READ), -1);
  EXPECT_EQ(KernelOpen("/nonexistent/x", PCX_OPEN_READ, PCX_MODE_READ), -1);
  EXPECT_EQ(KernelOpen("/nonexistent/x", PCX_OPEN_UPDATE, PCX_MODE_WRITE), -1);
  // The path itself could be written, so the refusal is due to the unknown flags.
  EXPECT_EQ(KernelOpen(TempPath("flags").c_str(), 0x1234, PCX_MODE_WRITE), -1);
  EXPECT_EQ(KernelRead(-1, nullptr, 4), -1);
  EXPECT_EQ(KernelWrite(-5, nullptr, 0), -1);
  EXPECT_EQ(KernelSeek(-1, 0, 0), -1);
  // These return nothing; the check is that they come back at all with nothing to work on.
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
  // Position 10 lies past the 6 bytes on file. The write there leaves bytes 6 to 9 as zeros and
  // makes the file 11 bytes long.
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
  // The fill makes unset fields hold a non-zero value, so code that reads one before setting it
  // does not get by on a lucky zero.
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
  // Order matters: start the conversion with the source depth of 24 still in the descriptor, then
  // set the target depth and call ConversionTarget, then the option and ConversionReady, and only
  // then convert lines.
  b.BitsPerPixel = 8;
  KernelConversionTarget(&b);
  b.ConversionOption = 1;
  KernelConversionReady(&b);
  KernelConvertLine(&b, line.data(), out.data());
  KernelConversionEnd(&b);
  KernelFreeBitmap(&b);
  EXPECT_NE(out, Bytes(64, 0));
}

// Reads through its own stream and not the kernel, so it sees what has reached the file and no
// bytes still gathered for an open handle.
Bytes ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A file the host lent is the host's: no open for writing may empty it, and
// a new file cannot be made under its name; an open for update is served by
// the lent file itself.
TEST(HostKernelTest, LentFileIsNeverEmptied) {
  const std::string path = TempPath("lent.dcx");
  const Bytes pages = {0xB1, 0x68, 0xDE, 0x3A, 1, 2, 3, 4, 5, 6, 7, 8};
  WriteFile(path, pages);
  const int held = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // flock ties the lock to this one open of the file; a second open would count as another holder,
  // even in the same process. An update therefore has to go through the lent descriptor.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  PcxHostLendFile(path.c_str(), held);
  struct Open {
    const char* name;
    std::uint32_t flags;
    bool served;
  };
  for (const Open& o : {Open{"Create", PCX_OPEN_CREATE, false}, Open{"CreateNew", PCX_OPEN_CREATE_NEW, false},
                        Open{"Update", PCX_OPEN_UPDATE, true}}) {
    const std::int32_t h = KernelOpen(path.c_str(), o.flags, PCX_MODE_WRITE);
    EXPECT_EQ(h >= 0, o.served) << o.name;
    if (h >= 0) {
      EXPECT_EQ(KernelSeek(h, 0, PCX_SEEK_END), static_cast<std::int32_t>(pages.size())) << o.name;
      KernelClose(h);
    }
    EXPECT_EQ(ReadWhole(path), pages) << o.name << ": the lent file is as it was";
  }
  // The loan ends before the descriptor closes, since the system may give its number to another
  // file.
  PcxHostEndLoan(path.c_str());
  ::close(held);
  std::remove(path.c_str());
}

// Writes gather in the kernel, and what a handle reads or where it moves
// always takes them into account: the file ends as the writes left it, in
// their order and at their positions.
TEST(HostKernelTest, SeeksAndReadsFollowGatheredWrites) {
  const std::string path = TempPath("gathered");
  const std::int32_t h = KernelOpen(path.c_str(), PCX_OPEN_CREATE, PCX_MODE_WRITE);
  ASSERT_GE(h, 0);
  Bytes expected;
  Bytes small(1000);
  for (int i = 0; i < 70; ++i) {  // past one buffer's worth
    // Each block starts one value higher than the last, so a lost or misplaced block shows in the
    // comparison.
    for (std::size_t k = 0; k < small.size(); ++k) small[k] = static_cast<std::uint8_t>(i + k);
    ASSERT_EQ(KernelWrite(h, small.data(), 1000), 1000);
    expected.insert(expected.end(), small.begin(), small.end());
  }
  EXPECT_EQ(KernelSeek(h, 0, PCX_SEEK_END), 70000) << "the end counts every gathered byte";
  const Bytes large(200000, 0x5A);  // larger than a buffer: goes straight through, after what was gathered
  ASSERT_EQ(KernelWrite(h, small.data(), 10), 10);
  ASSERT_EQ(KernelWrite(h, large.data(), 200000), 200000);
  expected.insert(expected.end(), small.begin(), small.begin() + 10);
  expected.insert(expected.end(), large.begin(), large.end());
  const std::uint8_t mark[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  EXPECT_EQ(KernelSeek(h, 12, PCX_SEEK_START), 12);
  ASSERT_EQ(KernelWrite(h, mark, 4), 4);
  // The mark covers bytes 12 to 15, so the read that follows starts at 16.
  std::copy(mark, mark + 4, expected.begin() + 12);
  std::uint8_t back[8] = {};
  ASSERT_EQ(KernelRead(h, back, 8), 8) << "a read goes on after the gathered bytes";
  EXPECT_EQ(Bytes(back, back + 8), Bytes(expected.begin() + 16, expected.begin() + 24));
  EXPECT_EQ(KernelSeek(h, 10, PCX_SEEK_START), 10);
  ASSERT_EQ(KernelRead(h, back, 8), 8);
  EXPECT_EQ(Bytes(back, back + 8), Bytes(expected.begin() + 10, expected.begin() + 18));
  // The mark overwrote bytes and added none, so the end is at 70000 + 10 + 200000 = 270010. The
  // three bytes written next have no later call but the close to bring them to the file.
  EXPECT_EQ(KernelSeek(h, 0, PCX_SEEK_END), static_cast<std::int32_t>(expected.size()));
  ASSERT_EQ(KernelWrite(h, mark, 3), 3);
  expected.insert(expected.end(), mark, mark + 3);
  KernelClose(h);
  EXPECT_EQ(PcxHostTakeCloseError(), 0);
  EXPECT_EQ(ReadWhole(path), expected);
  std::remove(path.c_str());
}

// A file that cannot take gathered bytes (here a file size limit) makes the
// call that writes them fail: a later write, a seek, a read, or the close,
// which leaves its error for the host. The checks run in a child process,
// which alone has the limit; its exit code names the first check that failed.
struct GatheredWriteFailure {
  const char* name;
  // Runs on a handle holding 3000 gathered bytes that the file cannot all
  // take; answers 0 when the failure was reported as it must be.
  int (*fail)(std::int32_t handle);
};

// Below the 3000 bytes gathered, so they cannot all be written out; the parent also checks the
// file's size against it.
constexpr std::uint32_t kFileLimit = 2048;

class GatheredWriteFailureTest : public ::testing::TestWithParam<GatheredWriteFailure> {};

TEST_P(GatheredWriteFailureTest, IsReported) {
  const std::string path = TempPath(GetParam().name);
  std::remove(path.c_str());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The signal's default action would kill the child at the limit. With it ignored, the write
    // fails with EFBIG instead.
    std::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit {kFileLimit, kFileLimit};
    // _exit skips the test framework's shutdown and the output buffers inherited from the parent.
    // Codes from 100 up mean the setup failed; the cases use 1, 2, 10 and 20.
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(100);
    const std::int32_t h = KernelOpen(path.c_str(), PCX_OPEN_CREATE, PCX_MODE_WRITE);
    if (h < 0) ::_exit(101);
    const Bytes bytes(1000, 0x33);
    for (int i = 0; i < 3; ++i) {
      if (KernelWrite(h, bytes.data(), 1000) != 1000) ::_exit(102);  // gathered, not yet refused
    }
    if (PcxHostTakeCloseError() != 0) ::_exit(103);
    ::_exit(GetParam().fail(h));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_LE(st.st_size, static_cast<off_t>(kFileLimit));
  std::remove(path.c_str());
}

// KernelClose returns nothing, so the error is fetched afterwards: the first take gives EFBIG and
// clears it, the second must give 0.
int CloseLeavesItsError(std::int32_t h) {
  KernelClose(h);
  if (PcxHostTakeCloseError() != EFBIG) return 1;
  return PcxHostTakeCloseError() == 0 ? 0 : 2;  // taken once
}

// A non-zero failed is passed through as the exit code before the close is tried, so the first
// failing check is the one reported.
int ReportedOnceThenClosedCleanly(std::int32_t h, int failed) {
  if (failed != 0) return failed;
  KernelClose(h);
  return PcxHostTakeCloseError() == 0 ? 0 : 20;  // the failure was not kept for the close as well
}

// The lambdas must not capture, as fail is a plain function pointer. Each name serves as test name
// and as temporary file name, so it has to be unique.
INSTANTIATE_TEST_SUITE_P(
    Points, GatheredWriteFailureTest,
    ::testing::Values(
        GatheredWriteFailure{"SmallWriteFillingTheBuffer",
                             [](std::int32_t h) {
                               const Bytes bytes(1000, 0x44);
                               std::int32_t got = 1000;
                               int writes = 0;
                               // The cap of 100 ends the loop if no write is ever refused. With
                               // 3000 bytes gathered, 62 more writes reach 65000 and still fit;
                               // the 63rd would make 66000.
                               while (got == 1000 && writes < 100) {
                                 got = KernelWrite(h, bytes.data(), 1000);
                                 ++writes;
                               }
                               // 3000 gathered: the 63rd write passes a buffer's worth and fails.
                               return ReportedOnceThenClosedCleanly(h, got == -1 && writes == 63 ? 0 : 10);
                             }},
        GatheredWriteFailure{"WriteLargerThanTheBuffer",
                             [](std::int32_t h) {
                               const Bytes bytes(100000, 0x55);
                               return ReportedOnceThenClosedCleanly(h, KernelWrite(h, bytes.data(), 100000) == -1 ? 0 : 10);
                             }},
        GatheredWriteFailure{"Seek",
                             [](std::int32_t h) {
                               return ReportedOnceThenClosedCleanly(h, KernelSeek(h, 0, PCX_SEEK_START) == -1 ? 0 : 10);
                             }},
        GatheredWriteFailure{"SeekToTheEnd",
                             [](std::int32_t h) {
                               return ReportedOnceThenClosedCleanly(h, KernelSeek(h, 0, PCX_SEEK_END) == -1 ? 0 : 10);
                             }},
        GatheredWriteFailure{"Read",
                             [](std::int32_t h) {
                               // The position is at the end of the gathered bytes, so -1, not 0,
                               // shows that the failure came from writing them out.
                               std::uint8_t byte = 0;
                               return ReportedOnceThenClosedCleanly(h, KernelRead(h, &byte, 1) == -1 ? 0 : 10);
                             }},
        GatheredWriteFailure{"Close", &CloseLeavesItsError}),
    [](const ::testing::TestParamInfo<GatheredWriteFailure>& row) { return std::string(row.param.name); });

// A close whose file took everything leaves no error behind, nor does one
// that wrote nothing.
TEST(HostKernelTest, CleanClosesLeaveNoError) {
  const std::string path = TempPath("clean_close");
  const std::int32_t w = KernelOpen(path.c_str(), PCX_OPEN_CREATE, PCX_MODE_WRITE);
  ASSERT_GE(w, 0);
  const std::uint8_t byte = 7;
  ASSERT_EQ(KernelWrite(w, &byte, 1), 1);
  KernelClose(w);
  const std::int32_t r = KernelOpen(path.c_str(), PCX_OPEN_READ, PCX_MODE_READ);
  ASSERT_GE(r, 0);
  KernelClose(r);
  EXPECT_EQ(PcxHostTakeCloseError(), 0);
  EXPECT_EQ(ReadWhole(path), Bytes{7});
  std::remove(path.c_str());
}

TEST(HostKernelTest, CreateNewMakesOnlyNewFiles) {
  const std::string path = TempPath("new.dcx");
  std::remove(path.c_str());
  const std::int32_t made = KernelOpen(path.c_str(), PCX_OPEN_CREATE_NEW, PCX_MODE_WRITE);
  ASSERT_GE(made, 0);
  const std::uint8_t byte = 7;
  EXPECT_EQ(KernelWrite(made, &byte, 1), 1);
  KernelClose(made);
  EXPECT_EQ(KernelOpen(path.c_str(), PCX_OPEN_CREATE_NEW, PCX_MODE_WRITE), -1);
  EXPECT_EQ(ReadWhole(path), Bytes{7});
  std::remove(path.c_str());
}

// What a host without a FileExistsCallback gives fltSave: a bitmap of one
// grey value, a line at a time.
struct GreyPage {
  BitmapDescriptor bitmap{};
  Bytes line;
};

// user1 carries the GreyPage. The caller's bitmap doubles as the working bitmap and the page's one
// line buffer serves every row, so nothing is allocated.
int32_t PrepareGrey(BitmapDescriptor* bitmap, BitmapDescriptor** working, int32_t, uint32_t*, uint8_t** line,
                    int32_t, uintptr_t user1, uintptr_t, uintptr_t*) {
  auto* page = reinterpret_cast<GreyPage*>(user1);
  *working = bitmap;
  *line = page->line.data();
  return 1;
}
int32_t FinishGrey(BitmapDescriptor*, BitmapDescriptor**, uint32_t*, uint8_t**, uintptr_t*) { return 1; }
// Leaves the line as it is, since the buffer already holds the grey value for every row.
int32_t GreyLine(BitmapDescriptor*, BitmapDescriptor*, uint8_t*, int32_t, int32_t, uint32_t, uintptr_t,
                 uintptr_t) {
  return 1;
}

std::int32_t SaveGreyPage(const LoadedFilter& filter, const std::string& path, std::uint8_t grey) {
  GreyPage page;
  page.bitmap.Width = 16;
  page.bitmap.Height = 4;
  page.bitmap.BitsPerPixel = 8;
  page.bitmap.BytesPerLine = 16;
  page.line.assign(16, grey);
  // Zeroed, so callbacks not set below, FileExistsCallback among them, are null.
  FilterSaveRequest request{};
  request.FileName = path.c_str();
  request.Bitmap = &page.bitmap;
  request.TargetBitsPerPixel = 8;
  request.SaveFlags = PCX_SAVE_MULTI_PAGE;
  request.UserData1 = reinterpret_cast<uintptr_t>(&page);
  request.PageNumber = 1;
  request.PrepareCallback = &PrepareGrey;
  request.FinishCallback = &FinishGrey;
  request.GetLineCallback = &GreyLine;
  return filter.save(&request);
}

// Two processes append to the same new file at once, with no host to say
// whether it exists: both find no file to update, one creates it, and the
// other, finding the name taken, appends to what the first made.
TEST(HostKernelTest, TwoWritersCreatingOneFileKeepBothPages) {
  LoadedFilter filter;
  ASSERT_TRUE(filter.ok()) << dlerror();
  const std::string path = TempPath("race.dcx");
  constexpr int kRounds = 500;
  int lost = 0, failed = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::remove(path.c_str());
    // A starting gate: the read in each child returns only once no process holds the write end.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t writers[2];
    for (int w = 0; w < 2; ++w) {
      writers[w] = ::fork();
      ASSERT_GE(writers[w], 0);
      if (writers[w] == 0) {
        // The child has to close its own copy of the write end, or its read would never see the
        // end of the pipe.
        char go = 0;
        ::close(ready[1]);
        (void)::read(ready[0], &go, 1);  // both start when the pipe closes
        _exit(SaveGreyPage(filter, path, static_cast<std::uint8_t>(w + 1)) == 1 ? 0 : 1);
      }
    }
    ::close(ready[0]);
    ::close(ready[1]);
    for (const pid_t writer : writers) {
      int status = 0;
      ASSERT_EQ(::waitpid(writer, &status, 0), writer);
      failed += WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
    }
    const std::int32_t h = KernelOpen(path.c_str(), PCX_OPEN_READ, PCX_MODE_READ);
    ASSERT_GE(h, 0);
    std::int32_t pages = 0;
    for (std::int32_t p = 1; p <= 2; ++p) {
      FileInfoRecord info{};
      FilterInfoRequest request{};
      request.FileHandle = h;
      request.Info = &info;
      request.PageNumber = p;
      // A request can succeed for a page that is not there and report another number, as page 4 of
      // the single-page file above gives 1, so a page counts only if the number matches.
      if (filter.info(&request) == 1 && info.PageNumber == p && info.Width == 16) ++pages;
    }
    KernelClose(h);
    lost += 2 - pages;
  }
  std::remove(path.c_str());
  std::printf("two-writer race: %d rounds, %d pages lost, %d saves failed\n", kRounds, lost, failed);
  RecordProperty("PagesLost", lost);
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(failed, 0);
}

struct Lines {
  std::int32_t count = 0, depth = 0;
};

int32_t CountLine(BitmapDescriptor* bitmap, uint8_t*, int32_t, uintptr_t user) {
  auto* lines = reinterpret_cast<Lines*>(user);
  // Read at each call, so it shows the depth the lines were delivered in after conversion.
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
  // 72 bytes: 3 lines by 3 planes by 8. Each is stored as a run of one, since a value from 0xC0 up
  // would itself be read as a run count; i = 64 gives 192, the first such value.
  for (int i = 0; i < 3 * 3 * 8; ++i) page.insert(page.end(), {0xC1, static_cast<std::uint8_t>(i * 3)});
  const std::string path = TempPath("convert.pcx");
  WriteFile(path, page);
  for (const std::int32_t depth : {1, 4, 8}) {
    for (const std::int32_t dither : {0, 1}) {
      BitmapDescriptor b = Uncleared();
      b.BitsPerPixel = depth;
      // BitsPerPixel holds the wished depth on entry, and this flag asks for it. Fields not set
      // here keep the 0xA5 fill.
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
  // 100 pixels at 4 bits take 50 bytes, rounded up to a multiple of 4.
  EXPECT_EQ(b.BytesPerLine, 52);
}

}  // namespace
