// The page operations on arbitrary files: every page copied (joined, or
// kept by repair) is the input's bytes from one of its directory entries,
// and the file written lists exactly the pages copied.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "filter/pcx_layout.h"
#include "fuzz/tool/tool_harness.h"
#include "host/tool/commands/commands.h"
#include "host/tool/pages/page_copy.h"

namespace {

std::vector<std::uint8_t> Contents(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  std::uint8_t buffer[1 << 14];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  return bytes;
}

// Whether bytes [start, end) of `out` are the input's from one of its
// entries (or from 0, for a plain PCX file).
bool IsInputPage(const std::uint8_t* in, std::size_t inSize, const std::vector<std::uint8_t>& out, std::uint32_t start,
                 std::uint32_t end) {
  const std::size_t length = end - start;
  std::vector<std::uint32_t> offsets = {0};
  if (inSize >= 8 && pcx::filter::ReadLe32(in) == pcx::filter::kPageDirectoryMagic) {
    for (std::uint32_t k = 0; k < 1023 && 8 + 4 * k <= inSize; ++k) offsets.push_back(pcx::filter::ReadLe32(in + 4 + 4 * k));
  }
  for (const std::uint32_t o : offsets) {
    if (o <= inSize && inSize - o >= length && std::memcmp(in + o, out.data() + start, length) == 0) return true;
  }
  return false;
}

void CheckCopies(const std::uint8_t* data, std::size_t size, const std::string& written, std::size_t expected) {
  std::vector<pcx::tool::StoredPage> pages;
  std::string error;
  PCX_FUZZ_CHECK(pcx::tool::ListPages(written, pages, error));
  PCX_FUZZ_CHECK(expected == 0 || pages.size() == expected);
  const std::vector<std::uint8_t> out = Contents(written);
  for (const pcx::tool::StoredPage& page : pages) PCX_FUZZ_CHECK(IsInputPage(data, size, out, page.start, page.end));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = pcx::fuzz::InputFile(data, size);
  static const std::string joined = path + "-joined.dcx", repaired = path + "-repaired.dcx";
  std::vector<pcx::tool::StoredPage> pages;
  std::string error;
  if (pcx::tool::ListPages(path, pages, error)) {
    // Entries that name no page are not copied.
    std::erase_if(pages, [](const pcx::tool::StoredPage& page) { return !page.damage.empty(); });
  }
  if (!pages.empty() && pages.size() <= 1023) {
    std::FILE* out = std::fopen(joined.c_str(), "wb");
    const bool ok = out != nullptr && pcx::tool::WriteDcx(pages, out, error);
    if (out != nullptr) std::fclose(out);
    PCX_FUZZ_CHECK(ok);
    CheckCopies(data, size, joined, pages.size());
  }
  std::remove(repaired.c_str());
  std::string a0 = "pcx", a1 = "repair", a2 = path, a3 = repaired;
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
  static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;  // repair's report
  (void)quiet;
  const int status = pcx::tool::RepairCommand(4, argv);
  if (status == 0 && ::access(repaired.c_str(), F_OK) == 0) CheckCopies(data, size, repaired, 0);
  return 0;
}
