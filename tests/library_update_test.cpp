// The library's update sessions: a failed or abandoned update leaves the file
// byte for byte as it was (in place and through a copy, a fill that stops,
// an index the depth cannot hold, a file size limit), a directory that must
// widen goes through a copy renamed over the file with its mode, bytes a
// stopped append left behind the last page are cut by the next, a rewrite
// replaces the file whole, and files that cannot take pages are refused
// before anything is written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "pcx/pcx.h"
#include "tests/library_fixtures.h"

namespace pcx::library_test {
namespace {

// A grey page of the given size whose pixels count up from seed.
struct GreyPage {
  GreyPage(std::int32_t width, std::int32_t height, std::uint8_t seed)
      : pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    for (std::size_t k = 0; k < pixels.size(); ++k) pixels[k] = static_cast<std::uint8_t>(seed + k * 7);
    image.width = width;
    image.height = height;
    image.format = PCX_FORMAT_GREY8;
    image.pixels = pixels.data();
  }
  Bytes pixels;
  pcx_image image{};
};

// A DCX file of `pages` grey pages written by the library.
std::string MakeDcx(const Scratch& scratch, const std::string& name, std::int32_t pages) {
  const std::string path = scratch.Path(name);
  for (std::int32_t p = 0; p < pages; ++p) {
    GreyPage page(9, 4, static_cast<std::uint8_t>(p));
    EXPECT_EQ(pcx_append_page(path.c_str(), &page.image, nullptr), PCX_OK);
  }
  return path;
}

// A DCX file whose directory has room for its one page only: the next
// append must widen it.
std::string MakeTightDcx(const Scratch& scratch, const std::string& name) {
  const Bytes page = EightBitPage(8, 10);
  Bytes file(12, 0);
  Put32(file, 0, 987654321u);
  Put32(file, 4, 12);
  file.insert(file.end(), page.begin(), page.end());
  return scratch.Write(name, file);
}

std::vector<std::string> FolderNames(const std::string& file) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(file).parent_path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct Fill {
  std::int32_t stopAt = -1;   // the row whose fill asks to stop
  std::int32_t badAt = -1;    // the row that gets an index its depth cannot hold
  std::int32_t calls = 0;
};

std::int32_t FillRows(void* user, std::int32_t y, std::uint8_t* row, std::uint32_t bytes) {
  auto* fill = static_cast<Fill*>(user);
  ++fill->calls;
  if (y == fill->stopAt) return 1;
  for (std::uint32_t x = 0; x < bytes; ++x) row[x] = static_cast<std::uint8_t>((x + static_cast<std::uint32_t>(y)) % 2);
  if (y == fill->badAt) row[0] = 5;
  return 0;
}

// A black and white page whose rows come from FillRows.
pcx_image OneBitRows(std::int32_t width, std::int32_t height) {
  static const std::uint8_t kPalette[] = {0, 0, 0, 255, 255, 255};
  pcx_image image{};
  image.width = width;
  image.height = height;
  image.format = PCX_FORMAT_INDEX8;
  image.palette = kPalette;
  image.colours = 2;
  image.bits_per_pixel = 1;
  return image;
}

enum class Failure { kFillStops, kIndexTooLarge, kFreedUncommitted, kFileSizeLimit };

// A failed write whose sentence leaves out why.
constexpr std::int32_t kNoReasonGiven = -100;

struct FailureRow {
  std::string name;
  bool tight;  // the directory must widen: the pages go through a copy
  Failure failure;
  std::int32_t expected;
};

class FailedUpdateTest : public ::testing::TestWithParam<FailureRow> {};

// Runs the update the row describes on path; its status.
std::int32_t RunUpdate(const FailureRow& row, const std::string& path) {
  pcx_update* update = nullptr;
  std::int32_t status = pcx_update_open_append(path.c_str(), 2, nullptr, &update);
  EXPECT_EQ(status, PCX_OK) << pcx_update_error(update);
  EXPECT_EQ(pcx_update_through_copy(update), row.tight ? 1 : 0);
  const pcx_image image = OneBitRows(13, 6);
  Fill fill;
  fill.stopAt = row.failure == Failure::kFillStops ? 3 : -1;
  fill.badAt = row.failure == Failure::kIndexTooLarge ? 4 : -1;
  if (row.failure == Failure::kFileSizeLimit) {
    // Far more than the limit lets the file grow by.
    GreyPage big(600, 400, 1);
    status = pcx_update_add_image(update, &big.image, nullptr);
    // The sentence gives the system's reason; the child that runs this
    // tells only by its exit status.
    const std::int32_t reason = pcx_update_system_error(update);
    if (status != PCX_OK &&
        (reason == 0 || std::string(pcx_update_error(update)).find(std::strerror(reason)) == std::string::npos)) {
      status = kNoReasonGiven;
    }
  } else {
    status = pcx_update_add_rows(update, &image, &FillRows, &fill, nullptr);
    if (row.failure == Failure::kFreedUncommitted) {
      EXPECT_EQ(status, PCX_OK);
      EXPECT_EQ(fill.calls, 6);
      status = pcx_update_add_rows(update, &image, &FillRows, &fill, nullptr);
      EXPECT_EQ(status, PCX_OK);
      status = PCX_ERR_STOPPED;  // abandoned: freed without a commit
    } else if (status != PCX_OK) {
      EXPECT_STRNE(pcx_update_error(update), "");
    }
  }
  pcx_update_free(update);
  return status;
}

TEST_P(FailedUpdateTest, LeavesTheFileAsItWas) {
  const FailureRow& row = GetParam();
  Scratch scratch;
  const std::string path = row.tight ? MakeTightDcx(scratch, "book.dcx") : MakeDcx(scratch, "book.dcx", 2);
  const Bytes before = ReadAll(path);
  const std::vector<std::string> namesBefore = FolderNames(path);
  struct stat held {};
  ASSERT_EQ(::stat(path.c_str(), &held), 0);
  std::int32_t status;
  if (row.failure == Failure::kFileSizeLimit) {
    // The limit is set in a child, whose failed write must not kill it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{static_cast<rlim_t>(before.size() + 2000), static_cast<rlim_t>(before.size() + 2000)};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(100);
      ::_exit(static_cast<int>(-RunUpdate(row, path)));
    }
    int waited = 0;
    ASSERT_EQ(::waitpid(child, &waited, 0), child);
    ASSERT_TRUE(WIFEXITED(waited));
    status = -WEXITSTATUS(waited);
  } else {
    status = RunUpdate(row, path);
  }
  EXPECT_EQ(status, row.expected) << pcx_error_message(status);
  EXPECT_EQ(ReadAll(path), before);
  struct stat now {};
  ASSERT_EQ(::stat(path.c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, held.st_ino);
  EXPECT_EQ(FolderNames(path), namesBefore);  // no copy left beside it
}

INSTANTIATE_TEST_SUITE_P(
    Updates, FailedUpdateTest,
    ::testing::Values(FailureRow{"FillStopsInPlace", false, Failure::kFillStops, PCX_ERR_STOPPED},
                      FailureRow{"FillStopsInCopy", true, Failure::kFillStops, PCX_ERR_STOPPED},
                      FailureRow{"IndexTooLargeInPlace", false, Failure::kIndexTooLarge, PCX_ERR_ARGUMENT},
                      FailureRow{"FreedUncommittedInPlace", false, Failure::kFreedUncommitted, PCX_ERR_STOPPED},
                      FailureRow{"FreedUncommittedInCopy", true, Failure::kFreedUncommitted, PCX_ERR_STOPPED},
                      FailureRow{"FileSizeLimitInPlace", false, Failure::kFileSizeLimit, PCX_ERR_WRITE},
                      FailureRow{"FileSizeLimitInCopy", true, Failure::kFileSizeLimit, PCX_ERR_WRITE}),
    RowName());

// A directory that must widen is widened in a copy: the file's name then
// stands for a new file, with the old mode, whose first page holds the
// bytes it held.
TEST(LibraryUpdateTest, WideningGoesThroughACopyThatKeepsTheMode) {
  Scratch scratch;
  const std::string path = MakeTightDcx(scratch, "tight.dcx");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  const Bytes before = ReadAll(path);
  struct stat old {};
  ASSERT_EQ(::stat(path.c_str(), &old), 0);
  GreyPage page(5, 3, 9);
  std::int32_t number = 0;
  ASSERT_EQ(pcx_append_page(path.c_str(), &page.image, &number), PCX_OK);
  EXPECT_EQ(number, 2);
  struct stat now {};
  ASSERT_EQ(::stat(path.c_str(), &now), 0);
  EXPECT_NE(now.st_ino, old.st_ino);
  EXPECT_EQ(now.st_mode & 07777, 0640u);
  OpenReader r(Source::kFile, path, {});
  std::int32_t count = 0;
  ASSERT_EQ(pcx_page_count(r.get(), &count), PCX_OK);
  EXPECT_EQ(count, 2);
  pcx_page_info info;
  ASSERT_EQ(pcx_describe(r.get(), 1, &info), PCX_OK);
  const Bytes after = ReadAll(path);
  ASSERT_LE(info.end, after.size());
  EXPECT_EQ(Bytes(after.begin() + info.start, after.begin() + info.end), Bytes(before.begin() + 12, before.end()));
  Bytes back(15);
  ASSERT_EQ(pcx_decode(r.get(), 2, PCX_FORMAT_GREY8, back.data(), back.size(), nullptr, nullptr), PCX_OK);
  EXPECT_EQ(back, page.pixels);
}

// Pages added row by row and from a buffer read back alike, in place, and
// the session counts them after the pages the file had.
TEST(LibraryUpdateTest, RowsAndBuffersAddPagesInPlace) {
  Scratch scratch;
  const std::string path = MakeDcx(scratch, "book.dcx", 1);
  struct stat old {};
  ASSERT_EQ(::stat(path.c_str(), &old), 0);
  pcx_update* update = nullptr;
  ASSERT_EQ(pcx_update_open_append(path.c_str(), 2, nullptr, &update), PCX_OK);
  std::int32_t had = 0, first = 0, second = 0;
  ASSERT_EQ(pcx_update_page_count(update, &had), PCX_OK);
  EXPECT_EQ(had, 1);
  EXPECT_EQ(pcx_update_through_copy(update), 0);
  GreyPage page(7, 5, 3);
  ASSERT_EQ(pcx_update_add_image(update, &page.image, &first), PCX_OK);
  pcx_image rows = page.image;
  rows.pixels = nullptr;
  auto copyRow = [](void* user, std::int32_t y, std::uint8_t* row, std::uint32_t bytes) -> std::int32_t {
    const auto* p = static_cast<const GreyPage*>(user);
    std::memcpy(row, p->pixels.data() + static_cast<std::size_t>(y) * bytes, bytes);
    return 0;
  };
  ASSERT_EQ(pcx_update_add_rows(update, &rows, copyRow, &page, &second), PCX_OK);
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 3);
  ASSERT_EQ(pcx_update_commit(update), PCX_OK) << pcx_update_error(update);
  EXPECT_EQ(pcx_update_add_image(update, &page.image, nullptr), PCX_ERR_STATE);
  pcx_update_free(update);
  struct stat now {};
  ASSERT_EQ(::stat(path.c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, old.st_ino);
  OpenReader r(Source::kFile, path, {});
  for (const std::int32_t number : {2, 3}) {
    Bytes back(page.pixels.size());
    ASSERT_EQ(pcx_decode(r.get(), number, PCX_FORMAT_GREY8, back.data(), back.size(), nullptr, nullptr), PCX_OK);
    EXPECT_EQ(back, page.pixels) << "page " << number;
  }
}

// A rewrite puts what the caller wrote in place of the file, with its mode;
// one freed before its commit leaves the file and its folder as they were.
TEST(LibraryUpdateTest, RewriteReplacesTheFileWholeOrNotAtAll) {
  Scratch scratch;
  const std::string path = MakeDcx(scratch, "book.dcx", 2);
  ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
  const Bytes before = ReadAll(path);
  const std::vector<std::string> namesBefore = FolderNames(path);
  const Bytes replacement = EightBitPage(4, 4);
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "abandoned");
    pcx_update* update = nullptr;
    ASSERT_EQ(pcx_update_open_rewrite(path.c_str(), nullptr, &update), PCX_OK) << pcx_update_error(update);
    EXPECT_EQ(pcx_update_through_copy(update), 1);
    GreyPage page(2, 2, 0);
    EXPECT_EQ(pcx_update_add_image(update, &page.image, nullptr), PCX_ERR_STATE);
    std::int32_t fd = -1;
    ASSERT_EQ(pcx_update_copy_fd(update, &fd), PCX_OK);
    ASSERT_EQ(::write(fd, replacement.data(), replacement.size()), static_cast<ssize_t>(replacement.size()));
    ASSERT_EQ(::close(fd), 0);
    if (commit) {
      ASSERT_EQ(pcx_update_commit(update), PCX_OK) << pcx_update_error(update);
    }
    pcx_update_free(update);
    EXPECT_EQ(ReadAll(path), commit ? replacement : before);
    EXPECT_EQ(FolderNames(path), namesBefore);
  }
  struct stat now {};
  ASSERT_EQ(::stat(path.c_str(), &now), 0);
  EXPECT_EQ(now.st_mode & 07777, 0604u);
}

