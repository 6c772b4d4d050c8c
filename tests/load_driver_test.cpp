// fltLoad against the test kernel: pixels of every layout, palettes, the
// conversion decision, call orders and every way out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "filter/exports.h"
#include "filter/pcx_layout.h"
#include "tests/support/fixtures.h"
#include "tests/support/pages.h"
#include "kernel/services.h"
#include "load/plane_merge.h"
#include "load/run_length_decoder.h"

namespace pcx::test {
namespace {

using Log = std::vector<std::string>;

// Gives each test a freshly reset kernel and checks at the end that it holds no block or handle. A
// test that loads several times calls Reset between loads to start a new log, so TearDown judges
// only what came after the last Reset; loops that care about leaks check Balanced themselves.
class LoadDriverTest : public ::testing::Test {
 protected:
  void SetUp() override { Tk().Reset(); }
  void TearDown() override { EXPECT_TRUE(Tk().Balanced()) << "blocks or handles left behind"; }
  // Puts the bytes in the kernel under a fixed name and loads them. It does not call Reset, so
  // faults set beforehand act on this load, and the log holds whatever came before it as well.
  LoadResult Load(const Bytes& file, const LoadOptions& options = {}) {
    Tk().files["p.pcx"] = file;
    return LoadFile("p.pcx", options);
  }
  // The calls that give something back, in the order they were made. Comparing the whole list
  // catches a missing, doubled or misplaced release.
  static Log Releases() { return Tk().Calls({"Free", "Close", "FreeBitmap", "ConversionEnd"}); }
};

// --- pixels of every layout ---

struct LayoutCase {
  const char* name;
  std::int32_t width, height, planeBits, planeCount, extraPadding;
};

class LoadLayoutTest : public LoadDriverTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(LoadLayoutTest, DeliversThePixels) {
  const LayoutCase& c = GetParam();
  const PixelPage page = MakePixelPage(c.width, c.height, c.planeBits, c.planeCount, 11, c.extraPadding);
  // The large buffer can take a small page's code in one read, while 7 and 1 force refills inside
  // a line. With 1, a run's count and its value arrive in separate reads, so the decoder has to
  // carry the count over.
  for (std::int32_t readBuffer : {32768, 7, 1}) {
    Tk().Reset();
    // Asking for the page's own load depth keeps conversion out, so the lines are the merged
    // planes themselves.
    const LoadResult r = Load(page.file, {.requestedDepth = page.loadDepth, .readBufferSize = readBuffer});
    ASSERT_EQ(r.status, 1);
    EXPECT_EQ(r.bitmap.BitsPerPixel, page.loadDepth);
    EXPECT_EQ(r.bitmap.Width, c.width);
    // page.expected is indexed by the number of lines delivered, so a wrong number must stop the
    // test before the loop.
    ASSERT_EQ(r.lines.size(), static_cast<std::size_t>(c.height));
    for (std::size_t y = 0; y < r.lines.size(); ++y) {
      ASSERT_EQ(TrimLine(r.lines[y], c.width, page.loadDepth), page.expected[y])
          << "line " << y << " read buffer " << readBuffer;
    }
    EXPECT_TRUE(Tk().Balanced());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, LoadLayoutTest,
    ::testing::Values(LayoutCase{"OneBit", 21, 5, 1, 1, 0},
                      LayoutCase{"OneBitPadded", 9, 3, 1, 1, 4},
                      LayoutCase{"TwoBitSinglePlane", 13, 4, 2, 1, 0},
                      LayoutCase{"FourBitSinglePlane", 11, 4, 4, 1, 0},
                      LayoutCase{"EightBit", 7, 6, 8, 1, 0},
                      LayoutCase{"TwoOneBitPlanes", 10, 3, 1, 2, 0},
                      LayoutCase{"ThreeOneBitPlanes", 17, 4, 1, 3, 0},
                      LayoutCase{"FourOneBitPlanes", 15, 4, 1, 4, 2},
                      LayoutCase{"ThreeBytePlanes", 9, 5, 8, 3, 0},
                      LayoutCase{"FourBytePlanes", 63, 3, 8, 4, 0},
                      LayoutCase{"Wide24Bit", 511, 2, 8, 3, 0}),
    RowName());

TEST_F(LoadDriverTest, RunsReachAcrossPlanesAndLines) {
  // Two lines of three 2-byte planes, all one run of 12 bytes of 0xC8.
  Bytes file = MakeHeader(Geometry(2, 2, 8, 3, 2));
  // 0xCC is 0xC0 plus a count of 12, and 2 lines * 3 planes * 2 bytes use exactly that. The rest
  // of the run has to survive from one plane and line to the next. The value 0xC8 would itself be
  // a count in first place, so it also shows that the byte after a count is taken as it is.
  Append(file, {0xCC, 0xC8});
  const LoadResult r = Load(file);
  ASSERT_EQ(r.status, 1);
  ASSERT_EQ(r.lines.size(), 2u);
  for (const Bytes& line : r.lines) EXPECT_EQ(TrimLine(line, 2, 24), Bytes(6, 0xC8));
}

TEST_F(LoadDriverTest, TruncatedDataGivesZeroPixelsNeverOldOnes) {
  // Four 1-bit planes of 2 bytes; the data ends inside plane 1 of line 2.
  Bytes file = MakeHeader(Geometry(16, 3, 1, 4, 2));
  // Each pair is a run of two 0xFF bytes, one plane segment, so four of them complete the first
  // line.
  for (int i = 0; i < 4; ++i) Append(file, {0xC2, 0xFF});
  // Three bytes fill plane 0 of the second line and half of plane 1.
  Append(file, {0xC3, 0xFF});
  const LoadResult r = Load(file, {.requestedDepth = 4});
  ASSERT_EQ(r.status, 1);
  ASSERT_EQ(r.lines.size(), 3u);
  EXPECT_EQ(TrimLine(r.lines[0], 16, 4), Bytes(8, 0xFF));
  // Plane 0 of this line arrived whole, yet the line is expected blank: a line whose planes ran
  // out is delivered as zeros, not as a mix of decoded and missing planes.
  EXPECT_EQ(TrimLine(r.lines[1], 16, 4), Bytes(8, 0x00)) << "planes 2 and 3 ran out";
  EXPECT_EQ(TrimLine(r.lines[2], 16, 4), Bytes(8, 0x00));
}

// Reads that fail or come up short in the middle of a line: the lines and
// the reads are those of asking for each plane segment on its own, through
// the same buffer, with the same fault.
struct SegmentFaultCase {
  const char* name;
  std::int32_t planeBits, planeCount;
  int shortReadAt;  // counted from the first read of the page's code
  // How much is missing from that read; the rows for a failing read use -1 and those for a short
  // one a positive number.
  std::int32_t shortBy;
};

class SegmentFaultTest : public LoadDriverTest, public ::testing::WithParamInterface<SegmentFaultCase> {};

// Loads the page through fltLoad, then decodes the same file again by hand, one RunLengthDecoder
// call per plane, with the same fault at the same read. Both the pixels and the sequence of reads
// must agree, so a faster way of decoding whole lines may not change what a fault does.
TEST_P(SegmentFaultTest, MatchesSegmentBySegment) {
  const SegmentFaultCase& c = GetParam();
  // Lines are padded to an even length: 37 bytes become 38, and 37 bits need 5 bytes, which become
  // 6. The 16-byte buffer is shorter than an 8-bit plane, so reads end in the middle of segments.
  const std::int32_t width = 37, height = 5, plb = c.planeBits == 8 ? 38 : 6, buffer = 16;
  std::vector<Bytes> segments;
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t p = 0; p < c.planeCount; ++p) {
      Bytes plain(static_cast<std::size_t>(plb));
      // Nine bytes of 0xE1 open each 8-bit segment as a run; after them neighbouring bytes differ.
      // A 6-byte segment never gets past x = 5, so the 1-bit pages consist of 0xE1 alone.
      for (std::int32_t x = 0; x < plb; ++x) plain[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(x < 9 ? 0xE1 : (x * 29 + y * 7 + p * 3) % 251);
      segments.push_back(plain);
    }
  }
  const Bytes file = MakePage(Geometry(width, height, c.planeBits, c.planeCount, plb), segments);
  Tk().shortReadAt = c.shortReadAt + 2;  // the look for a directory and the header come first
  Tk().shortBy = c.shortBy;
  const LoadResult r = Load(file, {.readBufferSize = buffer});
  ASSERT_EQ(r.status, 1);
  const Log loadReads = Tk().Calls({"Read"});

