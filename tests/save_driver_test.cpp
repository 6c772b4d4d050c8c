// fltSave against the test kernel: call orders, flags, line order, the
// failure table with its release order, and degenerate bitmaps.
#include <gtest/gtest.h>

#include "filter/pcx_layout.h"
#include "tests/support/fixtures.h"

namespace pcx::test {
namespace {

using Log = std::vector<std::string>;
constexpr const char* kFile = "s.pcx";

// The tests here, the parameterised ones included, start from a reset kernel and end by checking
// that it is balanced. SaveFile runs one save and returns its status, flags and callback counts;
// the kernel keeps the written files and a log of calls, which the tests compare as text.
class SaveDriverTest : public ::testing::Test {
 protected:
  void SetUp() override { Tk().Reset(); }
  void TearDown() override { EXPECT_TRUE(Tk().Balanced()); }
  static Log Releases() { return Tk().Calls({"Close", "FinishCallback", "Free"}); }
};

TEST_F(SaveDriverTest, TrueColourCallOrder) {
  SourceImage image = MakeImage(5, 2, 24, 1);
  const SaveResult r = SaveFile(kFile, image, {.target = 24});
  ASSERT_EQ(r.status, 1);
  const Log log = Tk().Calls({"Alloc", "Open", "Write", "Close", "FinishCallback", "Free"});
  // Two Alloc, Open, the header, 2 lines times 3 planes of writes, Close, FinishCallback and two
  // Free make 14. The ASSERT stops the test on another count, as the indexing below could run off
  // the log.
  ASSERT_EQ(log.size(), 14u);
  EXPECT_EQ(log[0], "Alloc(14)");  // EncodedLine: Width * 2 + 4
  EXPECT_EQ(log[1], "Alloc(16)");  // PlaneBuffer: BytesPerLine
  EXPECT_EQ(log[2], "Open(s.pcx,0x8302,0x80)=3");
  EXPECT_EQ(log[3], "Write(3,128)=128");
  for (int i = 4; i < 10; ++i) EXPECT_EQ(log[i].substr(0, 8), "Write(3,") << "one write per plane line";
  EXPECT_EQ(Log(log.begin() + 10, log.end()), (Log{"Close(3)", "FinishCallback()", "Free(16)", "Free(14)"}));
  EXPECT_EQ(r.callbackOrder, (Log{"Prepare", "GetLine", "GetLine", "Finish"}));
  EXPECT_NE(r.saveFlags & 0x400u, 0u);

  // Each plane line is byte p of every pixel; width 5 pads to 6.
  const Bytes& f = Tk().files[kFile];
  EXPECT_EQ(filter::ReadLe16(f.data() + 66), 6);
  const LoadResult back = LoadFile(kFile);
  EXPECT_EQ(TrimLine(back.lines[1], 5, 24), TrimLine(image.lines[1], 5, 24));
}

TEST_F(SaveDriverTest, TrueColourFlagOnlyForTrueColourToTrueColour) {
  SourceImage image = MakeImage(4, 1, 24, 1);
  EXPECT_EQ(SaveFile(kFile, image, {.target = 8}).saveFlags & 0x400u, 0u);
  SourceImage grey = MakeImage(4, 1, 8, 1);
  EXPECT_EQ(SaveFile(kFile, grey, {.target = 24}).saveFlags & 0x400u, 0u);
}

// A bad target is turned down before Prepare, so Finish is not called either and the caller's
// flags stay 0x12. The refusals after Prepare, tested below, do call Finish once.
TEST_F(SaveDriverTest, UnsupportedTargetsCallNothing) {
  for (std::int32_t target : {2, 16, 32, 0, -1}) {
    SourceImage image = MakeImage(4, 1, 8, 1);
    const SaveResult r = SaveFile(kFile, image, {.target = target, .saveFlags = 0x12});
    EXPECT_EQ(r.status, -27);
    EXPECT_EQ(r.prepareCalls, 0);
    EXPECT_EQ(r.finishCalls, 0);
    EXPECT_EQ(r.saveFlags, 0x12u);
    EXPECT_TRUE(Tk().log.empty());
  }
}

TEST_F(SaveDriverTest, PrepareRefusalFinishesOnceAndCreatesNothing) {
  SourceImage image = MakeImage(4, 1, 8, 1);
  const SaveResult r = SaveFile(kFile, image, {.target = 8, .prepareResult = 0});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.finishCalls, 1);
  EXPECT_TRUE(Tk().files.empty());
}

TEST_F(SaveDriverTest, RowOrderTwoRequestsFromTheLastLineDown) {
  SourceImage image = MakeImage(4, 3, 8, 1);
  EXPECT_EQ(SaveFile(kFile, image, {.target = 8, .rowOrder = 2}).lineIndices, (std::vector<std::int32_t>{2, 1, 0}));
  EXPECT_EQ(SaveFile(kFile, image, {.target = 8, .rowOrder = 1}).lineIndices, (std::vector<std::int32_t>{0, 1, 2}));
}

// The prepare result 3 comes back as the status where the header is all that is written; with an
// 8-bit palette or a page directory it is 1. The palette takes 769 bytes, 1 + 256 * 3, and the
// directory 4100, 4 + 1024 * 4, so page 2 in an empty kernel gives 4228 bytes.
TEST_F(SaveDriverTest, NoLinesWritesTheHeaderOnly) {
  struct Case {
    std::int32_t target, page, prepare, status;
    std::size_t size;
  };
  const Case cases[] = {{1, 1, 3, 3, 128}, {4, 1, 3, 3, 128}, {24, 1, 3, 3, 128},
                        {8, 1, 3, 1, 128 + 769}, {1, 2, 3, 1, 4100 + 128}};
  for (const Case& c : cases) {
    Tk().Reset();
    SourceImage image = MakeImage(4, 0, c.target == 24 ? 24 : 8, 1);
    const SaveResult r = SaveFile(kFile, image, {.target = c.target, .page = c.page, .prepareResult = c.prepare});
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_TRUE(r.lineIndices.empty());
    EXPECT_EQ(Tk().files[kFile].size(), c.size) << c.target;
  }
}

// Row order 2 starts from the last line, Height - 1, so a height of -3 must not lead to a request
// for line -4.
TEST_F(SaveDriverTest, NegativeHeightSavesNoLines) {
  SourceImage image = MakeImage(4, 0, 8, 1);
  image.bitmap.Height = -3;
  const SaveResult r = SaveFile(kFile, image, {.target = 8, .rowOrder = 2});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.lineIndices.empty());
}

