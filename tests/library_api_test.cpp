// The embedding library's contract on pages built here: refusals before any
// allocation, limits, descriptions and their damage, the pixel formats,
// rows through a callback, and pages written and read back.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "host/kernel/host_files.h"
#include "kernel/services.h"
#include "pcx/pcx.h"
#include "tests/library_fixtures.h"

namespace pcx::library_test {
namespace {

// The tests that loop over this list or are instantiated from it expect the same answers however
// the bytes reach the reader.
const Source kSources[] = {Source::kFile, Source::kDescriptor, Source::kMemory, Source::kCallback};

struct SourceRow {
  std::string name;
  Source source;
};
std::vector<SourceRow> SourceRows() {
  std::vector<SourceRow> rows;
  for (Source s : kSources) rows.push_back({SourceName(s), s});
  return rows;
}

// Counts its calls through the user pointer and returns 0, which lets decoding go on, so a decoder
// that wrongly delivers rows is seen by the count.
std::int32_t NeverCalled(void* user, std::int32_t, const std::uint8_t*, std::uint32_t) {
  ++*static_cast<int*>(user);
  return 0;
}

class OversizedHeaderTest : public ::testing::TestWithParam<SourceRow> {};

// A small file that claims a huge page is refused from every source, at the
// default limits and at none, before anything is allocated for its pixels:
// the size query, the buffer decode and the row decode all refuse it.
TEST_P(OversizedHeaderTest, IsRefusedBeforeAllocation) {
  Scratch scratch;
  const Bytes bytes = OversizedHeader();
  ASSERT_EQ(bytes.size(), 1528u);
  const std::string path = scratch.Write("oversized.pcx", bytes);
  // A limit of 0 selects the defaults and UINT64_MAX lifts them. The expected status is the same
  // for both, so the refusal comes from the header's implausibility and not from a limit.
  for (const std::uint64_t limit : {std::uint64_t{0}, UINT64_MAX}) {
    SCOPED_TRACE(limit == 0 ? "default limits" : "no limits");
    OpenReader r(GetParam().source, path, bytes, limit, limit);
    ASSERT_EQ(r.status(), PCX_OK);
    std::int32_t count = 0;
    ASSERT_EQ(pcx_page_count(r.get(), &count), PCX_OK);
    EXPECT_EQ(count, 1);
    pcx_page_info info;
    // Describing still succeeds: the page's claims are reported together with the damage bit, and
    // only decoding is refused.
    ASSERT_EQ(pcx_describe(r.get(), 1, &info), PCX_OK);
    EXPECT_EQ(info.width, 16000);
    EXPECT_EQ(info.bits_per_pixel, 24);
    EXPECT_NE(info.damage & PCX_DAMAGE_IMPLAUSIBLE, 0u);
    // Starts at 1 so that the 0 expected below must have been written by the refusing call.
    std::uint64_t size = 1;
    EXPECT_EQ(pcx_decoded_size(r.get(), 1, PCX_FORMAT_RGBA8, &size), PCX_ERR_IMPLAUSIBLE);
    EXPECT_EQ(size, 0u);
    // Four bytes could never hold the page, yet the answer must be PCX_ERR_IMPLAUSIBLE and not
    // PCX_ERR_BUFFER: the page is judged before the buffer.
    std::uint8_t tiny[4];
    EXPECT_EQ(pcx_decode(r.get(), 1, PCX_FORMAT_RGB8, tiny, sizeof tiny, nullptr, nullptr), PCX_ERR_IMPLAUSIBLE);
    int calls = 0;
    EXPECT_EQ(pcx_decode_rows(r.get(), 1, PCX_FORMAT_GREY8, &NeverCalled, &calls), PCX_ERR_IMPLAUSIBLE);
    EXPECT_EQ(calls, 0);
  }
  // The one-call loaders take no limits and must leave the pointer null on refusal, so there is
  // nothing for the caller to free.
  std::uint8_t* pixels = nullptr;
  std::uint32_t w = 1, h = 1;
  EXPECT_EQ(pcx_load_memory(bytes.data(), bytes.size(), 1, PCX_FORMAT_RGBA8, &pixels, &w, &h), PCX_ERR_IMPLAUSIBLE);
  EXPECT_EQ(pixels, nullptr);
  EXPECT_EQ(pcx_load_file(path.c_str(), 1, PCX_FORMAT_RGBA8, &pixels, &w, &h), PCX_ERR_IMPLAUSIBLE);
  EXPECT_EQ(pixels, nullptr);
}

INSTANTIATE_TEST_SUITE_P(EverySource, OversizedHeaderTest, ::testing::ValuesIn(SourceRows()), RowName());

// A maximum of 0 stands for the default limit. The expected status holds for the size query and
// for the decode alike.
struct RefusalRow {
  std::string name;
  Bytes file;
  std::int32_t page = 1;
  std::int32_t format = PCX_FORMAT_RGBA8;
  std::uint64_t maxPixels = 0, maxBytes = 0;
  std::int32_t expected;
};

// Keeps the first size bytes, as a file whose end was lost.
Bytes Cut(Bytes file, std::size_t size) {
  file.resize(size);
  return file;
}

Bytes WithHeight(Bytes file, std::int32_t height) {
  Put16(file, 10, height - 1);
  return file;
}

// A 4 x 2 page of three 8-bit planes, 4 bytes per plane line, with no palette behind it. The tests
// use its layout only and compare none of its pixels.
Bytes TwentyFourBitPage() {
  Bytes file = Header(4, 2, 8, 3, 4);
  for (int k = 0; k < 2 * 3 * 4; ++k) file.push_back(static_cast<std::uint8_t>(10 * k));
  return file;
}

// The limits are tried on both sides of the edge: 64 x 64 is 4096 pixels, refused at 4095 and
// accepted at 4096, and as RGBA it needs 16384 bytes, refused at 16383. The byte limit also bounds
// the file of a callback source, so it has to stay above the file's own size for the reader to
// open at all.
std::vector<RefusalRow> RefusalRows() {
  return {
      // fltLoad answers success for such a page having delivered no row.
      {"HeightBelowZero", WithHeight(EightBitPage(8, 4), -32761), 1, PCX_FORMAT_RGBA8, 0, 0, PCX_ERR_NO_PIXELS},
      {"HeightZero", WithHeight(EightBitPage(8, 4), 0), 1, PCX_FORMAT_RGB8, 0, 0, PCX_ERR_NO_PIXELS},
      {"AboveMaxPixels", EightBitPage(64, 64), 1, PCX_FORMAT_GREY8, 4095, 0, PCX_ERR_LIMIT},
      {"AtMaxPixels", EightBitPage(64, 64), 1, PCX_FORMAT_GREY8, 4096, 0, PCX_OK},
      {"AboveMaxBytes", EightBitPage(64, 64), 1, PCX_FORMAT_RGBA8, 0, 4 * 4096 - 1, PCX_ERR_LIMIT},
      {"AtMaxBytes", EightBitPage(64, 64), 1, PCX_FORMAT_RGBA8, 0, 4 * 4096 + 64, PCX_OK},
      {"NoSuchPage", EightBitPage(8, 4), 2, PCX_FORMAT_RGBA8, 0, 0, PCX_ERR_NO_PAGE},
      {"PageZero", EightBitPage(8, 4), 0, PCX_FORMAT_RGBA8, 0, 0, PCX_ERR_NO_PAGE},
      {"PastLastDcxPage", Dcx({EightBitPage(8, 4), EightBitPage(4, 4)}), 3, PCX_FORMAT_RGBA8, 0, 0, PCX_ERR_NO_PAGE},
      {"IndicesOfTrueColour", TwentyFourBitPage(), 1, PCX_FORMAT_INDEX8, 0, 0, PCX_ERR_FORMAT},
      {"UnknownFormat", EightBitPage(8, 4), 1, 99, 0, 0, PCX_ERR_FORMAT},
      {"NotPcx", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0}, 1, PCX_FORMAT_RGBA8, 0, 0, PCX_ERR_NOT_PCX},
      {"Empty", Bytes{}, 1, PCX_FORMAT_RGBA8, 0, 0, PCX_ERR_NOT_PCX},
      {"CutHeader", Cut(EightBitPage(8, 4), 60), 1, PCX_FORMAT_RGBA8, 0, 0,
       PCX_ERR_DAMAGED},
  };
}

class RefusalTest : public ::testing::TestWithParam<RefusalRow> {};

TEST_P(RefusalTest, FromEverySource) {
  const RefusalRow& row = GetParam();
  Scratch scratch;
  const std::string path = scratch.Write("page.pcx", row.file);
  for (Source source : kSources) {
    SCOPED_TRACE(SourceName(source));
    OpenReader r(source, path, row.file, row.maxPixels, row.maxBytes);
    // Opening succeeds even for the empty file and the GIF bytes; what the file holds is judged
    // only when a page is asked for.
    ASSERT_EQ(r.status(), PCX_OK);
    std::uint64_t size = 0;
    EXPECT_EQ(pcx_decoded_size(r.get(), row.page, row.format, &size), row.expected);
    // Refused rows get 16 bytes, too few for the larger pages, so the expected status must take
    // precedence over PCX_ERR_BUFFER.
    Bytes out(row.expected == PCX_OK ? size : 16);
    EXPECT_EQ(pcx_decode(r.get(), row.page, row.format, out.data(), out.size(), nullptr, nullptr), row.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, RefusalTest, ::testing::ValuesIn(RefusalRows()), RowName());

TEST(LibrarySourceTest, CallbackSourceAboveMaxBytesIsRefused) {
  const Bytes file = EightBitPage(64, 64);
  // For a callback source the byte limit applies to the file itself, already at opening: one byte
  // below its size is refused and exactly its size is accepted.
  OpenReader r(Source::kCallback, "", file, 0, file.size() - 1);
  EXPECT_EQ(r.status(), PCX_ERR_LIMIT);
  OpenReader fits(Source::kCallback, "", file, 0, file.size());
  EXPECT_EQ(fits.status(), PCX_OK);
}

TEST(LibrarySourceTest, OneSourcePerReader) {
  const Bytes file = EightBitPage(8, 4);
  OpenReader r(Source::kMemory, "", file);
  ASSERT_EQ(r.status(), PCX_OK);
  // A second source is refused with PCX_ERR_STATE, as is a page count before the first source is
  // opened.
  EXPECT_EQ(pcx_reader_open_memory(r.get(), file.data(), file.size()), PCX_ERR_STATE);
  pcx_reader* none = pcx_reader_new();
  // Starts at 5 to show that the failing call sets the count to 0.
  std::int32_t count = 5;
  EXPECT_EQ(pcx_page_count(none, &count), PCX_ERR_STATE);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(pcx_reader_open_file(none, "/nonexistent/page.pcx"), PCX_ERR_OPEN);
  pcx_reader_free(none);
}

// A descriptor is read at positions of the reader's own: the caller's offset
// stays where it was.
TEST(LibrarySourceTest, DescriptorOffsetIsLeftAlone) {
  Scratch scratch;
  const Bytes file = EightBitPage(8, 4);
  const std::string path = scratch.Write("page.pcx", file);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // 17 is a position that neither a fresh descriptor nor a finished read of the file would have by
  // chance.
  ASSERT_EQ(::lseek(fd, 17, SEEK_SET), 17);
  pcx_reader* r = pcx_reader_new();
  ASSERT_EQ(pcx_reader_open_fd(r, fd), PCX_OK);
  Bytes out(8 * 4 * 3);
  EXPECT_EQ(pcx_decode(r, 1, PCX_FORMAT_RGB8, out.data(), out.size(), nullptr, nullptr), PCX_OK);
  pcx_reader_free(r);
  // Asked after the reader is freed, so this also shows that the caller's descriptor was not
  // closed with it: lseek would then return -1.
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 17);
  ::close(fd);
}

// A served name is read only: opening it for writing fails and makes no file
// of that name, and once withdrawn the name is a plain path again.
TEST(LibrarySourceTest, ServedNamesAreReadOnly) {
  Scratch scratch;
  const Bytes file = EightBitPage(8, 4);
  const std::string name = scratch.Path("served.pcx");
  ASSERT_EQ(PcxHostServeMemory(name.c_str(), file.data(), file.size()), 1);
  // Both ways of opening for writing are tried while the name is served; the check at the end that
  // no such file exists depends on these having created none.
  EXPECT_LT(KernelOpen(name.c_str(), PCX_OPEN_CREATE, PCX_MODE_WRITE), 0);
  EXPECT_LT(KernelOpen(name.c_str(), PCX_OPEN_UPDATE, PCX_MODE_WRITE), 0);
  const std::int32_t handle = KernelOpen(name.c_str(), PCX_OPEN_READ, PCX_MODE_READ);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(KernelWrite(handle, file.data(), 4), -1);
  EXPECT_EQ(KernelSeek(handle, 0, PCX_SEEK_END), static_cast<std::int32_t>(file.size()));
  std::uint8_t first = 0;
  // The seek to the end above gave the size and moved the position, so the read needs a seek back
  // to reach the first byte, 0x0A, which begins every PCX header.
  EXPECT_EQ(KernelSeek(handle, 0, PCX_SEEK_START), 0);
  EXPECT_EQ(KernelRead(handle, &first, 1), 1);
  EXPECT_EQ(first, 0x0A);
  KernelClose(handle);
  // The handle is closed before the name is withdrawn. After that the name is looked up on disk,
  // where nothing was ever written, so opening it fails.
  PcxHostEndServing(name.c_str());
  EXPECT_FALSE(std::filesystem::exists(name));
  EXPECT_LT(KernelOpen(name.c_str(), PCX_OPEN_READ, PCX_MODE_READ), 0);
}

// The damage is compared as a whole, so an extra bit fails the test as much as a missing one. A
// shortRow of 0 means that no row is cut short.
struct DescribeRow {
  std::string name;
  Bytes file;
  std::int32_t page;
  std::uint32_t damage;  // exactly these bits
  std::int32_t shortRow = 0;
};

Bytes WithEntry(Bytes dcx, std::uint32_t k, std::uint32_t value) {
  // Here k counts from 0 behind the four magic bytes, so k = 1 changes the entry of page 2 at byte
  // 8.
  Put32(dcx, 4 + 4 * k, value);
  return dcx;
}

Bytes WithLayout(Bytes file, std::int32_t planeBits, std::int32_t planeCount) {
  // Byte 3 of the header holds the bits per pixel of one plane and byte 65 the number of planes.
  file[3] = static_cast<std::uint8_t>(planeBits);
  file[65] = static_cast<std::uint8_t>(planeCount);
  return file;
}

Bytes WithPlaneLineBytes(Bytes file, std::int32_t planeLineBytes) {
  // Offset 66 is the 16-bit count of bytes in one plane line. With 6 of them for 8 pixels, the
  // last two pixels of each line have no data.
  Put16(file, 66, planeLineBytes);
  return file;
}

std::vector<DescribeRow> DescribeRows() {
  // Pixels below 192 give one code byte each: 8 code bytes a line.
  const Bytes plain = EightBitPage(8, 10, false);
  const Bytes two = Dcx({EightBitPage(8, 10), EightBitPage(6, 3)});
  // DataEndsInRowFive keeps 128 + 8 * 4 + 3 = 163 bytes: the header, four whole rows and three
  // bytes of the next, so rows are counted from 1 and the short one is 5. Repeating 4100 points
  // page 2 at the first page, whose header is readable; offsets past the end or inside the
  // directory lead to no valid header, so they also set the header bit.
  return {
      {"Sound", EightBitPage(8, 10), 1, 0},
      {"NoPalette", plain, 1, PCX_DAMAGE_NO_PALETTE},
      {"DataEndsInRowFive", Cut(plain, 128 + 8 * 4 + 3), 1, PCX_DAMAGE_NO_PALETTE | PCX_DAMAGE_SHORT_DATA, 5},
      {"UnknownLayout", WithLayout(EightBitPage(8, 10), 2, 3), 1, PCX_DAMAGE_UNKNOWN_LAYOUT},
      {"LinesShorterThanWidth", WithPlaneLineBytes(EightBitPage(8, 10), 6), 1, PCX_DAMAGE_SHORT_LINES},
      {"SoundDcxPage2", two, 2, 0},
      {"EntryRepeated", WithEntry(two, 1, 4100), 2, PCX_DAMAGE_ENTRY_REPEATED},
      {"EntryPastEnd", WithEntry(two, 1, 100000), 2, PCX_DAMAGE_ENTRY_PAST_END | PCX_DAMAGE_HEADER},
      {"EntryInDirectory", WithEntry(two, 0, 8), 1, PCX_DAMAGE_ENTRY_IN_DIRECTORY | PCX_DAMAGE_HEADER},
  };
}

class DescribeTest : public ::testing::TestWithParam<DescribeRow> {};

TEST_P(DescribeTest, ReportsDamage) {
  const DescribeRow& row = GetParam();
  Scratch scratch;
  const std::string path = scratch.Write("page.dcx", row.file);
  for (Source source : kSources) {
    SCOPED_TRACE(SourceName(source));
    OpenReader r(source, path, row.file);
    ASSERT_EQ(r.status(), PCX_OK);
    pcx_page_info info;
    // Damage is a finding, not a failure: the call returns PCX_OK for every row here.
    ASSERT_EQ(pcx_describe(r.get(), row.page, &info), PCX_OK);
    EXPECT_EQ(info.number, row.page);
    EXPECT_EQ(info.damage, row.damage);
    EXPECT_EQ(info.short_row, row.shortRow);
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, DescribeTest, ::testing::ValuesIn(DescribeRows()), RowName());

TEST(LibraryDescribeTest, GivesGeometryAndPaletteOfEachPage) {
  // One page for each kind of palette: its own 256 colours, none stored at 8 bits, and true
  // colour, which needs none.
  const Bytes file = Dcx({EightBitPage(8, 10), EightBitPage(6, 3, false), TwentyFourBitPage()});
  OpenReader r(Source::kMemory, "", file);
  std::int32_t count = 0;
  ASSERT_EQ(pcx_page_count(r.get(), &count), PCX_OK);
  ASSERT_EQ(count, 3);
  pcx_page_info info;
  ASSERT_EQ(pcx_describe(r.get(), 1, &info), PCX_OK);
  EXPECT_EQ(info.width, 8);
  EXPECT_EQ(info.height, 10);
  EXPECT_EQ(info.bits_per_pixel, 8);
  EXPECT_EQ(info.x_dpi, 72);
  EXPECT_EQ(info.palette_kind, PCX_PALETTE_EXTENDED);
  EXPECT_EQ(info.palette_colours, 256u);
  EXPECT_EQ(info.start, 4100u);
  // The fixture's palette entry i is (i, 255 - i, i / 2), so entry 7 is 7, 248, 3.
  EXPECT_EQ(info.palette[3 * 7], 7);
  EXPECT_EQ(info.palette[3 * 7 + 1], 248);
  EXPECT_EQ(info.palette[3 * 7 + 2], 3);
  ASSERT_EQ(pcx_describe(r.get(), 2, &info), PCX_OK);
  EXPECT_EQ(info.palette_kind, PCX_PALETTE_GREY_RAMP);
  // Without a stored palette the reader supplies a grey ramp, in which entry i has the value i.
  EXPECT_EQ(info.palette[3 * 200 + 1], 200);
  ASSERT_EQ(pcx_describe(r.get(), 3, &info), PCX_OK);
  EXPECT_EQ(info.bits_per_pixel, 24);
  EXPECT_EQ(info.palette_kind, PCX_PALETTE_NONE);
  EXPECT_EQ(info.palette_colours, 0u);
  EXPECT_EQ(info.end, file.size());
}

struct FormatRow {
  std::string name;
  std::int32_t format;
  std::uint32_t bytes;
};

class FormatTest : public ::testing::TestWithParam<FormatRow> {};

// The expected pixel of the 8-bit fixture at (x, y) in the row's format.
Bytes ExpectedPixel(std::int32_t format, std::int32_t x, std::int32_t y) {
  // The fixture's index at (x, y) is x + 3 * y, and the colours follow its palette. The last pixel
  // of a 9 x 7 page is 8 + 3 * 6 = 26.
  const auto i = static_cast<std::uint8_t>(x + 3 * y);
  const std::uint8_t r = i, g = static_cast<std::uint8_t>(255 - i), b = static_cast<std::uint8_t>(i / 2);
  switch (format) {
    case PCX_FORMAT_RGBA8: return {r, g, b, 255};
    case PCX_FORMAT_RGB8: return {r, g, b};
    // The weights add up to 256, so the shift by 8 divides by their sum and the 128 rounds to
    // nearest. Index 10 is (10, 245, 5): 770 + 36750 + 145 + 128 = 37793, which gives 147.
    case PCX_FORMAT_GREY8: return {static_cast<std::uint8_t>((77 * r + 150 * g + 29 * b + 128) >> 8)};
    default: return {i};
  }
}

// The number of kept rows is never -1, so by default the callback takes the whole page.
struct Rows {
  std::vector<Bytes> rows;
  std::int32_t stopAfter = -1;
};
// Copies the row, because the pixels are only borrowed for the call, and checks that rows arrive
// from the top without gaps: y must equal the number kept so far. A nonzero answer stops the
// decoding.
std::int32_t Keep(void* user, std::int32_t y, const std::uint8_t* pixels, std::uint32_t bytes) {
  auto* r = static_cast<Rows*>(user);
  EXPECT_EQ(y, static_cast<std::int32_t>(r->rows.size()));
  r->rows.emplace_back(pixels, pixels + bytes);
  return static_cast<std::int32_t>(r->rows.size()) == r->stopAfter ? 1 : 0;
}

TEST_P(FormatTest, BufferAndRowsHoldThePixels) {
  const FormatRow& row = GetParam();
  const std::int32_t w = 9, h = 7;
  const Bytes file = EightBitPage(w, h);
  OpenReader r(Source::kMemory, "", file);
  std::uint64_t size = 0;
  ASSERT_EQ(pcx_decoded_size(r.get(), 1, row.format, &size), PCX_OK);
  // Rows are packed without padding, so the size is exactly width times height times the bytes of
  // one pixel, for RGBA 9 * 7 * 4 = 252.
  ASSERT_EQ(size, std::uint64_t{w} * h * row.bytes);
  // The 8 extra bytes are a guard behind the page. The decode is told only of size, and the guard
  // must still hold 0xA5 afterwards.
  Bytes out(size + 8, 0xA5);
  std::uint8_t palette[768];
  std::uint32_t colours = 0;
  // One byte too few must be refused, not filled as far as it goes.
  EXPECT_EQ(pcx_decode(r.get(), 1, row.format, out.data(), size - 1, palette, &colours), PCX_ERR_BUFFER);
  ASSERT_EQ(pcx_decode(r.get(), 1, row.format, out.data(), size, palette, &colours), PCX_OK);
  Rows rows;
  ASSERT_EQ(pcx_decode_rows(r.get(), 1, row.format, &Keep, &rows), PCX_OK);
  ASSERT_EQ(rows.rows.size(), static_cast<std::size_t>(h));
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x) {
      const Bytes want = ExpectedPixel(row.format, x, y);
      const std::size_t at = (static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)) * row.bytes;
      EXPECT_EQ(Bytes(out.begin() + static_cast<std::ptrdiff_t>(at), out.begin() + static_cast<std::ptrdiff_t>(at + row.bytes)), want)
          << x << "," << y;
      EXPECT_EQ(Bytes(rows.rows[static_cast<std::size_t>(y)].begin() + static_cast<std::ptrdiff_t>(x * row.bytes),
                      rows.rows[static_cast<std::size_t>(y)].begin() + static_cast<std::ptrdiff_t>((x + 1) * row.bytes)),
                want);
    }
  }
  for (std::size_t k = size; k < out.size(); ++k) EXPECT_EQ(out[k], 0xA5) << "written past the page at " << k;
  if (row.format == PCX_FORMAT_INDEX8) {
    EXPECT_EQ(colours, 256u);
    EXPECT_EQ(palette[3 * 10 + 1], 245);
  }
  // Stopping is reported as a status of its own, and the row that asked for the stop is the last
  // one delivered.
  Rows stopped;
  stopped.stopAfter = 3;
  EXPECT_EQ(pcx_decode_rows(r.get(), 1, row.format, &Keep, &stopped), PCX_ERR_STOPPED);
  EXPECT_EQ(stopped.rows.size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatTest,
                         ::testing::Values(FormatRow{"Rgba8", PCX_FORMAT_RGBA8, 4}, FormatRow{"Rgb8", PCX_FORMAT_RGB8, 3},
                                           FormatRow{"Grey8", PCX_FORMAT_GREY8, 1},
                                           FormatRow{"Index8", PCX_FORMAT_INDEX8, 1}),
                         RowName());

// Where bits is 0 the library chooses the depth from the format; pageBits is what it must have
// chosen, 8 for indices and grey and 24 for RGB.
struct WriteRow {
  std::string name;
  std::int32_t format;
  std::int32_t bits;  // pcx_image.bits_per_pixel
  std::uint32_t colours;
  std::int32_t pageBits;  // what the page is described with
};

// Pixels of the row's format: indices below its colours, or any bytes.
Bytes MakePixels(const WriteRow& row, std::int32_t w, std::int32_t h, std::uint32_t seed) {
  std::mt19937 random(seed);
  const std::size_t bytes = row.format == PCX_FORMAT_RGBA8 ? 4 : row.format == PCX_FORMAT_RGB8 ? 3 : 1;
  Bytes p(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * bytes);
  for (std::size_t k = 0; k < p.size(); ++k) {
    // The remainder by colours is taken for indexed rows only, so the grey and RGB rows may leave
    // colours at 0.
    p[k] = static_cast<std::uint8_t>(row.format == PCX_FORMAT_INDEX8 ? random() % row.colours : random() % 256);
    // The page is stored at 24 bits, which has no room for alpha, and reading it back gives 255.
    // Any other value here could not survive the round trip.
    if (row.format == PCX_FORMAT_RGBA8 && k % 4 == 3) p[k] = 255;
  }
  return p;
}

// Green falls by one from entry to entry, so no two entries are alike. With no colours the result
// is empty, for formats that use no palette.
Bytes MakePalette(std::uint32_t colours) {
  Bytes palette(3 * colours);
  for (std::uint32_t i = 0; i < colours; ++i) {
    palette[3 * i] = static_cast<std::uint8_t>(i * 7 + 1);
    palette[3 * i + 1] = static_cast<std::uint8_t>(255 - i);
    palette[3 * i + 2] = static_cast<std::uint8_t>(i * 3);
  }
  return palette;
}

class WriteTest : public ::testing::TestWithParam<WriteRow> {};

TEST_P(WriteTest, PagesReadBackAsWritten) {
  const WriteRow& row = GetParam();
  Scratch scratch;
  const Bytes palette = MakePalette(row.colours);
  const std::string dcx = scratch.Path("book.dcx");
  std::vector<Bytes> written;
  // The widths fall on both sides of a byte edge: at 1 bit, 7 and 8 pixels fit in one byte and 9
  // need a second. The odd ones also need padding somewhere in the line.
  for (const std::int32_t w : {1, 2, 3, 7, 8, 9, 511}) {
    SCOPED_TRACE("width " + std::to_string(w));
    const std::int32_t h = 3;
    const Bytes pixels = MakePixels(row, w, h, static_cast<std::uint32_t>(w));
    pcx_image image{};
    image.width = w;
    image.height = h;
    image.format = row.format;
    image.pixels = pixels.data();
    image.palette = palette.data();
    image.colours = row.colours;
    image.bits_per_pixel = row.bits;
    image.x_dpi = 150;
    const std::string path = scratch.Path("page" + std::to_string(w) + ".pcx");
    ASSERT_EQ(pcx_write_file(path.c_str(), &image), PCX_OK);
    std::int32_t number = 0;
    // The first append finds no file and creates it with page 1; each later width adds one page,
    // so the returned number must equal the count written so far.
    ASSERT_EQ(pcx_append_page(dcx.c_str(), &image, &number), PCX_OK);
    written.push_back(pixels);
    EXPECT_EQ(number, static_cast<std::int32_t>(written.size()));
    OpenReader r(Source::kFile, path, {});
    pcx_page_info info;
    ASSERT_EQ(pcx_describe(r.get(), 1, &info), PCX_OK);
    EXPECT_EQ(info.bits_per_pixel, row.pageBits);
    EXPECT_EQ(info.damage, 0u);
    EXPECT_EQ(info.x_dpi, 150);
    // y_dpi was left at 0 in the image, and the page is then described with 72.
    EXPECT_EQ(info.y_dpi, 72);
    Bytes back(pixels.size());
    ASSERT_EQ(pcx_decode(r.get(), 1, row.format, back.data(), back.size(), nullptr, nullptr), PCX_OK);
    EXPECT_EQ(back, pixels);
  }
  // Read only after the last append, so this shows that adding a page leaves the earlier ones
  // intact.
  OpenReader book(Source::kFile, dcx, {});
  std::int32_t count = 0;
  ASSERT_EQ(pcx_page_count(book.get(), &count), PCX_OK);
  ASSERT_EQ(count, static_cast<std::int32_t>(written.size()));
  for (std::int32_t k = 1; k <= count; ++k) {
    Bytes back(written[static_cast<std::size_t>(k - 1)].size());
    ASSERT_EQ(pcx_decode(book.get(), k, row.format, back.data(), back.size(), nullptr, nullptr), PCX_OK);
    EXPECT_EQ(back, written[static_cast<std::size_t>(k - 1)]) << "page " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, WriteTest,
    ::testing::Values(WriteRow{"Index1", PCX_FORMAT_INDEX8, 1, 2, 1}, WriteRow{"Index4", PCX_FORMAT_INDEX8, 4, 16, 4},
                      WriteRow{"Index8", PCX_FORMAT_INDEX8, 0, 256, 8}, WriteRow{"Index8Of5", PCX_FORMAT_INDEX8, 8, 5, 8},
                      WriteRow{"Grey8", PCX_FORMAT_GREY8, 0, 0, 8}, WriteRow{"Rgb8", PCX_FORMAT_RGB8, 0, 0, 24},
                      WriteRow{"Rgba8", PCX_FORMAT_RGBA8, 24, 0, 24}),
    RowName());

TEST(LibraryWriteTest, RefusesWhatCannotBeWritten) {
  Scratch scratch;
  const Bytes palette = MakePalette(16);
  // 17 does not fit the 16 values of 4 bits and is the one index out of range.
  Bytes pixels = {0, 1, 2, 17};
  pcx_image image{};
  image.width = 2;
  image.height = 2;
  image.format = PCX_FORMAT_INDEX8;
  image.pixels = pixels.data();
  image.palette = palette.data();
  image.colours = 16;
  image.bits_per_pixel = 4;
  const std::string path = scratch.Path("out.pcx");
  EXPECT_EQ(pcx_write_file(path.c_str(), &image), PCX_ERR_ARGUMENT);  // index 17 at 4 bits
  // The pixels are checked before the file is created, so a refused image leaves nothing on disk.
  EXPECT_FALSE(std::filesystem::exists(path));
  image.bits_per_pixel = 2;
  EXPECT_EQ(pcx_write_file(path.c_str(), &image), PCX_ERR_FORMAT);
  image.bits_per_pixel = 8;
  image.stride = 1;
  // A stride of 1 is shorter than the two bytes one line of the image needs.
  EXPECT_EQ(pcx_write_file(path.c_str(), &image), PCX_ERR_ARGUMENT);
  image.stride = 0;
  image.palette = nullptr;
  EXPECT_EQ(pcx_write_file(path.c_str(), &image), PCX_ERR_ARGUMENT);
  EXPECT_EQ(pcx_write_file(path.c_str(), nullptr), PCX_ERR_ARGUMENT);
  // An append never touches a file that is neither PCX nor DCX.
  const Bytes foreign = {'P', '6', '\n', '1', ' ', '1', '\n', '2', '5', '5', '\n', 1, 2, 3};
  const std::string other = scratch.Write("picture.ppm", foreign);
  // The palette and the last index are made valid again, so that the file is the only thing left
  // to refuse.
  image.palette = palette.data();
  pixels[3] = 3;
  EXPECT_EQ(pcx_append_page(other.c_str(), &image, nullptr), PCX_ERR_NOT_PCX);
  EXPECT_EQ(ReadAll(other), foreign);
}

TEST(LibraryWriteTest, AppendToPlainPcxMakesItsSecondPage) {
  Scratch scratch;
  const std::string path = scratch.Write("one.pcx", EightBitPage(8, 10));
  const Bytes grey = {1, 2, 3, 4, 5, 6};
  pcx_image image{};
  image.width = 3;
  image.height = 2;
  image.format = PCX_FORMAT_GREY8;
  image.pixels = grey.data();
  std::int32_t number = 0;
  ASSERT_EQ(pcx_append_page(path.c_str(), &image, &number), PCX_OK);
  EXPECT_EQ(number, 2);
  OpenReader r(Source::kFile, path, {});
  std::int32_t count = 0;
  ASSERT_EQ(pcx_page_count(r.get(), &count), PCX_OK);
  EXPECT_EQ(count, 2);
  Bytes back(6);
  ASSERT_EQ(pcx_decode(r.get(), 2, PCX_FORMAT_GREY8, back.data(), back.size(), nullptr, nullptr), PCX_OK);
  EXPECT_EQ(back, grey);
  Bytes first(8 * 10 * 4);
  ASSERT_EQ(pcx_decode(r.get(), 1, PCX_FORMAT_RGBA8, first.data(), first.size(), nullptr, nullptr), PCX_OK);
  // Pixel 9 of a page 8 wide is (1, 1), at bytes 36 to 39. Its index is 1 + 3 = 4, so it must be
  // (4, 251, 2, 255), which shows that the first page kept its pixels and palette when the second
  // was added.
  EXPECT_EQ(Bytes(first.begin() + 4 * 9, first.begin() + 4 * 10), ExpectedPixel(PCX_FORMAT_RGBA8, 1, 1));
}

TEST(LibraryStatusTest, EveryStatusHasItsOwnSentence) {
  std::set<std::string> seen;
  // The statuses run downwards from PCX_OK without gaps, and PCX_ERR_DIRECTORY is taken as the
  // last one. A status added below it is not checked until this bound moves.
  for (std::int32_t status = PCX_OK; status >= PCX_ERR_DIRECTORY; --status) {
    const std::string message = pcx_error_message(status);
    EXPECT_NE(message, "unknown status") << status;
    // Inserting reports false for a sentence already seen, so two statuses cannot share one.
    EXPECT_TRUE(seen.insert(message).second) << message;
  }
  EXPECT_STREQ(pcx_error_message(-1000), "unknown status");
  EXPECT_EQ(pcx_version(), PCX_VERSION_MAJOR * 10000u + PCX_VERSION_MINOR * 100u + PCX_VERSION_PATCH);
}

}  // namespace
}  // namespace pcx::library_test