struct PackedRow {
  std::string name;
  std::int32_t bits;
  std::int32_t width;
};

class PackedRowsTest : public ::testing::TestWithParam<PackedRow> {};

// Rows given as the page holds them (PCX_FORMAT_PACKED), from a buffer and
// from a fill, read back as the indices or colours they pack.
TEST_P(PackedRowsTest, ReadBackAsTheirPixels) {
  const std::int32_t bits = GetParam().bits, width = GetParam().width, height = 5;
  const bool rgb = bits == 24;
  const std::size_t pixelBytes = rgb ? 3 : 1;
  const std::size_t rowBytes = (static_cast<std::size_t>(width) * static_cast<std::size_t>(bits) + 7) / 8;
  Bytes expected, packed(rowBytes * height, 0), palette;
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      for (std::size_t c = 0; c < pixelBytes; ++c) {
        const auto v = static_cast<std::uint32_t>(x * 3 + y * 5 + static_cast<std::int32_t>(c) * 11) %
                       (rgb ? 256u : 1u << bits);
        expected.push_back(static_cast<std::uint8_t>(v));
        std::uint8_t* row = packed.data() + static_cast<std::size_t>(y) * rowBytes;
        if (bits >= 8) {
          row[static_cast<std::size_t>(x) * pixelBytes + c] = static_cast<std::uint8_t>(v);
        } else {
          const auto bit = static_cast<std::uint32_t>(x * bits);
          row[bit / 8] = static_cast<std::uint8_t>(row[bit / 8] | (v << (8 - static_cast<std::uint32_t>(bits) - bit % 8)));
        }
      }
    }
  }
  // Distinct colours, none of them white or black.
  for (std::uint32_t i = 0; i < 256; ++i) {
    palette.insert(palette.end(), {static_cast<std::uint8_t>(1 + i / 2), static_cast<std::uint8_t>(100 + i % 100),
                                   static_cast<std::uint8_t>(7 + (i * 5) % 200)});
  }
  pcx_image image{};
  image.width = width;
  image.height = height;
  image.format = PCX_FORMAT_PACKED;
  image.bits_per_pixel = bits;
  image.pixels = packed.data();
  image.palette = rgb ? nullptr : palette.data();
  image.colours = rgb ? 0 : std::min(1u << bits, 256u);
  Scratch scratch;
  const std::string path = scratch.Path("packed.dcx");
  ASSERT_EQ(pcx_append_page(path.c_str(), &image, nullptr), PCX_OK);
  pcx_update* update = nullptr;
  ASSERT_EQ(pcx_update_open_append(path.c_str(), 1, nullptr, &update), PCX_OK);
  pcx_image rows = image;
  rows.pixels = nullptr;
  auto copyRow = [](void* user, std::int32_t y, std::uint8_t* row, std::uint32_t bytes) -> std::int32_t {
    std::memcpy(row, static_cast<const Bytes*>(user)->data() + static_cast<std::size_t>(y) * bytes, bytes);
    return 0;
  };
  ASSERT_EQ(pcx_update_add_rows(update, &rows, copyRow, &packed, nullptr), PCX_OK);
  ASSERT_EQ(pcx_update_commit(update), PCX_OK);
  pcx_update_free(update);
  OpenReader r(Source::kFile, path, {});
  for (const std::int32_t page : {1, 2}) {
    Bytes back(expected.size());
    ASSERT_EQ(pcx_decode(r.get(), page, rgb ? PCX_FORMAT_RGB8 : PCX_FORMAT_INDEX8, back.data(), back.size(), nullptr,
                         nullptr),
              PCX_OK);
    EXPECT_EQ(back, expected) << "page " << page;
  }
  // Packed rows are for writing only.
  std::uint64_t size = 0;
  EXPECT_EQ(pcx_decoded_size(r.get(), 1, PCX_FORMAT_PACKED, &size), PCX_ERR_FORMAT);
}