  Tk().Reset();
  Tk().files["p.pcx"] = file;
  // No offset here: the manual pass reads neither a directory nor a header, so its first read is
  // already the page's code.
  Tk().shortReadAt = c.shortReadAt;
  Tk().shortBy = c.shortBy;
  const std::int32_t h = Tk().OpenForTest("p.pcx");
  // Puts the handle where the loader stands after its 128-byte header read, without adding a read
  // to the log.
  ASSERT_EQ(KernelSeek(h, 128, PCX_SEEK_START), 128);
  Bytes readBuffer(buffer), decoded(static_cast<std::size_t>(plb * std::max(c.planeCount, 3)));
  // The decoder is told how many bytes of code the page has, here all that follow the 128-byte
  // header. The state then lives across every plane and line, because runs and buffered bytes
  // carry over.
  load::DecoderState state = load::StartDecoding(buffer, static_cast<std::uint32_t>(file.size() - 128));
  const std::int32_t depth = c.planeBits * c.planeCount;
  for (std::int32_t y = 0; y < height; ++y) {
    std::int32_t n = 0;
    for (std::int32_t p = 0; p < c.planeCount; ++p) {
      // Each plane overwrites n, so MergePlanes sees the result of the last plane only.
      n = load::RunLengthDecoder(decoded.data() + p * plb, h, plb, readBuffer.data(), state);
    }
    Bytes merged(static_cast<std::size_t>(4 * plb + 20), 0);
    load::MergePlanes(decoded.data(), plb, depth, n, merged.data());
    // Three and four 1-bit planes are delivered at 4 bits per pixel, three and four byte planes at
    // 24.
    const std::int32_t loadDepth = depth == 3 || depth == 4 ? 4 : 24;
    const Bytes got = TrimLine(r.lines[static_cast<std::size_t>(y)], width, loadDepth);
    EXPECT_EQ(got, Bytes(merged.begin(), merged.begin() + static_cast<std::ptrdiff_t>(got.size()))) << "line " << y;
  }
  KernelClose(h);
  const Log segmentReads = Tk().Calls({"Read"});
  // The comparison below skips two entries, so they must exist before the iterator is moved.
  ASSERT_GE(loadReads.size(), 2u);
  EXPECT_EQ(loadReads[1], "Read(3,128)=128");
  // The log lines contain the handle number, so this also relies on the handle being the same
  // after the Reset.
  EXPECT_EQ(Log(loadReads.begin() + 2, loadReads.end()), segmentReads);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SegmentFaultTest,
    ::testing::Values(SegmentFaultCase{"ThreeBytePlanesFailFirst", 8, 3, 1, -1},
                      SegmentFaultCase{"ThreeBytePlanesFailInPlaneOne", 8, 3, 4, -1},
                      SegmentFaultCase{"ThreeBytePlanesFailInPlaneTwo", 8, 3, 7, -1},
                      SegmentFaultCase{"ThreeBytePlanesShortInLineThree", 8, 3, 20, 5},
                      SegmentFaultCase{"FourBytePlanesFailInLineTwo", 8, 4, 13, -1},
                      SegmentFaultCase{"FourBitPlanesFailInPlaneThree", 1, 4, 2, -1},
                      SegmentFaultCase{"ThreeBitPlanesShortEarly", 1, 3, 1, 3}),
    RowName());

// A page's pixels come from its own data only: lines past the end of it are
// blank, never the next page's bytes nor an 8-bit page's palette.
TEST_F(LoadDriverTest, ShortPageNeverReadsWhatFollowsIt) {
  // Six lines of 40 literal bytes (all below 192) declared, three stored.
  auto line = [](std::size_t y) {
    Bytes l(40);
    // Values run from 1 to 150: never 0, so a stored pixel cannot pass for a blank one, and never
    // a run count.
    for (std::size_t x = 0; x < 40; ++x) l[x] = static_cast<std::uint8_t>((y * 7 + x) % 150 + 1);
    return l;
  };
  Bytes cut = MakeHeader(Geometry(40, 6, 8, 1, 40));
  for (std::size_t y = 0; y < 3; ++y) Append(cut, line(y));
  Bytes withPalette = cut;
  Append(withPalette, MakeExtendedPalette([](int i) {
           return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(i), 9, 9};
         }));
  Bytes next = MakeHeader(Geometry(40, 6, 8, 1, 40));
  for (std::size_t y = 3; y < 9; ++y) Append(next, line(y));
  struct Case {
    const char* name;
    Bytes file;
  };
  for (const Case& c : {Case{"PaletteBehindTheCut", withPalette}, Case{"NextDcxPage", MakeDcx({cut, next})}}) {
    Tk().Reset();
    const LoadResult r = Load(c.file, {.requestedDepth = 8});
    ASSERT_EQ(r.status, 1) << c.name;
    ASSERT_EQ(r.lines.size(), 6u) << c.name;
    for (std::size_t y = 0; y < 6; ++y) {
      EXPECT_EQ(TrimLine(r.lines[y], 40, 8), y < 3 ? line(y) : Bytes(40, 0)) << c.name << " line " << y;
    }
  }
}

// A kernel that reports more bytes than it delivered hands the decoder
// whatever its buffer held: the filter's cleared buffer, never heap bytes.
TEST_F(LoadDriverTest, OverReportedReadsShowOnlyClearedBytes) {
  Bytes file = MakeHeader(Geometry(30, 4, 8, 1, 30));
  // The file has 10 of the 120 pixels, and they are zero like the cleared buffer. Any other value
  // in a delivered line can therefore only come from memory that was never cleared.
  Append(file, Bytes(10, 0x00));
  Tk().files["o"] = file;
  Tk().overReportFrom = 3;  // after the directory and the header
  const LoadResult r = LoadFile("o", {.requestedDepth = 8, .readBufferSize = 64});
  ASSERT_EQ(r.status, 1);
  for (const Bytes& line : r.lines) {
    for (std::uint8_t b : line) ASSERT_EQ(b, 0) << "heap contents reached the callback";
  }
}

TEST_F(LoadDriverTest, UncompressedPageTakesEveryByteAsItIs) {
  HeaderFields fields = Geometry(4, 2, 8, 1, 4);
  fields.encoding = 0;
  // In a compressed page 0xC1 and 0xC5 would be counts, and 0xC1 0xFF would shrink to one pixel of
  // 0xFF. With encoding 0 they have to come out as four separate pixels.
  const Bytes file = MakePage(fields, {{0xC1, 0xFF, 0x00, 0xC5}, {1, 2, 3, 4}});
  const LoadResult r = Load(file, {.requestedDepth = 8});
  ASSERT_EQ(r.status, 1);
  EXPECT_EQ(TrimLine(r.lines[0], 4, 8), (Bytes{0xC1, 0xFF, 0x00, 0xC5}));
  EXPECT_EQ(TrimLine(r.lines[1], 4, 8), (Bytes{1, 2, 3, 4}));
}

// --- palettes and descriptor set-up ---

HeaderFields WithColours(HeaderFields fields, std::initializer_list<std::uint8_t> rgb) {
  // Overwrites only as many palette bytes as are given and leaves the others as they were; the
  // list must not be longer than the palette. The fields are a copy, so the caller's stay
  // unchanged.
  std::copy(rgb.begin(), rgb.end(), fields.palette.begin());
  return fields;
}

// Puts the colour in red, green, blue order, the order of the file's palettes, whereas RgbQuad
// stores blue first.
std::array<std::uint8_t, 3> Colour(const RgbQuad& q) { return {q.rgbRed, q.rgbGreen, q.rgbBlue}; }

TEST_F(LoadDriverTest, TwoColourPalettes) {
  struct Case {
    std::initializer_list<std::uint8_t> header;
    std::array<std::uint8_t, 3> colour0, colour1;
  };
  // Two equal entries, be they zero or 9, 9, 9, cannot tell the pixels apart and are replaced by
  // black and white. Two different entries are kept in their own order, even with white first.
  const Case cases[] = {{{0, 0, 0, 0, 0, 0}, {0, 0, 0}, {255, 255, 255}},
                        {{9, 9, 9, 9, 9, 9}, {0, 0, 0}, {255, 255, 255}},
                        {{255, 255, 255, 0, 0, 0}, {255, 255, 255}, {0, 0, 0}},
                        {{10, 20, 30, 40, 50, 60}, {10, 20, 30}, {40, 50, 60}}};
  for (const Case& c : cases) {
    Tk().Reset();
    const LoadResult r = Load(MakePage(WithColours(Geometry(8, 1, 1, 1, 2), c.header), {{0, 0}}),
                              {.requestedDepth = 1});
    ASSERT_EQ(r.status, 1);
    EXPECT_EQ(Colour(r.bitmap.Palette[0]), c.colour0);
    EXPECT_EQ(Colour(r.bitmap.Palette[1]), c.colour1);
    EXPECT_EQ(r.bitmap.Palette[0].rgbReserved, 0);
    EXPECT_EQ(r.bitmap.ColorCount, 2);
    EXPECT_NE(r.bitmap.Flags & 0x800u, 0u);
  }
}

TEST_F(LoadDriverTest, ThreePlanesAtVersion4GetTheFixedEightColours) {
  // The header carries colours of its own, so the test can tell whether they are ignored at
  // version 4 and used at version 5.
  HeaderFields fields = WithColours(Geometry(8, 1, 1, 3, 2), {1, 2, 3, 4, 5, 6});
  fields.version = 4;
  LoadResult r = Load(MakePage(fields, {{0, 0}, {0, 0}, {0, 0}}), {.requestedDepth = 4});
  ASSERT_EQ(r.status, 1);
  // The index is read as bits: 1 is blue, 2 green and 4 red. Index 3 is therefore green plus blue,
  // {0, 255, 255}, and 6 is red plus green.
  const std::array<std::uint8_t, 3> expected[8] = {{0, 0, 0},   {0, 0, 255},   {0, 255, 0},   {0, 255, 255},
                                                   {255, 0, 0}, {255, 0, 255}, {255, 255, 0}, {255, 255, 255}};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Colour(r.bitmap.Palette[i]), expected[i]) << i;
  for (int i = 8; i < 256; ++i) EXPECT_EQ(Colour(r.bitmap.Palette[i]), (std::array<std::uint8_t, 3>{0, 0, 0}));
  // Three planes give only eight colours, but the page is loaded at 4 bits per pixel, and the
  // count follows that depth.
  EXPECT_EQ(r.bitmap.ColorCount, 16);

