/*
 * Finds a page's byte range by reading the file's first 4100 bytes as a directory, or taking the
 * whole file as one page when the magic is absent. Counting reuses the same lookup by asking for
 * the highest page number. Each lookup moves the file position, so callers must seek before they
 * read.
 */
#include "filter/page_locator.h"

#include <cstring>

#include "filter/kernel_holders.h"
#include "filter/page_directory.h"
#include "filter/pcx_layout.h"
#include "kernel/services.h"
#include "kernel/status.h"

namespace pcx::filter {

std::int32_t LocatePage(std::int32_t handle, PageLocation& location) noexcept {
  KernelBlock directory;
  if (!directory.allocate(kPageDirectorySize)) return kNoMemory;
  const std::uint8_t* words = directory.data();

  std::int32_t wanted = location.PageNumber;
  if (wanted < 1) wanted = 1;
  if (wanted > kMaxPages) wanted = kMaxPages;
  location.PageNumber = wanted;

  (void)KernelSeek(handle, 0, PCX_SEEK_START);
  std::memset(directory.data(), 0, kPageDirectorySize);
  // A short file reads as if padded with zeros, so the count is not needed.
  (void)KernelRead(handle, directory.data(), kPageDirectorySize);

  const auto fileLength = static_cast<std::uint32_t>(KernelSeek(handle, 0, PCX_SEEK_END));
  if (ReadLe32(words) == kPageDirectoryMagic) {
    const std::int32_t listed = ListedEntries(words);
    // With 3 pages listed, a request for 5 gives page 3; an empty list gives page 0.
    const std::int32_t found = wanted < listed ? wanted : listed;
    const std::uint32_t start =
        found == 0 ? 0 : DirectoryEntry(words, static_cast<std::uint32_t>(found - 1));
    location.PageNumber = found;
    location.Start = start;
    // Entries 4100 and 9000 in a 12000-byte file end page 1 at 9000 and page 2 at 12000.
    location.End = PageEnd(start, listed, fileLength, [words](std::int32_t k) {
      return DirectoryEntry(words, static_cast<std::uint32_t>(k));
    });
  } else {
    location.PageNumber = 1;
    location.Start = 0;
    location.End = fileLength;
  }
  directory.reset();
  return kSuccess;
}

std::int32_t CountPages(std::int32_t handle) noexcept {
  PageLocation last{kMaxPages, 0, 0};
  if (LocatePage(handle, last) != kSuccess) return kNoMemory;
  // An empty file is reported as page 1, so only its End of 0 tells it apart.
  return last.End == 0 ? 0 : last.PageNumber;
}

bool HasRoomForExtendedPalette(const PageLocation& page) noexcept {
  // An entry past the file's end gives End below Start.
  return page.End >= page.Start && page.End - page.Start >= kPcxHeaderSize + kExtendedPaletteSize;
}

}  // namespace pcx::filter
