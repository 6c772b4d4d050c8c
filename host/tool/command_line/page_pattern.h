// The names of the pages that `decode --all` writes: a pattern with exactly
// one integer conversion (%d, %i, %u, with a width and a 0 flag, such as
// %03d), where %% stands for a percent sign. Anything else is refused, so no
// two pages can get one name.
#ifndef PCX_HOST_TOOL_PAGE_PATTERN_H
#define PCX_HOST_TOOL_PAGE_PATTERN_H

#include <cstdint>
#include <string>

namespace pcx::tool {

class PagePattern {
 public:
  // False with error set when the pattern is not one of the accepted forms.
  [[nodiscard]] bool Parse(const std::string& pattern, std::string& error);
  // The name of a page.
  [[nodiscard]] std::string NameFor(std::int32_t page) const;

 private:
  std::string before_, after_;
  int width_ = 0;
  bool zeros_ = false;
};

}  // namespace pcx::tool

#endif  // PCX_HOST_TOOL_PAGE_PATTERN_H