  Tk().Reset();
  fields.version = 5;
  r = Load(MakePage(fields, {{0, 0}, {0, 0}, {0, 0}}), {.requestedDepth = 4});
  EXPECT_EQ(Colour(r.bitmap.Palette[0]), (std::array<std::uint8_t, 3>{1, 2, 3}));
  EXPECT_EQ(Colour(r.bitmap.Palette[1]), (std::array<std::uint8_t, 3>{4, 5, 6}));
}

TEST_F(LoadDriverTest, EightBitPaletteFromTheEndOrGreyRamp) {
  const PixelPage page = MakePixelPage(40, 30, 8, 1, 3);
  Bytes file = page.file;
  // Red rises and blue falls with the index, so a shifted entry or swapped channels would show:
  // entry 10 must be {10, 7, 245}.
  Append(file, MakeExtendedPalette([](int i) {
           return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(i), 7, static_cast<std::uint8_t>(255 - i)};
         }));
  LoadResult r = Load(file, {.requestedDepth = 8});
  ASSERT_EQ(r.status, 1);
  EXPECT_EQ(Colour(r.bitmap.Palette[10]), (std::array<std::uint8_t, 3>{10, 7, 245}));
  EXPECT_EQ(r.bitmap.ColorCount, 256);
  // The palette is read before the lines, so the last line is right only if the loader went back
  // to the page's code after its seek to the end.
  EXPECT_EQ(TrimLine(r.lines[29], 40, 8), page.expected[29]);
  const std::uint32_t end = static_cast<std::uint32_t>(file.size());
  // Entries 0 to 2 are the seeks to the directory, the file's end and the page's start. The fourth
  // goes to the palette, whose marker and 256 * 3 colour bytes make 769.
  EXPECT_EQ(Tk().Calls({"Seek"})[3], "Seek(3," + std::to_string(end - 769) + ",0)=" + std::to_string(end - 769));

  // Without the marker: a grey ramp, and the lines still decode from start + 128.
  Tk().Reset();
  file = page.file;
  // As long as a palette but with 0x01 where the marker 0x0C belongs, so length alone must not
  // make it one.
  Append(file, Bytes(769, 0x01));
  r = Load(file, {.requestedDepth = 8});
  ASSERT_EQ(r.status, 1);
  for (int i = 0; i < 256; ++i) {
    const auto g = static_cast<std::uint8_t>(i);
    ASSERT_EQ(Colour(r.bitmap.Palette[i]), (std::array<std::uint8_t, 3>{g, g, g}));
  }
  EXPECT_EQ(TrimLine(r.lines[0], 40, 8), page.expected[0]);
}