TEST_F(SaveDriverTest, ZeroWidthAsksForLinesButEncodesNothing) {
  SourceImage image = MakeImage(0, 2, 8, 1);
  const SaveResult r = SaveFile(kFile, image, {.target = 8});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.lineIndices.size(), 2u);
  EXPECT_EQ(Tk().files[kFile].size(), 128u + 769);
  const LoadResult back = LoadFile(kFile, {.requestedDepth = 8});
  EXPECT_EQ(back.status, 1);
  EXPECT_TRUE(back.lines.empty());
}

TEST_F(SaveDriverTest, DimensionsTheHeaderCannotHoldAreRefused) {
  // 32767 pixels at 8 bits fail because of padding: a plane line is rounded up to an even length,
  // here 32768, which is refused like the other sizes of 32768.
  for (auto [width, height, target] : {std::tuple{32768, 1, 1}, {4, 32768, 8}, {32767, 1, 8}, {-1, 1, 8}}) {
    Tk().Reset();
    SourceImage image = MakeImage(4, 1, 8, 1);
    image.bitmap.Width = width;
    image.bitmap.Height = height;
    const SaveResult r = SaveFile(kFile, image, {.target = target});
    EXPECT_EQ(r.status, -27) << width << "x" << height;
    EXPECT_EQ(r.finishCalls, 1);
    EXPECT_TRUE(Tk().log.size() == 1 && Tk().log[0] == "FinishCallback()") << "nothing allocated or opened";
  }
}

