// Readers: sources, page counts, descriptions and decoding, every page read
// by the filter's own entry points over the stand-in kernel.
#include "host/library/reader.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "filter/exports.h"
#include "filter/pcx_layout.h"
#include "host/kernel/host_files.h"
#include "host/library/entry_points.h"
#include "host/library/page_facts.h"
#include "host/library/pixel_rows.h"
#include "kernel/services.h"
#include "kernel/status.h"

// The description's size is fixed by the 1.0 ABI: later fields take the
// reserved bytes.
static_assert(sizeof(pcx_page_info) == 900, "pcx_page_info keeps its size");
// The reserved bytes must end the structure exactly: a field added without shrinking them, or
// padding behind them, breaks the build here.
static_assert(offsetof(pcx_page_info, reserved) + sizeof(pcx_page_info{}.reserved) == 900);
static_assert(sizeof(pcx_file_info) == 64);

namespace pcx::library {

// The counter is atomic, so readers made on different threads never get the same name. A name is
// what the filter and KernelFile open a source by, and two readers sharing one would mix their
// files.
std::string NewSourceName() {
  static std::atomic<std::uint64_t> next{0};
  return "pcx-library-source:" + std::to_string(next.fetch_add(1) + 1);
}

// Returns a negative number on failure. The binary flag stops Windows from translating line ends
// and ending the file at a Ctrl-Z byte; the no-inherit and close-on-exec flags keep the descriptor
// out of child processes.
int OpenForReading(const char* path) noexcept {
#if defined(_WIN32)
  return _open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
  int fd;
  // A signal can interrupt the open before it has done anything; that is no failure of the file,
  // so it is tried again.
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
#endif
}

void CloseDescriptor(int fd) noexcept {
  if (fd < 0) return;
#if defined(_WIN32)
  _close(fd);
#else
  ::close(fd);
#endif
}

namespace {

// A kernel file handle, closed on every way out.
class KernelFile {
 public:
  // A failed open shows only as a negative handle; Layout turns that into PCX_ERR_OPEN, so users
  // of this class need no check of their own.
  explicit KernelFile(const std::string& name) noexcept
      : handle_(KernelOpen(name.c_str(), PCX_OPEN_READ, PCX_MODE_READ)) {}
  // A copy would close the same handle a second time.
  KernelFile(const KernelFile&) = delete;
  KernelFile& operator=(const KernelFile&) = delete;
  ~KernelFile() { close(); }
  // Resetting the handle makes a second call, such as the destructor's after an explicit close, do
  // nothing.
  void close() noexcept {
    if (handle_ >= 0) KernelClose(handle_);
    handle_ = -1;
  }
  [[nodiscard]] std::int32_t handle() const noexcept { return handle_; }

