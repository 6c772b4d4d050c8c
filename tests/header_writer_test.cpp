// BuildSaveHeader and WriteExtendedPalette: golden header bytes and the
// HeaderPalette rules.
#include <gtest/gtest.h>

#include "filter/pcx_layout.h"
#include "kernel/services.h"
#include "save/header_writer.h"
#include "tests/support/fixtures.h"

namespace pcx::test {
namespace {

// Calls the header and palette writers directly with a made-up bitmap and compares the bytes they
// give. Working supplies a bitmap whose palette entries all differ, and Entries cuts colours out
// of a built header. The header tests need no kernel; only the extended palette test resets it and
// opens a file, since that writer works on a handle.
BitmapDescriptor Working(std::int32_t width, std::int32_t height, std::int32_t bits) {
  BitmapDescriptor b{};
  b.Width = width;
  b.Height = height;
  b.BitsPerPixel = bits;
  b.XResolution = 300;
  b.YResolution = 150;
  for (int i = 0; i < 256; ++i) {
    // Three different values per entry make a wrong colour order visible: entry 200 is 200, 201,
    // 202 here and must be stored as 202, 201, 200. The fourth byte is not stored.
    b.Palette[i] = RgbQuad{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i + 1),
                           static_cast<std::uint8_t>(i + 2), 0x77};
  }
  return b;
}

// The header palette starts at byte 16 with three bytes a colour, 16 colours in all, so first +
// count must not exceed 16.
Bytes Entries(const save::SaveHeader& h, int first, int count) {
  return Bytes(h.Bytes + 16 + 3 * first, h.Bytes + 16 + 3 * (first + count));
}

TEST(HeaderWriterTest, GoldenTrueColourHeader) {
  const save::SaveHeader h = save::BuildSaveHeader(Working(5, 3, 24), 24, 6);
  Bytes expected(128, 0);
  // Maxima are stored, not sizes: width 5 gives 4 and height 3 gives 2. The resolution 300 is
  // 0x012C, low byte first.
  const std::uint8_t head[] = {0x0A, 5, 1, 8, 0, 0, 0, 0, 4, 0, 2, 0, 0x2C, 0x01, 150, 0};
  std::copy(std::begin(head), std::end(head), expected.begin());
  expected[65] = 3;
  expected[66] = 6;
  expected[68] = 1;
  EXPECT_EQ(Bytes(h.Bytes, h.Bytes + 128), expected);
  EXPECT_FALSE(h.InvertLines);
}

TEST(HeaderWriterTest, FieldsKeepTheirLow16Bits) {
  BitmapDescriptor b = Working(1, 70000, 8);
  b.XResolution = 65536 + 7;
  const save::SaveHeader h = save::BuildSaveHeader(b, 8, 0x12345);
  EXPECT_EQ(filter::ReadLe16(h.Bytes + 8), 0);  // Width 1 gives XMax 0
  // 69999 is 0x1116F, so 0x116F is what remains.
  EXPECT_EQ(filter::ReadLe16(h.Bytes + 10), (70000 - 1) & 0xFFFF);
  EXPECT_EQ(filter::ReadLe16(h.Bytes + 12), 7);
  EXPECT_EQ(filter::ReadLe16(h.Bytes + 66), 0x2345);
  EXPECT_EQ(h.Bytes[3], 8);
  EXPECT_EQ(h.Bytes[65], 1);
}

struct PaletteCase {
  const char* name;
  std::int32_t workingBits, target;
  RgbQuad first, second;  // Palette[0] and [1]; the rest as Working() sets them
  Bytes entries01;
  bool invert;
};

class HeaderPaletteTest : public ::testing::TestWithParam<PaletteCase> {};

TEST_P(HeaderPaletteTest, Chooses) {
  const PaletteCase& c = GetParam();
  BitmapDescriptor b = Working(8, 1, c.workingBits);
  b.Palette[0] = c.first;
  b.Palette[1] = c.second;
  const save::SaveHeader h = save::BuildSaveHeader(b, c.target, 2);
  EXPECT_EQ(Entries(h, 0, 2), c.entries01);
  EXPECT_EQ(h.InvertLines, c.invert);
  // With a 1-bit bitmap or target only two colours are stored; the other 14 entries make 42 zero
  // bytes.
  if (c.target == 1 || c.workingBits == 1) {
    EXPECT_EQ(Entries(h, 2, 14), Bytes(42, 0)) << "unset entries are 0";
  }
}

// The differing fourth bytes show that only the three colour bytes decide whether a palette is
// white and black.
constexpr RgbQuad kWhite{255, 255, 255, 9}, kBlack{0, 0, 0, 3};
// Entries are swapped only for exact white followed by exact black at 1 bit. InvertLines then goes
// with the swap, so that each pixel keeps its colour.
INSTANTIATE_TEST_SUITE_P(
    Rules, HeaderPaletteTest,
    ::testing::Values(
        PaletteCase{"BlackWhiteKept", 1, 1, kBlack, kWhite, {0, 0, 0, 255, 255, 255}, false},
        PaletteCase{"WhiteBlackSwapped", 1, 1, kWhite, kBlack, {0, 0, 0, 255, 255, 255}, true},
        PaletteCase{"NearWhiteKept", 1, 1, RgbQuad{254, 255, 255, 0}, kBlack, {255, 255, 254, 0, 0, 0}, false},
        PaletteCase{"NearBlackKept", 1, 1, kWhite, RgbQuad{1, 1, 1, 0}, {255, 255, 255, 1, 1, 1}, false},
        PaletteCase{"EightBitAtOneBitTakesFirstTwo", 8, 1, RgbQuad{3, 2, 1, 0}, RgbQuad{6, 5, 4, 0}, {1, 2, 3, 4, 5, 6}, false},
        // A white/black palette is only swapped where the lines are 1-bit.
        PaletteCase{"OneBitBitmapAtEightBitsNotSwapped", 1, 8, kWhite, kBlack, {255, 255, 255, 0, 0, 0}, false},
        PaletteCase{"OneBitBitmapAtFourBitsNotSwapped", 1, 4, kWhite, kBlack, {255, 255, 255, 0, 0, 0}, false}),
    RowName());

TEST(HeaderWriterTest, FourBitPagesGetGreyRampOrTheirOwnSixteen) {
  const save::SaveHeader grey = save::BuildSaveHeader(Working(8, 1, 8), 4, 4);
  // 17 * 15 = 255, so the sixteen greys run evenly from black to white.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(Entries(grey, i, 1), Bytes(3, static_cast<std::uint8_t>(17 * i)));
  const save::SaveHeader own = save::BuildSaveHeader(Working(8, 1, 4), 4, 4);
  EXPECT_EQ(Entries(own, 15, 1), (Bytes{17, 16, 15}));
  const save::SaveHeader none = save::BuildSaveHeader(Working(8, 1, 8), 8, 8);
  EXPECT_EQ(Entries(none, 0, 16), Bytes(48, 0));
}

TEST(HeaderWriterTest, ExtendedPaletteWritesMarkerAndAll256Colours) {
  Tk().Reset();
  Tk().files["o"] = {};
  // Open through the kernel so the handle can write.
  const std::int32_t h = KernelOpen("o", PCX_OPEN_UPDATE, PCX_MODE_WRITE);
  BitmapDescriptor b = Working(1, 1, 8);
  // ColorCount does not limit the output: the file still gets 1 + 3 * 256 = 769 bytes.
  b.ColorCount = 2;
  ASSERT_EQ(save::WriteExtendedPalette(h, b), 1);
  const Bytes& f = Tk().files["o"];
  ASSERT_EQ(f.size(), 769u);
  EXPECT_EQ(f[0], 0x0C);
  EXPECT_EQ(Bytes(f.begin() + 1 + 3 * 200, f.begin() + 4 + 3 * 200), (Bytes{202, 201, 200}));
  KernelClose(h);

  for (int failing : {1, 2}) {
    Tk().Reset();
    Tk().files["o"] = {};
    const std::int32_t g = KernelOpen("o", PCX_OPEN_UPDATE, PCX_MODE_WRITE);
    Tk().shortWriteAt = failing;
    EXPECT_EQ(save::WriteExtendedPalette(g, b), -5);
    EXPECT_EQ(Tk().writeCount, failing) << "nothing more written after a short write";
    KernelClose(g);
  }
}

}  // namespace
}  // namespace pcx::test
