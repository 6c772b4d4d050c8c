// fltLoad on arbitrary bytes, with the requested depth, the conversion wish,
// Flags 0x1, ReadBufferSize and the page number taken from the input.
#include <set>

#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pcx::fuzz::Input input(data, size);
  static constexpr std::int32_t kDepths[] = {1, 4, 8, 16, 24, 32, 2, 0};
  const std::uint8_t options = input.Byte();
  const std::int32_t depth = kDepths[options & 7];
  std::uint32_t flags = (options & 0x08) ? PCX_BITMAP_CONVERT_WISH : 0;
  if (options & 0x10) flags |= PCX_BITMAP_KEEP_GEOMETRY;
  const auto readBuffer = static_cast<std::int16_t>(input.Word());
  const std::int32_t page = input.Byte() % 5;
  pcx::fuzz::ResetKernel();
  pcx::test::Tk().files["f"] = input.Rest();
  const pcx::fuzz::Loaded loaded = pcx::fuzz::LoadPage("f", page, depth, flags, readBuffer);
  static const std::set<std::int32_t> kDocumented = {1, -1, -4, -9, -27, pcx::fuzz::kStoppedEarly};
  PCX_FUZZ_CHECK(kDocumented.count(loaded.status) == 1);
  PCX_FUZZ_CHECK(pcx::test::Tk().Balanced());
  return 0;
}