 private:
  std::int32_t handle_;
};

// What LineCallback answers to end a load early; fltLoad hands it back.
constexpr std::int32_t kStoppedByCaller = 2;
// Deliver's answer when the load does not match the page probed: another width or depth, or a line
// beyond its height. Load reports it as PCX_ERR_FILTER.
constexpr std::int32_t kUnexpectedLine = 3;
// StopAtFirstLine's answer, which SetUpPalette counts as success.
constexpr std::int32_t kStopAfterSetUp = 4;

// Setting the name is what opens the reader: an empty name means no source throughout this code.
// It therefore comes last, after the host has accepted the name, and a failed open leaves the
// reader free for another try.
std::int32_t Serve(pcx_reader* reader, std::string name) {
  reader->name = std::move(name);
  return PCX_OK;
}

// The layout of the reader's source, open on handle: the one read before
// while the source keeps the length it had (a directory is rewritten only
// by an append, which lengthens the file, or in a new file), else read now.
std::int32_t Layout(pcx_reader* reader, std::int32_t handle, const FileLayout*& layout) {
  // Set before any check, so that a caller may read the layout's fields whatever status comes
  // back, as pcx_describe_file does.
  layout = &reader->layout;
  if (handle < 0) return PCX_ERR_OPEN;
  const std::int32_t length = KernelSeek(handle, 0, PCX_SEEK_END);
  // A length of 5000 seen again reuses the stored layout and its status; 6200 after an append
  // reads it anew. A failed seek also leads to a new read, which then reports the failure.
  if (!reader->layoutRead || length < 0 || static_cast<std::uint32_t>(length) != reader->layout.length) {
    reader->layoutStatus = ReadLayout(handle, reader->layout);
    // A failed read is not remembered, so the next call tries again, while the verdict
    // PCX_ERR_NOT_PCX is kept like a good layout.
    reader->layoutRead = reader->layoutStatus != PCX_ERR_OPEN;
  }
  return reader->layoutStatus;
}

// Page (1 to the source's count) probed in the reader's source.
std::int32_t Probe(pcx_reader* reader, std::int32_t handle, std::int32_t pageNumber, PageFacts& page) {
  const FileLayout* layout = nullptr;
  if (const std::int32_t status = Layout(reader, handle, layout); status != PCX_OK) return status;
  // This can only be checked once the layout is known, and it must come before ProbePage, which
  // takes numbers from 1 to pageCount only.
  if (pageNumber < 1 || pageNumber > layout->pageCount) return PCX_ERR_NO_PAGE;
  // PCX_OK does not mean a usable page: one with an unreadable header also gets here, with
  // described false, and callers must test that.
  return ProbePage(handle, *layout, pageNumber, page) ? PCX_OK : PCX_ERR_OPEN;
}

// Keeps the filter's own status for pcx_filter_status and maps it to the library's codes. Admit
// has already accepted the page's header by now, so kNotPcx is reported as damage to the page.
std::int32_t FilterFailure(pcx_reader* reader, std::int32_t status) {
  reader->filterStatus = status;
  switch (status) {
    case kNoMemory: return PCX_ERR_NO_MEMORY;
    case kOpenForLoadFailed: return PCX_ERR_OPEN;
    case kNotPcx: return PCX_ERR_DAMAGED;
    default: return PCX_ERR_FILTER;
  }
}

// Probes the page and applies the limits and the work bound: PCX_OK when
// it may be loaded in the format.
std::int32_t Admit(pcx_reader* reader, std::int32_t pageNumber, std::int32_t format, PageFacts& page,
                   std::uint64_t* decodedBytes) {
  // The checks that need no file come first. The file opened below is closed again on return,
  // before the filter opens the source by name for the load.
  if (reader == nullptr) return PCX_ERR_ARGUMENT;
  if (reader->name.empty()) return PCX_ERR_STATE;
  if (FormatBytes(format) == 0) return PCX_ERR_FORMAT;
  KernelFile file(reader->name);
  if (const std::int32_t status = Probe(reader, file.handle(), pageNumber, page); status != PCX_OK) return status;
  // A page the filter does not find under its number would load another.
  if (!page.described || page.filterNumber != pageNumber) return PCX_ERR_DAMAGED;
  if ((page.damage & PCX_DAMAGE_NO_PIXELS) != 0) return PCX_ERR_NO_PIXELS;
  // In 64 bits the products cannot wrap: even two sides of 2147483647 at 4 bytes per pixel stay
  // below 2^64.
  const auto width = static_cast<std::uint64_t>(page.info.Width);
  const auto height = static_cast<std::uint64_t>(page.info.Height);
  // The caller's limit is tested before plausibility, so a page failing both reports
  // PCX_ERR_LIMIT.
  if (width * height > reader->maxPixels) return PCX_ERR_LIMIT;
  if ((page.damage & PCX_DAMAGE_IMPLAUSIBLE) != 0) return PCX_ERR_IMPLAUSIBLE;
  // A 24-bit page has no indices to hand out; the lower depths can be delivered in each format.
  if (format == PCX_FORMAT_INDEX8 && page.loadDepth == 24) return PCX_ERR_FORMAT;
  const std::uint64_t bytes = width * height * FormatBytes(format);
  // A caller that passes decodedBytes needs the whole image in memory, one that passes null only a
  // row. A page of 1000 by 2000 pixels in RGB8 is held against maxBytes with 6000000 bytes in the
  // first case and 3000 in the second.
  if (decodedBytes != nullptr) {
    if (bytes > reader->maxBytes || bytes > std::numeric_limits<std::size_t>::max()) return PCX_ERR_LIMIT;
    *decodedBytes = bytes;
  } else if (width * FormatBytes(format) > reader->maxBytes) {
    return PCX_ERR_LIMIT;
  }
  return PCX_OK;
}

// Either output may be null. Entries past the used ones are zeroed, so the caller's 768 bytes are
// defined even when the filter set up no colours.
void TakePalette(const BitmapDescriptor& bitmap, std::uint8_t* palette, std::uint32_t* colours) {
  // The filter's count is held to 0 to 256, since it bounds the reads and writes of the loop
  // below.
  const std::uint32_t used = bitmap.ColorCount > 0 ? std::min<std::uint32_t>(static_cast<std::uint32_t>(bitmap.ColorCount), 256) : 0;
  if (colours != nullptr) *colours = used;
  if (palette == nullptr) return;
  std::memset(palette, 0, 256 * 3);
  for (std::uint32_t i = 0; i < used; ++i) {
    palette[3 * i] = bitmap.Palette[i].rgbRed;
    palette[3 * i + 1] = bitmap.Palette[i].rgbGreen;
    palette[3 * i + 2] = bitmap.Palette[i].rgbBlue;
  }
}

// One load through fltLoad: rows converted and handed to a buffer or to the
// caller's callback, counted.
struct Delivery {
  // The entry point sets the format and one of the two modes; Load fills in the other three from
  // the probe, for Deliver to check the filter's lines against.
  std::int32_t format = 0, depth = 0, width = 0, height = 0;
  std::uint8_t* out = nullptr;  // buffer mode
  // Bytes from one row to the next; the callers here set it to the row's own size, so rows lie
  // without padding.
  std::uint64_t stride = 0;
  pcx_row_fn row = nullptr;     // row mode
  void* user = nullptr;
  std::vector<std::uint8_t> rowBuffer;
  // Empty until the first line, because only then is the filter's palette there to build the table
  // from.
  std::optional<RowConverter> converter;
  // Lines taken so far, which is also the number of the next row, from 0.
  std::int32_t rows = 0;
};

// Called by fltLoad for each line, with the Delivery that Load passed as UserData. An answer of 1
// asks for the next line; the other answers end the load and come back as its status.
int32_t Deliver(BitmapDescriptor* bitmap, uint8_t* line, int32_t, uintptr_t user) {
  auto* d = reinterpret_cast<Delivery*>(user);
  if (d->rows == 0) {
    // The descriptor must be the page probed: its size, its depth unconverted.
    if (bitmap->Width != d->width || bitmap->BitsPerPixel != d->depth) return kUnexpectedLine;
    d->converter.emplace(d->format, d->depth, d->width, bitmap->Palette);
  }
  // The buffer was sized for exactly height rows, so a further line would be written past its end.
  if (d->rows >= d->height) return kUnexpectedLine;
  if (d->out != nullptr) {
    d->converter->Convert(line, d->out + static_cast<std::uint64_t>(d->rows) * d->stride);
    ++d->rows;
    return 1;
  }
  d->converter->Convert(line, d->rowBuffer.data());
  // The row is counted before the callback runs, so the one at which the caller stops is included;
  // y counts from 0.
  const std::int32_t y = d->rows++;
  return d->row(d->user, y, d->rowBuffer.data(), static_cast<std::uint32_t>(d->rowBuffer.size())) == 0 ? 1
                                                                                                       : kStoppedByCaller;
}

// The read buffer a load asks for: the page's data and a little more, up to
// 1 MiB, as the tool asks, so that a large page comes in few reads and a
// small one costs no large buffer.
std::int32_t ReadBufferSize(const PageFacts& page) noexcept {
  // With 500 bytes of data the sum 1524 is raised to 4096; 100000 bytes give 101024; 5000000 are
  // cut to 1048576.
  constexpr std::uint32_t kLeast = 4096, kMost = 1u << 20;
  return static_cast<std::int32_t>(std::clamp(page.CompressedBytes() + 1024u, kLeast, kMost));
}

// Runs one load and sorts its outcomes: stopped by the caller, refused by Deliver, failed in the
// filter, or ended with too few lines. Admit must have passed the page first, as nothing here
// checks limits or size.
std::int32_t Load(pcx_reader* reader, const PageFacts& page, Delivery& d, std::uint8_t* palette,
                  std::uint32_t* colours) {
  d.depth = page.loadDepth;
  d.width = page.info.Width;
  d.height = page.info.Height;
  BitmapDescriptor bitmap{};
  // 24 bits without the conversion wish: every page comes at its own depth.
  bitmap.BitsPerPixel = 24;
  FilterLoadRequest request{};
  // The request only points into the reader's name and at the local bitmap and d, so all three
  // must stay in place until load returns.
  request.FileName = reader->name.c_str();
  request.Bitmap = &bitmap;
  request.LineCallback = &Deliver;
  request.UserData = reinterpret_cast<uintptr_t>(&d);
  request.PageNumber = page.number;
  request.ReadBufferSize = ReadBufferSize(page);
  const std::int32_t status = Filter().load(&request);
  // Taken before the status is looked at, so the colours also reach a caller whose page turns out
  // short. The bitmap starts zeroed, so a load that fails before its palette is set up yields 0
  // colours.
  TakePalette(bitmap, palette, colours);
  // The caller's own stop is not a filter failure and leaves filterStatus alone.
  if (status == kStoppedByCaller) return PCX_ERR_STOPPED;
  if (status == kUnexpectedLine) {
    reader->filterStatus = status;
    return PCX_ERR_FILTER;
  }
  if (status != kSuccess) return FilterFailure(reader, status);
  // fltLoad answers 1 also when it delivered fewer lines than the page has.
  return d.rows == d.height ? PCX_OK : PCX_ERR_SHORT_PAGE;
}

// By the first line the filter has filled in the bitmap's palette, which is all SetUpPalette
// wants.
int32_t StopAtFirstLine(BitmapDescriptor*, uint8_t*, int32_t, uintptr_t) { return kStopAfterSetUp; }

// The palette the filter sets up for the page, without decoding past its
// first line: false when the page has none or the filter set up none.
bool SetUpPalette(pcx_reader* reader, const PageFacts& page, std::uint8_t* palette, std::uint32_t* colours) {
  if (!page.described || page.info.Width <= 0 || page.loadDepth == 24) return false;
  BitmapDescriptor bitmap{};
  bitmap.BitsPerPixel = 24;
  FilterLoadRequest request{};
  request.FileName = reader->name.c_str();
  request.Bitmap = &bitmap;
  request.LineCallback = &StopAtFirstLine;
  request.PageNumber = page.number;
  // Only the start of the data is needed, so the least size ReadBufferSize would give is enough
  // here.
  request.ReadBufferSize = 4096;
  const std::int32_t status = Filter().load(&request);
  if (status != kSuccess && status != kStopAfterSetUp) return false;
  TakePalette(bitmap, palette, colours);
  return true;
}

// True only when each entry i is (i, i, i) for all 256. Describe uses it to tell a page that is
// really grey from one whose colours the probe did not find; a single differing byte is enough for
// the latter.
bool IsGreyRamp(const std::uint8_t* palette, std::uint32_t colours) noexcept {
  if (colours != 256) return false;
  for (std::uint32_t i = 0; i < 256; ++i) {
    for (std::uint32_t c = 0; c < 3; ++c) {
      if (palette[3 * i + c] != i) return false;
    }
  }
  return true;
}

}  // namespace

}  // namespace pcx::library

