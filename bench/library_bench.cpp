// A 6000 x 4000 page decoded through the embedding library into a buffer,
// against fltLoad alone on the same file through the stand-in kernel (with
// a callback that only touches each line, and one that copies it where a
// host would keep it). The library's cost over fltLoad is its probe of the
// page and the conversion of each line into the caller's format.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "filter/exports.h"
#include "pcx/pcx.h"

namespace {

using pcx::bench::PageKind;

// The fixture's PCX bytes in a file of their own, written once per kind.
const std::string& PageFile(PageKind kind) {
  // Indexed by the enumerator's value, so the size has to match the number of page kinds; a fifth
  // kind needs a fifth entry. An empty entry means the file is not written yet.
  static std::string files[4];
  std::string& path = files[static_cast<int>(kind)];
  if (path.empty()) {
    const pcx::bench::Fixture& f = pcx::bench::GetFixture(kind);
    // The process id keeps the files of two runs at the same time apart.
    path = "/tmp/pcx-library-bench-" + std::to_string(::getpid()) + "-" + pcx::bench::PageName(kind) + ".pcx";
    // The stream is a temporary: it is destroyed at the end of this statement, which flushes and
    // closes the file before a benchmark opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(f.pcx.data()), static_cast<std::streamsize>(f.pcx.size()));
  }
  return path;
}

// Where CopyLine puts the next line. out must have room for lineBytes per line of the page, and at
// moves on by that much with each call.
struct Copy {
  std::uint8_t* out;
  std::size_t lineBytes;
  std::size_t at = 0;
};

// user carries the address of a Copy. The line number is ignored: lines land one after another in
// the order they arrive, without the padding behind lineBytes.
int32_t CopyLine(BitmapDescriptor*, uint8_t* line, int32_t, uintptr_t user) {
  auto* c = reinterpret_cast<Copy*>(user);
  std::memcpy(c->out + c->at, line, c->lineBytes);
  c->at += c->lineBytes;
  return 1;
}

void BM_FltLoadAlone(benchmark::State& state, PageKind kind) {
  const std::string& path = PageFile(kind);
  for (auto _ : state) {
    BitmapDescriptor bitmap{};
    bitmap.BitsPerPixel = 24;
    FilterLoadRequest request = pcx::bench::LoadRequest(path.c_str(), bitmap);
    if (fltLoad(&request) != 1) state.SkipWithError("load failed");
  }
  state.SetBytesProcessed(state.iterations() * pcx::bench::GetFixture(kind).page.RawBytes());
}

void BM_FltLoadCopying(benchmark::State& state, PageKind kind) {
  const std::string& path = PageFile(kind);
  const pcx::bench::Fixture& f = pcx::bench::GetFixture(kind);
  // Bytes of a line without padding, rounded up to whole bytes: 6000 pixels of 24 bits give 18000.
  const auto lineBytes = static_cast<std::size_t>((std::int64_t{f.page.bitmap.Width} * f.page.bitmap.BitsPerPixel + 7) / 8);
  std::vector<std::uint8_t> out(lineBytes * static_cast<std::size_t>(f.page.bitmap.Height));
  for (auto _ : state) {
    BitmapDescriptor bitmap{};
    bitmap.BitsPerPixel = 24;
    FilterLoadRequest request = pcx::bench::LoadRequest(path.c_str(), bitmap);
    // Made anew for each load so that at starts at 0; carried over, the second load would write
    // behind the end of out. The request holds only its address, so it has to live until fltLoad
    // returns.
    Copy copy{out.data(), lineBytes};
    request.LineCallback = &CopyLine;
    request.UserData = reinterpret_cast<uintptr_t>(&copy);
    if (fltLoad(&request) != 1) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * f.page.RawBytes());
}

// Opening the file and sizing the buffer come before the loop, so only pcx_decode is timed. The
// reader is kept for all passes.
void BM_Library(benchmark::State& state, PageKind kind, std::int32_t format) {
  const std::string& path = PageFile(kind);
  pcx_reader* reader = pcx_reader_new();
  // After an error set here or below, the timed loop makes no pass, and control still reaches
  // pcx_reader_free.
  if (pcx_reader_open_file(reader, path.c_str()) != PCX_OK) state.SkipWithError("open failed");
  std::uint64_t size = 0;
  if (pcx_decoded_size(reader, 1, format, &size) != PCX_OK) state.SkipWithError("refused");
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size));
  for (auto _ : state) {
    if (pcx_decode(reader, 1, format, out.data(), out.size(), nullptr, nullptr) != PCX_OK) {
      state.SkipWithError("decode failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
  pcx_reader_free(reader);
  state.SetBytesProcessed(state.iterations() * pcx::bench::GetFixture(kind).page.RawBytes());
}

}  // namespace

BENCHMARK_CAPTURE(BM_FltLoadAlone, photo24, PageKind::kPhoto24)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FltLoadCopying, photo24, PageKind::kPhoto24)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Library, photo24_rgb8, PageKind::kPhoto24, PCX_FORMAT_RGB8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Library, photo24_rgba8, PageKind::kPhoto24, PCX_FORMAT_RGBA8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FltLoadAlone, map8, PageKind::kMap8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FltLoadCopying, map8, PageKind::kMap8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Library, map8_index8, PageKind::kMap8, PCX_FORMAT_INDEX8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Library, map8_rgba8, PageKind::kMap8, PCX_FORMAT_RGBA8)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // A page kind added to the registrations above belongs in this list too, or its file stays
  // behind in /tmp.
  for (PageKind kind : {PageKind::kPhoto24, PageKind::kMap8}) std::remove(PageFile(kind).c_str());
  return 0;
}
