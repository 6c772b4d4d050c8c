/*
 * Splits a file name pattern into the text before and after its page number, then joins the two
 * round each number. NameFor relies on a Parse that returned true, since a refused pattern can
 * leave the fields partly filled.
 */
#include "host/tool/command_line/page_pattern.h"

namespace pcx::tool {

bool PagePattern::Parse(const std::string& pattern, std::string& error) {
  std::string* part = &before_;
  bool converted = false;
  before_.clear();
  after_.clear();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      *part += pattern[i];
      continue;
    }
    std::size_t j = i + 1;
    if (j < pattern.size() && pattern[j] == '%') {
      *part += '%';
      i = j;
      continue;
    }
    const bool zeros = j < pattern.size() && pattern[j] == '0';
    if (zeros) ++j;
    int width = 0;
    // Stopping once width reaches 100 keeps it at 999 or less, so a long run of digits cannot
    // overflow; the test below refuses widths over 20.
    while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9' && width < 100) {
      width = width * 10 + (pattern[j] - '0');
      ++j;
    }
    const bool integer = j < pattern.size() && (pattern[j] == 'd' || pattern[j] == 'i' || pattern[j] == 'u');
    if (!integer || width > 20) {
      error = "'" + pattern + "' must hold the page number as %d (or %03d and the like); '" +
              pattern.substr(i, j + 1 - i) + "' is not that";
      return false;
    }
    if (converted) {
      error = "'" + pattern + "' holds more than one page number";
      return false;
    }
    converted = true;
    zeros_ = zeros;
    width_ = width;
    // Literal text from here on follows the number.
    part = &after_;
    i = j;
  }
  if (!converted) {
    error = "'" + pattern + "' holds no page number such as %d, so every page would get one name";
    return false;
  }
  return true;
}

std::string PagePattern::NameFor(std::int32_t page) const {
  std::string number = std::to_string(page);
  // The width is a minimum: p%03d.png gives p007.png for page 7 and p1234.png, uncut, for page
  // 1234.
  if (static_cast<int>(number.size()) < width_) {
    number.insert(0, static_cast<std::size_t>(width_) - number.size(), zeros_ ? '0' : ' ');
  }
  return before_ + number + after_;
}

}  // namespace pcx::tool