// Where an 8-bit page's palette is: the marker and 768 colours right behind
// the code of its lines, else its last 769 bytes unless its lines need them.
// The page: 30 lines of 40 bytes, all below 192 so that every code byte is
// one pixel and any palette byte taken as code would show.
struct PaletteRow {
  const char* name;
  std::uint8_t encoding;
  std::int32_t storedLines;  // lines whose code is in the file
  Bytes behind;              // what follows the stored lines
  bool filePalette;          // the colours behind the marker, or a grey ramp
  bool markerInLines;        // the pixel 769 bytes before the page's end is 0x0C
};

class EightBitPaletteTest : public LoadDriverTest, public ::testing::WithParamInterface<PaletteRow> {};

// Pixels lie between 13 and 182: above the marker 0x0C, so it appears in a line only where a test
// puts it, and below 192, so each byte is a literal.
Bytes PaletteLine(std::size_t y) {
  Bytes l(40);
  for (std::size_t x = 0; x < 40; ++x) l[x] = static_cast<std::uint8_t>((y * 11 + x * 3) % 170 + 13);
  return l;
}

// Every colour byte is between 1 and 100. Decoded as pixels by mistake, it would be a literal
// other than zero and so differ from the blank lines expected.
Bytes TestPalette() {
  return MakeExtendedPalette([](int i) {
    return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(i % 100 + 1), 9, 9};
  });
}

