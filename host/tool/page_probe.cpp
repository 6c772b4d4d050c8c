#include "host/tool/page_probe.h"

#include <cerrno>
#include <cstring>

#include "filter/page_locator.h"
#include "filter/pcx_layout.h"
#include "kernel/services.h"

namespace pcx::tool {

namespace {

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
    page.paletteKind = filter::HasRoomForExtendedPalette(where) &&
                               KernelSeek(handle, markerAt, PCX_SEEK_START) >= 0 &&
                               KernelRead(handle, &marker, 1) == 1 && marker == filter::kExtendedPaletteMarker
                           ? "extended"
                           : "grey ramp";
  } else if (depth == 3 && h.Version == 4) {
    page.paletteKind = "fixed eight";
  } else if (depth >= 1 && depth <= 4) {
    page.paletteKind = "header";
  } else {
    page.paletteKind = "none";
  }
  return true;
}

}  // namespace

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
      page.info = FileInfoRecord{};
      page.paletteKind = "damaged";
    }
    pages.push_back(page);
  }
  if (pages.empty() || (pages.size() == 1 && pages[0].paletteKind == "damaged")) {
    // A plain page whose header is cut short is still recognisably PCX.
    std::uint8_t first = 0;
    const std::int32_t length = KernelSeek(handle, 0, PCX_SEEK_END);
    const bool cutHeader = length > 0 && length < static_cast<std::int32_t>(filter::kPcxHeaderSize) &&
                           KernelSeek(handle, 0, PCX_SEEK_START) == 0 && KernelRead(handle, &first, 1) == 1 &&
                           first == filter::kPcxManufacturer;
    KernelClose(handle);
    error = cutHeader ? path + ": the PCX header is cut short (" + std::to_string(length) + " of 128 bytes)"
                      : path + ": not a PCX or DCX file";
    return false;
  }
  KernelClose(handle);
  return true;
}

}  // namespace pcx::tool
