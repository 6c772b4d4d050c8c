#include "host/tool/pages/page_probe.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include "filter/code_count.h"
#include "filter/info_query.h"
#include "filter/page_directory.h"
#include "filter/pcx_layout.h"
#include "host/tool/file_safety/file_names.h"
#include "kernel/services.h"

namespace pcx::tool {

namespace {

// The file through a kernel handle; every read and seek is checked, and the
// first failure is kept as a sentence.
class Reader {
 public:
  Reader(std::int32_t handle, const std::string& path) : handle_(handle), path_(path) {}
  // Reads up to count bytes at offset; the count read, or -1 on failure.
  std::int32_t ReadAt(std::uint32_t offset, std::uint8_t* bytes, std::uint32_t count) {
    errno = 0;
    if (KernelSeek(handle_, static_cast<std::int32_t>(offset), PCX_SEEK_START) < 0) return Failed("seek");
    const std::int32_t got = KernelRead(handle_, bytes, count);
    return got < 0 ? Failed("read") : got;
  }
  std::int64_t Length() {
    errno = 0;
    const std::int32_t length = KernelSeek(handle_, 0, PCX_SEEK_END);
    return length < 0 ? Failed("seek") : length;
  }
  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  std::int32_t Failed(const char* what) {
    if (error_.empty()) {
      error_ = path_ + ": cannot " + what + (errno != 0 ? ": " + std::string(std::strerror(errno)) : std::string());
    }
    return -1;
  }
  std::int32_t handle_;
  const std::string& path_;
  std::string error_;
};

// What the header says about the page and its palette; the description the
// filter's information query gives, from the same fields by the same rules.
void Describe(const std::uint8_t* bytes, Reader& reader, PageFacts& page) {
  const filter::PcxHeader h = filter::ParsePcxHeader(bytes);
  std::int32_t depth = h.FileDepth();
  if (depth == 2 || depth == 3) depth = 4;
  FileInfoRecord& info = page.info;
  info.Format = 1;
  info.Width = h.Width();
  info.Height = h.Height();
  info.BitsPerPixel = depth;
  info.SizeInBytes = filter::BitmapSizeInBytes(info.Width, info.Height, depth);
  std::memcpy(info.Compression, "Run Length", sizeof "Run Length");
  info.PageNumber = page.number;
  page.version = h.Version;
  page.encoding = h.Encoding;
  page.planeBits = h.PlaneBits;
  page.planeCount = h.PlaneCount;
  page.planeLineBytes = h.PlaneLineBytes;
  page.xDpi = h.HorizontalDpi;
  page.yDpi = h.VerticalDpi;
  if (h.FileDepth() == 8) {
    std::uint8_t marker = 0;
    const bool room = page.end >= page.start && page.end - page.start >= filter::kPcxHeaderSize + filter::kExtendedPaletteSize;
    page.paletteKind = room && reader.ReadAt(page.end - filter::kExtendedPaletteSize, &marker, 1) == 1 &&
                               marker == filter::kExtendedPaletteMarker
                           ? "extended"
                           : "grey ramp";
  } else if (h.FileDepth() == 3 && h.Version == 4) {
    page.paletteKind = "fixed eight";
  } else if (h.FileDepth() >= 1 && h.FileDepth() <= 4) {
    page.paletteKind = "header";
  } else {
    page.paletteKind = "none";
  }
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
  const std::int64_t needed = (std::int64_t{std::max(i.Width, 0)} * std::max(page.planeBits, 0) + 7) / 8;
  if (page.planeLineBytes < needed) {
    page.problems.push_back("plane lines of " + std::to_string(page.planeLineBytes) + " bytes, fewer than its width needs (" +
                            std::to_string(needed) + ")");
  }
  if (page.paletteKind == "grey ramp") page.problems.push_back("no 256-colour palette at its end (shown in grey)");
}

void MarkDamaged(PageFacts& page, std::string why) {
  page.info = FileInfoRecord{};
  page.paletteKind = "damaged";
  page.problems.push_back(std::move(why));
}

}  // namespace

std::string ShortDataProblem(std::int32_t line, std::int32_t height) {
  return "its data ends in line " + std::to_string(line) + " of " + std::to_string(height) +
         " (blank from there)";
}

namespace {

// Reads a page's data once, counting what it decodes to: the first line it
// cannot fill, and where the code of the last line ends. Behind that, an
// 8-bit page without a palette at its end may hold its palette followed by
// bytes of no page, and any other page may be followed by the start of a
// page that no entry lists (an append that stopped before its entry was
// written): both are bytes that belong to no page, and ownEnd is set before
// them. False with error when a read fails.
// in: the file, open; path names it in messages.
bool ScanData(std::FILE* in, const std::string& path, PageFacts& page, std::string& error) {
  page.shortLine = 0;
  page.ownEnd = page.end;
  const std::int64_t perLine = std::int64_t{page.planeLineBytes} * page.planeCount;
  const std::int32_t height = page.info.Height;
  if (perLine <= 0 || height <= 0 || page.Damaged()) return true;
  std::uint64_t dataEnd = page.end;
  if (page.paletteKind == "extended") dataEnd -= filter::kExtendedPaletteSize;
  const std::uint64_t dataStart = std::uint64_t{page.start} + filter::kPcxHeaderSize;
  const auto needed = static_cast<std::uint64_t>(perLine) * static_cast<std::uint64_t>(height);
  bool ok = true;
  const auto fail = [&](const char* what) {
    error = path + ": cannot " + std::string(what) + ": " + std::strerror(errno != 0 ? errno : EIO);
    ok = false;
  };
  filter::CodeCount count(page.encoding == 0);
  std::uint64_t codeEnd = 0;  // just past the byte that completes the last line
  errno = 0;
  if (dataEnd > dataStart && std::fseek(in, static_cast<long>(dataStart), SEEK_SET) != 0) fail("seek");
  static thread_local std::uint8_t buffer[1 << 16];
  for (std::uint64_t at = dataStart; ok && at < dataEnd && codeEnd == 0;) {
    const std::size_t n = std::fread(buffer, 1, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, dataEnd - at)), in);
    if (n == 0) {
      if (std::ferror(in) != 0) fail("read");
      break;
    }
    const filter::CodeCount before = count;
    count.Take(buffer, n);
    if (count.decoded() >= needed) {
      filter::CodeCount exact = before;
      for (std::size_t i = 0; i < n; ++i) {
        exact.Take(buffer + i, 1);
        if (exact.decoded() >= needed) {
          codeEnd = at + i + 1;
          break;
        }
      }
    }
    at += n;
  }
  if (ok && count.decoded() < needed) {
    page.shortLine = static_cast<std::int32_t>(count.decoded() / static_cast<std::uint64_t>(perLine)) + 1;
  }
  if (ok && codeEnd != 0 && codeEnd < page.end && page.paletteKind != "extended") {
    std::uint8_t behind[2] = {};
    const std::size_t got = std::fseek(in, static_cast<long>(codeEnd), SEEK_SET) == 0 ? std::fread(behind, 1, 2, in) : 0;
    if (std::ferror(in) != 0) fail("read");
    const std::uint64_t paletteEnd = codeEnd + filter::kExtendedPaletteSize;
    if (ok && page.paletteKind == "grey ramp" && got >= 1 && behind[0] == filter::kExtendedPaletteMarker &&
        paletteEnd < page.end) {
      page.ownEnd = static_cast<std::uint32_t>(paletteEnd);
      std::replace(page.problems.begin(), page.problems.end(), std::string("no 256-colour palette at its end (shown in grey)"),
                   "its 256-colour palette is followed by " + std::to_string(page.end - paletteEnd) +
                       " bytes of no page, so it is shown in grey (pcx repair cuts them)");
    } else if (ok && page.paletteKind != "grey ramp" && filter::IsPcxHeader(behind, got)) {
      page.ownEnd = static_cast<std::uint32_t>(codeEnd);
      page.problems.push_back("its last line is followed by " + std::to_string(page.end - codeEnd) +
                              " bytes of a page no entry lists (pcx repair cuts them)");
    }
  }
  return ok;
}