TEST_P(EightBitPaletteTest, TakenOnlyWhereTheLinesLeaveIt) {
  const PaletteRow& c = GetParam();
  HeaderFields fields = Geometry(40, 30, 8, 1, 40);
  fields.encoding = c.encoding;
  std::vector<Bytes> lines;
  for (std::size_t y = 0; y < 30; ++y) lines.push_back(PaletteLine(y));
  // 1200 bytes of lines: 769 before their end is pixel 31 of line 10.
  if (c.markerInLines) lines[10][31] = 0x0C;
  Bytes file = MakeHeader(fields);
  // With 12 stored lines the code lacks 18 * 40 = 720 bytes, and with 29 it lacks 40. Both are
  // fewer than the palette's 769, so a decoder that ran on would fill the whole page with wrong
  // pixels instead of leaving blank lines.
  for (std::int32_t y = 0; y < c.storedLines; ++y) Append(file, lines[static_cast<std::size_t>(y)]);
  Append(file, c.behind);
  // 1200 - 769 = 431 = 10 * 40 + 31. The check keeps the row meaningful should the page's size or
  // the header ever change.
  if (c.markerInLines) {
    ASSERT_EQ(file[file.size() - 769], 0x0C) << "the marker lies 769 bytes before the end";
  }
  const LoadResult r = Load(file, {.requestedDepth = 8});
  ASSERT_EQ(r.status, 1);
  ASSERT_EQ(r.lines.size(), 30u);
  // Entry 10 tells the two sources apart: the test palette has 10 % 100 + 1 = 11 in red, the grey
  // ramp has 10 in all three channels.
  const std::array<std::uint8_t, 3> expected =
      c.filePalette ? std::array<std::uint8_t, 3>{11, 9, 9} : std::array<std::uint8_t, 3>{10, 10, 10};
  EXPECT_EQ(Colour(r.bitmap.Palette[10]), expected);
  for (std::int32_t y = 0; y < 30; ++y) {
    EXPECT_EQ(TrimLine(r.lines[static_cast<std::size_t>(y)], 40, 8),
              y < c.storedLines ? lines[static_cast<std::size_t>(y)] : Bytes(40, 0))
        << "line " << y;
  }
}

Bytes Concat(Bytes a, const Bytes& b) {
  Append(a, b);
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EightBitPaletteTest,
    ::testing::Values(
        PaletteRow{"PaletteAtTheEnd", 1, 30, TestPalette(), true, false},
        // A 0x0C 769 bytes before the end, inside line 10: the lines need
        // every byte to the end, so there is no palette.
        PaletteRow{"NoPaletteWithTheMarkerByteInItsLines", 1, 30, {}, false, true},
        PaletteRow{"UncompressedNoPaletteWithTheMarkerByte", 0, 30, {}, false, true},
        // A cut page: its lines would run on into the palette.
        PaletteRow{"CutPageWithPalette", 1, 12, TestPalette(), true, false},
        PaletteRow{"CutPageWhoseLinesWouldEndInsideThePalette", 1, 29, TestPalette(), true, false},
        PaletteRow{"UncompressedCutPageWithPalette", 0, 29, TestPalette(), true, false},
        // Bytes after the palette: padding, or the start of a page that an
        // append never listed.
        PaletteRow{"PaletteThenPadding", 1, 30, Concat(TestPalette(), Bytes(100, 0x1A)), true, false},
        PaletteRow{"PaletteThenUnlistedBytes", 1, 30,
                   Concat(TestPalette(), MakeHeader(Geometry(40, 30, 8, 1, 40))), true, false},
        PaletteRow{"NoMarkerAnywhere", 1, 30, Bytes(769, 0x01), false, false}),
    RowName());

TEST_F(LoadDriverTest, EightBitPageShorterThanAPaletteNeverSeeksOutsideIt) {
  // A 130-byte page: end - 769 would lie before the file.
  const LoadResult r = Load(MakePage(Geometry(2, 1, 8, 1, 2), {{5, 6}}), {.requestedDepth = 8});
  ASSERT_EQ(r.status, 1);
  EXPECT_EQ(Colour(r.bitmap.Palette[200]), (std::array<std::uint8_t, 3>{200, 200, 200}));
  EXPECT_EQ(TrimLine(r.lines[0], 2, 8), (Bytes{5, 6}));
  // The log ends each seek with its result, so a refused position would show as -1.
  for (const std::string& seek : Tk().Calls({"Seek"})) EXPECT_EQ(seek.find("=-1"), std::string::npos) << seek;
}

TEST_F(LoadDriverTest, TrueColourPageSetsUpWithoutPalette) {
  const PixelPage page = MakePixelPage(5, 2, 8, 3, 1);
  // The caller hands in leftovers, flag 0x100 and conversion option 7, to see which of them the
  // set-up clears. 0x400 is not among them, so no conversion is wished for.
  const LoadResult r = Load(page.file, {.requestedDepth = 24, .flags = 0x100u | 0x800u, .conversionOption = 7});
  ASSERT_EQ(r.status, 1);
  EXPECT_EQ(r.bitmap.ColorCount, 0);
  EXPECT_EQ(r.bitmap.Flags, 0x800u) << "0x100 cleared, 0x800 kept as found";
  EXPECT_EQ(r.bitmap.ConversionOption, 0u);
  EXPECT_EQ(r.bitmap.StatusWord, 1u);
  EXPECT_EQ(r.bitmap.XResolution, 72);
  EXPECT_EQ(r.bitmap.InfoHeader.biSize, 40u);
  EXPECT_EQ(r.bitmap.InfoHeader.biBitCount, 24);
  EXPECT_EQ(r.bitmap.InfoHeader.biPlanes, 1);
  EXPECT_TRUE(Tk().Calls({"PaletteLoaded"}).empty());
}

TEST_F(LoadDriverTest, MainPathCallOrder) {
  const PixelPage page = MakePixelPage(4, 2, 8, 3, 5);
  const LoadResult r = Load(page.file, {.requestedDepth = 24, .readBufferSize = 4096});
  ASSERT_EQ(r.status, 1);
  const std::string size = std::to_string(page.file.size());
  // The 4100-byte block serves the look for a directory and is freed before the header is read.
  // The line buffers are sized from the header, so they come after InitBitmap, and the read buffer
  // comes last. They are freed in reverse order and the handle is closed at the very end. One read
  // serves both lines because 4096 bytes hold the page's whole code.
  EXPECT_EQ(Tk().log, (Log{"Open(p.pcx,0x8000,0x100)=3", "Alloc(4100)", "Seek(3,0,0)=0",
                           "Read(3,4100)=" + size, "Seek(3,0,2)=" + size, "Free(4100)", "Seek(3,0,0)=0",
                           "Read(3,128)=128", "InitBitmap(4,2,24)",
                           "Alloc(" + std::to_string(4 * 3 + 8) + ")",
                           "Alloc(" + std::to_string(std::max(4 * 3 + 20, 12 + 20)) + ")", "Alloc(4096)",
                           "Read(3,4096)=" + std::to_string(page.file.size() - 128), "Free(4096)",
                           "Free(32)", "Free(20)", "Close(3)"}));
}

