// The filter through the stand-in kernel on real files: fltLoad and fltSave
// per page kind, and DCX appends to a file of about 100 MB, once into a
// directory with room (its cost must not depend on the file's size) and once
// into one that has to be widened (every page moves). The files go to a new
// folder in $PCX_BENCH_DIR (default /tmp), removed at the end. MB/s counts
// raw pixels at the page's depth; the widening counts the bytes it moves.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "filter/exports.h"
#include "filter/pcx_layout.h"

namespace {

using pcx::bench::PageKind;
using Bytes = std::vector<std::uint8_t>;

const std::string& Folder() {
  static const std::string folder = [] {
    const char* base = std::getenv("PCX_BENCH_DIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/pcx-bench.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("pcx_kernel_bench: cannot make a folder for its files");
      std::exit(1);
    }
    return pattern;
  }();
  return folder;
}

bool WriteFile(const std::string& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && written;
}

void BM_LoadFile(benchmark::State& state, PageKind kind) {
  const pcx::bench::Fixture& f = pcx::bench::GetFixture(kind);
  const std::string path = Folder() + "/" + pcx::bench::PageName(kind) + ".pcx";
  if (!WriteFile(path, f.pcx)) return state.SkipWithError("cannot write the page");
  for (auto _ : state) {
    BitmapDescriptor bitmap{};
    bitmap.BitsPerPixel = f.page.bitmap.BitsPerPixel;
    FilterLoadRequest request = pcx::bench::LoadRequest(path.c_str(), bitmap);
    if (fltLoad(&request) != 1) state.SkipWithError("load failed");
  }
  state.SetBytesProcessed(state.iterations() * f.page.RawBytes());
  std::remove(path.c_str());
}

void BM_SaveFile(benchmark::State& state, PageKind kind) {
  const pcx::bench::Fixture& f = pcx::bench::GetFixture(kind);
  const std::string path = Folder() + "/out.pcx";
  for (auto _ : state) {
    FilterSaveRequest request = pcx::bench::SaveRequest(path.c_str(), f.page, false);
    if (fltSave(&request) != 1) state.SkipWithError("save failed");
  }
  state.SetBytesProcessed(state.iterations() * f.page.RawBytes());
  std::remove(path.c_str());
}

// A DCX file of `pages` copies of the map page (about 5 MB each), its
// directory either 4100 bytes or just large enough for what it lists.
Bytes MakeDcx(std::int32_t pages, bool fullDirectory) {
  const Bytes& page = pcx::bench::GetFixture(PageKind::kMap8).pcx;
  const std::uint32_t directory = fullDirectory ? pcx::filter::kPageDirectorySize : 4 * static_cast<std::uint32_t>(pages + 2);
  Bytes file(directory, 0);
  pcx::filter::WriteLe32(file.data(), pcx::filter::kPageDirectoryMagic);
  for (std::int32_t p = 0; p < pages; ++p) {
    pcx::filter::WriteLe32(file.data() + 4 + 4 * p, static_cast<std::uint32_t>(file.size()));
    file.insert(file.end(), page.begin(), page.end());
  }
  return file;
}

const pcx::bench::GeneratedPage& SmallPage() {
  static const pcx::bench::GeneratedPage page = pcx::bench::GeneratePage(PageKind::kMap8, 600, 400);
  return page;
}

bool Append(const std::string& path) {
  FilterSaveRequest request = pcx::bench::SaveRequest(path.c_str(), SmallPage(), true);
  return fltSave(&request) == 1;
}

// Appends a 600 x 400 page to a DCX file of state.range(0) pages; between
// appends the file is put back (untimed) by cutting the page off and
// restoring the directory.
void BM_AppendToFullDirectory(benchmark::State& state) {
  const Bytes file = MakeDcx(static_cast<std::int32_t>(state.range(0)), true);
  const std::string path = Folder() + "/full.dcx";
  if (!WriteFile(path, file)) return state.SkipWithError("cannot write the file");
  for (auto _ : state) {
    if (!Append(path)) state.SkipWithError("append failed");
    state.PauseTiming();
    const int fd = ::open(path.c_str(), O_WRONLY);
    const bool restored = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(file.size())) == 0 &&
                          ::pwrite(fd, file.data(), pcx::filter::kPageDirectorySize, 0) ==
                              static_cast<ssize_t>(pcx::filter::kPageDirectorySize);
    if (fd >= 0) ::close(fd);
    if (!restored) state.SkipWithError("cannot restore the file");
    state.ResumeTiming();
  }
  state.counters["file_MB"] = static_cast<double>(file.size()) / 1e6;
  std::remove(path.c_str());
}

// The same append to a directory without room for one more entry: every
// page moves to make the directory 4100 bytes. The file is written anew
// (untimed) before each append.
void BM_AppendWidening(benchmark::State& state) {
  const Bytes file = MakeDcx(static_cast<std::int32_t>(state.range(0)), false);
  const std::string path = Folder() + "/narrow.dcx";
  for (auto _ : state) {
    state.PauseTiming();
    if (!WriteFile(path, file)) state.SkipWithError("cannot write the file");
    state.ResumeTiming();
    if (!Append(path)) state.SkipWithError("append failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.size()));
  state.counters["file_MB"] = static_cast<double>(file.size()) / 1e6;
  std::remove(path.c_str());
}

}  // namespace

#define PCX_FILE_BENCHMARKS(fn)                                                     \
  BENCHMARK_CAPTURE(fn, photo24, PageKind::kPhoto24)->Unit(benchmark::kMillisecond)->UseRealTime(); \
  BENCHMARK_CAPTURE(fn, map8, PageKind::kMap8)->Unit(benchmark::kMillisecond);       \
  BENCHMARK_CAPTURE(fn, chart4, PageKind::kChart4)->Unit(benchmark::kMillisecond);   \
  BENCHMARK_CAPTURE(fn, scan1, PageKind::kScan1)->Unit(benchmark::kMillisecond)->UseRealTime()

PCX_FILE_BENCHMARKS(BM_LoadFile);
PCX_FILE_BENCHMARKS(BM_SaveFile);
// One page (5 MB) and twenty (100 MB): the full-directory append costs the same.
BENCHMARK(BM_AppendToFullDirectory)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AppendWidening)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(Folder(), ignored);
  return 0;
}