INSTANTIATE_TEST_SUITE_P(Depths, PackedRowsTest,
                         ::testing::Values(PackedRow{"OneBitOddWidth", 1, 13}, PackedRow{"OneBitPaddedLine", 1, 17},
                                           PackedRow{"FourBits", 4, 9}, PackedRow{"EightBits", 8, 7},
                                           PackedRow{"TwentyFourBits", 24, 5}),
                         RowName());

struct RefusalRow {
  std::string name;
  Bytes file;
  std::int32_t pages;
  std::int32_t expected;
};

std::vector<RefusalRow> RefusalRows() {
  const Bytes page = EightBitPage(8, 10);
  Bytes pastEnd(12, 0);
  Put32(pastEnd, 0, 987654321u);
  Put32(pastEnd, 4, 12);
  pastEnd.insert(pastEnd.end(), page.begin(), page.end());
  Bytes listsPastEnd = pastEnd;
  listsPastEnd.resize(16 + page.size(), 0);
  Put32(listsPastEnd, 4, 16);
  Put32(listsPastEnd, 8, 100000);
  Put32(listsPastEnd, 12, 0);
  std::copy(page.begin(), page.end(), listsPastEnd.begin() + 16);
  // Two pages, the file's end listed between them: a new page would take
  // that entry and be listed twice.
  Bytes endBeforeALaterPage(20, 0);
  const auto pageBytes = static_cast<std::uint32_t>(page.size());
  Put32(endBeforeALaterPage, 0, 987654321u);
  Put32(endBeforeALaterPage, 4, 20);
  Put32(endBeforeALaterPage, 8, 20 + 2 * pageBytes);
  Put32(endBeforeALaterPage, 12, 20 + pageBytes);
  endBeforeALaterPage.insert(endBeforeALaterPage.end(), page.begin(), page.end());
  endBeforeALaterPage.insert(endBeforeALaterPage.end(), page.begin(), page.end());
  const std::string text = "P6\n1 1\n255\nabc";
  return {
      {"NotPcx", Bytes(text.begin(), text.end()), 1, PCX_ERR_NOT_PCX},
      {"DirectoryListsPastItsEnd", listsPastEnd, 1, PCX_ERR_DIRECTORY},
      {"DirectoryNamesTheEndBeforeALaterPage", endBeforeALaterPage, 1, PCX_ERR_DIRECTORY},
      {"MoreThanADcxHolds", pastEnd, 1023, PCX_ERR_FULL},
  };
}