// --- conversion ---

struct ConversionCase {
  const char* name;
  std::int32_t planeBits, planeCount;  // selects the load depth
  std::int32_t requested;
  // Whether the caller sets flag 0x400, which asks for conversion to a greater depth as well.
  bool wish;
  bool converts;
  // The number of colours handed to ConversionStart, such as 256 for 8 bits; 0 in rows that do not
  // convert.
  std::uint32_t target;
};

class LoadConversionTest : public LoadDriverTest, public ::testing::WithParamInterface<ConversionCase> {};

TEST_P(LoadConversionTest, DecidesAndSetsUp) {
  const ConversionCase& c = GetParam();
  const PixelPage page = MakePixelPage(100, 3, c.planeBits, c.planeCount, 2);
  const LoadResult r = Load(page.file, {.requestedDepth = c.requested, .flags = c.wish ? 0x400u : 0u, .conversionOption = 1});
  ASSERT_EQ(r.status, 1);
  const Log conversion = Tk().Calls({"ConversionPrepare", "ConversionStart", "ConversionTarget",
                                     "ConversionReady", "ConvertLine", "ConversionEnd"});
  if (!c.converts) {
    EXPECT_TRUE(conversion.empty());
    EXPECT_EQ(r.bitmap.BitsPerPixel, page.loadDepth);
    // Without conversion the two depths part: BitsPerPixel tells what the lines hold, while
    // biBitCount keeps the depth the caller asked for.
    EXPECT_EQ(r.bitmap.InfoHeader.biBitCount, c.requested);
    EXPECT_EQ(r.bitmap.ConversionOption, 1u);
    return;
  }
  const std::string load = "bpp=" + std::to_string(page.loadDepth);
  const std::string req = "bpp=" + std::to_string(c.requested);
  Log expected;
  // Only page depths up to 8 bits, those with a palette, are prepared; a 24-bit page goes straight
  // to ConversionStart.
  if (page.loadDepth <= 8) expected.push_back("ConversionPrepare(" + load + ")");
  // ConversionStart must still see the descriptor at the page's depth. From ConversionTarget on it
  // has the requested one, so the switch has to fall between these two calls.
  expected.push_back("ConversionStart(" + load + ",0," + std::to_string(c.target) + ")=1");
  expected.push_back("ConversionTarget(" + req + ")");
  expected.push_back("ConversionReady(" + req + ")");
  // In place means that source and result share one buffer, which must therefore hold the longer
  // of the two.
  for (int i = 0; i < 3; ++i) expected.push_back("ConvertLine(" + req + ",in place)");
  expected.push_back("ConversionEnd(" + req + ")");
  EXPECT_EQ(conversion, expected);
  EXPECT_EQ(r.bitmap.BitsPerPixel, c.requested);
  EXPECT_EQ(r.bitmap.BytesPerLine, filter::BitmapBytesPerLine(100, c.requested));
  EXPECT_EQ(r.bitmap.ColorCount, static_cast<std::int32_t>(c.target));
  // The flag is set after any conversion, also in rows where the caller did not ask for it.
  EXPECT_NE(r.bitmap.Flags & 0x400u, 0u);
  EXPECT_EQ(r.bitmap.ConversionOption, 0u);
  // The test kernel complements the first byte of every converted line.
  EXPECT_EQ(r.lines[0][0], static_cast<std::uint8_t>(~page.expected[0][0]));
}

// Going down to 1, 4 or 8 bits converts with or without the wish, and going up from 8 bits or less
// needs it. A 24-bit page is not converted to 16 or 32 bits even when the caller wishes it.
INSTANTIATE_TEST_SUITE_P(
    Table, LoadConversionTest,
    ::testing::Values(ConversionCase{"OneBitAnyNoWish", 1, 1, 24, false, false, 0},
                      ConversionCase{"OneBitWish", 1, 1, 8, true, true, 256},
                      ConversionCase{"FourToOne", 4, 1, 1, false, true, 2},
                      ConversionCase{"FourToEightNoWish", 1, 4, 8, false, false, 0},
                      ConversionCase{"FourToThirtyTwoWish", 1, 4, 32, true, true, 16777216},
                      ConversionCase{"EightToOne", 8, 1, 1, false, true, 2},
                      ConversionCase{"EightToFour", 8, 1, 4, false, true, 16},
                      ConversionCase{"EightTo24NoWish", 8, 1, 24, false, false, 0},
                      ConversionCase{"EightTo24Wish", 8, 1, 24, true, true, 16777216},
                      ConversionCase{"EightTo16Wish", 8, 1, 16, true, true, 65536},
                      ConversionCase{"TrueColourToEight", 8, 3, 8, false, true, 256},
                      ConversionCase{"TrueColourToOne", 8, 3, 1, true, true, 2},
                      ConversionCase{"TrueColourTo16Wish", 8, 3, 16, true, false, 0},
                      ConversionCase{"TrueColourTo32Wish", 8, 3, 32, true, false, 0}),
    RowName());

