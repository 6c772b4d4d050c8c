/*
 * Opens a PCX or DCX file, has the pcx library describe it, and turns each description into a
 * PageFacts record with its problems as phrases. Probe does the work for both ProbePages and
 * ProbeFile: OpenedFile holds the descriptor, Source holds a library reader on it or on bytes read
 * from it, and FromDescription translates one page at a time. The two public calls differ in
 * whether page data is read. Refusal and ImplausibleProblem work later from the finished records
 * alone, without going back to the file.
 */
#include "host/tool/pages/page_probe.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <pcx/pcx.h>

#include "host/tool/file_safety/file_names.h"

namespace pcx::tool {

namespace {

// The file opened once by name; every reader of it reads through this
// descriptor, at positions of its own.
class OpenedFile {
 public:
  // A failed open leaves fd_ negative and errno set, which the caller must check before using the
  // descriptor. The POSIX open is repeated when a signal interrupts it.
  explicit OpenedFile(const std::string& path) {
#if defined(_WIN32)
    fd_ = _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
    do {
      fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
#endif
  }
  ~OpenedFile() {
#if defined(_WIN32)
    if (fd_ >= 0) _close(fd_);
#else
    if (fd_ >= 0) ::close(fd_);
#endif
  }
  // A copy would close the same descriptor twice.
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;
  [[nodiscard]] int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Reads the opened file's size bytes whole; false when a read fails or
// the file ends before them.
bool ReadWhole(const OpenedFile& file, std::uint64_t size, std::vector<std::uint8_t>& bytes) {
  bytes.resize(static_cast<std::size_t>(size));
#if defined(_WIN32)
  // _read goes on from the shared file position, which an earlier reader may have moved. The POSIX
  // branch needs no seek, because pread is given its offset.
  if (_lseeki64(file.fd(), 0, SEEK_SET) < 0) return false;
#endif
  for (std::size_t done = 0; done < bytes.size();) {
    // Pieces of at most 1 GiB keep the count within the int that _read returns.
    const std::size_t want = std::min<std::size_t>(bytes.size() - done, std::size_t{1} << 30);
#if defined(_WIN32)
    const int n = _read(file.fd(), bytes.data() + done, static_cast<unsigned>(want));
#else
    const ssize_t n = ::pread(file.fd(), bytes.data() + done, want, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
#endif
    // A result of 0 means the file is now shorter than size. No error number comes with it, which
    // is why Failure has a fallback.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A library reader on the opened file, or on bytes read from it, freed on
// every way out.
class Source {
 public:
  explicit Source(const OpenedFile& file) : reader_(pcx_reader_new()) {
    // Without a reader, status_ keeps its initial PCX_ERR_NO_MEMORY, so callers need to check only
    // status() and not the pointer.
    if (Limited()) status_ = pcx_reader_open_fd(reader_, file.fd());
  }
  explicit Source(const std::vector<std::uint8_t>& bytes) : reader_(pcx_reader_new()) {
    // The reader works on the caller's bytes, so the vector must outlive this Source and stay
    // unchanged.
    if (Limited()) status_ = pcx_reader_open_memory(reader_, bytes.data(), bytes.size());
  }
  ~Source() { pcx_reader_free(reader_); }
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  [[nodiscard]] pcx_reader* get() const { return reader_; }
  [[nodiscard]] std::int32_t status() const { return status_; }

 private:
  bool Limited() {
    if (reader_ == nullptr) return false;
    // The tool's own limits apply when it decodes; a description needs none.
    (void)pcx_reader_set_limits(reader_, UINT64_MAX, UINT64_MAX);
    return true;
  }
  pcx_reader* reader_;
  std::int32_t status_ = PCX_ERR_NO_MEMORY;
};

// Reports errno, so callers set it to 0 before the step that may fail; otherwise an old error
// could be named. When it is still 0, as after a file that ended early, the message is that of
// EIO.
std::string Failure(const std::string& path, const char* what) {
  return path + ": cannot " + what + ": " + std::strerror(errno != 0 ? errno : EIO);
}

const char* PaletteName(std::int32_t kind) {
  switch (kind) {
    case PCX_PALETTE_HEADER: return "header";
    case PCX_PALETTE_FIXED_EIGHT: return "fixed eight";
    case PCX_PALETTE_EXTENDED: return "extended";
    case PCX_PALETTE_GREY_RAMP: return "grey ramp";
    default: return "none";
  }
}

// Why an entry names no page, as a phrase.
std::string NoPagePhrase(const pcx_page_info& d, std::uint64_t fileSize) {
  // The damage bits are tested in order and the first that is set gives the phrase. The last
  // return serves a page with none of the four bits tested here.
  const std::string at = "listed at offset " + std::to_string(d.start);
  if ((d.damage & PCX_DAMAGE_ENTRY_AT_END) != 0) {
    return at + ", the end of the file: its bytes were never written (an interrupted append; pcx repair drops the entry)";
  }
  if ((d.damage & PCX_DAMAGE_ENTRY_PAST_END) != 0) {
    return at + ", past the end of the file (" + std::to_string(fileSize) + " bytes)";
  }
  if ((d.damage & PCX_DAMAGE_ENTRY_IN_DIRECTORY) != 0) return at + ", inside the page directory";
  if ((d.damage & PCX_DAMAGE_HEADER_CUT) != 0) {
    // The bytes the header could have had: up to the page's end, the end of the file or 128,
    // whichever comes first. A page from 5000 to 5100 in a file of 9000 bytes gives 100. Entries
    // at or past the end of the file have returned above, so the subtraction from fileSize does
    // not wrap.
    const std::uint64_t room = std::min<std::uint64_t>({std::uint64_t{d.end} - d.start, fileSize - d.start, 128});
    return at + ": its PCX header is cut short (" + std::to_string(room) +
           " of 128 bytes before the next page or the end of the file)";
  }
  return at + ", at bytes that are not a PCX header";
}

// The tool's facts of one described page, its problems in the tool's words.
PageFacts FromDescription(const pcx_page_info& d, std::uint64_t fileSize, bool dataRead) {
  PageFacts page;
  page.number = d.number;
  page.start = d.start;
  page.end = d.end;
  // Without the data the page's own end is not known, so the listed end stands in and no trailing
  // bytes are reported as foreign.
  page.ownEnd = dataRead ? d.own_end : d.end;
  page.damage = d.damage;
  page.sameAs = d.same_as;
  page.filterNumber = d.filter_page;
  page.headerStart = d.header_start != 0;
  if ((d.damage & PCX_DAMAGE_HEADER) != 0) {
    // Damaged() tests for this very word, so the two must change together. The early return leaves
    // info zeroed and the phrase as the page's only problem.
    page.paletteKind = "damaged";
    page.problems.push_back(NoPagePhrase(d, fileSize));
    return page;
  }
  FileInfoRecord& info = page.info;
  info.Format = 1;
  info.Width = d.width;
  info.Height = d.height;
  info.BitsPerPixel = d.info_bits;
  info.SizeInBytes = d.size_in_bytes;
  info.PageNumber = d.number;
  std::memcpy(info.Compression, "Run Length", sizeof "Run Length");
  page.version = d.version;
  page.encoding = d.encoding;
  page.planeBits = d.plane_bits;
  page.planeCount = d.plane_count;
  page.planeLineBytes = d.plane_line_bytes;
  page.xDpi = d.x_dpi;
  page.yDpi = d.y_dpi;
  page.loadDepth = d.bits_per_pixel;
  page.paletteKind = PaletteName(d.palette_kind);
  // ImplausibleProblem reads the size, plane and extent fields of page, so this has to come after
  // they are filled.
  if ((d.damage & PCX_DAMAGE_IMPLAUSIBLE) != 0) page.problems.push_back(ImplausibleProblem(page));
  if ((d.damage & PCX_DAMAGE_NO_PIXELS) != 0) {
    page.problems.push_back("no pixels (" + std::to_string(d.width) + " x " + std::to_string(d.height) + ")");
  }
  if ((d.damage & PCX_DAMAGE_UNKNOWN_LAYOUT) != 0) {
    page.problems.push_back("a layout of planes the filter does not know (" + std::to_string(d.plane_count) + " of " +
                            std::to_string(d.plane_bits) + " bits)");
  }
  if ((d.damage & PCX_DAMAGE_SHORT_LINES) != 0) {
    // Bits rounded up to whole bytes: a width of 101 at 1 bit needs (101 + 7) / 8 = 13. Negative
    // values count as 0, and the product is made in 64 bits.
    const std::int64_t needed = (std::int64_t{std::max(d.width, 0)} * std::max(d.plane_bits, 0) + 7) / 8;
    page.problems.push_back("plane lines of " + std::to_string(d.plane_line_bytes) +
                            " bytes, fewer than its width needs (" + std::to_string(needed) + ")");
  }
  // repair mends DCX files; a plain PCX file (its page at 0) is copied
  // without the bytes by split.
  const std::string cut = d.start == 0 ? " (pcx split writes the page without them)" : " (pcx repair cuts them)";
  if ((d.damage & PCX_DAMAGE_PALETTE_FOLLOWED) != 0) {
    page.problems.push_back("its 256-colour palette is followed by " + std::to_string(d.end - d.own_end) +
                            " bytes of no page" + cut);
  }
  if ((d.damage & PCX_DAMAGE_NO_PALETTE) != 0) {
    page.problems.push_back("no 256-colour palette at its end (shown in grey)");
  }
  if ((d.damage & PCX_DAMAGE_UNLISTED_BYTES) != 0) {
    page.problems.push_back("its last line is followed by " + std::to_string(d.end - d.own_end) +
                            " bytes of a page no entry lists" + cut);
  }
  if ((d.damage & PCX_DAMAGE_SHORT_DATA) != 0) {
    page.shortLine = d.short_row;
    page.problems.push_back(ShortDataProblem(d.short_row, d.height));
  }
  if (d.same_as != 0) page.problems.push_back("the same bytes as page " + std::to_string(d.same_as));
  return page;
}

// Appends to pages without clearing it, so the caller passes an empty vector for one file's pages.
// After a failure it may hold the pages described before the fault, which are not to be used.
bool Probe(const std::string& path, bool readData, std::vector<PageFacts>& pages,
           std::string& error, std::vector<std::string>* fileProblems) {
  // Asked first because POSIX lets a folder be opened for reading; the failure would then come
  // later, with a less helpful message.
  if (IsFolder(path)) {
    error = path + ": is a folder, not a PCX or DCX file";
    return false;
  }
  errno = 0;
  const OpenedFile opened(path);
  if (opened.fd() < 0) {
    error = Failure(path, "open for reading");
    return false;
  }
  // Declared after opened, so the reader is freed before its descriptor is closed.
  const Source source(opened);
  if (source.status() != PCX_OK) {
    error = path + ": " + pcx_error_message(source.status());
    return false;
  }
  pcx_file_info file{};
  errno = 0;
  // This first description goes through the descriptor and supplies the size that decides whether
  // the file is read whole.
  std::int32_t status = pcx_describe_file(source.get(), &file);
  // Every page's data is read, so a file of a moderate size is read in one
  // piece and described from memory, without reads for each page.
  constexpr std::uint64_t kReadWholeUpTo = std::uint64_t{64} << 20;
  std::vector<std::uint8_t> bytes;
  // Declared after bytes for the same reason: the reader must go before the memory it reads.
  std::optional<Source> inMemory;
  if (readData && status == PCX_OK && file.size <= kReadWholeUpTo) {
    errno = 0;
    if (!ReadWhole(opened, file.size, bytes)) {
      error = Failure(path, "read");
      return false;
    }
    inMemory.emplace(bytes);
    if (inMemory->status() != PCX_OK) {
      error = path + ": " + pcx_error_message(inMemory->status());
      return false;
    }
    // Replaces both status and file, so the checks below judge the bytes in memory, the same ones
    // the pages are then described from.
    status = pcx_describe_file(inMemory->get(), &file);
  }
  // The kind and size are read even with this status, to tell an empty directory, an empty file
  // and a foreign file apart.
  if (status == PCX_ERR_NOT_PCX) {
    if (file.kind == PCX_FILE_DCX) {
      error = path + ": a DCX file whose directory lists no page";
    } else {
      error = path + (file.size == 0 ? ": an empty file, not a PCX or DCX file" : ": not a PCX or DCX file");
    }
    return false;
  }
  if (status != PCX_OK) {
    error = Failure(path, "read");
    return false;
  }
  // A caller that passes no fileProblems does not hear of this entry; the pages are still listed.
  if ((file.damage & PCX_FILE_DAMAGE_ENTRY_AFTER_LAST) != 0 && fileProblems != nullptr) {
    fileProblems->push_back("entry 1024 of its directory, where the 0 that ends a full directory belongs, holds offset " +
                            std::to_string(file.extra_entry) +
                            ": a DCX file lists at most 1023 pages (pcx repair ends the directory before it)");
  }
  pcx_reader* const reader = inMemory ? inMemory->get() : source.get();
  const auto count = static_cast<std::size_t>(file.page_count);
  pages.reserve(count);
  for (std::int32_t n = 1; n <= file.page_count; ++n) {
    pcx_page_info d{};
    errno = 0;
    const std::int32_t described = pcx_describe_parts(reader, n, readData ? PCX_DESCRIBE_DATA : 0u, &d);
    if (described != PCX_OK) {
      // Running out of memory has the library's own message. Other failures are told as read
      // errors from errno.
      error = described == PCX_ERR_NO_MEMORY ? path + ": " + pcx_error_message(described) : Failure(path, "read");
      return false;
    }
    // A plain PCX file has just this page, so a cut header fails the whole file. In a DCX file the
    // page is kept with its damage, and its neighbours can still be used.
    if (file.kind == PCX_FILE_PCX && (d.damage & PCX_DAMAGE_HEADER_CUT) != 0) {
      error = path + ": the PCX header is cut short (" + std::to_string(file.size) + " of 128 bytes)";
      return false;
    }
    pages.push_back(FromDescription(d, file.size, readData));
  }
  return true;
}

}  // namespace

std::string ShortDataProblem(std::int32_t line, std::int32_t height) {
  return "its data ends in line " + std::to_string(line) + " of " + std::to_string(height) +
         " (blank from there)";
}

bool ProbePages(const std::string& path, std::vector<PageFacts>& pages, std::string& error,
                std::vector<std::string>* fileProblems) {
  return Probe(path, false, pages, error, fileProblems);
}

bool ProbeFile(const std::string& path, FileFacts& file, std::string& error) {
  return Probe(path, true, file.pages, error, &file.problems);
}

// Opens the file again and has only this page described. A file that cannot be opened or described
// also gives 0, so 0 alone does not prove that the data is complete.
std::int32_t FirstShortLine(const std::string& path, const PageFacts& page) {
  const OpenedFile opened(path);
  if (opened.fd() < 0) return 0;
  const Source source(opened);
  pcx_page_info d{};
  if (source.status() != PCX_OK || pcx_describe_parts(source.get(), page.number, PCX_DESCRIBE_DATA, &d) != PCX_OK) {
    return 0;
  }
  return (d.damage & PCX_DAMAGE_SHORT_DATA) != 0 ? d.short_row : 0;
}

std::string Refusal(const PageFacts& page, std::int64_t maxPixels, const std::string& file) {
  const FileInfoRecord& i = page.info;
  const std::string where = file + " page " + std::to_string(page.number);
  // Must come before the size test: a damaged page has a zeroed info and would otherwise be
  // refused as 0 x 0 pixels.
  if (page.Damaged()) {
    return where + " cannot be read: " + (page.problems.empty() ? std::string("not a PCX page") : page.problems.front());
  }
  if (i.Width <= 0 || i.Height <= 0) {
    return where + " has no pixels (" + std::to_string(i.Width) + " x " + std::to_string(i.Height) + ")";
  }
  // Multiplied in 64 bits, since 70000 x 70000 is 4900000000 and does not fit in 32. A page of
  // exactly maxPixels passes.
  if (std::int64_t{i.Width} * i.Height > maxPixels) {
    return where + " is " + std::to_string(i.Width) + " x " + std::to_string(i.Height) +
           " pixels, above the limit of " + std::to_string(maxPixels) + " (see --max-pixels)";
  }
  if ((page.damage & PCX_DAMAGE_IMPLAUSIBLE) != 0) return where + " " + ImplausibleProblem(page);
  return {};
}

std::string ImplausibleProblem(const PageFacts& page) {
  // The library judged the claim; the figure said is what the header
  // claims, its plane lines or its pixels, whichever is more.
  const FileInfoRecord& i = page.info;
  // Negative fields count as 0 here and below, because a cast to unsigned would turn them into
  // huge numbers.
  const auto height = static_cast<std::uint64_t>(std::max(i.Height, 0));
  const std::uint64_t lines = static_cast<std::uint64_t>(std::max(page.planeLineBytes, 0)) *
                              static_cast<std::uint64_t>(std::max(page.planeCount, 1)) * height;
  // Each row is rounded up to whole bytes before the height is applied. For 10 x 100 at 8 bits
  // this gives 1000; with one plane of 12-byte lines, lines gives 1200, and 1200 is the figure
  // told.
  const std::uint64_t pixels =
      (static_cast<std::uint64_t>(std::max(i.Width, 0)) * static_cast<std::uint64_t>(std::max(i.BitsPerPixel, 1)) + 7) /
      8 * height;
  return "claims " + std::to_string(std::max(lines, pixels)) + " bytes of pixels but holds only " +
         std::to_string(page.CompressedBytes()) + " bytes of data, far too few for a page cut short";
}

}  // namespace pcx::tool
