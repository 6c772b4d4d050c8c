// In-process throughput of the filter through the test kernel's in-memory
// files (kernel_bench.cpp does the same through the stand-in kernel on real
// files): fltLoad and fltSave per page kind, the decoder, the merges and the
// encoder alone, and memcpy on this machine for scale. MB/s counts raw
// pixels at the page's depth.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/bench_support.h"
#include "filter/exports.h"
#include "filter/pcx_layout.h"
#include "filter/processor_features.h"
#include "kernel/services.h"
#include "load/plane_merge.h"
#include "load/run_length_decoder.h"
#include "save/plane_split.h"
#include "save/run_length_encoder.h"
#include "tests/support/test_kernel.h"

namespace {

using pcx::bench::PageKind;
using pcx::test::Tk;

const pcx::bench::Fixture& Get(PageKind kind) { return pcx::bench::GetFixture(kind); }

void BM_Load(benchmark::State& state, PageKind kind) {
  // Fetched before the loop: the first call for a kind generates and encodes the page, which must
  // not count as load time.
  const pcx::bench::Fixture& f = Get(kind);
  Tk().Reset();
  Tk().logging = false;
  Tk().files["page.pcx"] = f.pcx;
  for (auto _ : state) {
    BitmapDescriptor bitmap{};
    // Every kind goes in with 24 bits here, whatever the page's own depth, while the throughput
    // below is still counted at the page's depth.
    bitmap.BitsPerPixel = 24;
    FilterLoadRequest request = pcx::bench::LoadRequest("page.pcx", bitmap);
    if (fltLoad(&request) != 1) state.SkipWithError("load failed");
  }
  state.SetBytesProcessed(state.iterations() * f.page.RawBytes());
  // PCX size over raw size: below 1 the encoding shrank the page, above 1 it grew.
  state.counters["ratio"] = static_cast<double>(f.pcx.size()) / static_cast<double>(f.page.RawBytes());
}

void BM_Save(benchmark::State& state, PageKind kind) {
  const pcx::bench::Fixture& f = Get(kind);
  Tk().Reset();
  Tk().logging = false;
  for (auto _ : state) {
    // Drops the last pass's output, so that each save starts without an existing file. Like the
    // making of the request, this is inside the timed loop.
    Tk().files.erase("out.pcx");
    FilterSaveRequest request = pcx::bench::SaveRequest("out.pcx", f.page, false);
    if (fltSave(&request) != 1) state.SkipWithError("save failed");
  }
  state.SetBytesProcessed(state.iterations() * f.page.RawBytes());
}

void BM_Decoder(benchmark::State& state, PageKind kind) {
  const pcx::bench::Fixture& f = Get(kind);
  Tk().Reset();
  Tk().logging = false;
  // Leaves out the 128-byte PCX header, so the first byte read is the first run. The palette
  // behind an 8-bit page's lines stays in, but the loop below stops before reaching it.
  Tk().files["code"] = std::vector<std::uint8_t>(f.pcx.begin() + 128, f.pcx.end());
  // The header holds the bytes per plane line at offset 66 and the number of planes at offset 65,
  // the same places EncodePcx patches for the chart.
  const std::int32_t plb = pcx::filter::ReadLe16Signed(f.pcx.data() + 66);
  const std::int32_t planes = static_cast<std::int8_t>(f.pcx[65]);
  std::vector<std::uint8_t> buffer(1 << 20), out(static_cast<std::size_t>(plb));
  for (auto _ : state) {
    const std::int32_t h = Tk().OpenForTest("code");
    // The state and the buffer serve all lines of a pass, so both the file and the state have to
    // start afresh together on the next one.
    pcx::load::DecoderState s = pcx::load::StartDecoding(static_cast<std::uint32_t>(buffer.size()));
    // One call decodes one plane of one line: the 4000-line chart with its four planes takes 16000
    // calls, the photo with three takes 12000.
    for (std::int32_t y = 0; y < f.page.bitmap.Height * planes; ++y) {
      benchmark::DoNotOptimize(pcx::load::RunLengthDecoder(out.data(), h, plb, buffer.data(), s));
    }
    KernelClose(h);
  }
  // Counts the bytes the decoder puts out, including any padding of the plane lines, so the base
  // can differ slightly from RawBytes.
  state.SetBytesProcessed(state.iterations() * std::int64_t{plb} * planes * f.page.bitmap.Height);
}

// The decoder with its 32-byte vector steps at most.
void BM_Decoder32(benchmark::State& state, PageKind kind) {
  // The switch outlasts this function, so it is turned on again afterwards; otherwise the
  // benchmarks that run later would measure the reduced decoder too.
  pcx::filter::EnableCompressSteps(false);
  BM_Decoder(state, kind);
  pcx::filter::EnableCompressSteps(true);
}

// The decoder with its 16-byte vector steps only.
void BM_Decoder16(benchmark::State& state, PageKind kind) {
  pcx::filter::EnableWideSteps(false);
  BM_Decoder(state, kind);
  pcx::filter::EnableWideSteps(true);
}

// The decoder with its vector step switched off: what the step is worth.
void BM_DecoderPortable(benchmark::State& state, PageKind kind) {
  pcx::filter::EnableShuffleSteps(false);
  BM_Decoder(state, kind);
  pcx::filter::EnableShuffleSteps(true);
}

// The encoder on what a save gives it: lines of a 24-bit page one plane at
// a time (split before timing), other pages' lines as they are.
void BM_Encoder(benchmark::State& state, PageKind kind) {
  const pcx::bench::Fixture& f = Get(kind);
  const BitmapDescriptor& b = f.page.bitmap;
  const bool planar = b.BitsPerPixel == 24;
  // For the 6000 x 4000 photo this gives 12000 lines of 6000 bytes; other pages keep their stored
  // line length, padding included.
  const auto lineBytes = static_cast<std::size_t>(planar ? b.Width : b.BytesPerLine);
  const std::size_t lines = static_cast<std::size_t>(b.Height) * (planar ? 3 : 1);
  std::vector<std::uint8_t> input(lineBytes * lines);
  for (std::size_t y = 0; y < static_cast<std::size_t>(b.Height); ++y) {
    const std::uint8_t* line = f.page.pixels.data() + y * static_cast<std::size_t>(b.BytesPerLine);
    if (!planar) {
      std::memcpy(input.data() + y * lineBytes, line, lineBytes);
      continue;
    }
    for (std::size_t p = 0; p < 3; ++p) {
      pcx::save::SplitPlane(line, b.Width, static_cast<std::int32_t>(p), input.data() + (3 * y + p) * lineBytes);
    }
  }
  // PCX needs two bytes for a lone value of 192 or more, a count and the value, so a line can at
  // worst double in size.
  std::vector<std::uint8_t> code(2 * lineBytes + 8);
  for (auto _ : state) {
    for (std::size_t y = 0; y < lines; ++y) {
      // Each line overwrites the code of the one before; the output is not kept, only the time to
      // make it matters.
      benchmark::DoNotOptimize(pcx::save::RunLengthEncoder(input.data() + lineBytes * y,
                                                           static_cast<std::int32_t>(lineBytes), code.data()));
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
}

// The encoder with its vector step switched off.
void BM_EncoderPortable(benchmark::State& state, PageKind kind) {
  pcx::filter::EnableShuffleSteps(false);
  BM_Encoder(state, kind);
  pcx::filter::EnableShuffleSteps(true);
}

// Merges four 1-bit planes of 1000 bytes, which is one line of 8000 pixels, into 4000 bytes at 4
// bits a pixel.
void BM_MergeBitPlanes(benchmark::State& state) {
  const std::int32_t plb = 1000;
  std::vector<std::uint8_t> planes(4 * plb + 8), merged(4 * plb + 20);
  // As 37 is odd, the low byte of i * 37 takes all 256 values before it repeats, so the planes
  // hold varied bits without a random source.
  for (std::size_t i = 0; i < planes.size(); ++i) planes[i] = static_cast<std::uint8_t>(i * 37);
  for (auto _ : state) {
    pcx::load::MergeBitPlanes(planes.data(), plb, plb, 4, merged.data());
    benchmark::DoNotOptimize(merged.data());
  }
  state.SetBytesProcessed(state.iterations() * 4 * plb);
}

// The same for three byte planes of 6000 bytes each, as in one line of the photo page: 18000 bytes
// merged per pass.
void BM_MergeBytePlanes(benchmark::State& state) {
  const std::int32_t plb = 6000;
  std::vector<std::uint8_t> planes(3 * plb + 8), merged(3 * plb + 20);
  for (std::size_t i = 0; i < planes.size(); ++i) planes[i] = static_cast<std::uint8_t>(i * 37);
  for (auto _ : state) {
    pcx::load::MergeBytePlanes(planes.data(), plb, plb, merged.data());
    benchmark::DoNotOptimize(merged.data());
  }
  state.SetBytesProcessed(state.iterations() * 3 * plb);
}

void BM_Memcpy(benchmark::State& state) {
  // Both 64 MiB blocks are filled here, so the first touch of their memory falls outside the
  // timing. Bytes are counted once per copy, not once for the read and again for the write.
  std::vector<std::uint8_t> a(64 << 20, 1), b(64 << 20);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(a.size()));
}

}  // namespace

// Registers fn once per page kind, under names such as BM_Load/photo24. The last line has no
// semicolon because each use below supplies it.
#define PCX_PAGE_BENCHMARKS(fn)                                                     \
  BENCHMARK_CAPTURE(fn, photo24, PageKind::kPhoto24)->Unit(benchmark::kMillisecond); \
  BENCHMARK_CAPTURE(fn, map8, PageKind::kMap8)->Unit(benchmark::kMillisecond);       \
  BENCHMARK_CAPTURE(fn, chart4, PageKind::kChart4)->Unit(benchmark::kMillisecond);   \
  BENCHMARK_CAPTURE(fn, scan1, PageKind::kScan1)->Unit(benchmark::kMillisecond)

PCX_PAGE_BENCHMARKS(BM_Load);
PCX_PAGE_BENCHMARKS(BM_Save);
PCX_PAGE_BENCHMARKS(BM_Decoder);
PCX_PAGE_BENCHMARKS(BM_Decoder32);
PCX_PAGE_BENCHMARKS(BM_Decoder16);
PCX_PAGE_BENCHMARKS(BM_DecoderPortable);
PCX_PAGE_BENCHMARKS(BM_Encoder);
PCX_PAGE_BENCHMARKS(BM_EncoderPortable);
BENCHMARK(BM_MergeBitPlanes);
BENCHMARK(BM_MergeBytePlanes);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