using namespace pcx::library;

extern "C" {

// Null when memory runs out, since no exception may leave a C function.
PCX_API pcx_reader* pcx_reader_new(void) { return new (std::nothrow) pcx_reader; }

PCX_API void pcx_reader_free(pcx_reader* reader) {
  if (reader == nullptr) return;
  // The name goes first: it serves from the descriptor closed next or from the bytes freed with
  // the reader, and must not outlast them.
  if (!reader->name.empty()) PcxHostEndServing(reader->name.c_str());
  CloseDescriptor(reader->ownedFd);
  delete reader;
}

PCX_API int32_t pcx_reader_set_limits(pcx_reader* reader, uint64_t max_pixels, uint64_t max_bytes) {
  if (reader == nullptr) return PCX_ERR_ARGUMENT;
  // A 0 keeps the present limit. maxBytes also caps what pcx_reader_open_callback will read, so
  // for that source it has to be set before opening.
  if (max_pixels != 0) reader->maxPixels = max_pixels;
  if (max_bytes != 0) reader->maxBytes = max_bytes;
  return PCX_OK;
}

// The descriptor remains the caller's to close: ownedFd is not set here. A reader takes one source
// in its life, so a second open gives PCX_ERR_STATE.
PCX_API int32_t pcx_reader_open_fd(pcx_reader* reader, int32_t fd) {
  if (reader == nullptr || fd < 0) return PCX_ERR_ARGUMENT;
  if (!reader->name.empty()) return PCX_ERR_STATE;
  try {
    std::string name = NewSourceName();
    if (PcxHostServeDescriptor(name.c_str(), fd) != 1) return PCX_ERR_OPEN;
    return Serve(reader, std::move(name));
  } catch (const std::bad_alloc&) {
    return PCX_ERR_NO_MEMORY;
  }
}

PCX_API int32_t pcx_reader_open_file(pcx_reader* reader, const char* path) {
  if (reader == nullptr || path == nullptr) return PCX_ERR_ARGUMENT;
  if (!reader->name.empty()) return PCX_ERR_STATE;
  const int fd = OpenForReading(path);
  if (fd < 0) return PCX_ERR_OPEN;
  const std::int32_t status = pcx_reader_open_fd(reader, fd);
  if (status != PCX_OK) {
    // The reader has not taken the descriptor yet, so freeing it would not close this one. ownedFd
    // is set only after success, which makes pcx_reader_free the one place that closes it from
    // then on.
    CloseDescriptor(fd);
    return status;
  }
  reader->ownedFd = fd;
  return PCX_OK;
}

PCX_API int32_t pcx_reader_open_memory(pcx_reader* reader, const void* data, uint64_t size) {
  // Null data is accepted with size 0; such a source opens or fails as the host decides.
  if (reader == nullptr || (data == nullptr && size > 0)) return PCX_ERR_ARGUMENT;
  if (!reader->name.empty()) return PCX_ERR_STATE;
  // The kernel's file positions are signed 32-bit numbers, so bytes beyond that could not be
  // reached.
  if (size > INT32_MAX) return PCX_ERR_LIMIT;
  try {
    std::string name = NewSourceName();
    if (PcxHostServeMemory(name.c_str(), data, size) != 1) return PCX_ERR_OPEN;
    return Serve(reader, std::move(name));
  } catch (const std::bad_alloc&) {
    return PCX_ERR_NO_MEMORY;
  }
}

// Reads the callback to its end into memory first, because the filter and the probes seek about in
// a file while the callback can only go forwards.
PCX_API int32_t pcx_reader_open_callback(pcx_reader* reader, pcx_read_fn read, void* user) {
  if (reader == nullptr || read == nullptr) return PCX_ERR_ARGUMENT;
  if (!reader->name.empty()) return PCX_ERR_STATE;
  const std::uint64_t most = std::min<std::uint64_t>(reader->maxBytes, INT32_MAX);
  constexpr std::size_t kPiece = std::size_t{1} << 16;
  std::vector<std::uint8_t> bytes;
  for (;;) {
    const std::size_t had = bytes.size();
    // A source of exactly the limit passes: at 65536 one full piece is allowed, and the next read
    // must answer 0. One byte more makes had 65537 and is refused here, so the buffer outgrows the
    // limit by one piece at most.
    if (had > most) return PCX_ERR_LIMIT;
    try {
      bytes.resize(had + kPiece);
    } catch (const std::bad_alloc&) {
      return PCX_ERR_NO_MEMORY;
    }
    const std::int64_t n = read(user, bytes.data() + had, kPiece);
    if (n < 0) return PCX_ERR_OPEN;
    // Trims the piece to what arrived. A short read is no end, only 0 is, and an answer above the
    // piece's size is cut to it so that no unread bytes count as data.
    bytes.resize(had + static_cast<std::size_t>(std::min<std::int64_t>(n, static_cast<std::int64_t>(kPiece))));
    if (n == 0) break;
  }
  if (bytes.size() > most) return PCX_ERR_LIMIT;
  try {
    std::string name = NewSourceName();
    if (PcxHostServeMemory(name.c_str(), bytes.data(), bytes.size()) != 1) return PCX_ERR_OPEN;
    reader->bytes = std::move(bytes);  // a move keeps the block the name serves
    return Serve(reader, std::move(name));
  } catch (const std::bad_alloc&) {
    return PCX_ERR_NO_MEMORY;
  }
}

PCX_API int32_t pcx_page_count(pcx_reader* reader, int32_t* count) {
  if (reader == nullptr || count == nullptr) return PCX_ERR_ARGUMENT;
  *count = 0;
  if (reader->name.empty()) return PCX_ERR_STATE;
  KernelFile file(reader->name);
  const FileLayout* layout = nullptr;
  const std::int32_t status = Layout(reader, file.handle(), layout);
  if (status == PCX_OK) *count = layout->pageCount;
  return status;
}

namespace {

// Gathers the facts in steps that build on each other: probe, data scan, then the filter's
// palette, which can overturn the probe's guess of a grey page. The result is copied to info only
// at the end, so an early error leaves it zeroed.
std::int32_t Describe(pcx_reader* reader, int32_t page, pcx_page_info* info, std::uint32_t parts) {
  if (reader == nullptr || info == nullptr) return PCX_ERR_ARGUMENT;
  if (reader->name.empty()) return PCX_ERR_STATE;
  std::memset(info, 0, sizeof *info);
  PageFacts facts;
  bool followedUnasked = false;
  {
    // The inner block closes this handle before SetUpPalette has the filter open the source
    // itself.
    KernelFile file(reader->name);
    if (const std::int32_t status = Probe(reader, file.handle(), page, facts); status != PCX_OK) return status;
    if ((parts & PCX_DESCRIBE_DATA) != 0) {
      ScanData(file.handle(), facts);
    } else if (facts.paletteKind == PCX_PALETTE_GREY_RAMP) {
      // Only the data shows whether the colours lie behind the last line
      // (they may be a grey ramp themselves): looked at, not reported.
      PageFacts scanned = facts;
      // The scan works on a copy because it also sets shortRow, ownEnd and other damage bits,
      // which the caller did not ask for.
      ScanData(file.handle(), scanned);
      facts.damage |= scanned.damage & PCX_DAMAGE_PALETTE_FOLLOWED;
      followedUnasked = (scanned.damage & PCX_DAMAGE_PALETTE_FOLLOWED) != 0;
    }
  }
  // The header and the page's last bytes tell where an 8-bit page's colours
  // are in the common case only: the filter also finds them right behind
  // the code of the last line, with bytes of no page after them. What the
  // filter sets up is what it shows, so a page taken for grey asks it.
  std::uint8_t palette[256 * 3] = {};
  std::uint32_t colours = 0;
  const bool greyGuess = facts.paletteKind == PCX_PALETTE_GREY_RAMP;
  // The filter loads by its own numbering, so when that differs from page the palette would be
  // another page's. A grey guess triggers the set-up even when no palette was asked for.
  const bool setUp = facts.filterNumber == page && ((parts & PCX_DESCRIBE_PALETTE) != 0 || greyGuess) &&
                     SetUpPalette(reader, facts, palette, &colours);
  // Colours behind the last line settle it even if they form a ramp. Otherwise the filter's
  // palette decides: with entry 1 as (255, 0, 0) the page is no ramp, so its kind becomes extended
  // and the missing-palette bit is dropped.
  if (greyGuess && ((facts.damage & PCX_DAMAGE_PALETTE_FOLLOWED) != 0 || (setUp && !IsGreyRamp(palette, colours)))) {
    facts.paletteKind = PCX_PALETTE_EXTENDED;
    facts.damage &= ~PCX_DAMAGE_NO_PALETTE;
  }
  if (followedUnasked) facts.damage &= ~PCX_DAMAGE_PALETTE_FOLLOWED;
  info->number = page;
  info->damage = facts.damage;
  info->short_row = facts.shortRow;
  info->start = facts.start;
  info->end = facts.end;
  info->own_end = facts.ownEnd;
  info->same_as = facts.sameAs;
  info->filter_page = facts.filterNumber;
  info->header_start = facts.headerStart ? 1 : 0;
  // A page without a readable header is still PCX_OK: its place in the file and its damage are
  // given, and all fields below stay 0.
  if (!facts.described) return PCX_OK;
  info->width = facts.info.Width;
  info->height = facts.info.Height;
  info->bits_per_pixel = facts.loadDepth;
  info->info_bits = facts.info.BitsPerPixel;
  info->size_in_bytes = facts.info.SizeInBytes;
  info->plane_bits = facts.planeBits;
  info->plane_count = facts.planeCount;
  info->plane_line_bytes = facts.planeLineBytes;
  info->version = facts.version;
  info->encoding = facts.encoding;
  info->x_dpi = facts.xDpi;
  info->y_dpi = facts.yDpi;
  info->palette_kind = facts.paletteKind;
  // A palette set up only to test the grey guess is not handed out.
  if ((parts & PCX_DESCRIBE_PALETTE) != 0 && setUp) {
    std::memcpy(info->palette, palette, sizeof palette);
    info->palette_colours = colours;
  }
  return PCX_OK;
}

}  // namespace

PCX_API int32_t pcx_describe(pcx_reader* reader, int32_t page, pcx_page_info* info) {
  return Describe(reader, page, info, PCX_DESCRIBE_DATA | PCX_DESCRIBE_PALETTE);
}

PCX_API int32_t pcx_describe_parts(pcx_reader* reader, int32_t page, uint32_t parts, pcx_page_info* info) {
  // Unknown bits are refused instead of ignored. With parts 0 the header's facts are still given,
  // and a page guessed to be grey still has its data read.
  if ((parts & ~(PCX_DESCRIBE_DATA | PCX_DESCRIBE_PALETTE)) != 0) return PCX_ERR_ARGUMENT;
  return Describe(reader, page, info, parts);
}

PCX_API int32_t pcx_describe_file(pcx_reader* reader, pcx_file_info* info) {
  if (reader == nullptr || info == nullptr) return PCX_ERR_ARGUMENT;
  std::memset(info, 0, sizeof *info);
  if (reader->name.empty()) return PCX_ERR_STATE;
  KernelFile file(reader->name);
  const FileLayout* layout = nullptr;
  const std::int32_t status = Layout(reader, file.handle(), layout);
  // Filled in whatever the status, so a file refused with PCX_ERR_NOT_PCX still tells its size,
  // kind and damage.
  info->size = layout->length;
  info->kind = layout->kind;
  info->page_count = layout->pageCount;
  info->damage = layout->damage;
  info->extra_entry = layout->extraEntry;
  return status;
}

PCX_API int32_t pcx_decoded_size(pcx_reader* reader, int32_t page, int32_t format, uint64_t* size) {
  if (size == nullptr) return PCX_ERR_ARGUMENT;
  *size = 0;
  PageFacts facts;
  // Runs the same checks as pcx_decode, so a page that decoding would refuse at this point gives
  // that error here, and size stays 0.
  return Admit(reader, page, format, facts, size);
}

PCX_API int32_t pcx_decode(pcx_reader* reader, int32_t page, int32_t format, void* out, uint64_t out_size,
                           uint8_t* palette, uint32_t* colours) {
  if (out == nullptr) return PCX_ERR_ARGUMENT;
  PageFacts facts;
  std::uint64_t needed = 0;
  if (const std::int32_t status = Admit(reader, page, format, facts, &needed); status != PCX_OK) return status;
  // A larger buffer is fine: rows are packed from its start and the rest is left untouched. On
  // PCX_ERR_SHORT_PAGE the rows delivered before the end are in it.
  if (out_size < needed) return PCX_ERR_BUFFER;
  Delivery d;
  d.format = format;
  d.out = static_cast<std::uint8_t*>(out);
  d.stride = static_cast<std::uint64_t>(facts.info.Width) * FormatBytes(format);
  // Other formats already hold finished colours, so palette and colours are then not written at
  // all.
  return Load(reader, facts, d, format == PCX_FORMAT_INDEX8 ? palette : nullptr,
              format == PCX_FORMAT_INDEX8 ? colours : nullptr);
}

PCX_API int32_t pcx_decode_rows(pcx_reader* reader, int32_t page, int32_t format, pcx_row_fn row, void* user) {
  if (row == nullptr) return PCX_ERR_ARGUMENT;
  PageFacts facts;
  if (const std::int32_t status = Admit(reader, page, format, facts, nullptr); status != PCX_OK) return status;
  Delivery d;
  d.format = format;
  d.row = row;
  d.user = user;
  try {
    // One buffer serves every row, so the callback must copy what it wants to keep. The allocation
    // is caught here because it may not throw out of a C function.
    d.rowBuffer.assign(static_cast<std::size_t>(facts.info.Width) * FormatBytes(format), 0);
  } catch (const std::bad_alloc&) {
    return PCX_ERR_NO_MEMORY;
  }
  return Load(reader, facts, d, nullptr, nullptr);
}

// A successful load does not reset this, so it is meaningful only after a call that failed in the
// filter.
PCX_API int32_t pcx_filter_status(const pcx_reader* reader) { return reader == nullptr ? 0 : reader->filterStatus; }

namespace {

// Unlike pcx_decode, this gives all or nothing: a short page frees its buffer, and the three
// outputs are written only after a complete load.
std::int32_t LoadWhole(pcx_reader* reader, int32_t page, int32_t format, uint8_t** pixels, uint32_t* width,
                       uint32_t* height) {
  PageFacts facts;
  std::uint64_t size = 0;
  if (const std::int32_t status = Admit(reader, page, format, facts, &size); status != PCX_OK) return status;
  auto* buffer = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(size)));
  if (buffer == nullptr) return PCX_ERR_NO_MEMORY;
  Delivery d;
  d.format = format;
  d.out = buffer;
  d.stride = static_cast<std::uint64_t>(facts.info.Width) * FormatBytes(format);
  if (const std::int32_t status = Load(reader, facts, d, nullptr, nullptr); status != PCX_OK) {
    std::free(buffer);
    return status;
  }
  *pixels = buffer;
  *width = static_cast<std::uint32_t>(facts.info.Width);
  *height = static_cast<std::uint32_t>(facts.info.Height);
  return PCX_OK;
}

}  // namespace