TEST_F(LoadDriverTest, ConversionBufferHoldsTheLineItReads) {
  // PlaneLineBytes 2 for a 4000-pixel 24-bit page converted to 1 bit: the
  // conversion reads 12000 bytes, so the line buffer must hold them.
  Bytes file = MakeHeader(Geometry(4000, 1, 8, 3, 2));
  Append(file, {1, 2, 3, 4, 5, 6});
  const LoadResult r = Load(file, {.requestedDepth = 1});
  ASSERT_EQ(r.status, 1);
  const Log allocs = Tk().Calls({"Alloc"});
  // allocs[0] is the 4100-byte directory buffer, so the line buffers follow at 1 and 2. 14 is
  // three planes of 2 bytes plus 8.
  EXPECT_EQ(allocs[1], "Alloc(14)");                 // DecodedPlanes as the layout asks
  EXPECT_EQ(allocs[2], "Alloc(" + std::to_string(12000 + 20) + ")");  // MergedLine raised
}

// --- geometry from the caller and degenerate pages ---

TEST_F(LoadDriverTest, KeepGeometryFlagUsesTheCallersHeight) {
  const PixelPage page = MakePixelPage(8, 10, 8, 1, 4);
  // Flag 0x1 makes the preset size count instead of the header's: 3 of the 10 stored lines are
  // delivered. InitBitmap must not be called on this path.
  const LoadResult r = Load(page.file, {.requestedDepth = 8, .flags = 0x1, .presetWidth = 8,
                                        .presetHeight = 3, .presetBytesPerLine = 8});
  ASSERT_EQ(r.status, 1);
  EXPECT_TRUE(Tk().Calls({"InitBitmap"}).empty());
  EXPECT_EQ(r.lines.size(), 3u);
}

TEST_F(LoadDriverTest, NoLinesStillObtainsFreesAndEndsConversion) {
  for (std::int32_t height : {0, -5}) {
    Tk().Reset();
    HeaderFields fields = Geometry(8, 1, 8, 1, 8);
    // The height is yMax - yMin + 1, so a yMax of -1 gives no lines and -6 gives -5, which must be
    // treated as none rather than as a huge unsigned number.
    fields.yMax = height - 1;
    const LoadResult r = Load(MakeHeader(fields), {.requestedDepth = 1});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.lines.empty());
    // The 8-bit page is asked for at 1 bit, so a conversion was started and has to be ended even
    // though no line passed through it.
    EXPECT_EQ(Tk().Calls({"ConversionEnd"}).size(), 1u);
    // One fewer than the four blocks of a page that has lines.
    EXPECT_EQ(Tk().Calls({"Alloc"}).size(), 3u);
    EXPECT_TRUE(Tk().Balanced());
  }
}

TEST_F(LoadDriverTest, PageOfNoWidthAsksForNoHugeBuffer) {
  HeaderFields fields = Geometry(1, 100, 8, 3, 0);
  fields.xMin = 10;
  // The width is xMax - xMin + 1 = 0 - 10 + 1. Taken as unsigned, it would turn the line buffer's
  // size into gigabytes.
  fields.xMax = 0;  // width -9
  Bytes file = MakeHeader(fields);
  Append(file, {1, 2, 3});
  const LoadResult r = Load(file, {.requestedDepth = 24});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.lines.empty());
  for (const std::string& alloc : Tk().Calls({"Alloc"})) {
    // Skips the six characters of "Alloc("; stol stops at the closing bracket.
    const long size = std::stol(alloc.substr(6));
    EXPECT_LE(size, 32768) << alloc;
  }
}

TEST_F(LoadDriverTest, ReadBufferStepsDownAndDecodesTheSame) {
  const PixelPage page = MakePixelPage(30, 20, 8, 3, 9);
  Tk().files["p.pcx"] = page.file;
  // The limit lies above the 4100-byte directory buffer and the small line buffers, so only the
  // read buffer meets it.
  Tk().allocLimit = 5000;
  const LoadResult r = LoadFile("p.pcx", {.requestedDepth = 24, .readBufferSize = 7000});
  ASSERT_EQ(r.status, 1);
  const Log allocs = Tk().Calls({"Alloc"});
  // Each refusal takes 1024 bytes off the request: 7000, 5976, then 4952, the first below the
  // limit. The refused sizes must not count as blocks to free.
  EXPECT_EQ(Log(allocs.end() - 3, allocs.end()), (Log{"Alloc(7000)=null", "Alloc(5976)=null", "Alloc(4952)"}));
  for (std::size_t y = 0; y < 20; ++y) ASSERT_EQ(TrimLine(r.lines[y], 30, 24), page.expected[y]);
}

TEST_F(LoadDriverTest, NoReadBufferSizeUsesTheDefault) {
  const PixelPage page = MakePixelPage(3, 2, 8, 1, 9);
  const LoadResult r = Load(page.file, {.requestedDepth = 8, .readBufferSize = 0});
  ASSERT_EQ(r.status, 1);
  // The read buffer is the last block obtained, so back() is its size: 32768 when the caller gives
  // 0.
  EXPECT_EQ(Tk().Calls({"Alloc"}).back(), "Alloc(32768)");
  EXPECT_EQ(TrimLine(r.lines[1], 3, 8), page.expected[1]);
}

// --- every way out ---

struct ExitCase {
  const char* name;
  // Brings about one failure by changing the options, the file's bytes or the kernel's faults. It
  // runs after SetUp's Reset and before the load, so what it sets is still in force.
  std::function<void(LoadOptions&, Bytes&)> arrange;
  std::int32_t result;
  // The complete list of releases in order, empty when nothing had been obtained yet.
  Log releases;
};

class LoadExitTest : public LoadDriverTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(LoadExitTest, ReleasesInOrder) {
  const ExitCase& c = GetParam();
  LoadOptions options{.requestedDepth = 8};
  // The page loads at 4 bits and 8 are requested without a wish, so no conversion takes part
  // unless a row asks for 1 bit.
  Bytes file = MakePixelPage(16, 8, 1, 4, 1).file;  // DecodedPlanes 16, MergedLine 28
  c.arrange(options, file);
  BitmapDescriptor untouched{};
  untouched.BitsPerPixel = options.requestedDepth;
  if (!file.empty()) Tk().files["p.pcx"] = file;  // an empty one stands for no file
  const LoadResult r = LoadFile("p.pcx", options);
  EXPECT_EQ(r.status, c.result);
  EXPECT_EQ(Releases(), c.releases);
  // These results arise before the page is accepted, so the descriptor must come back byte for
  // byte as passed in. -1 is not listed because it also stands for failures after the set-up has
  // changed the descriptor.
  if (c.result == -27 || c.result == -8 || c.result == -10 || c.result == -9) {
    EXPECT_EQ(std::memcmp(&r.bitmap, &untouched, sizeof untouched), 0) << "descriptor touched";
  }
}

