// What the library learns about a file and its pages before it loads any
// pixels: the directory and the file's kind, each page's byte range, header
// fields and the filter's description of it (fltInfo), the damage it shows,
// whether its size is believable, and, from one read of its data, where it
// ends early and whether bytes of no page follow its last line. Everything
// is read through the kernel's file services from a handle the caller
// opened, so it works alike for every source. Never allocates for the
// page's pixels.
#ifndef PCX_HOST_LIBRARY_PAGE_FACTS_H
#define PCX_HOST_LIBRARY_PAGE_FACTS_H

#include <array>
#include <cstdint>

#include "filter/page_directory.h"
#include "host/library/include/pcx/pcx.h"
#include "kernel/records.h"

namespace pcx::library {

// The file's kind, length and directory, read once for every question about
// its pages.
struct FileLayout {
  std::int32_t kind = PCX_FILE_NEITHER;
  std::uint32_t length = 0;
  // Every directory entry up to the first 0, also the one in the place of
  // the terminating 0 of a full directory: each bounds the page before it.
  std::array<std::uint32_t, filter::kDirectoryEntries> entries{};
  std::int32_t entryCount = 0;
  // For each entry, the first entry that lists the same offset (itself when
  // none before it does).
  std::array<std::int16_t, filter::kDirectoryEntries> firstSame{};
  // The entries' offsets in increasing order, for where each page ends.
  std::array<std::uint32_t, filter::kDirectoryEntries> sorted{};
  std::int32_t pageCount = 0;       // the pages listed: at most 1023
  std::uint32_t directoryEnd = 0;   // where the directory's used entries and its 0 end
  std::uint32_t damage = 0;         // PCX_FILE_DAMAGE_* bits
  std::uint32_t extraEntry = 0;
};

struct PageFacts {
  bool described = false;  // the header was read; info holds its description
  FileInfoRecord info{};
  std::int32_t number = 0;
  std::int32_t version = 0, encoding = 0, planeBits = 0, planeCount = 0, planeLineBytes = 0;
  std::int32_t xDpi = 0, yDpi = 0;
  std::int32_t loadDepth = 0;  // 1, 4, 8 or 24: the depth the filter delivers lines at
  std::int32_t paletteKind = PCX_PALETTE_NONE;
  std::uint32_t start = 0, end = 0, ownEnd = 0;
  std::uint32_t damage = 0;
  std::int32_t sameAs = 0, filterNumber = 0, shortRow = 0;
  bool headerStart = false;

  [[nodiscard]] std::uint32_t CompressedBytes() const noexcept {
    return end > start + 128 ? end - start - 128 : 0;
  }
};

// Reads the file's kind, length and directory: PCX_OK, PCX_ERR_OPEN when a
// read or seek fails, PCX_ERR_NOT_PCX for a file that is neither a DCX
// directory nor starts with a PCX header, or whose directory lists no page
// (layout.kind still tells which).
[[nodiscard]] std::int32_t ReadLayout(std::int32_t handle, FileLayout& layout) noexcept;

// Describes page `number` (1 to layout.pageCount) from its entry, its header
// and fltInfo: every damage bit but those of its data. A page whose header
// cannot be read is described with PCX_DAMAGE_HEADER and why. False only
// when a read fails.
[[nodiscard]] bool ProbePage(std::int32_t handle, const FileLayout& layout, std::int32_t number,
                             PageFacts& page) noexcept;

// Reads the page's data once: the first row (1-based) it cannot fill, which
// the load leaves blank from there (PCX_DAMAGE_SHORT_DATA), and bytes of no
// page behind its last line, which set ownEnd before them. Without a work
// buffer nothing is counted.
void ScanData(std::int32_t handle, PageFacts& page) noexcept;

// The most bytes of lines a page's data can decode to.
[[nodiscard]] std::uint64_t MostDecodedBytes(const PageFacts& page) noexcept;

// Whether the page's lines, or its pixels, claim more bytes than its data
// can make: the work bound that holds at any limits.
[[nodiscard]] bool ClaimsTooMuch(const PageFacts& page) noexcept;

}  // namespace pcx::library

#endif  // PCX_HOST_LIBRARY_PAGE_FACTS_H
