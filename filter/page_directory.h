// How the first 4100 bytes of a file are read as a page directory: one rule
// for the page locator, the directory update and any host that must know,
// before it appends, whether the directory will be widened.
//
// A DCX file lists its pages from entry 0 up to the first entry that is 0.
// An entry equal to the file's length is a page that never got a byte (what
// an append interrupted before its first byte left behind, where the
// directory was written first): it is a missing page, yet the entries after
// it still count. At the end of the directory such entries are the place the
// next append takes. Pure functions on a cleared 4100-byte buffer; nothing
// here reads or writes a file.
#ifndef PCX_FILTER_PAGE_DIRECTORY_H
#define PCX_FILTER_PAGE_DIRECTORY_H

#include <algorithm>
#include <cstdint>

#include "filter/pcx_layout.h"

namespace pcx::filter {

// Entry k (0-based) of a directory buffer of kPageDirectorySize bytes.
[[nodiscard]] inline std::uint32_t DirectoryEntry(const std::uint8_t* directory,
                                                  std::uint32_t k) noexcept {
  return ReadLe32(directory + 4 + 4 * k);
}

// The number of entries before the first 0: 0 to 1023.
[[nodiscard]] inline std::int32_t ListedEntries(const std::uint8_t* directory) noexcept {
  std::int32_t k = 0;
  while (k < kMaxPages && DirectoryEntry(directory, static_cast<std::uint32_t>(k)) != 0) ++k;
  return k;
}

// Where a page that starts at `start` ends: pages need not lie in
// directory order, so at the nearest of the `count` offsets above its start
// (offsetAt(k) gives entry k), or at the end of the file. The load takes an
// 8-bit page's palette from right behind the code of its lines, else from
// the last 769 bytes of that extent where its lines leave them.
template <typename OffsetAt>
[[nodiscard]] std::uint32_t PageEnd(std::uint32_t start, std::int32_t count, std::uint32_t fileLength,
                                    OffsetAt offsetAt) noexcept {
  std::uint32_t end = fileLength;
  for (std::int32_t k = 0; k < count; ++k) {
    const std::uint32_t offset = offsetAt(k);
    if (start < offset && offset < end) end = offset;
  }
  return end;
}

enum class FileKind {
  kEmpty,     // no byte at all: taken as a new file
  kPlainPcx,  // a single page at offset 0 (its first byte is 0x0A)
  kDcx,       // a PageDirectory at offset 0
  kForeign,   // neither: an append must not touch it
};

struct DirectoryShape {
  FileKind Kind;
  // Pages the next append keeps: 0 to 1023 (1 for a plain PCX file); the
  // entries equal to the file's length at the end of the directory are not
  // counted, since the new page takes their place.
  std::int32_t PageCount;
  std::uint32_t FirstPageOffset;  // where the directory area ends: 0 to 4100
  bool ListsPastEnd;              // a listed entry lies beyond the file's end
  // An entry equal to the file's length lies before a later entry: a page
  // appended now would be listed twice, there and at its own entry.
  bool MissingInside;
};

// directory: the file's first bytes in a cleared 4100-byte buffer.
[[nodiscard]] inline DirectoryShape ReadDirectoryShape(const std::uint8_t* directory,
                                                       std::uint32_t fileLength) noexcept {
  if (fileLength == 0) return {FileKind::kEmpty, 0, 0, false, false};
  if (ReadLe32(directory) != kPageDirectoryMagic) {
    const FileKind kind = directory[0] == kPcxManufacturer ? FileKind::kPlainPcx : FileKind::kForeign;
    return {kind, 1, 0, false, false};
  }
  constexpr std::uint32_t kEmptyDirectoryEnd = 8;  // the magic and a terminating 0
  const std::int32_t listed = ListedEntries(directory);
  auto entry = [directory](std::int32_t k) {
    return DirectoryEntry(directory, static_cast<std::uint32_t>(k));
  };
  std::int32_t kept = listed;
  while (kept > 0 && entry(kept - 1) == fileLength) --kept;
  std::uint32_t smallest = 0xFFFFFFFFu;
  bool pastEnd = false;
  bool missingInside = false;
  for (std::int32_t k = 0; k < listed; ++k) {
    pastEnd = pastEnd || entry(k) > fileLength;
    missingInside = missingInside || (k < kept && entry(k) == fileLength);
    smallest = std::min(smallest, entry(k));
  }
  // Pages need not lie in directory order: the smallest entry ends the area,
  // an entry at the file's end (a page that never got a byte) included.
  const std::uint32_t first =
      listed == 0 ? kEmptyDirectoryEnd : std::min(smallest, kPageDirectorySize);
  return {FileKind::kDcx, kept, first, pastEnd, missingInside};
}

// Bytes of the directory once it lists one more page: the magic, every
// entry, the new one and the terminating 0.
[[nodiscard]] constexpr std::uint32_t DirectorySizeWithOneMore(std::int32_t pageCount) noexcept {
  return 4 * static_cast<std::uint32_t>(pageCount) + 12;
}

// Whether one more page needs the directory area widened, which moves every
// page already in the file.
[[nodiscard]] constexpr bool NeedsWidening(const DirectoryShape& shape) noexcept {
  return shape.FirstPageOffset < DirectorySizeWithOneMore(shape.PageCount);
}

}  // namespace pcx::filter

#endif  // PCX_FILTER_PAGE_DIRECTORY_H
