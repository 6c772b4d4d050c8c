// RunLengthDecoder with buffer size and counts from the input: its
// invariants, and the fast path (with its AVX2 steps, its SSSE3 steps and
// without vector steps) against the exact one.
#include "filter/processor_features.h"
#include "fuzz/harness.h"
#include "load/run_length_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pcx::fuzz::Input input(data, size);
  // Small buffers test the refills; large ones let the vector step run.
  const std::uint32_t sizeByte = input.Byte();
  const std::uint32_t bufferSize = sizeByte < 128 ? 1 + sizeByte % 64 : 64 + (sizeByte - 128) * 4;
  std::vector<std::int32_t> counts;
  // Counts up to 231, and a few of plane-line length, where the vector step
  // has room for runs of 63.
  for (int i = 0, n = input.Byte() % 32; i < n; ++i) {
    const auto b = static_cast<std::int32_t>(input.Byte());
    counts.push_back(b < 240 ? b - 8 : (b - 239) * 400);
  }
  const pcx::fuzz::Bytes code = input.Rest();

  auto run = [&](auto decoder, pcx::fuzz::Bytes& output, pcx::load::DecoderState& state) {
    pcx::fuzz::ResetKernel();
    pcx::test::Tk().files["c"] = code;
    const std::int32_t handle = pcx::test::Tk().OpenForTest("c");
    pcx::fuzz::Bytes buffer(bufferSize, 0);
    state = pcx::load::StartDecoding(bufferSize);
    for (const std::int32_t count : counts) {
      pcx::fuzz::Bytes out(static_cast<std::size_t>(count > 0 ? count : 0) + 1, 0xEE);
      const std::int32_t n = decoder(out.data(), handle, count, buffer.data(), state);
      PCX_FUZZ_CHECK(n >= 0 && n <= (count > 0 ? count : 0));
      PCX_FUZZ_CHECK(state.PendingCount >= 0 && state.PendingCount <= 63);
      PCX_FUZZ_CHECK(state.BufferFill <= bufferSize);
      PCX_FUZZ_CHECK(out.back() == 0xEE);
      for (std::int32_t i = n; i < count; ++i) PCX_FUZZ_CHECK(out[static_cast<std::size_t>(i)] == 0);
      output.insert(output.end(), out.begin(), out.end());
    }
  };
  pcx::fuzz::Bytes fast, wide, narrow, portable, exact;
  pcx::load::DecoderState fs{}, ws{}, ns{}, ps{}, es{};
  run(&pcx::load::RunLengthDecoder, fast, fs);
  pcx::filter::EnableCompressSteps(false);
  run(&pcx::load::RunLengthDecoder, wide, ws);
  pcx::filter::EnableCompressSteps(true);
  pcx::filter::EnableWideSteps(false);
  run(&pcx::load::RunLengthDecoder, narrow, ns);
  pcx::filter::EnableWideSteps(true);
  pcx::filter::EnableShuffleSteps(false);
  run(&pcx::load::RunLengthDecoder, portable, ps);
  pcx::filter::EnableShuffleSteps(true);
  run(&pcx::load::RunLengthDecoderExact, exact, es);
  PCX_FUZZ_CHECK(fast == exact && wide == exact && narrow == exact && portable == exact);
  for (const pcx::load::DecoderState& s : {fs, ws, ns, ps}) {
    PCX_FUZZ_CHECK(s.BufferFill == es.BufferFill && s.ReadPosition == es.ReadPosition &&
                   s.PendingCount == es.PendingCount && s.PendingValue == es.PendingValue);
  }
  return 0;
}