// The lines are asked for by the bitmap's height, the header is built from
// the working bitmap's: a page that disagrees would read back as another.
TEST_F(SaveDriverTest, WorkingBitmapOfAnotherHeightIsRefused) {
  for (std::int32_t delta : {-1, 1}) {
    Tk().Reset();
    SourceImage image = MakeImage(4, 3, 8, 1);
    const SaveResult r = SaveFile(kFile, image, {.target = 8, .workingHeightDelta = delta});
    EXPECT_EQ(r.status, -27);
    EXPECT_EQ(r.finishCalls, 1);
    EXPECT_EQ(Tk().log, Log{"FinishCallback()"}) << "nothing allocated or opened";
  }
}

// Without a FileExistsCallback a multi-page save keeps what is there.
TEST_F(SaveDriverTest, MultiPageSaveWithoutExistsCallbackKeepsTheFile) {
  SourceImage first = MakeImage(5, 2, 8, 1);
  ASSERT_EQ(SaveFile(kFile, first, {.target = 8, .saveFlags = 4, .existsCallback = false}).status, 1);
  EXPECT_EQ(Tk().Calls({"Open"}), (Log{"Open(s.pcx,0x800A,0x80)=-1", "Open(s.pcx,0x8502,0x80)=3"}));
  const Bytes one = Tk().files[kFile];
  SourceImage second = MakeImage(6, 2, 8, 2);
  // Clears the call log but keeps the files, so the second save finds the page of the first.
  Tk().ResetCounters();
  ASSERT_EQ(SaveFile(kFile, second, {.target = 8, .saveFlags = 4, .existsCallback = false}).status, 1);
  EXPECT_EQ(Tk().Calls({"Open"}), (Log{"Open(s.pcx,0x800A,0x80)=3"}));
  const Bytes& two = Tk().files[kFile];
  // The first 16 bytes hold the start of the directory, where the new page's offset goes to byte 8
  // and the closing zero moves to 12; from 16 on the old file must be unchanged.
  EXPECT_EQ(Bytes(two.begin() + 16, two.begin() + static_cast<std::ptrdiff_t>(one.size())),
            Bytes(one.begin() + 16, one.end()));
  EXPECT_EQ(LoadFile(kFile, {.requestedDepth = 8, .page = 2}).lines.size(), 2u);
}

// The opens of a multi-page save without a FileExistsCallback, when the file
// is missing at first: another writer may create it in the meantime, and a
// kernel may not know how to make a new file only.
struct NoCallbackOpen {
  const char* name;
  bool appears;         // another writer's one-page DCX appears before the create
  bool knowsCreateNew;  // the kernel makes new files only
  Log opens;
  std::int32_t pages;
};

class NoCallbackOpenTest : public SaveDriverTest, public ::testing::WithParamInterface<NoCallbackOpen> {};

// A one-page file is saved under another name just to get its bytes, which the kernel can then let
// appear under kFile. The save must add its page to that file rather than empty it.
TEST_P(NoCallbackOpenTest, NeverEmptiesAFileThatAppeared) {
  const NoCallbackOpen& c = GetParam();
  SourceImage other = MakeImage(7, 3, 8, 4);
  ASSERT_EQ(SaveFile("other", other, {.target = 8, .saveFlags = 4}).status, 1);
  const Bytes theirs = Tk().files["other"];
  Tk().Reset();
  Tk().knowsCreateNew = c.knowsCreateNew;
  if (c.appears) {
    // The first open still finds nothing; the file is there when the second, the create, is tried.
    Tk().appearAtOpen = 2;
    Tk().appearing = theirs;
  }
  SourceImage mine = MakeImage(5, 2, 8, 1);
  ASSERT_EQ(SaveFile(kFile, mine, {.target = 8, .saveFlags = 4, .existsCallback = false}).status, 1);
  EXPECT_EQ(Tk().Calls({"Open"}), c.opens);
  const Bytes& f = Tk().files[kFile];
  // Page offsets start at byte 4, 4 bytes each, and a zero ends them: with 2 pages it is at 12.
  EXPECT_EQ(filter::ReadLe32(f.data() + 4 + 4 * static_cast<std::size_t>(c.pages)), 0u);
  for (std::int32_t p = 1; p <= c.pages; ++p) {
    const LoadResult r = LoadFile(kFile, {.requestedDepth = 8, .page = p});
    EXPECT_EQ(r.bitmap.Width, p < c.pages ? 7 : 5) << "page " << p;
  }
  if (c.appears) {
    // The directory in the first 4100 bytes gains an entry, so only the page data behind it is
    // compared.
    EXPECT_EQ(Bytes(f.begin() + 4100, f.begin() + static_cast<std::ptrdiff_t>(theirs.size())),
              Bytes(theirs.begin() + 4100, theirs.end()))
        << "the other writer's page is kept";
  }
}

