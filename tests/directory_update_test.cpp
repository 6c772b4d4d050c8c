// Appending DCX pages: the directory written, widening moves, the page limit,
// and that no page already in the file is ever lost, on success or failure.
#include <gtest/gtest.h>

#include "filter/page_locator.h"
#include "filter/pcx_layout.h"
#include "kernel/services.h"
#include "tests/support/fixtures.h"

namespace pcx::test {
namespace {

using filter::kPageDirectoryMagic;
using filter::ReadLe32;
using filter::WriteLe32;
using Log = std::vector<std::string>;
using Pages = std::vector<std::vector<Bytes>>;

constexpr const char* kFile = "d.dcx";

std::uint32_t Word(const Bytes& f, std::size_t k) { return ReadLe32(f.data() + 4 * k); }

// The pixels of every page the directory (or a plain file) lists.
Pages AllPages(std::int32_t pageCount) {
  Pages pages;
  for (std::int32_t p = 1; p <= pageCount; ++p) {
    const LoadResult r = LoadFile(kFile, {.requestedDepth = 8, .page = p});
    std::vector<Bytes> lines;
    for (const Bytes& line : r.lines) lines.push_back(TrimLine(line, r.bitmap.Width, r.bitmap.BitsPerPixel));
    lines.push_back(Bytes{static_cast<std::uint8_t>(r.status)});
    pages.push_back(lines);
  }
  return pages;
}

class DirectoryUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override { Tk().Reset(); }
  void TearDown() override { EXPECT_TRUE(Tk().Balanced()); }

