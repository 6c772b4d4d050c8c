/*
 * Gathers what a file says about its pages and checks those claims against its bytes. ProbePages
 * comes first: it fills one PageFacts per page from the filter's info call and the raw header, and
 * notes oddities as text without failing for them. FirstShortLine and Plausible then work from
 * those facts, the first by reading the page's data again from disk, the second by arithmetic
 * alone. A page that cannot be described has the palette kind "damaged".
 */
#include "host/tool/page_probe.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "filter/code_count.h"
#include "filter/page_directory.h"
#include "filter/page_locator.h"
#include "filter/pcx_layout.h"
#include "host/tool/file_names.h"
#include "kernel/services.h"

namespace pcx::tool {

namespace {

// Finds the page's byte range, then reads the header there and works out which palette the page
// uses. The handle's position is moved and not restored. On false, page may be partly filled.
bool DescribeRange(std::int32_t handle, PageFacts& page) {
  filter::PageLocation where{page.number, 0, 0};
  if (filter::LocatePage(handle, where) != 1) return false;
  page.start = where.Start;
  page.end = where.End;
  std::uint8_t bytes[filter::kPcxHeaderSize];
  (void)KernelSeek(handle, static_cast<std::int32_t>(where.Start), PCX_SEEK_START);
  if (KernelRead(handle, bytes, sizeof bytes) != static_cast<std::int32_t>(sizeof bytes)) return false;
  const filter::PcxHeader h = filter::ParsePcxHeader(bytes);
  page.version = h.Version;
  page.encoding = h.Encoding;
  page.planeBits = h.PlaneBits;
  page.planeCount = h.PlaneCount;
  page.planeLineBytes = h.PlaneLineBytes;
  page.xDpi = h.HorizontalDpi;
  page.yDpi = h.VerticalDpi;
  const std::int32_t depth = h.FileDepth();
  if (depth == 8) {
    std::uint8_t marker = 0;
    const auto markerAt = static_cast<std::int32_t>(where.End - filter::kExtendedPaletteSize);
    // The room check comes first, so a page too short for a palette is not read outside its own
    // bytes. Without the marker at the palette's start the page counts as a grey ramp.
    page.paletteKind = filter::HasRoomForExtendedPalette(where) &&
                               KernelSeek(handle, markerAt, PCX_SEEK_START) >= 0 &&
                               KernelRead(handle, &marker, 1) == 1 && marker == filter::kExtendedPaletteMarker
                           ? "extended"
                           : "grey ramp";
  } else if (depth == 3 && h.Version == 4) {
    // Has to come before the 1 to 4 bit case, which would otherwise claim these pages as "header".
    page.paletteKind = "fixed eight";
  } else if (depth >= 1 && depth <= 4) {
    page.paletteKind = "header";
  } else {
    page.paletteKind = "none";
  }
  return true;
}

// What the header says is wrong: a size of no pixels, a layout of planes
// the filter does not know, plane lines too short for the width, an 8-bit
// page without its palette.
void HeaderProblems(PageFacts& page) {
  const FileInfoRecord& i = page.info;
  if (i.Width <= 0 || i.Height <= 0) {
    page.problems.push_back("no pixels (" + std::to_string(i.Width) + " x " + std::to_string(i.Height) + ")");
  }
  if (!filter::IsKnownLayout(page.planeBits, page.planeCount)) {
    page.problems.push_back("a layout of planes the filter does not know (" + std::to_string(page.planeCount) +
                            " of " + std::to_string(page.planeBits) + " bits)");
  }
  // Bytes one plane line needs, rounded up: 100 pixels at 1 bit give (100 + 7) / 8 = 13. Negative
  // values count as 0, and the product is 64-bit so that large widths do not overflow it.
  const std::int64_t needed = (std::int64_t{std::max(i.Width, 0)} * std::max(page.planeBits, 0) + 7) / 8;
  if (page.planeLineBytes < needed) {
    page.problems.push_back("plane lines of " + std::to_string(page.planeLineBytes) + " bytes, fewer than its width needs (" +
                            std::to_string(needed) + ")");
  }
  if (page.paletteKind == "grey ramp") page.problems.push_back("no 256-colour palette at its end (shown in grey)");
}

// What the directory says is wrong with each entry: past the end of the
// file, inside the directory itself, or the same page as an earlier entry.
void DirectoryProblems(std::int32_t handle, std::vector<PageFacts>& pages) {
  std::uint8_t directory[filter::kPageDirectorySize] = {};
  (void)KernelSeek(handle, 0, PCX_SEEK_START);
  (void)KernelRead(handle, directory, sizeof directory);
  const auto length = static_cast<std::uint32_t>(KernelSeek(handle, 0, PCX_SEEK_END));
  if (filter::ReadLe32(directory) != filter::kPageDirectoryMagic) return;
  // The size with room for one more page, less that page's 4-byte entry: the directory as it
  // stands.
  const std::uint32_t used = filter::DirectorySizeWithOneMore(static_cast<std::int32_t>(pages.size())) - 4;
  for (std::size_t k = 0; k < pages.size(); ++k) {
    const std::uint32_t entry = filter::DirectoryEntry(directory, static_cast<std::uint32_t>(k));
    PageFacts& page = pages[k];
    if (entry > length) page.problems.push_back("listed at offset " + std::to_string(entry) + ", past the end of the file");
    if (entry < used) page.problems.push_back("listed at offset " + std::to_string(entry) + ", inside the page directory");
    // Stops at the earliest match, so of three equal entries the second and third both name the
    // first.
    for (std::size_t j = 0; j < k; ++j) {
      if (filter::DirectoryEntry(directory, static_cast<std::uint32_t>(j)) == entry) {
        page.problems.push_back("the same bytes as page " + std::to_string(j + 1));
        break;
      }
    }
  }
}

}  // namespace

std::string ShortDataProblem(std::int32_t line, std::int32_t height) {
  return "its data ends in line " + std::to_string(line) + " of " + std::to_string(height) +
         " (blank from there)";
}

// The number, counted from 1, of the first line the page's data does not fill, or 0 when the lines
// are filled or the check cannot be made. It counts decoded bytes without making pixels, taking
// all planes of a line together.
std::int32_t FirstShortLine(const std::string& path, const PageFacts& page) {
  const std::int64_t perLine = std::int64_t{page.planeLineBytes} * page.planeCount;
  const std::int32_t height = page.info.Height;
  if (perLine <= 0 || height <= 0 || page.paletteKind == "damaged") return 0;
  std::uint64_t dataEnd = page.end;
  if (page.paletteKind == "extended") dataEnd -= filter::kExtendedPaletteSize;
  const std::uint64_t dataStart = std::uint64_t{page.start} + filter::kPcxHeaderSize;
  const auto needed = static_cast<std::uint64_t>(perLine) * static_cast<std::uint64_t>(height);
  filter::CodeCount count(page.encoding == 0);
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return 0;
  if (dataEnd > dataStart && std::fseek(in, static_cast<long>(dataStart), SEEK_SET) == 0) {
    std::uint8_t buffer[1 << 16];
    std::uint64_t left = dataEnd - dataStart;
    while (left > 0 && count.decoded() < needed) {
      const std::size_t n = std::fread(buffer, 1, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, left)), in);
      if (n == 0) break;
      count.Take(buffer, n);
      left -= n;
    }
  }
  std::fclose(in);
  if (count.decoded() >= needed) return 0;
  return static_cast<std::int32_t>(count.decoded() / static_cast<std::uint64_t>(perLine)) + 1;
}