class UpdateRefusalTest : public ::testing::TestWithParam<RefusalRow> {};

// A file that cannot take the pages is refused at the open, with a sentence
// that names it, and nothing is written or left beside it.
TEST_P(UpdateRefusalTest, NothingIsWritten) {
  Scratch scratch;
  const std::string path = scratch.Write("target.dcx", GetParam().file);
  const std::vector<std::string> namesBefore = FolderNames(path);
  pcx_update* update = nullptr;
  EXPECT_EQ(pcx_update_open_append(path.c_str(), GetParam().pages, nullptr, &update), GetParam().expected);
  ASSERT_NE(update, nullptr);
  EXPECT_NE(std::string(pcx_update_error(update)).find(path), std::string::npos) << pcx_update_error(update);
  GreyPage grey(2, 2, 0);
  EXPECT_EQ(pcx_update_add_image(update, &grey.image, nullptr), PCX_ERR_STATE);
  EXPECT_EQ(pcx_update_commit(update), PCX_ERR_STATE);
  pcx_update_free(update);
  EXPECT_EQ(ReadAll(path), GetParam().file);
  EXPECT_EQ(FolderNames(path), namesBefore);
}

INSTANTIATE_TEST_SUITE_P(Files, UpdateRefusalTest, ::testing::ValuesIn(RefusalRows()), RowName());