// The file opened once for the scans of all its pages.
class ScannedFile {
 public:
  explicit ScannedFile(const std::string& path) : path_(path), in_(std::fopen(path.c_str(), "rb")) {}
  ~ScannedFile() {
    if (in_ != nullptr) std::fclose(in_);
  }
  ScannedFile(const ScannedFile&) = delete;
  ScannedFile& operator=(const ScannedFile&) = delete;
  bool Scan(PageFacts& page, std::string& error) {
    if (in_ == nullptr) {
      error = path_ + ": cannot open for reading: " + std::strerror(errno);
      return false;
    }
    return ScanData(in_, path_, page, error);
  }

 private:
  const std::string& path_;
  std::FILE* in_;
};

}  // namespace

std::int32_t FirstShortLine(const std::string& path, const PageFacts& page) {
  PageFacts copy = page;
  std::string error;
  ScannedFile file(path);
  return file.Scan(copy, error) ? copy.shortLine : 0;
}

bool ProbePages(const FilterLibrary& filter, const std::string& path, std::vector<PageFacts>& pages,
                std::string& error, std::vector<std::string>* fileProblems) {
  if (IsFolder(path)) {
    error = path + ": is a folder, not a PCX or DCX file";
    return false;
  }
  const std::int32_t handle = KernelOpen(path.c_str(), PCX_OPEN_READ, PCX_MODE_READ);
  if (handle < 0) {
    error = path + ": cannot open for reading: " + std::strerror(errno);
    return false;
  }
  Reader reader(handle, path);
  // The filter's own description where it finds the same page: its record
  // and the page number it reports.
  const auto askFilter = [&](PageFacts& page) {
    FileInfoRecord info{};
    FilterInfoRequest request{};
    request.FileHandle = handle;
    request.Info = &info;
    request.PageNumber = page.number;
    if (filter.info == nullptr || filter.info(&request) != 1) return;
    page.filterNumber = info.PageNumber;
    if (info.PageNumber == page.number) page.info = info;
  };
  const auto finish = [&](bool ok) {
    KernelClose(handle);
    if (!ok && error.empty()) error = reader.error();
    return ok;
  };
  std::uint8_t directory[filter::kPageDirectorySize] = {};
  const std::int32_t got = reader.ReadAt(0, directory, sizeof directory);
  const std::int64_t fileLength = reader.Length();
  if (got < 0 || fileLength < 0) return finish(false);
  const auto length = static_cast<std::uint32_t>(fileLength);
  if (got < 4 || filter::ReadLe32(directory) != filter::kPageDirectoryMagic) {
    // A plain page: the whole file.
    if (!filter::IsPcxHeader(directory, static_cast<std::uint64_t>(got))) {
      error = path + (length == 0 ? ": an empty file, not a PCX or DCX file" : ": not a PCX or DCX file");
      return finish(false);
    }
    if (length < filter::kPcxHeaderSize) {
      error = path + ": the PCX header is cut short (" + std::to_string(length) + " of 128 bytes)";
      return finish(false);
    }
    PageFacts page;
    page.number = 1;
    page.end = length;
    page.headerStart = true;
    Describe(directory, reader, page);
    askFilter(page);
    HeaderProblems(page);
    pages.push_back(page);
    return finish(reader.error().empty());
  }
  // Every entry up to the first 0, also the one in the place of the
  // terminating 0: each bounds the page before it.
  std::vector<std::uint32_t> entries;
  for (std::uint32_t k = 0; k < filter::kDirectoryEntries; ++k) {
    const std::uint32_t entry = filter::DirectoryEntry(directory, k);
    if (entry == 0) break;
    entries.push_back(entry);
  }
  if (entries.empty()) {
    error = path + ": a DCX file whose directory lists no page";
    return finish(false);
  }
  const std::size_t listed = std::min<std::size_t>(entries.size(), filter::kMaxPages);
  if (entries.size() > listed && fileProblems != nullptr) {
    fileProblems->push_back("entry 1024 of its directory, where the 0 that ends a full directory belongs, holds offset " +
                            std::to_string(entries.back()) +
                            ": a DCX file lists at most 1023 pages (pcx repair ends the directory before it)");
  }
  const std::uint32_t directoryEnd = std::min<std::uint32_t>(4 * static_cast<std::uint32_t>(listed) + 8, filter::kPageDirectorySize);
  std::map<std::uint32_t, std::size_t> firstAt;
  for (std::size_t k = 0; k < listed; ++k) {
    PageFacts page;
    page.number = static_cast<std::int32_t>(k + 1);
    page.start = entries[k];
    page.end = filter::PageEnd(page.start, static_cast<std::int32_t>(entries.size()), length,
                               [&](std::int32_t j) { return entries[static_cast<std::size_t>(j)]; });
    const std::string at = "listed at offset " + std::to_string(page.start);
    if (const auto earlier = firstAt.find(page.start); earlier != firstAt.end()) {
      // The same bytes as an earlier entry: the same page again.
      const PageFacts& first = pages[earlier->second];
      page.info = first.info;
      page.info.PageNumber = page.number;
      page.version = first.version;
      page.encoding = first.encoding;
      page.planeBits = first.planeBits;
      page.planeCount = first.planeCount;
      page.planeLineBytes = first.planeLineBytes;
      page.xDpi = first.xDpi;
      page.yDpi = first.yDpi;
      page.paletteKind = first.paletteKind;
      page.problems = first.problems;
      page.sameAs = first.number;
      page.filterNumber = first.filterNumber == first.number ? page.number : first.filterNumber;
      page.headerStart = first.headerStart;
      if (!page.Damaged()) page.problems.push_back("the same bytes as page " + std::to_string(first.number));
      pages.push_back(page);
      continue;
    }
    firstAt.emplace(page.start, k);
    if (page.start == length) {
      MarkDamaged(page, at + ", the end of the file: its bytes were never written (an interrupted append; pcx repair drops the entry)");
    } else if (page.start > length) {
      MarkDamaged(page, at + ", past the end of the file (" + std::to_string(length) + " bytes)");
    } else if (page.start < directoryEnd) {
      MarkDamaged(page, at + ", inside the page directory");
    } else {
      // The header test looks at the file's bytes; the page holds only
      // those up to the next page.
      std::uint8_t header[filter::kPcxHeaderSize] = {};
      const std::int32_t read = reader.ReadAt(page.start, header, std::min(length - page.start, filter::kPcxHeaderSize));
      if (read < 0) return finish(false);
      const std::uint32_t room = std::min(page.end - page.start, static_cast<std::uint32_t>(read));
      page.headerStart = filter::IsPcxHeader(header, static_cast<std::uint64_t>(read));
      if (!page.headerStart) {
        MarkDamaged(page, at + ", at bytes that are not a PCX header");
      } else if (room < filter::kPcxHeaderSize) {
        MarkDamaged(page, at + ": its PCX header is cut short (" + std::to_string(room) +
                              " of 128 bytes before the next page or the end of the file)");
      } else {
        Describe(header, reader, page);
        askFilter(page);
        HeaderProblems(page);
      }
    }
    pages.push_back(page);
  }
  return finish(reader.error().empty());
}

