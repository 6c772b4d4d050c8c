// What the tool learns about the pages of a file before it loads any, as
// the embedding library describes them (pcx_describe_file, pcx_describe_parts),
// put in the tool's words: each page's description, where it lies, and
// what is wrong with it as phrases for messages. Nothing here reads a
// header or counts a line itself.
#ifndef PCX_HOST_TOOL_PAGE_PROBE_H
#define PCX_HOST_TOOL_PAGE_PROBE_H

#include <cstdint>
#include <string>
#include <vector>

#include "kernel/records.h"

namespace pcx::tool {

struct PageFacts {
  std::int32_t number = 0;
  FileInfoRecord info{};
  std::int32_t version = 0, encoding = 0, planeBits = 0, planeCount = 0, planeLineBytes = 0;
  std::int32_t xDpi = 0, yDpi = 0;
  // 1, 4, 8 or 24: the depth the filter delivers the page's lines at.
  std::int32_t loadDepth = 0;
  std::uint32_t start = 0, end = 0;
  // The library's PCX_DAMAGE_* bits.
  std::uint32_t damage = 0;
  // "header", "fixed eight", "extended", "grey ramp", "none", or "damaged"
  // for a page the filter cannot describe.
  std::string paletteKind;
  // What is wrong with the page, each as a phrase ("its data ends in line 3
  // of 40"); empty for a sound page.
  std::vector<std::string> problems;
  // The page the filter itself finds when asked for this one (0 when it
  // describes none): another number means the filter's page locator counts
  // the entries differently, and loading this page would load that one.
  std::int32_t filterNumber = 0;
  // Whether the entry points at bytes that begin as a PCX header does (where
  // a page was begun, even if it was cut short).
  bool headerStart = false;
  // The earlier page whose entry lists the same offset, or 0.
  std::int32_t sameAs = 0;
  // Filled by ProbeFile, which has each page's data read: the first line
  // the data cannot fill (0 when it fills them all), and where the page's
  // own bytes end: at end, or before bytes after its last line (and
  // palette) that belong to no page, which repair may cut.
  std::int32_t shortLine = 0;
  std::uint32_t ownEnd = 0;

  [[nodiscard]] bool Damaged() const { return paletteKind == "damaged"; }

  [[nodiscard]] std::uint32_t CompressedBytes() const {
    return end > start + 128 ? end - start - 128 : 0;
  }
};

// Every page of the file, with the problems its header and its directory
// entry show; false with a sentence in error when it is not a PCX or DCX
// file at all, or when a read or seek fails. Every entry up to the first 0
// is a page, also past one that points at or beyond the end of the file
// (such a page is damaged: its bytes are missing). An entry in the place of
// the directory's terminating 0 is a problem of the file (fileProblems, when
// given) and bounds the page before it.
[[nodiscard]] bool ProbePages(const std::string& path, std::vector<PageFacts>& pages, std::string& error,
                              std::vector<std::string>* fileProblems = nullptr);

// A whole file: its pages, and what is wrong with the file beyond any one
// page (a directory with no terminating 0).
struct FileFacts {
  std::vector<PageFacts> pages;
  std::vector<std::string> problems;
};

// ProbePages with each page's data read: short lines, and bytes after an
// 8-bit page's palette or an unlisted page's start behind a page's last
// line. False with a sentence in error when the file is not PCX or DCX, or
// when a read or seek fails, so that nothing is written from a partial
// view of the file.
[[nodiscard]] bool ProbeFile(const std::string& path, FileFacts& file, std::string& error);

// The first line (1-based) that the page's data cannot fill, which the load
// leaves blank from there on; 0 when the data fills every line (or the
// header gives no line size to count by). Has the page's data read once.
[[nodiscard]] std::int32_t FirstShortLine(const std::string& path, const PageFacts& page);

// Why a page is not loaded, before anything is allocated for it: an entry
// that names no page, no pixels, more than maxPixels, or a size the
// library finds far beyond what its data can make (a bomb). The empty
// string when it may be loaded; otherwise a sentence naming file.
[[nodiscard]] std::string Refusal(const PageFacts& page, std::int64_t maxPixels, const std::string& file);

// Why a page whose header claims far more than its data can make is not
// decoded, as a phrase ("claims N bytes of pixels but holds only M bytes
// of data, ...").
[[nodiscard]] std::string ImplausibleProblem(const PageFacts& page);

// The phrase for a page whose data ends early.
[[nodiscard]] std::string ShortDataProblem(std::int32_t line, std::int32_t height);

}  // namespace pcx::tool

#endif  // PCX_HOST_TOOL_PAGE_PROBE_H