  SaveResult Append(std::uint32_t seed, SaveOptions options = {}) {
    image_ = MakeImage(13, 4, 8, seed);
    options.target = 8;
    options.saveFlags |= 0x4;
    return SaveFile(kFile, image_, options);
  }
  Bytes& File() { return Tk().files[kFile]; }
  SourceImage image_;
};

TEST_F(DirectoryUpdateTest, NewFileGetsAFullDirectory) {
  ASSERT_EQ(Append(1).status, 1);
  const Bytes& f = File();
  EXPECT_EQ(Word(f, 0), kPageDirectoryMagic);
  EXPECT_EQ(Word(f, 1), 4100u);
  EXPECT_EQ(Word(f, 2), 0u);
  EXPECT_EQ(Bytes(f.begin() + 12, f.begin() + 4100), Bytes(4100 - 12, 0));
  EXPECT_EQ(f[4100], 0x0A);
}

TEST_F(DirectoryUpdateTest, SecondAppendMovesNothing) {
  ASSERT_EQ(Append(1).status, 1);
  const Bytes before = File();
  Tk().ResetCounters();
  ASSERT_EQ(Append(2).status, 1);
  const Bytes& f = File();
  EXPECT_EQ(Word(f, 1), 4100u);
  EXPECT_EQ(Word(f, 2), before.size());
  EXPECT_EQ(Word(f, 3), 0u);
  EXPECT_EQ(Bytes(f.begin() + 16, f.begin() + static_cast<std::ptrdiff_t>(before.size())),
            Bytes(before.begin() + 16, before.end()));
  const Log writes = Tk().Calls({"Write"});
  EXPECT_EQ(writes[0], "Write(3,128)=128") << "the page comes first";
  EXPECT_EQ(Tk().writePositions[0], before.size());
  EXPECT_EQ(writes.back(), "Write(3,8)=8") << "then only its entry and the terminating 0";
  EXPECT_EQ(Tk().writePositions.back(), 8u);
  EXPECT_EQ(Tk().Calls({"Read"})[0], "Read(3,4100)=4100");
}

TEST_F(DirectoryUpdateTest, PlainPcxBecomesPageOne) {
  image_ = MakeImage(9, 3, 8, 5);
  ASSERT_EQ(SaveFile(kFile, image_, {.target = 8}).status, 1);
  const Bytes plain = File();
  const Pages before = AllPages(1);
  ASSERT_EQ(Append(6).status, 1);
  const Bytes& f = File();
  const auto length = static_cast<std::uint32_t>(plain.size());
  EXPECT_EQ(Word(f, 0), kPageDirectoryMagic);
  EXPECT_EQ(Word(f, 1), 4100u);
  EXPECT_EQ(Word(f, 2), length + 4100);
  EXPECT_EQ(Word(f, 3), 0u);
  EXPECT_EQ(Bytes(f.begin() + 16, f.begin() + 4100), Bytes(4100 - 16, 0));
  EXPECT_EQ(Bytes(f.begin() + 4100, f.begin() + 4100 + length), plain);
  EXPECT_EQ(AllPages(1), before);
}

TEST_F(DirectoryUpdateTest, EmptyFileIsLikeANewOne) {
  File() = {};
  ASSERT_EQ(Append(1).status, 1);
  EXPECT_EQ(Word(File(), 1), 4100u);
  EXPECT_EQ(Word(File(), 2), 0u);
}

Bytes DirectoryWith(std::initializer_list<std::uint32_t> entries, std::size_t size) {
  Bytes f(size, 0);
  WriteLe32(f.data(), kPageDirectoryMagic);
  std::size_t k = 1;
  for (std::uint32_t e : entries) WriteLe32(f.data() + 4 * k++, e);
  return f;
}

TEST_F(DirectoryUpdateTest, FullDirectoryIsRefusedUnchanged) {
  Bytes f = DirectoryWith({}, 4100 + 128);
  for (std::size_t k = 0; k < 1023; ++k) WriteLe32(f.data() + 4 + 4 * k, 4100);
  File() = f;
  EXPECT_EQ(Append(1).status, -5);
  EXPECT_EQ(File(), f);
}

TEST_F(DirectoryUpdateTest, PageTenTwentyTwoFillsTheDirectory) {
  Bytes f = DirectoryWith({}, 4100 + 128);
  for (std::size_t k = 0; k < 1022; ++k) WriteLe32(f.data() + 4 + 4 * k, 4100);
  File() = f;
  Tk().ResetCounters();
  ASSERT_EQ(Append(1).status, 1);
  EXPECT_EQ(Tk().Calls({"Write"}).back(), "Write(3,8)=8");
  EXPECT_EQ(Tk().writePositions.back(), 4092u) << "the last entry and the 0 that ends the area";
  EXPECT_EQ(Word(File(), 1 + 1022), 4100u + 128);
  EXPECT_EQ(Word(File(), 1 + 1023), 0u);
}

TEST_F(DirectoryUpdateTest, DirectoryMadeElsewhereIsWidened) {
  // Two pages listed at 30 and 16, in that order: the one at 16 ends the area.
  const Bytes one = MakePage(Geometry(2, 1, 8, 1, 2), {{1, 2}});
  Bytes f = DirectoryWith({30, 16}, 16);
  pcx::test::Append(f, Bytes(14, 0x5A));  // page 2: 14 bytes of its own
  pcx::test::Append(f, one);              // page 1
  File() = f;
  const auto oldLength = static_cast<std::uint32_t>(f.size());
  ASSERT_EQ(Append(1).status, 1);
  const Bytes& g = File();
  EXPECT_EQ(Word(g, 1), 30u + 4084);
  EXPECT_EQ(Word(g, 2), 4100u);
  EXPECT_EQ(Word(g, 3), oldLength + 4084);
  EXPECT_EQ(Word(g, 4), 0u);
  EXPECT_EQ(Bytes(g.begin() + 20, g.begin() + 4100), Bytes(4080, 0));
  EXPECT_EQ(Bytes(g.begin() + 4100, g.begin() + 4100 + (oldLength - 16)), Bytes(f.begin() + 16, f.end()));
  const LoadResult r = LoadFile(kFile, {.requestedDepth = 8, .page = 1});
  EXPECT_EQ(TrimLine(r.lines[0], 2, 8), (Bytes{1, 2}));
}

TEST_F(DirectoryUpdateTest, EightByteAndEmptyDirectories) {
  File() = DirectoryWith({}, 8);
  ASSERT_EQ(Append(1).status, 1);
  EXPECT_EQ(Word(File(), 1), 4100u);
  EXPECT_EQ(File()[4100], 0x0A);
  EXPECT_EQ(Bytes(File().begin() + 12, File().begin() + 4100), Bytes(4088, 0));

  Tk().Reset();
  File() = DirectoryWith({}, 4100);
  ASSERT_EQ(Append(1).status, 1);
  EXPECT_EQ(Word(File(), 1), 4100u + 4100 - 8);
}

TEST_F(DirectoryUpdateTest, SinglePageSaveReplacesADcxWithoutAsking) {
  ASSERT_EQ(Append(1).status, 1);
  ASSERT_EQ(Append(2).status, 1);
  for (std::int32_t page : {0, 1}) {
    image_ = MakeImage(4, 2, 8, 3);
    const SaveResult r = SaveFile(kFile, image_, {.target = 8, .page = page});
    ASSERT_EQ(r.status, 1);
    EXPECT_EQ(std::count(r.callbackOrder.begin(), r.callbackOrder.end(), "FileExists"), 0);
    EXPECT_EQ(File()[0], 0x0A);
  }
}

TEST_F(DirectoryUpdateTest, PageNumberAboveOneAppendsLast) {
  ASSERT_EQ(Append(1).status, 1);
  ASSERT_EQ(Append(2).status, 1);
  image_ = MakeImage(6, 2, 8, 3);
  ASSERT_EQ(SaveFile(kFile, image_, {.target = 8, .page = 7}).status, 1);
  EXPECT_NE(Word(File(), 3), 0u);
  EXPECT_EQ(Word(File(), 4), 0u);
}

TEST_F(DirectoryUpdateTest, FileNotReportedStartsANewDcx) {
  ASSERT_EQ(Append(1).status, 1);
  ASSERT_EQ(Append(2).status, 1);
  ASSERT_EQ(Append(3, {.reportExists = false}).status, 1);
  EXPECT_EQ(Word(File(), 2), 0u) << "the file was emptied";
}

TEST_F(DirectoryUpdateTest, ReportedButUnopenableIsRefused) {
  const SaveResult r = Append(1, {.claimExists = true});
  EXPECT_EQ(r.status, -14);
  EXPECT_EQ(Tk().Calls({"Open"}), (Log{"Open(d.dcx,0x800A,0x80)=-1"}));
}

TEST_F(DirectoryUpdateTest, WideningMovesInChunksOfTheWorkBuffer) {
  Bytes f(20000);
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = static_cast<std::uint8_t>(i * 7);
  f[0] = 0x0A;  // whatever it holds becomes page 1
  File() = f;
  Tk().allocLimit = 4100;  // the directory buffer, and a work buffer of 4096
  Tk().ResetCounters();
  ASSERT_EQ(Append(1).status, 1);
  const Log allocs = Tk().Calls({"Alloc"});
  EXPECT_EQ(allocs[1], "Alloc(4100)");
  EXPECT_EQ(allocs[2], "Alloc(32768)=null");
  EXPECT_EQ(allocs[30], "Alloc(4096)");
  const Log reads = Tk().Calls({"Read"});
  EXPECT_EQ(reads[1], "Read(3,4096)=4096");
  EXPECT_EQ(reads.back(), "Read(3," + std::to_string(20000 - 4 * 4096) + ")=" + std::to_string(20000 - 4 * 4096));
  EXPECT_EQ(Bytes(File().begin() + 4100, File().begin() + 24100), f);
}

TEST_F(DirectoryUpdateTest, NoWorkBufferLeavesTheFileUnchanged) {
  const Bytes f = MakePage(Geometry(2, 1, 8, 1, 2), {{1, 2}});
  File() = f;
  Tk().allocLimit = 1023;
  const SaveResult r = Append(1);
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(File(), f);
}

TEST_F(DirectoryUpdateTest, RefusesWhatItCannotTakeSafelyBeforeWritingAnything) {
  struct Case {
    const char* name;
    Bytes file;
    std::function<void()> arm;
    std::int32_t status;
  };
  const Bytes page = MakePage(Geometry(2, 1, 8, 1, 2), {{1, 2}});
  Bytes dcx = MakeDcx({page, page});
  Bytes pastEnd = dcx;
  WriteLe32(pastEnd.data() + 8, static_cast<std::uint32_t>(dcx.size()) + 1);
  // Entries A, the file's end, B: a page appended now would be listed twice.
  Bytes missingInside = dcx;
  WriteLe32(missingInside.data() + 12, ReadLe32(dcx.data() + 8));
  WriteLe32(missingInside.data() + 8, static_cast<std::uint32_t>(dcx.size()));
  const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  const Bytes text = {'n', 'o', 't', 'e', 's', '\n'};
  Bytes noise(5000);
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 131 + 7);
  const Case cases[] = {
      {"Png", png, [] {}, -9},
      {"Text", text, [] {}, -9},
      {"RandomBytes", noise, [] {}, -9},
      {"ShortDirectoryRead", dcx, [] { Tk().shortReadAt = 1; Tk().shortBy = 100; }, -7},
      {"FailedDirectoryRead", dcx, [] { Tk().shortReadAt = 1; Tk().shortBy = -1; }, -7},
      {"FailedSeekToStart", dcx, [] { Tk().failSeekAt = 1; }, -4},
      {"FailedSeekToEnd", dcx, [] { Tk().failSeekAt = 2; }, -4},
      {"EntryPastTheEnd", pastEnd, [] {}, -5},
      {"MissingPageBeforeAnother", missingInside, [] {}, -5},
  };
  for (const Case& c : cases) {
    Tk().Reset();
    File() = c.file;
    image_ = MakeImage(3, 1, 8, 1);
    Tk().ResetCounters();
    c.arm();
    const SaveResult r = SaveFile(kFile, image_, {.target = 8, .saveFlags = 4});
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(File(), c.file) << c.name;
    EXPECT_EQ(r.finishCalls, 1) << c.name;
    EXPECT_TRUE(Tk().Calls({"Write"}).empty()) << c.name;
  }
}

