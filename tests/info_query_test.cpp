// fltInfo and LocatePage over files built in the test.
#include <gtest/gtest.h>

#include <cstring>

#include "filter/exports.h"
#include "filter/page_locator.h"
#include "filter/pcx_layout.h"
#include "kernel/services.h"
#include "tests/support/fixtures.h"

namespace pcx::test {
namespace {

// Builds a page of 128 header bytes and no pixel data, with 2 bytes per plane line. That is enough
// for the queries here, which take all they report from the header and the directory.
Bytes SmallPage(std::int32_t width, std::int32_t height, std::int32_t bits, std::int32_t planes) {
  return MakeHeader(Geometry(width, height, bits, planes, 2));
}

// A three-page DCX file whose pages are 1x1, 2x2 and 3x3 1-bit pages.
Bytes ThreePages() {
  // The directory takes the first 4100 bytes and each page is a bare 128-byte header, so the file
  // is 4100 + 3 * 128 = 4484 bytes long. Every page has a different width, so the width in a
  // result tells which page was described.
  return MakeDcx({SmallPage(1, 1, 1, 1), SmallPage(2, 2, 1, 1), SmallPage(3, 3, 1, 1)});
}

// When result is 0 the test returns early, so the expected values after it are not compared. The
// file is a function, so its bytes are built when the case runs.
struct InfoCase {
  const char* name;
  std::function<Bytes()> file;
  std::int32_t requested;
  std::int32_t result;
  std::int32_t pageFound, width, bits;
  std::uint32_t size;
};

class InfoQueryTest : public ::testing::TestWithParam<InfoCase> {
 protected:
  // The state behind Tk() is shared by all tests, so files, handles and log entries of an earlier
  // case must be dropped first.
  void SetUp() override { Tk().Reset(); }
};

TEST_P(InfoQueryTest, Describes) {
  const InfoCase& c = GetParam();
  Tk().files["f"] = c.file();
  FileInfoRecord info;
  // The fill pattern makes untouched bytes recognisable: Format must still read 0xEEEEEEEE after a
  // failure, and the bytes behind the compression name must survive a success.
  std::memset(&info, 0xEE, sizeof info);
  FilterInfoRequest request{};
  request.FileHandle = Tk().OpenForTest("f");
  request.Info = &info;
  request.PageNumber = c.requested;
  ASSERT_EQ(fltInfo(&request), c.result);
  if (c.result == 0) {
    EXPECT_EQ(info.Format, 0xEEEEEEEEu) << "record touched on failure";
    return;
  }
  EXPECT_EQ(info.Format, 1u);
  EXPECT_EQ(info.PageNumber, c.pageFound);
  EXPECT_EQ(info.Width, c.width);
  EXPECT_EQ(info.BitsPerPixel, c.bits);
  EXPECT_EQ(info.SizeInBytes, c.size);
  EXPECT_STREQ(info.Compression, "Run Length");
  // "Run Length" has 10 characters and its terminator is at index 10, so index 11 is the first
  // byte that must not be written.
  EXPECT_EQ(static_cast<std::uint8_t>(info.Compression[11]), 0xEE) << "rest of field is the kernel's";
  EXPECT_EQ(info.Field60, 0u);
  EXPECT_EQ(info.Field64, 0u);
}

// A 4 x 4 page at 8 bits, so an accepted version reports 4 * 4 = 16 bytes.
Bytes WithVersion(std::uint8_t version) {
  HeaderFields s = Geometry(4, 4, 8, 1, 4);
  s.version = version;
  return MakeHeader(s);
}

// A 1-line page whose width and height are set through XMin/XMax, YMin/YMax.
Bytes WithExtent(std::int32_t width, std::int32_t height, std::int32_t bits) {
  HeaderFields s = Geometry(4, 1, bits, 1, 4);
  s.xMin = 10;
  // Both corners are inclusive, hence the - 1: a width of -1 gives xMax = 8, and 8 - 10 + 1 is -1
  // again. Starting at 10 keeps the corner values positive even for the negative sizes used below.
  s.xMax = 10 + width - 1;
  s.yMin = 10;
  s.yMax = 10 + height - 1;
  return MakeHeader(s);
}

// The expected sizes are the height times a line padded to four bytes. 100 pixels at 1 bit take 13
// bytes, padded to 16, so 10 lines give 160; 10 pixels at 24 bits take 30, padded to 32, so 2
// lines give 64. Three 1-bit planes are reported, and sized, as 4 bits per pixel.
INSTANTIATE_TEST_SUITE_P(
    Files, InfoQueryTest,
    ::testing::Values(
        InfoCase{"PlainPcxAskedForPage5", [] { return SmallPage(100, 10, 1, 1); }, 5, 1, 1, 100, 1, 160},
        InfoCase{"DcxPage7IsLastPage", ThreePages, 7, 1, 3, 3, 1, 12},
        InfoCase{"DcxPage0IsPage1", ThreePages, 0, 1, 1, 1, 1, 4},
        InfoCase{"DcxNegativePageIsPage1", ThreePages, -3, 1, 1, 1, 1, 4},
        InfoCase{"DcxPage2", ThreePages, 2, 1, 2, 2, 1, 8},
        InfoCase{"Page1023AndAboveClamp", ThreePages, 5000, 1, 3, 3, 1, 12},
        InfoCase{"EmptyDirectoryReadsItself", [] { return MakeDcx({}); }, 1, 0, 0, 0, 0, 0},
        InfoCase{"ShortFile", [] { return Bytes(100, 0x0A); }, 1, 0, 0, 0, 0, 0},
        InfoCase{"Version5Accepted", [] { return WithVersion(5); }, 1, 1, 1, 4, 8, 16},
        InfoCase{"Version0Accepted", [] { return WithVersion(0); }, 1, 1, 1, 4, 8, 16},
        InfoCase{"Version6Rejected", [] { return WithVersion(6); }, 1, 0, 0, 0, 0, 0},
        InfoCase{"VersionFFRejected", [] { return WithVersion(0xFF); }, 1, 0, 0, 0, 0, 0},
        InfoCase{"WrongManufacturer",
                 [] {
                   // Only the first byte differs from the accepted version 5 page, so the refusal
                   // can come from nothing else.
                   Bytes b = WithVersion(5);
                   b[0] = 0x0B;
                   return b;
                 },
                 1, 0, 0, 0, 0, 0},
        InfoCase{"ThreeOneBitPlanesReportFour", [] { return SmallPage(8, 1, 1, 3); }, 1, 1, 1, 8, 4, 4},
        InfoCase{"TwoBitPlaneReportsFour", [] { return SmallPage(8, 1, 2, 1); }, 1, 1, 1, 8, 4, 4},
        InfoCase{"FourOneBitPlanes", [] { return SmallPage(8, 1, 1, 4); }, 1, 1, 1, 8, 4, 4},
        InfoCase{"ThreeBytePlanesReport24", [] { return SmallPage(10, 2, 8, 3); }, 1, 1, 1, 10, 24, 64},
        InfoCase{"SizeSaturatesInsteadOfWrapping",
                 [] {
                   HeaderFields s = Geometry(1, 1, 8, 3, 2);
                   // The widest extent the 16-bit fields can hold: 32767 + 32768 + 1 = 65536 each
                   // way. At 3 bytes per pixel that is 3 * 2^32 bytes, which would wrap to exactly
                   // 0 in 32 bits; 0xFFFFFFFF is expected instead.
                   s.xMin = -32768;
                   s.xMax = 32767;
                   s.yMin = -32768;
                   s.yMax = 32767;
                   return MakeHeader(s);
                 },
                 1, 1, 1, 65536, 24, 0xFFFFFFFFu},
        // Lines of no or negative length hold nothing: not 536870912 bytes each.
        InfoCase{"WidthMinusOneHoldsNothing", [] { return WithExtent(-1, 10, 1); }, 1, 1, 1, -1, 1, 0},
        InfoCase{"WidthMinusTwoHoldsNothing", [] { return WithExtent(-2, 10, 1); }, 1, 1, 1, -2, 1, 0},
        InfoCase{"WidthZeroHoldsNothing", [] { return WithExtent(0, 10, 8); }, 1, 1, 1, 0, 8, 0},
        InfoCase{"NegativeHeightHoldsNothing", [] { return WithExtent(100, -5, 8); }, 1, 1, 1, 100, 8, 0}),
    RowName());

// Page 3 was listed by an append that stopped before its first byte: a
// missing page, counted, with no bytes; page 2 still ends at the file's end.
TEST(LocatePageTest, EntryAtTheFileEndIsAMissingPage) {
  Tk().Reset();
  Bytes file = ThreePages();
  const auto length = static_cast<std::uint32_t>(file.size());
  // Directory entry n is at byte 4 * n, after the four magic bytes, so offset 12 is page 3.
  filter::WriteLe32(file.data() + 12, length);
  Tk().files["f"] = file;
  const std::int32_t h = Tk().OpenForTest("f");
  // PageNumber goes in as the page asked for and comes back as the page found; Start and End are
  // results only.
  filter::PageLocation where{3, 0, 0};
  ASSERT_EQ(filter::LocatePage(h, where), 1);
  EXPECT_EQ(where.PageNumber, 3);
  EXPECT_EQ(where.Start, length);
  EXPECT_EQ(where.End, length);
  filter::PageLocation second{2, 0, 0};
  ASSERT_EQ(filter::LocatePage(h, second), 1);
  EXPECT_EQ(second.Start, filter::ReadLe32(file.data() + 8));
  EXPECT_EQ(second.End, length);
  EXPECT_EQ(filter::CountPages(h), 3);
  KernelClose(h);
}

// Entries A, the file's end, B: the missing page in the middle hides
// nothing. A ends where B begins (so an 8-bit A keeps its own palette, not
// B's), B is found as page 3, and fltInfo describes A and B and refuses the
// page with no bytes.
struct MiddleEntry {
  const char* name;
  std::int32_t requested;
  std::int32_t result;
  std::int32_t found, width;
  std::uint32_t start, end;  // as indices: 0 A, 1 B, 2 the file's end
};

class MissingPageInsideTest : public ::testing::TestWithParam<MiddleEntry> {};

TEST_P(MissingPageInsideTest, LaterEntriesStillCount) {
  const MiddleEntry& c = GetParam();
  Tk().Reset();
  // Two 8-bit pages with palettes of their own: 5 x 1 and 7 x 1.
  auto page = [](std::int32_t width, std::uint8_t colour) {
    // Plane lines are padded to an even length: 5 pixels are stored in 6 bytes and 7 pixels in 8.
    Bytes p = MakeHeader(Geometry(width, 1, 8, 1, width + (width & 1)));
    // Both colours are below 0xC0, so in PCX run-length coding each byte stands for itself and
    // needs no count before it.
    for (std::int32_t i = 0; i < width + (width & 1); ++i) p.push_back(colour);
    // Every palette entry is the page's own colour, so any single entry shows whose palette was
    // loaded.
    Append(p, MakeExtendedPalette([colour](int) { return std::array<std::uint8_t, 3>{colour, colour, colour}; }));
    return p;
  };
  const Bytes a = page(5, 0x11), b = page(7, 0x22);
  Bytes file = MakeDcx({a, b});
  const std::uint32_t offsetA = filter::ReadLe32(file.data() + 4);
  const std::uint32_t offsetB = filter::ReadLe32(file.data() + 8);
  const auto length = static_cast<std::uint32_t>(file.size());
  // The directory now reads A, the file's length, B, 0. The offsets had to be taken out before
  // this, since the second entry is overwritten here.
  filter::WriteLe32(file.data() + 8, length);
  filter::WriteLe32(file.data() + 12, offsetB);
  filter::WriteLe32(file.data() + 16, 0);
  const std::uint32_t at[] = {offsetA, offsetB, length};
  Tk().files["f"] = file;
  const std::int32_t h = Tk().OpenForTest("f");
  filter::PageLocation where{c.requested, 0, 0};
  // Locating succeeds even for the missing page, whose start equals its end; it is fltInfo that
  // refuses it.
  ASSERT_EQ(filter::LocatePage(h, where), 1);
  EXPECT_EQ(where.PageNumber, c.found);
  EXPECT_EQ(where.Start, at[c.start]);
  EXPECT_EQ(where.End, at[c.end]);
  EXPECT_EQ(filter::CountPages(h), 3);

  FileInfoRecord info{};
  FilterInfoRequest request{};
  request.FileHandle = h;
  request.Info = &info;
  request.PageNumber = c.requested;
  EXPECT_EQ(fltInfo(&request), c.result);
  if (c.result == 1) {
    EXPECT_EQ(info.Width, c.width);
    EXPECT_EQ(info.PageNumber, c.found);
  }
  KernelClose(h);
  if (c.result == 1) {
    // LoadFile takes the name, not the handle, so the handle above can already be closed.
    const LoadResult r = LoadFile("f", {.requestedDepth = 8, .page = c.requested});
    ASSERT_EQ(r.status, 1);
    const std::uint8_t colour = c.found == 1 ? 0x11 : 0x22;
    EXPECT_EQ(r.bitmap.Palette[0].rgbRed, colour) << "the page's own palette";
    EXPECT_EQ(TrimLine(r.lines[0], c.width, 8), Bytes(static_cast<std::size_t>(c.width), colour));
  }
}

INSTANTIATE_TEST_SUITE_P(AEndB, MissingPageInsideTest,
                         ::testing::Values(MiddleEntry{"PageOneEndsWhereBBegins", 1, 1, 1, 5, 0, 1},
                                           MiddleEntry{"MissingPageHasNoBytes", 2, 0, 2, 0, 2, 2},
                                           MiddleEntry{"PageThreeIsB", 3, 1, 3, 7, 1, 2},
                                           MiddleEntry{"BeyondIsB", 9, 1, 3, 7, 1, 2}),
                         RowName());

TEST(LocatePageTest, PagesOutOfDirectoryOrderEndAtNearestLargerOffset) {
  Tk().Reset();
  // 4100 zero bytes are a whole directory, so every entry after the three written below is empty.
  Bytes file(4100, 0);
  filter::WriteLe32(file.data(), filter::kPageDirectoryMagic);
  filter::WriteLe32(file.data() + 4, 5000);  // page 1 stored last
  filter::WriteLe32(file.data() + 8, 4100);
  filter::WriteLe32(file.data() + 12, 4600);
  file.resize(6000, 0);
  Tk().files["f"] = file;
  const std::int32_t h = Tk().OpenForTest("f");
  // Each end is the next larger offset in the directory whatever its position: page 3 at 4600 ends
  // at 5000, where page 1 starts, and page 1 has none above it and ends at the file's length.
  const std::pair<std::uint32_t, std::uint32_t> expected[] = {{5000, 6000}, {4100, 4600}, {4600, 5000}};
  for (std::int32_t page = 1; page <= 3; ++page) {
    filter::PageLocation where{page, 0, 0};
    ASSERT_EQ(filter::LocatePage(h, where), 1);
    EXPECT_EQ(where.PageNumber, page);
    EXPECT_EQ(where.Start, expected[page - 1].first);
    EXPECT_EQ(where.End, expected[page - 1].second);
  }
}

TEST(LocatePageTest, NoWorkBufferLeavesOutValuesUntouched) {
  Tk().Reset();
  Tk().files["f"] = ThreePages();
  // The first allocation fails. Page 7 would have become 3 had the lookup gone through, and 11 and
  // 12 are no real offsets, so any write to the three values shows.
  Tk().failAllocAt = 1;
  filter::PageLocation where{7, 11, 12};
  EXPECT_EQ(filter::LocatePage(Tk().OpenForTest("f"), where), -1);
  EXPECT_EQ(where.PageNumber, 7);
  EXPECT_EQ(where.Start, 11u);
  EXPECT_EQ(where.End, 12u);
  EXPECT_TRUE(Tk().liveBlocks.empty());
}

TEST(InfoQueryCallsTest, LeavesFileBehindHeaderAndOpen) {
  Tk().Reset();
  Tk().files["f"] = ThreePages();
  FileInfoRecord info{};
  FilterInfoRequest request{};
  request.FileHandle = Tk().OpenForTest("f");
  request.Info = &info;
  request.PageNumber = 2;
  ASSERT_EQ(fltInfo(&request), 1);
  const std::uint32_t page2 = 4100 + 128;
  // The order matters: the directory buffer is freed before the page header is read, so a failing
  // header read has nothing to release. The last read leaves the position at 4228 + 128 = 4356,
  // just behind the header of page 2.
  EXPECT_EQ(Tk().log, (std::vector<std::string>{
                          "Seek(3,0,0)=0", "Alloc(4100)", "Seek(3,0,0)=0", "Read(3,4100)=4100",
                          "Seek(3,0,2)=4484", "Free(4100)",
                          "Seek(3," + std::to_string(page2) + ",0)=" + std::to_string(page2),
                          "Read(3,128)=128"}));
  EXPECT_TRUE(Tk().liveBlocks.empty());
  // The handle belongs to the caller, so the query must not close it.
  EXPECT_EQ(Tk().Calls({"Close"}).size(), 0u);
}

// Windows defines the reasons 0 to 3; 99 shows that an undefined one gets the same answer.
TEST(InfoQueryCallsTest, DllMainAnswersOneForEveryReason) {
  for (std::uint32_t reason : {0u, 1u, 2u, 3u, 99u}) EXPECT_EQ(DllMain(nullptr, reason, nullptr), 1);
}

}  // namespace
}  // namespace pcx::test
