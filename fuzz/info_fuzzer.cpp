// fltInfo on arbitrary bytes and page numbers.
#include "filter/exports.h"
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pcx::fuzz::Input input(data, size);
  // Read as signed so that negative page numbers are tried too: two bytes of 0xFF give -1.
  const auto page = static_cast<std::int16_t>(input.Word());
  pcx::fuzz::ResetKernel();
  pcx::test::Tk().files["f"] = input.Rest();
  FileInfoRecord info{};
  FilterInfoRequest request{};
  request.FileHandle = pcx::test::Tk().OpenForTest("f");
  request.Info = &info;
  request.PageNumber = page;
  const std::int32_t status = fltInfo(&request);
  PCX_FUZZ_CHECK(status == 0 || status == 1);
  // The record is checked only after a success.
  PCX_FUZZ_CHECK(status == 0 || (info.PageNumber >= 0 && info.PageNumber <= 1023));
  // Checked for both outcomes, so a refused file must leave no block allocated either.
  PCX_FUZZ_CHECK(pcx::test::Tk().liveBlocks.empty());
  return 0;
}