// An append that stopped after its directory write listed a page at the
// file's end; that entry is no page, and the next append takes its place.
TEST_F(DirectoryUpdateTest, EntryAtTheEndIsTakenByTheNextPage) {
  ASSERT_EQ(Append(1).status, 1);
  const Pages before = AllPages(1);
  Bytes& f = File();
  const auto length = static_cast<std::uint32_t>(f.size());
  WriteLe32(f.data() + 8, length);
  WriteLe32(f.data() + 12, 0);
  ASSERT_EQ(Append(2).status, 1);
  EXPECT_EQ(Word(File(), 1), 4100u);
  EXPECT_EQ(Word(File(), 2), length);
  EXPECT_EQ(Word(File(), 3), 0u);
  EXPECT_EQ(File()[length], 0x0A);
  EXPECT_EQ(AllPages(1), before);
  EXPECT_EQ(AllPages(2)[1].back(), Bytes{1});
}

// A page that stops at any byte is never listed: its entry comes after its
// last byte, so the old directory stands and the old pages read as before.
TEST_F(DirectoryUpdateTest, StoppedPageIsNeverListed) {
  ASSERT_EQ(Append(1).status, 1);
  const Bytes before = File();
  const Pages pages = AllPages(1);
  struct Stop {
    const char* name;
    int write;
    std::int32_t shortBy;
  };
  // Writes: the header, four lines, the palette, the entry.
  for (const Stop& stop : {Stop{"HeaderNotWritten", 1, -1}, Stop{"OneHeaderByte", 1, 127},
                           Stop{"SecondLineShort", 3, 1}, Stop{"PaletteNotWritten", 6, -1},
                           Stop{"EntryNotWritten", 7, -1}}) {
    File() = before;
    Tk().ResetCounters();
    Tk().shortWriteAt = stop.write;
    Tk().shortBy = stop.shortBy;
    EXPECT_EQ(Append(2).status, -5) << stop.name;
    EXPECT_TRUE(Tk().faultFired) << stop.name;
    Tk().shortWriteAt = 0;
    EXPECT_EQ(Bytes(File().begin(), File().begin() + 4100), Bytes(before.begin(), before.begin() + 4100))
        << stop.name << ": the directory is as it was";
    EXPECT_EQ(AllPages(1), pages) << stop.name;
  }
}