// A page of three 8-bit planes whose bytes count up from seed.
Bytes ColourPage(std::int32_t width, std::int32_t height, std::uint8_t seed) {
  const std::int32_t plb = (width + 1) / 2 * 2;
  Bytes page = Header(width, height, 8, 3, plb);
  Bytes lines(static_cast<std::size_t>(plb) * 3 * static_cast<std::size_t>(height));
  for (std::size_t k = 0; k < lines.size(); ++k) lines[k] = static_cast<std::uint8_t>(seed + k * 11);
  const Bytes code = EncodeNaive(lines);
  page.insert(page.end(), code.begin(), code.end());
  return page;
}

struct LeftoverRow {
  std::string name;
  Bytes last;      // the last listed page
  Bytes leftover;  // what follows it, listed by no entry
  bool cut;        // whether the next append leaves it out
};

std::vector<LeftoverRow> LeftoverRows() {
  const Bytes colour = ColourPage(9, 5, 1);
  const Bytes eight = EightBitPage(8, 10);
  const Bytes begun(colour.begin(), colour.begin() + 200);
  return {
      {"PartOfAPageBehindLines", colour, begun, true},
      {"WholePageBehindLines", colour, ColourPage(4, 3, 7), true},
      {"PartOfAPageBehindAPalette", eight, begun, true},
      {"BytesOfNoPageBehindLines", colour, Bytes(40, 0), false},
      {"BytesOfNoPageBehindAPalette", eight, Bytes(40, 0), false},
  };
}

