// What the library tells of a file beyond pixels, for hosts such as the
// tool that report damage in their own words: why an entry names no page,
// bytes of no page behind a page's last line, the earlier page an entry
// repeats, the description in parts (without the data or the palette), and the file's own
// kind, size and directory damage.
#include <gtest/gtest.h>

#include <string>

#include "pcx/pcx.h"
#include "tests/library_fixtures.h"

namespace pcx::library_test {
namespace {

// A 16 x 4 page of one bit, all black: 2 code bytes a line.
Bytes OneBitPage() {
  Bytes file = Header(16, 4, 1, 1, 2);
  for (int k = 0; k < 8; ++k) file.push_back(0x00);
  return file;
}

Bytes Joined(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The page with the 256 colours at its end replaced by a grey ramp: the
// colours the filter shows for a page without any.
Bytes GreyPalette(Bytes page) {
  for (std::size_t i = 0; i < 256; ++i) {
    for (std::size_t c = 0; c < 3; ++c) page[page.size() - 768 + 3 * i + c] = static_cast<std::uint8_t>(i);
  }
  return page;
}

Bytes WithEntry(Bytes dcx, std::uint32_t k, std::uint32_t value) {
  Put32(dcx, 4 + 4 * k, value);
  return dcx;
}

struct FactsRow {
  std::string name;
  Bytes file;
  std::int32_t page;
  std::uint32_t damage;  // exactly these bits
  std::uint32_t ownEnd;  // 0: the page's end
  std::int32_t sameAs = 0;
  std::int32_t headerStart = 1;
  std::int32_t paletteKind = -1;  // -1: not looked at
};

std::vector<FactsRow> FactsRows() {
  const Bytes first = EightBitPage(8, 10);
  const Bytes two = Dcx({first, EightBitPage(6, 3)});
  const auto size = static_cast<std::uint32_t>(two.size());
  const std::uint32_t marker = 4100 + static_cast<std::uint32_t>(first.size()) - 769;
  const Bytes bit = OneBitPage();
  return {
      {"Sound", first, 1, 0, 0},
      {"EntryRepeated", WithEntry(two, 1, 4100), 2, PCX_DAMAGE_ENTRY_REPEATED, 0, 1},
      {"EntryAtEnd", WithEntry(two, 1, size), 2, PCX_DAMAGE_ENTRY_AT_END | PCX_DAMAGE_HEADER, 0, 0, 0},
      {"EntryAtPaletteMarker", WithEntry(two, 1, marker), 2, PCX_DAMAGE_NOT_A_HEADER | PCX_DAMAGE_HEADER, 0, 0, 0},
      {"HeaderCutByNextEntry", WithEntry(two, 1, 4150), 1, PCX_DAMAGE_HEADER_CUT | PCX_DAMAGE_HEADER, 0},
      {"PlainHeaderCut", Bytes(first.begin(), first.begin() + 100), 1, PCX_DAMAGE_HEADER_CUT | PCX_DAMAGE_HEADER, 0},
      {"UnlistedPageBehindLastLine", Joined(bit, bit), 1, PCX_DAMAGE_UNLISTED_BYTES,
       static_cast<std::uint32_t>(bit.size())},
      {"BytesBehindPalette", Joined(first, Bytes(5, 0)), 1, PCX_DAMAGE_PALETTE_FOLLOWED,
       static_cast<std::uint32_t>(first.size()), 0, 1, PCX_PALETTE_EXTENDED},
      {"BytesBehindPaletteInDcx", Dcx({Joined(first, Bytes(900, 7)), EightBitPage(6, 3)}), 1,
       PCX_DAMAGE_PALETTE_FOLLOWED, 4100 + static_cast<std::uint32_t>(first.size()), 0, 1, PCX_PALETTE_EXTENDED},
      {"GreyPaletteBehindLastLine", Joined(GreyPalette(first), Bytes(5, 0)), 1, PCX_DAMAGE_PALETTE_FOLLOWED,
       static_cast<std::uint32_t>(first.size()), 0, 1, PCX_PALETTE_EXTENDED},
      {"NoPaletteAtAll", EightBitPage(8, 10, false), 1, PCX_DAMAGE_NO_PALETTE, 0, 0, 1, PCX_PALETTE_GREY_RAMP},
  };
}

class FactsTest : public ::testing::TestWithParam<FactsRow> {};

TEST_P(FactsTest, NamesWhatIsWrongAndWhere) {
  const FactsRow& row = GetParam();
  Scratch scratch;
  const std::string path = scratch.Write("page.dcx", row.file);
  for (const Source source : {Source::kFile, Source::kMemory}) {
    SCOPED_TRACE(SourceName(source));
    OpenReader r(source, path, row.file);
    ASSERT_EQ(r.status(), PCX_OK);
    pcx_page_info info;
    ASSERT_EQ(pcx_describe(r.get(), row.page, &info), PCX_OK);
    EXPECT_EQ(info.damage, row.damage);
    EXPECT_EQ(info.own_end, row.ownEnd != 0 ? row.ownEnd : info.end);
    EXPECT_EQ(info.same_as, row.sameAs);
    EXPECT_EQ(info.header_start, row.headerStart);
    if (row.paletteKind >= 0) {
      EXPECT_EQ(info.palette_kind, row.paletteKind);
    }
    // A page described is one the filter finds under its own number.
    if ((info.damage & PCX_DAMAGE_HEADER) == 0) {
      EXPECT_EQ(info.filter_page, row.page);
    }
    // Without the data read: the same but for what only the data shows.
    pcx_page_info header;
    ASSERT_EQ(pcx_describe_parts(r.get(), row.page, 0, &header), PCX_OK);
    const std::uint32_t fromData = PCX_DAMAGE_SHORT_DATA | PCX_DAMAGE_UNLISTED_BYTES | PCX_DAMAGE_PALETTE_FOLLOWED;
    EXPECT_EQ(header.damage, row.damage & ~fromData);
    EXPECT_EQ(header.own_end, header.end);
    EXPECT_EQ(header.width, info.width);
    EXPECT_EQ(header.palette_colours, 0u);
    EXPECT_EQ(header.palette_kind, info.palette_kind);
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, FactsTest, ::testing::ValuesIn(FactsRows()), RowName());

TEST(LibraryFactsTest, ShortDataIsSeenOnlyWithTheDataRead) {
  const Bytes plain = EightBitPage(8, 10, false);
  const Bytes cut(plain.begin(), plain.begin() + 128 + 8 * 4 + 3);
  OpenReader r(Source::kMemory, "", cut);
  pcx_page_info info, header;
  ASSERT_EQ(pcx_describe(r.get(), 1, &info), PCX_OK);
  ASSERT_EQ(pcx_describe_parts(r.get(), 1, PCX_DESCRIBE_PALETTE, &header), PCX_OK);
  EXPECT_EQ(info.short_row, 5);
  EXPECT_NE(info.damage & PCX_DAMAGE_SHORT_DATA, 0u);
  EXPECT_EQ(header.short_row, 0);
  EXPECT_EQ(header.damage & PCX_DAMAGE_SHORT_DATA, 0u);
  EXPECT_EQ(header.palette_colours, info.palette_colours);
}

TEST(LibraryFactsTest, PartsAreTheDataAndThePaletteOnly) {
  const Bytes page = EightBitPage(8, 10);
  OpenReader r(Source::kMemory, "", page);
  pcx_page_info whole, data;
  ASSERT_EQ(pcx_describe(r.get(), 1, &whole), PCX_OK);
  ASSERT_EQ(pcx_describe_parts(r.get(), 1, PCX_DESCRIBE_DATA, &data), PCX_OK);
  EXPECT_EQ(whole.palette_colours, 256u);
  EXPECT_EQ(data.palette_colours, 0u);
  EXPECT_EQ(pcx_describe_parts(r.get(), 1, 0x4u, &data), PCX_ERR_ARGUMENT);
}

TEST(LibraryFactsTest, DescribesTheFilterViewOfAPage) {
  const Bytes page = EightBitPage(8, 10);
  OpenReader r(Source::kMemory, "", page);
  pcx_page_info info;
  ASSERT_EQ(pcx_describe(r.get(), 1, &info), PCX_OK);
  EXPECT_EQ(info.info_bits, 8);
  // Rows of 8 bits padded to 4 bytes, 10 of them.
  EXPECT_EQ(info.size_in_bytes, 80u);
}

struct FileRow {
  std::string name;
  Bytes file;
  std::int32_t status;
  std::int32_t kind;
  std::int32_t pages;
  std::uint32_t damage;
  std::uint32_t extraEntry = 0;
};

// A directory of all 1024 entries at the one page behind it.
Bytes FullDirectory() {
  Bytes file = Dcx({EightBitPage(4, 2)});
  for (std::uint32_t k = 0; k < 1024; ++k) Put32(file, 4 + 4 * k, 4100);
  return file;
}

std::vector<FileRow> FileRows() {
  Bytes noPage(4100, 0);
  Put32(noPage, 0, 0x3ADE68B1u);
  return {
      {"PlainPcx", EightBitPage(8, 10), PCX_OK, PCX_FILE_PCX, 1, 0},
      {"Dcx", Dcx({EightBitPage(8, 10), EightBitPage(6, 3)}), PCX_OK, PCX_FILE_DCX, 2, 0},
      {"FullDirectory", FullDirectory(), PCX_OK, PCX_FILE_DCX, 1023, PCX_FILE_DAMAGE_ENTRY_AFTER_LAST, 4100},
      {"Empty", Bytes{}, PCX_ERR_NOT_PCX, PCX_FILE_NEITHER, 0, 0},
      {"Foreign", Bytes(300, 0x42), PCX_ERR_NOT_PCX, PCX_FILE_NEITHER, 0, 0},
      {"DirectoryListsNoPage", noPage, PCX_ERR_NOT_PCX, PCX_FILE_DCX, 0, 0},
  };
}

class FileFactsTest : public ::testing::TestWithParam<FileRow> {};

TEST_P(FileFactsTest, GivesKindSizeAndDirectoryDamage) {
  const FileRow& row = GetParam();
  Scratch scratch;
  const std::string path = scratch.Write("file.dcx", row.file);
  for (const Source source : {Source::kFile, Source::kCallback}) {
    SCOPED_TRACE(SourceName(source));
    OpenReader r(source, path, row.file);
    ASSERT_EQ(r.status(), PCX_OK);
    pcx_file_info info;
    EXPECT_EQ(pcx_describe_file(r.get(), &info), row.status);
    EXPECT_EQ(info.size, row.file.size());
    EXPECT_EQ(info.kind, row.kind);
    EXPECT_EQ(info.page_count, row.pages);
    EXPECT_EQ(info.damage, row.damage);
    EXPECT_EQ(info.extra_entry, row.extraEntry);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, FileFactsTest, ::testing::ValuesIn(FileRows()), RowName());

TEST(LibraryFactsTest, FileQueryNeedsAnOpenReader) {
  pcx_file_info info;
  EXPECT_EQ(pcx_describe_file(nullptr, &info), PCX_ERR_ARGUMENT);
  pcx_reader* reader = pcx_reader_new();
  EXPECT_EQ(pcx_describe_file(reader, &info), PCX_ERR_STATE);
  EXPECT_EQ(pcx_describe_file(reader, nullptr), PCX_ERR_ARGUMENT);
  pcx_page_info page;
  EXPECT_EQ(pcx_describe_parts(reader, 1, 0, &page), PCX_ERR_STATE);
  pcx_reader_free(reader);
}

}  // namespace
}  // namespace pcx::library_test