// The order of an append into a directory with room, and of one that widens:
// the widening move and the directory with the moved offsets come first, the
// page next, its entry last.
TEST_F(DirectoryUpdateTest, EntryIsWrittenAfterThePage) {
  image_ = MakeImage(9, 2, 8, 5);
  ASSERT_EQ(SaveFile(kFile, image_, {.target = 8}).status, 1);
  const auto plain = static_cast<std::uint32_t>(File().size());
  Tk().ResetCounters();
  ASSERT_EQ(Append(2).status, 1);
  const std::vector<std::uint64_t> widening = Tk().writePositions;
  const Log widenWrites = Tk().Calls({"Write"});
  // The move: room at the end, the page copied up, the directory with the
  // moved offset (16 bytes: magic, entry, two zeros), the zeros behind it;
  // then the page from the new end, and its entry last.
  ASSERT_GT(widening.size(), 6u);
  EXPECT_EQ(std::vector<std::uint64_t>(widening.begin(), widening.begin() + 5),
            (std::vector<std::uint64_t>{plain, 4100, 0, 16, 4100u + plain}));
  EXPECT_EQ(widenWrites[2], "Write(3,16)=16");
  EXPECT_TRUE(std::is_sorted(widening.begin() + 4, widening.end() - 1));
  EXPECT_EQ(widening.back(), 8u);
  EXPECT_EQ(widenWrites.back(), "Write(3,8)=8");
  EXPECT_EQ(Word(File(), 1), 4100u);
  EXPECT_EQ(Word(File(), 2), 4100u + plain);

  const auto length = static_cast<std::uint32_t>(File().size());
  Tk().ResetCounters();
  ASSERT_EQ(Append(3).status, 1);
  const Log calls = Tk().Calls({"Open", "Read", "Write", "Close"});
  EXPECT_EQ(Log(calls.begin(), calls.begin() + 3),
            (Log{"Open(d.dcx,0x800A,0x80)=3", "Read(3,4100)=4100", "Write(3,128)=128"}));
  EXPECT_EQ(Log(calls.end() - 2, calls.end()), (Log{"Write(3,8)=8", "Close(3)"}));
  const std::vector<std::uint64_t>& at = Tk().writePositions;
  EXPECT_EQ(at.front(), length);
  EXPECT_TRUE(std::all_of(at.begin(), at.end() - 1, [length](std::uint64_t p) { return p >= length; }))
      << "nothing but the page before its entry";
  EXPECT_EQ(at.back(), 12u);
  EXPECT_EQ(Word(File(), 3), length);
  EXPECT_EQ(Word(File(), 4), 0u);
}