// 0x800A opens an existing file; 0x8502 creates a new one and fails if the name is taken. After
// that failure 0x800A is tried again: success means another writer got there first, while a second
// -1 means the file is still missing, and only then is 0x8302 used to create it.
INSTANTIATE_TEST_SUITE_P(
    Opens, NoCallbackOpenTest,
    ::testing::Values(
        NoCallbackOpen{"Missing", false, true, {"Open(s.pcx,0x800A,0x80)=-1", "Open(s.pcx,0x8502,0x80)=3"}, 1},
        NoCallbackOpen{"CreatedMeanwhile", true, true,
                       {"Open(s.pcx,0x800A,0x80)=-1", "Open(s.pcx,0x8502,0x80)=-1", "Open(s.pcx,0x800A,0x80)=3"},
                       2},
        NoCallbackOpen{"KernelWithoutCreateNew", false, false,
                       {"Open(s.pcx,0x800A,0x80)=-1", "Open(s.pcx,0x8502,0x80)=-1", "Open(s.pcx,0x800A,0x80)=-1",
                        "Open(s.pcx,0x8302,0x80)=3"},
                       1}),
    RowName());

// The palette is written black first, so indices 0 and 1 trade places and each pixel bit must flip
// with them: a line byte A5 is stored as 5A. Width 16 fills two whole bytes, which leaves no
// padding bits in the comparison.
TEST_F(SaveDriverTest, WhiteThenBlackIsSwappedWithComplementedLines) {
  SourceImage image = MakeImage(16, 2, 1, 1);
  image.bitmap.Palette[0] = RgbQuad{255, 255, 255, 0};
  image.bitmap.Palette[1] = RgbQuad{0, 0, 0, 0};
  const Bytes line0 = image.lines[0];
  ASSERT_EQ(SaveFile(kFile, image, {.target = 1}).status, 1);
  const Bytes& f = Tk().files[kFile];
  EXPECT_EQ(Bytes(f.begin() + 16, f.begin() + 22), (Bytes{0, 0, 0, 255, 255, 255}));
  const LoadResult back = LoadFile(kFile, {.requestedDepth = 1});
  Bytes complemented = TrimLine(line0, 16, 1);
  for (auto& b : complemented) b = static_cast<std::uint8_t>(~b);
  EXPECT_EQ(TrimLine(back.lines[0], 16, 1), complemented);
}

TEST_F(SaveDriverTest, PlaneBufferHoldsAPlaneOfANarrowerWorkingBitmap) {
  // A 1-bit working bitmap of 100 pixels has 16 bytes per line; a 24-bit
  // page needs 100-byte planes.
  SourceImage image = MakeImage(100, 1, 1, 1);
  image.lines[0].resize(300, 0x11);
  const SaveResult r = SaveFile(kFile, image, {.target = 24});
  EXPECT_EQ(r.status, 1);
  // The buffer takes the larger size: 100 here, but 16 for the 5-pixel line in
  // TrueColourCallOrder, whose planes need just 6.
  EXPECT_EQ(Tk().Calls({"Alloc"})[1], "Alloc(100)");
}

// A padding byte of 0x10 instead of 0 would join the run and give C4 10.
TEST_F(SaveDriverTest, OddTrueColourWidthPadsWithZero) {
  SourceImage image = MakeImage(3, 1, 24, 1);
  for (auto& b : image.lines[0]) b = 0x10;
  ASSERT_EQ(SaveFile(kFile, image, {.target = 24}).status, 1);
  const Bytes& f = Tk().files[kFile];
  // Each plane line: three 0x10 and one padding 0: C3 10 00.
  EXPECT_EQ(Bytes(f.begin() + 128, f.end()), (Bytes{0xC3, 0x10, 0x00, 0xC3, 0x10, 0x00, 0xC3, 0x10, 0x00}));
}