// Allocation 1 is the directory buffer, 2 and 3 are the line buffers, and 4 onwards is the read
// buffer. A failure after the bitmap is set up closes the file, frees the line buffers in reverse
// order and ends with FreeBitmap. A stop by the callback frees the buffers first, closes last and
// leaves the bitmap to the caller.
INSTANTIATE_TEST_SUITE_P(
    FailureTable, LoadExitTest,
    ::testing::Values(
        ExitCase{"DepthUnsupported", [](LoadOptions& o, Bytes&) { o.requestedDepth = 12; }, -27, {}},
        ExitCase{"DepthTwo", [](LoadOptions& o, Bytes&) { o.requestedDepth = 2; }, -27, {}},
        ExitCase{"NoFile", [](LoadOptions&, Bytes& f) { f.clear(); }, -10, {}},
        ExitCase{"NoDirectoryBuffer", [](LoadOptions&, Bytes&) { Tk().failAllocAt = 1; }, -1, {"Close(3)"}},
        ExitCase{"ShortHeader", [](LoadOptions&, Bytes& f) { f.resize(100); }, -9, {"Free(4100)", "Close(3)"}},
        ExitCase{"NotPcx", [](LoadOptions&, Bytes& f) { f[0] = 0x0B; }, -9, {"Free(4100)", "Close(3)"}},
        ExitCase{"ConversionRefused",
                 [](LoadOptions& o, Bytes&) {
                   // Going from 4 bits to 1 needs a conversion without any wish, so
                   // ConversionStart is reached and can refuse.
                   o.requestedDepth = 1;
                   Tk().conversionStartResult = 0;
                 },
                 -1, {"Free(4100)", "Close(3)", "FreeBitmap()"}},
        ExitCase{"NoDecodedPlanes", [](LoadOptions&, Bytes&) { Tk().failAllocAt = 2; }, -1,
                 {"Free(4100)", "Close(3)", "FreeBitmap()"}},
        ExitCase{"NoMergedLine", [](LoadOptions&, Bytes&) { Tk().failAllocAt = 3; }, -1,
                 {"Free(4100)", "Close(3)", "Free(16)", "FreeBitmap()"}},
        ExitCase{"NoReadBufferAtAnySize",
                 [](LoadOptions& o, Bytes&) {
                   o.readBufferSize = 3000;
                   // Failing from the fourth allocation on also refuses the smaller sizes tried
                   // after 3000. A single failure would merely make the buffer step down and the
                   // load succeed.
                   Tk().failAllocFrom = 4;
                 },
                 -1, {"Free(4100)", "Close(3)", "Free(28)", "Free(16)", "FreeBitmap()"}},
        ExitCase{"CallbackStopsAtFifthWithZero",
                 [](LoadOptions& o, Bytes&) {
                   o.stopAtLine = 5;
                   // What the callback returns becomes the load's result, so 0 here and 2 in the
                   // next row come back unchanged.
                   o.stopWith = 0;
                 },
                 0, {"Free(4100)", "Free(32768)", "Free(28)", "Free(16)", "Close(3)"}},
        ExitCase{"CallbackStopsWithTwoAndConversionEnds",
                 [](LoadOptions& o, Bytes&) {
                   // This row adds a conversion, which must end after the read buffer is freed and
                   // before the line buffers are.
                   o.requestedDepth = 1;
                   o.stopAtLine = 5;
                   o.stopWith = 2;
                 },
                 2, {"Free(4100)", "Free(32768)", "ConversionEnd(bpp=1)", "Free(28)", "Free(16)", "Close(3)"}}),
    RowName());

TEST_F(LoadDriverTest, NullFileNameNeverOpens) {
  BitmapDescriptor bitmap{};
  bitmap.BitsPerPixel = 8;
  FilterLoadRequest request{};
  request.Bitmap = &bitmap;
  // Calls fltLoad directly with a request whose file name is null. The empty log shows that it is
  // turned away before the first kernel call.
  EXPECT_EQ(fltLoad(&request), -8);
  EXPECT_TRUE(Tk().log.empty());
}

TEST_F(LoadDriverTest, FailedPaletteSeekReleasesTheBitmap) {
  Bytes file = MakePixelPage(40, 30, 8, 1, 3).file;
  Append(file, Bytes(769, 0));
  Tk().failSeekAt = 4;  // directory start, file end, page start, then the palette
  const LoadResult r = Load(file, {.requestedDepth = 8});
  EXPECT_EQ(r.status, -4);
  // The palette is read before the line buffers are obtained, so the directory buffer is the only
  // block freed, and the bitmap already set up has to be given back.
  EXPECT_EQ(Releases(), (Log{"Free(4100)", "Close(3)", "FreeBitmap()"}));
}

TEST_F(LoadDriverTest, DcxPageBeyondTheLastLoadsTheLast) {
  const PixelPage one = MakePixelPage(3, 1, 8, 1, 1);
  // The two pages differ in width, 3 and 5, so the width alone tells which one was loaded.
  const PixelPage two = MakePixelPage(5, 2, 8, 1, 2);
  const LoadResult r = Load(MakeDcx({one.file, two.file}), {.requestedDepth = 8, .page = 9});
  ASSERT_EQ(r.status, 1);
  EXPECT_EQ(r.bitmap.Width, 5);
  EXPECT_EQ(TrimLine(r.lines[1], 5, 8), two.expected[1]);
}

}  // namespace
}  // namespace pcx::test