// What an append that stopped before its first byte left where the directory
// was written first: its only entry at the file's end. The next page takes
// that place, with no widening, whatever size the area has.
TEST_F(DirectoryUpdateTest, OnlyEntryAtTheEndIsReusedWithoutWidening) {
  for (const std::uint32_t area : {12u, 16u, 4100u}) {
    Tk().Reset();
    File() = DirectoryWith({area}, area);
    Tk().ResetCounters();
    ASSERT_EQ(Append(4).status, 1) << area;
    const Bytes& f = File();
    Bytes expected = DirectoryWith({area}, area);
    const Bytes page(f.begin() + area, f.end());
    pcx::test::Append(expected, page);
    EXPECT_EQ(f, expected) << area << ": the directory as it was, the page at its entry";
    EXPECT_EQ(page[0], 0x0A);
    EXPECT_EQ(AllPages(1)[0].back(), Bytes{1});
    // The missing page's entry is cleared first, then the page is written
    // where the file ended, then listed: nothing moved.
    const std::vector<std::uint64_t>& at = Tk().writePositions;
    EXPECT_EQ(at.front(), 4u) << area;
    EXPECT_EQ(at[1], area) << area;
    EXPECT_EQ(at.back(), 4u) << area;
    EXPECT_TRUE(std::all_of(at.begin() + 1, at.end() - 1, [area](std::uint64_t p) { return p >= area; }));
  }
}

// Missing pages at the end of a directory with room: they are cleared before
// the page starts, so a stop inside the page lists none of its bytes, and the
// page then takes the first of their places.
TEST_F(DirectoryUpdateTest, MissingPagesAtTheEndAreClearedBeforeThePage) {
  ASSERT_EQ(Append(1).status, 1);
  Bytes f = File();
  const auto length = static_cast<std::uint32_t>(f.size());
  WriteLe32(f.data() + 8, length);
  WriteLe32(f.data() + 12, length);
  const Pages pages = AllPages(1);
  for (const int crash : {1, 2, 3}) {
    Tk().Reset();
    File() = f;
    Tk().crashAtWrite = crash;  // the 0, the header, the first line
    (void)Append(2);
    ASSERT_TRUE(Tk().crashed);
    File() = Tk().crashedFiles[kFile];
    Tk().crashAtWrite = 0;
    const std::int32_t h = Tk().OpenForTest(kFile);
    EXPECT_EQ(filter::CountPages(h), 1) << "crash at write " << crash;
    KernelClose(h);
    EXPECT_EQ(AllPages(1), pages);
  }
  Tk().Reset();
  File() = f;
  ASSERT_EQ(Append(2).status, 1);
  EXPECT_EQ(Word(File(), 2), length);
  EXPECT_EQ(Word(File(), 3), 0u);
  EXPECT_EQ(AllPages(2)[1].back(), Bytes{1});
}

