// What the library learns about a page before it loads any pixels: the
// filter's description (fltInfo), the header fields and byte range behind it,
// the damage it shows, and whether its size is believable. Everything is read
// through the kernel's file services from a handle the caller opened, so it
// works alike for every source. Never allocates for the page's pixels.
#ifndef PCX_HOST_LIBRARY_PAGE_FACTS_H
#define PCX_HOST_LIBRARY_PAGE_FACTS_H

#include <cstdint>

#include "host/library/include/pcx/pcx.h"
#include "kernel/records.h"

namespace pcx::library {

struct PageFacts {
  bool described = false;  // fltInfo answered and the header was read
  FileInfoRecord info{};
  std::int32_t number = 0;
  std::int32_t version = 0, encoding = 0, planeBits = 0, planeCount = 0, planeLineBytes = 0;
  std::int32_t xDpi = 0, yDpi = 0;
  std::int32_t loadDepth = 0;  // 1, 4, 8 or 24: the depth the filter delivers lines at
  std::int32_t paletteKind = PCX_PALETTE_NONE;
  std::uint32_t start = 0, end = 0;
  std::uint32_t damage = 0;

  [[nodiscard]] std::uint32_t CompressedBytes() const noexcept {
    return end > start + 128 ? end - start - 128 : 0;
  }
};

// The pages the file lists (the directory's entries, 1 for a plain page),
// or a PCX_ERR_ status: PCX_ERR_NOT_PCX for an empty file or one that is
// neither a DCX directory nor starts with a PCX header.
[[nodiscard]] std::int32_t CountPages(std::int32_t handle, std::int32_t& count) noexcept;

// Describes page `number` (1 to the count) through fltInfo and the header;
// the header damage bits and the plausibility bit are set. Leaves the file
// position anywhere. False only when no work buffer can be had.
[[nodiscard]] bool ProbePage(std::int32_t handle, std::int32_t number, PageFacts& page) noexcept;

// Adds the directory's damage for page.number: an entry past the end of the
// file, inside the directory itself, or the same as an earlier page's.
void AddDirectoryDamage(std::int32_t handle, std::int32_t pageCount, PageFacts& page) noexcept;

// The first row (1-based) the page's data cannot fill, which the load leaves
// blank from there; 0 when the data fills every row. Reads the data once.
[[nodiscard]] std::int32_t FirstShortRow(std::int32_t handle, const PageFacts& page) noexcept;

// The most bytes of lines a page's data can decode to.
[[nodiscard]] std::uint64_t MostDecodedBytes(const PageFacts& page) noexcept;

// Whether the page's lines, or its pixels, claim more bytes than its data
// can make: the work bound that holds at any limits.
[[nodiscard]] bool ClaimsTooMuch(const PageFacts& page) noexcept;

}  // namespace pcx::library

#endif  // PCX_HOST_LIBRARY_PAGE_FACTS_H