bool ProbeFile(const FilterLibrary& filter, const std::string& path, FileFacts& file, std::string& error) {
  if (!ProbePages(filter, path, file.pages, error, &file.problems)) return false;
  // Each distinct page is read once; an entry that repeats one shares what
  // its data showed.
  std::map<std::pair<std::uint32_t, std::uint32_t>, const PageFacts*> scanned;
  ScannedFile data(path);
  for (PageFacts& page : file.pages) {
    const auto key = std::make_pair(page.start, page.end);
    if (const auto earlier = scanned.find(key); earlier != scanned.end()) {
      const PageFacts& first = *earlier->second;
      page.shortLine = first.shortLine;
      page.ownEnd = first.ownEnd;
      page.problems = first.problems;
      if (!page.Damaged()) page.problems.push_back("the same bytes as page " + std::to_string(first.number));
      continue;
    }
    if (!data.Scan(page, error)) return false;
    if (page.shortLine > 0) page.problems.push_back(ShortDataProblem(page.shortLine, page.info.Height));
    scanned.emplace(key, &page);
  }
  return true;
}

std::uint64_t MostDecodedBytes(const PageFacts& page) {
  // One code byte pair yields at most 63 decoded bytes.
  constexpr std::uint64_t kMostBytesPerCodePair = 63;
  return (std::uint64_t{page.CompressedBytes()} + 1) / 2 * kMostBytesPerCodePair;
}

