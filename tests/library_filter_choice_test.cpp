// The one filter of a process: pcx_use_filter_library loads a filter
// library at run time, refuses one that cannot be loaded or lacks its entry
// points without fixing the choice, and once readers use a filter keeps it.
// One table of steps in one process, in order, since the choice is the
// process's.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

#include "pcx/pcx.h"
#include "tests/library_fixtures.h"

namespace pcx::library_test {
namespace {

struct Step {
  std::string name;
  const char* path;
  std::int32_t status;
};

TEST(LibraryFilterChoiceTest, LoadsOneFilterForTheProcess) {
  const Step steps[] = {
      {"MissingLibrary", "/nonexistent/libpcxfilter.so.1", PCX_ERR_OPEN},
      {"LibraryWithoutEntryPoints", PCX_KERNEL_PATH, PCX_ERR_FILTER},
      {"TheFilter", PCX_FILTER_PATH, PCX_OK},
      {"TheSameAgain", PCX_FILTER_PATH, PCX_OK},
      {"AnotherOnceChosen", PCX_KERNEL_PATH, PCX_ERR_STATE},
      {"TheLinkedOnceChosen", nullptr, PCX_ERR_STATE},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(pcx_use_filter_library(step.path), step.status);
  }
  // The entry points are those of the library loaded, by their names only.
  void* loaded = dlopen(PCX_FILTER_PATH, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(loaded, nullptr);
  for (const char* name : {"fltInfo", "fltLoad", "fltSave", "DllMain"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(pcx_filter_entry_point(name), dlsym(loaded, name));
  }
  EXPECT_EQ(pcx_filter_entry_point("KernelOpen"), nullptr);
  EXPECT_EQ(pcx_filter_entry_point(nullptr), nullptr);
  dlclose(loaded);
  // Readers decode through it.
  std::uint8_t* pixels = nullptr;
  std::uint32_t width = 0, height = 0;
  const Bytes page = EightBitPage(8, 10);
  ASSERT_EQ(pcx_load_memory(page.data(), page.size(), 1, PCX_FORMAT_INDEX8, &pixels, &width, &height), PCX_OK);
  EXPECT_EQ(pixels[1 * 8 + 2], 2 + 3 * 1);
  pcx_free(pixels);
}

}  // namespace
}  // namespace pcx::library_test