// Appends to pages, which should be empty on entry since the directory check matches pages[k] with
// entry k. False when the file cannot be opened, has no pages or has a single damaged one; damage
// among several pages is only marked.
bool ProbePages(const FilterLibrary& filter, const std::string& path, std::vector<PageFacts>& pages,
                std::string& error) {
  const std::int32_t handle = KernelOpen(path.c_str(), PCX_OPEN_READ, PCX_MODE_READ);
  if (handle < 0) {
    error = path + ": cannot open for reading: " + std::strerror(errno);
    return false;
  }
  const std::int32_t count = filter::CountPages(handle);
  for (std::int32_t number = 1; number <= count; ++number) {
    PageFacts page;
    page.number = number;
    FilterInfoRequest request{};
    request.FileHandle = handle;
    request.Info = &page.info;
    request.PageNumber = number;
    if (filter.info(&request) != 1 || !DescribeRange(handle, page)) {
      // The info call may have filled the record before the failure, so it is reset. The page is
      // still added, to keep later pages in step with their directory entries.
      page.info = FileInfoRecord{};
      page.paletteKind = "damaged";
    } else {
      HeaderProblems(page);
    }
    pages.push_back(page);
  }
  DirectoryProblems(handle, pages);
  if (pages.empty() || (pages.size() == 1 && pages[0].paletteKind == "damaged")) {
    // A plain page whose header is cut short is still recognisably PCX.
    std::uint8_t first = 0;
    const std::int32_t length = KernelSeek(handle, 0, PCX_SEEK_END);
    const bool cutHeader = length > 0 && length < static_cast<std::int32_t>(filter::kPcxHeaderSize) &&
                           KernelSeek(handle, 0, PCX_SEEK_START) == 0 && KernelRead(handle, &first, 1) == 1 &&
                           first == filter::kPcxManufacturer;
    KernelClose(handle);
    error = cutHeader ? path + ": the PCX header is cut short (" + std::to_string(length) + " of 128 bytes)"
                      : path + (IsFolder(path) ? ": is a folder, not a PCX or DCX file" : ": not a PCX or DCX file");
    return false;
  }
  KernelClose(handle);
  return true;
}