std::uint64_t MostPixelBytes(const PageFacts& page) {
  // A page cut short is written whole, its missing lines blank: what the
  // data can decode to, and room for the blank rest of a page whose data
  // holds a fair share of it. A header that claims vastly more than its
  // data could make is what a bomb looks like.
  constexpr std::uint64_t kBlankShare = 64;
  constexpr std::uint64_t kBlankFloor = std::uint64_t{1} << 24;
  return std::max(MostDecodedBytes(page) * kBlankShare, kBlankFloor);
}

bool Plausible(const PageFacts& page, std::int64_t maxPixels, const std::string& file,
               std::string& error) {
  const FileInfoRecord& i = page.info;
  const std::string where = file + " page " + std::to_string(page.number);
  if (page.Damaged()) {
    error = where + " cannot be read: " + (page.problems.empty() ? std::string("not a PCX page") : page.problems.front());
    return false;
  }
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
  // exceed what the page's data can make, with its missing lines blank.
  const std::uint64_t lines = static_cast<std::uint64_t>(std::max(page.planeLineBytes, 0)) *
                              static_cast<std::uint64_t>(std::max(page.planeCount, 1)) *
                              static_cast<std::uint64_t>(i.Height);
  const std::uint64_t pixelBytes = (static_cast<std::uint64_t>(i.Width) * static_cast<std::uint64_t>(std::max(i.BitsPerPixel, 1)) + 7) / 8 *
                                   static_cast<std::uint64_t>(i.Height);
  const std::uint64_t claimed = std::max(lines, pixelBytes);
  if (claimed > MostPixelBytes(page)) {
    error = where + " claims " + std::to_string(claimed) + " bytes of pixels but holds only " +
            std::to_string(page.CompressedBytes()) + " bytes of data, far too few for a page cut short";
    return false;
  }
  return true;
}

}  // namespace pcx::tool