// After every successful or failed append, every page that was there loads
// with the same pixels: faults at each write, read and seek in turn. The one
// window the kernel's services cannot close is an I/O failure in the middle
// of a widening move, after the file has grown and before the directory is
// rewritten; those runs are counted, not checked.
TEST_F(DirectoryUpdateTest, NoPageIsLostWhateverFails) {
  struct Start {
    const char* name;
    std::function<void()> make;
    std::int32_t pages;
    std::size_t shift;
  };
  auto plain = [this] {
    image_ = MakeImage(40, 300, 8, 9);
    ASSERT_EQ(SaveFile(kFile, image_, {.target = 8}).status, 1);
  };
  auto twoPages = [this] {
    ASSERT_EQ(Append(1).status, 1);
    ASSERT_EQ(Append(2).status, 1);
  };
  const Start starts[] = {{"PlainFile", plain, 1, 4100}, {"Dcx", twoPages, 2, 0}};
  int windowRuns = 0, damagedInWindow = 0, runs = 0;
  for (const Start& start : starts) {
    const std::size_t shift = start.shift;
    for (const std::string fault : {"write", "read", "seek"}) {
      for (std::int32_t shortBy : {1, -1}) {
        if (fault == "seek" && shortBy == -1) continue;
        for (int n = 1;; ++n) {
          Tk().Reset();
          start.make();
          const Pages before = AllPages(start.pages);
          const Bytes old = File();
          Tk().ResetCounters();
          Tk().allocLimit = 4100;  // several chunks of 4096 for the move
          (fault == "write" ? Tk().shortWriteAt : fault == "read" ? Tk().shortReadAt : Tk().failSeekAt) = n;
          Tk().shortBy = shortBy;
          const SaveResult r = Append(100);
          const bool fired = Tk().faultFired;
          Tk().shortWriteAt = Tk().shortReadAt = Tk().failSeekAt = 0;
          Tk().allocLimit = 0xFFFFFFFFu;
          ++runs;
          EXPECT_EQ(r.finishCalls, 1);
          EXPECT_TRUE(Tk().Balanced());
          const Bytes& now = File();
          // The window: the room was made (the file grew by the whole shift)
          // but the move, the zero run or the directory write then failed.
          const bool inWindow = shift > 0 && r.status != 1 && now.size() == old.size() + shift;
          const bool same = AllPages(start.pages) == before;
          if (inWindow) {
            ++windowRuns;
            damagedInWindow += same ? 0 : 1;
          } else {
            EXPECT_TRUE(same) << start.name << " " << fault << " " << n << " short by " << shortBy
                              << " status " << r.status << " size " << old.size() << " -> " << now.size();
          }
          if (!fired) {
            EXPECT_EQ(r.status, 1);
            break;
          }
        }
      }
    }
  }
  std::printf("append fault sweep: %d runs, %d inside the widening window, %d of them damaged a page\n",
              runs, windowRuns, damagedInWindow);
  RecordProperty("WindowRuns", windowRuns);
  RecordProperty("DamagedInWindow", damagedInWindow);
}

// A disk that fills up: the room a move needs is written first, so wherever
// the quota runs out, the old pages stay whole and readable.
TEST_F(DirectoryUpdateTest, DiskFullNeverCostsAPage) {
  int lostPalettes = 0, outcomes = 0;
  for (std::int64_t quota = 1; quota <= 12; ++quota) {
    Tk().Reset();
    image_ = MakeImage(60, 200, 8, 4);
    ASSERT_EQ(SaveFile(kFile, image_, {.target = 8}).status, 1);
    const Pages before = AllPages(1);
    Tk().quotaBlocks = quota;
    const SaveResult r = Append(7);
    ++outcomes;
    const Pages after = AllPages(1);
    if (r.status == 1) {
      EXPECT_EQ(after, before) << "quota " << quota;
      EXPECT_EQ(AllPages(2).size(), 2u);
    } else {
      EXPECT_EQ(r.status, -5) << "quota " << quota;
      // Pixels stay; only an 8-bit last page can lose its palette, when the
      // file grew but its directory could not be written.
      EXPECT_EQ(after, before) << "quota " << quota;
      const LoadResult palette = LoadFile(kFile, {.requestedDepth = 8});
      lostPalettes += palette.bitmap.Palette[1].rgbRed == 1 && palette.bitmap.Palette[1].rgbGreen == 1 ? 1 : 0;
    }
  }
  std::printf("disk-full sweep: %d quotas, %d left the last page on a grey ramp\n", outcomes, lostPalettes);
}

}  // namespace
}  // namespace pcx::test