class LeftoverTest : public ::testing::TestWithParam<LeftoverRow> {};

// Bytes an append that was stopped left behind the last page, when they
// begin as a page, are not kept by the next append: the new page follows
// the listed ones, which stay byte for byte as they were. Other bytes there
// are left alone.
TEST_P(LeftoverTest, TheNextAppendCutsThemOnlyWhenTheyBeginAPage) {
  const LeftoverRow& row = GetParam();
  Scratch scratch;
  const Bytes listed = Dcx({ColourPage(6, 4, 3), row.last});
  Bytes file = listed;
  file.insert(file.end(), row.leftover.begin(), row.leftover.end());
  const std::string path = scratch.Write("book.dcx", file);
  pcx_update* update = nullptr;
  ASSERT_EQ(pcx_update_open_append(path.c_str(), 1, nullptr, &update), PCX_OK);
  EXPECT_EQ(pcx_update_through_copy(update), row.cut ? 1 : 0);
  GreyPage page(7, 3, 5);
  std::int32_t number = 0;
  ASSERT_EQ(pcx_update_add_image(update, &page.image, &number), PCX_OK);
  EXPECT_EQ(number, 3);
  ASSERT_EQ(pcx_update_commit(update), PCX_OK) << pcx_update_error(update);
  pcx_update_free(update);

  const Bytes after = ReadAll(path);
  const std::size_t kept = row.cut ? listed.size() : file.size();
  ASSERT_GT(after.size(), kept);
  EXPECT_EQ(Bytes(after.begin() + 4100, after.begin() + static_cast<std::ptrdiff_t>(kept)),
            Bytes(file.begin() + 4100, file.begin() + static_cast<std::ptrdiff_t>(kept)));
  OpenReader r(Source::kFile, path, {});
  pcx_page_info last, added;
  ASSERT_EQ(pcx_describe(r.get(), 2, &last), PCX_OK);
  ASSERT_EQ(pcx_describe(r.get(), 3, &added), PCX_OK);
  EXPECT_EQ(added.start, kept);
  EXPECT_EQ(added.end, after.size());
  if (row.cut) {
    EXPECT_EQ(last.damage & (PCX_DAMAGE_UNLISTED_BYTES | PCX_DAMAGE_PALETTE_FOLLOWED), 0u);
    EXPECT_EQ(last.end, listed.size());
  }
  Bytes back(page.pixels.size());
  ASSERT_EQ(pcx_decode(r.get(), 3, PCX_FORMAT_GREY8, back.data(), back.size(), nullptr, nullptr), PCX_OK);
  EXPECT_EQ(back, page.pixels);
}

INSTANTIATE_TEST_SUITE_P(Files, LeftoverTest, ::testing::ValuesIn(LeftoverRows()), RowName());

// A missing file is made for the update, and removed again when the update
// adds nothing.
TEST(LibraryUpdateTest, AFileMadeForAnAbandonedUpdateIsRemoved) {
  Scratch scratch;
  const std::string path = scratch.Path("new.dcx");
  pcx_update* update = nullptr;
  ASSERT_EQ(pcx_update_open_append(path.c_str(), 1, nullptr, &update), PCX_OK);
  Fill fill;
  fill.stopAt = 0;
  const pcx_image image = OneBitRows(3, 2);
  EXPECT_EQ(pcx_update_add_rows(update, &image, &FillRows, &fill, nullptr), PCX_ERR_STOPPED);
  pcx_update_free(update);
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace pcx::library_test
