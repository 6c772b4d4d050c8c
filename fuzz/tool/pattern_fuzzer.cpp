// The output-name pattern parser: a pattern it accepts gives every page a
// name of its own, the text around the number kept as written.
#include <cstdint>
#include <set>
#include <string>

#include "fuzz/tool/tool_harness.h"
#include "host/tool/command_line/page_list.h"
#include "host/tool/command_line/page_pattern.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  pcx::tool::PagePattern pattern;
  std::string error;
  if (pattern.Parse(text, error)) {
    std::set<std::string> names;
    for (std::int32_t page = 1; page <= 1023; ++page) {
      const std::string name = pattern.NameFor(page);
      PCX_FUZZ_CHECK(names.insert(name).second);
      PCX_FUZZ_CHECK(name.find(std::to_string(page)) != std::string::npos);
    }
  } else {
    PCX_FUZZ_CHECK(!error.empty());
  }
  // The same text as a page list, for a file of up to 1023 pages.
  std::vector<std::int32_t> pages;
  const std::int32_t count = size == 0 ? 1 : 1 + data[0] * 4 % 1023;
  const pcx::tool::PageListStatus listed = pcx::tool::ParsePageList(text, count, pages, error);
  if (listed == pcx::tool::PageListStatus::kListed) {
    PCX_FUZZ_CHECK(!pages.empty());
    for (const std::int32_t p : pages) PCX_FUZZ_CHECK(p >= 1 && p <= count);
  } else {
    if (listed == pcx::tool::PageListStatus::kNoSuchPage) PCX_FUZZ_CHECK(pages.size() == 1 && pages[0] > count);
    PCX_FUZZ_CHECK(!error.empty());
  }
  return 0;
}