std::uint64_t MostDecodedBytes(const PageFacts& page) {
  // One code byte pair yields at most 63 decoded bytes.
  constexpr std::uint64_t kMostBytesPerCodePair = 63;
  // Rounded up, so an odd last byte counts as a full pair: 5 bytes give 3 pairs and 189.
  return (std::uint64_t{page.CompressedBytes()} + 1) / 2 * kMostBytesPerCodePair;
}

// Refuses a page with no pixels, with more than maxPixels, or claiming more bytes than its data
// could decode to. At 1000 x 1000, 8 bits and one plane of 1000-byte lines the claim is 1000000:
// 31746 compressed bytes can make 999999 and fail, 31747 round up to 1000062 and pass.
bool Plausible(const PageFacts& page, std::int64_t maxPixels, const std::string& file,
               std::string& error) {
  const FileInfoRecord& i = page.info;
  const std::string where = file + " page " + std::to_string(page.number);
  if (i.Width <= 0 || i.Height <= 0) {
    error = where + " has no pixels (" + std::to_string(i.Width) + " x " + std::to_string(i.Height) + ")";
    return false;
  }
  const std::int64_t pixels = std::int64_t{i.Width} * i.Height;
  if (pixels > maxPixels) {
    error = where + " is " + std::to_string(i.Width) + " x " + std::to_string(i.Height) +
            " pixels, above the limit of " + std::to_string(maxPixels) + " (see --max-pixels)";
    return false;
  }
  // The work is the pixels made, whatever the plane lines claim: a page
  // whose lines are declared empty (PlaneLineBytes 0) or too short still
  // makes every pixel of its size. Neither the lines nor the pixels may
  // exceed what the page's data can decode to.
  const std::uint64_t lines = static_cast<std::uint64_t>(std::max(page.planeLineBytes, 0)) *
                              static_cast<std::uint64_t>(std::max(page.planeCount, 1)) *
                              static_cast<std::uint64_t>(i.Height);
  // Each row is rounded up to whole bytes before the height multiplies it; a depth of 0 counts as
  // 1 bit so that the claim does not vanish.
  const std::uint64_t pixelBytes = (static_cast<std::uint64_t>(i.Width) * static_cast<std::uint64_t>(std::max(i.BitsPerPixel, 1)) + 7) / 8 *
                                   static_cast<std::uint64_t>(i.Height);
  const std::uint64_t claimed = std::max(lines, pixelBytes);
  const std::uint64_t possible = MostDecodedBytes(page);
  if (claimed > possible) {
    error = where + " claims " + std::to_string(claimed) + " bytes of pixels but holds only " +
            std::to_string(page.CompressedBytes()) + " bytes of data";
    return false;
  }
  return true;
}

}  // namespace pcx::tool