struct SaveExit {
  const char* name;
  std::int32_t target, page;
  // Runs just before the save and sets either a fault in the kernel or an option of the save.
  std::function<void(SaveOptions&)> arrange;
  std::int32_t status;
  Log releases;
};

class SaveExitTest : public SaveDriverTest, public ::testing::WithParamInterface<SaveExit> {};

TEST_P(SaveExitTest, ReleasesInOrder) {
  const SaveExit& c = GetParam();
  SourceImage image = MakeImage(10, 4, c.target, 2);  // EncodedLine 24, PlaneBuffer 32 at 24 bits
  SaveOptions options{.target = c.target, .page = c.page};
  c.arrange(options);
  const SaveResult r = SaveFile(kFile, image, options);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.finishCalls, 1);
  EXPECT_EQ(Releases(), c.releases);
}

// Fault numbers count from 1, and a row lists releases only for what had been acquired by then, so
// Close is absent until an open has succeeded. An 8-bit target has no plane buffer, so allocation
// 2 in DirectoryUpdateFails comes after the open, during the directory update. PlaneWriteShort
// hits the second plane of the first line, behind the header and one plane; PaletteShort comes
// after the header and four lines.
INSTANTIATE_TEST_SUITE_P(
    FailureTable, SaveExitTest,
    ::testing::Values(
        SaveExit{"NoEncodedLine", 24, 1, [](SaveOptions&) { Tk().failAllocAt = 1; }, -1, {"FinishCallback()"}},
        SaveExit{"NoPlaneBuffer", 24, 1, [](SaveOptions&) { Tk().failAllocAt = 2; }, -1,
                 {"FinishCallback()", "Free(24)"}},
        SaveExit{"OpenFails", 24, 2, [](SaveOptions& o) { o.claimExists = true; }, -14,
                 {"FinishCallback()", "Free(32)", "Free(24)"}},
        SaveExit{"DirectoryUpdateFails", 8, 2, [](SaveOptions&) { Tk().failAllocAt = 2; }, -1,
                 {"Close(3)", "FinishCallback()", "Free(24)"}},
        SaveExit{"HeaderShort", 24, 1, [](SaveOptions&) { Tk().shortWriteAt = 1; }, -5,
                 {"Close(3)", "FinishCallback()", "Free(32)", "Free(24)"}},
        SaveExit{"GetLineStopsAtThird", 24, 1,
                 [](SaveOptions& o) {
                   // Line indices count from 0, so 2 is the third line; its result 0 becomes the
                   // status of the save.
                   o.getLineFailsAt = 2;
                   o.getLineResult = 0;
                 },
                 0, {"Close(3)", "FinishCallback()", "Free(32)", "Free(24)"}},
        SaveExit{"PlaneWriteShort", 24, 1, [](SaveOptions&) { Tk().shortWriteAt = 3; }, -5,
                 {"Close(3)", "FinishCallback()", "Free(32)", "Free(24)"}},
        SaveExit{"PaletteShort", 8, 1, [](SaveOptions&) { Tk().shortWriteAt = 6; }, -5,
                 {"Close(3)", "FinishCallback()", "Free(24)"}}),
    RowName());

TEST_F(SaveDriverTest, GetLineStopLeavesHeaderAndTwoLines) {
  SourceImage image = MakeImage(10, 4, 8, 2);
  ASSERT_EQ(SaveFile(kFile, image, {.target = 8, .getLineFailsAt = 2, .getLineResult = 0}).status, 0);
  Tk().ResetCounters();
  const LoadResult back = LoadFile(kFile, {.requestedDepth = 8});
  EXPECT_EQ(TrimLine(back.lines[1], 10, 8), TrimLine(image.lines[1], 10, 8));
  EXPECT_EQ(TrimLine(back.lines[2], 10, 8), Bytes(10, 0)) << "the data ends after two lines";
}

}  // namespace
}  // namespace pcx::test
