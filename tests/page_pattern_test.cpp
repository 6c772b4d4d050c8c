// The page names of decode --all: exactly one integer conversion, or refused.
#include <gtest/gtest.h>

#include "host/tool/command_line/page_pattern.h"

namespace pcx::tool {
namespace {

// Parses printf-style patterns with PagePattern and checks the names they give. Accepted patterns
// are rendered for page 7 and compared with the full name; refused ones must return false and
// leave a message in the error string.
TEST(PagePatternTest, NamesEachPageOnce) {
  const std::pair<const char*, const char*> named[] = {
      {"p-%d.png", "p-7.png"},       {"p-%03d.png", "p-007.png"}, {"p-%3d.png", "p-  7.png"},
      {"%i.ppm", "7.ppm"},           {"%u.ppm", "7.ppm"},         {"100%%-%d.png", "100%-7.png"},
      {"%02d/%%.png", "07/%.png"},
  };
  for (const auto& [pattern, name] : named) {
    PagePattern p;
    std::string error;
    ASSERT_TRUE(p.Parse(pattern, error)) << pattern << ": " << error;
    EXPECT_EQ(p.NameFor(7), name) << pattern;
    // Pages 7 and 17 share their last digit, so a name that kept only one digit would fail here.
    EXPECT_NE(p.NameFor(7), p.NameFor(17)) << pattern;
  }
}

TEST(PagePatternTest, RefusesWhatCouldLosePages) {
  // p-%%d.png holds an escaped percent sign and a plain d, so it has no conversion at all.
  for (const char* pattern : {"p.png", "p-%s.png", "p-%x.png", "p-%d-%d.png", "p-%%d.png", "p-%.png",
                              "p-%5.png", "p-%-d.png", "p-%ld.png", "p-%99d.png"}) {
    PagePattern p;
    std::string error;
    EXPECT_FALSE(p.Parse(pattern, error)) << pattern;
    EXPECT_FALSE(error.empty()) << pattern;
  }
}

}  // namespace
}  // namespace pcx::tool
