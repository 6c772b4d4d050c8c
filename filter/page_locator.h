// LocatePage: turns a requested page number into the byte range of that page,
// through the PageDirectory of a DCX file or trivially for a plain PCX file.
#ifndef PCX_FILTER_PAGE_LOCATOR_H
#define PCX_FILTER_PAGE_LOCATOR_H

#include <cstdint>

namespace pcx::filter {

struct PageLocation {
  // In: the requested 1-based page. Out: the page found (clamped to 1..1023;
  // the last page for a request beyond it; 0 for an empty directory).
  std::int32_t PageNumber;
  std::uint32_t Start;  // offset of the page's PcxHeader
  std::uint32_t End;    // offset just past the page's last byte
};

// Returns 1, or -1 when the 4100-byte work buffer cannot be had, in which case
// location is untouched. Leaves the file positioned at its end.
[[nodiscard]] std::int32_t LocatePage(std::int32_t handle, PageLocation& location) noexcept;

// The pages a file lists: the directory's entries up to its first 0 for a
// DCX file (an entry at the file's end is a missing page, and counts), 1 for
// any other non-empty file, 0 for an empty one; -1 when the work buffer
// cannot be had.
[[nodiscard]] std::int32_t CountPages(std::int32_t handle) noexcept;

// Whether the page is long enough to hold its header and an ExtendedPalette,
// compared without unsigned wrap-around.
[[nodiscard]] bool HasRoomForExtendedPalette(const PageLocation& page) noexcept;

}  // namespace pcx::filter

#endif  // PCX_FILTER_PAGE_LOCATOR_H
