// The file layouts: little-endian fields from bytes, header geometry, the
// kernel's line length.
#include <gtest/gtest.h>

#include "filter/pcx_layout.h"
#include "tests/support/fixtures.h"

namespace pcx::test {
namespace {

using filter::BitmapBytesPerLine;

// The values sit where a missing sign extension shows: version 0xFF must read as -1, and a plane
// depth of -2 over 4 planes gives a file depth of -8. The height is -1 - 1 + 1 = -1, passed on
// without clamping.
TEST(PcxLayoutTest, ReadsFieldsLittleEndianAndSignExtended) {
  HeaderFields fields = Geometry(100, 10, 1, 4, 14);
  fields.xMin = -3;
  fields.xMax = 32767;
  fields.yMin = 1;
  fields.yMax = -1;
  fields.version = 0xFF;
  fields.planeBits = -2;
  const Bytes bytes = MakeHeader(fields);
  const filter::PcxHeader h = filter::ParsePcxHeader(bytes.data());
  EXPECT_EQ(h.Version, -1);
  EXPECT_EQ(h.PlaneBits, -2);
  EXPECT_EQ(h.Width(), 32767 + 3 + 1);
  EXPECT_EQ(h.Height(), -1);
  EXPECT_EQ(h.FileDepth(), -8);
  EXPECT_EQ(h.PlaneLineBytes, 14);
  EXPECT_EQ(filter::ReadLe32(std::array<std::uint8_t, 4>{0xB1, 0x68, 0xDE, 0x3A}.data()),
            filter::kPageDirectoryMagic);
}

// 100 pixels at 4 bits take 50 bytes, padded to 52; a single pixel takes 4 bytes at every depth.
TEST(PcxLayoutTest, BytesPerLinePadsToFourBytes) {
  EXPECT_EQ(BitmapBytesPerLine(100, 1), 16);
  EXPECT_EQ(BitmapBytesPerLine(100, 4), 52);
  EXPECT_EQ(BitmapBytesPerLine(100, 8), 100);
  EXPECT_EQ(BitmapBytesPerLine(100, 24), 300);
  for (int bits : {1, 4, 8, 16, 24, 32}) EXPECT_EQ(BitmapBytesPerLine(1, bits), 4) << bits;
}

}  // namespace
}  // namespace pcx::test
