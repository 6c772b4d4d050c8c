/*
 * Reads a page list from left to right with a single position, which Number moves past the digits
 * it takes. Both ends of an item are checked against the page count before its pages are added, so
 * a range past the end is refused without being expanded.
 */
#include "host/tool/command_line/page_list.h"

namespace pcx::tool {

namespace {

// A page number of at most four digits; 0 when there is none.
std::int32_t Number(const std::string& text, std::size_t& at) {
  std::int32_t value = 0;
  const std::size_t first = at;
  // A fifth digit stays unread: 12345 gives 1234, and the caller then finds a 5 where a comma
  // belongs.
  while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - first < 4) {
    value = value * 10 + (text[at++] - '0');
  }
  return at > first ? value : 0;
}

}  // namespace

PageListStatus ParsePageList(const std::string& text, std::int32_t count, std::vector<std::int32_t>& pages,
                             std::string& error) {
  pages.clear();
  std::size_t at = 0;
  while (true) {
    const std::int32_t from = Number(text, at);
    std::int32_t to = from;
    if (from > 0 && at < text.size() && text[at] == '-') {
      ++at;
      to = Number(text, at);
    }
    // Number gives 0 for a missing number as well, so an empty list, "0", "5-" and "3," are all
    // refused here.
    if (from == 0 || to == 0 || (at < text.size() && text[at] != ',')) {
      error = "a page list is page numbers and ranges such as 3,1,5-7, not '" + text + "'";
      return PageListStatus::kMalformed;
    }
    for (const std::int32_t page : {from, to}) {
      if (page > count) {
        error = "has no page " + std::to_string(page) + " (it has " + std::to_string(count) + ")";
        pages.assign(1, page);
        return PageListStatus::kNoSuchPage;
      }
    }
    const std::int32_t step = from <= to ? 1 : -1;
    for (std::int32_t p = from;; p += step) {
      pages.push_back(p);
      // Testing after the push lists a single page once and includes both ends: 7-5 gives 7, 6, 5.
      if (p == to) break;
    }
    if (at == text.size()) return PageListStatus::kListed;
    ++at;  // the comma
  }
}

}  // namespace pcx::tool