PCX_API int32_t pcx_load_file(const char* path, int32_t page, int32_t format, uint8_t** pixels, uint32_t* width,
                              uint32_t* height) {
  if (path == nullptr || pixels == nullptr || width == nullptr || height == nullptr) return PCX_ERR_ARGUMENT;
  *pixels = nullptr;
  *width = *height = 0;
  // The reader lives only for this call and is freed on success and failure alike; the pixels have
  // their own block and outlast it.
  pcx_reader* reader = pcx_reader_new();
  if (reader == nullptr) return PCX_ERR_NO_MEMORY;
  std::int32_t status = pcx_reader_open_file(reader, path);
  if (status == PCX_OK) status = LoadWhole(reader, page, format, pixels, width, height);
  pcx_reader_free(reader);
  return status;
}

PCX_API int32_t pcx_load_memory(const void* data, uint64_t size, int32_t page, int32_t format, uint8_t** pixels,
                                uint32_t* width, uint32_t* height) {
  if (pixels == nullptr || width == nullptr || height == nullptr) return PCX_ERR_ARGUMENT;
  *pixels = nullptr;
  *width = *height = 0;
  pcx_reader* reader = pcx_reader_new();
  if (reader == nullptr) return PCX_ERR_NO_MEMORY;
  // The data pointer and size are checked by this call, not above.
  std::int32_t status = pcx_reader_open_memory(reader, data, size);
  if (status == PCX_OK) status = LoadWhole(reader, page, format, pixels, width, height);
  pcx_reader_free(reader);
  return status;
}

// Pairs with the malloc in LoadWhole. Callers must release pixels here, since on Windows their own
// free may belong to another C runtime; null is allowed.
PCX_API void pcx_free(void* pixels) { std::free(pixels); }

}  // extern "C"
