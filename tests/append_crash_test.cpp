// Appends that stop for good: the file as a crash after the Nth write would
// leave it (the last write whole, half or not at all), for every N of an
// append, and writes that fail from the Nth on. Afterwards every old page
// must decode to its old pixels and palette, the directory must list no
// page that is not whole, and one more append must succeed. An append into a directory with room must lose nothing at any
// point; a widening append moves the pages in place, and the window in which
// the filter alone still loses a page is measured and pinned here (a host
// that must survive it widens a copy).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "filter/page_locator.h"
#include "filter/pcx_layout.h"
#include "kernel/services.h"
#include "tests/support/fixtures.h"

namespace pcx::test {
namespace {

constexpr const char* kFile = "c.dcx";
using Cut = TestKernel::Cut;

struct PageImage {
  std::int32_t status = 0;
  std::vector<Bytes> lines;
  Bytes palette;
  bool operator==(const PageImage&) const = default;
};

std::vector<PageImage> ReadPages(const std::vector<std::int32_t>& depths) {
  std::vector<PageImage> pages;
  for (std::size_t p = 0; p < depths.size(); ++p) {
    const LoadResult r = LoadFile(kFile, {.requestedDepth = depths[p], .page = static_cast<std::int32_t>(p + 1)});
    PageImage page{r.status, {}, {}};
    for (const Bytes& line : r.lines) page.lines.push_back(TrimLine(line, r.bitmap.Width, depths[p]));
    if (depths[p] == 8) {
      const auto* colours = reinterpret_cast<const std::uint8_t*>(r.bitmap.Palette);
      page.palette.assign(colours, colours + sizeof r.bitmap.Palette);
    }
    pages.push_back(page);
  }
  return pages;
}

std::int32_t PageCount() {
  const std::int32_t h = Tk().OpenForTest(kFile);
  const std::int32_t count = filter::CountPages(h);
  KernelClose(h);
  return count;
}

SaveResult AppendPage(std::uint32_t seed) {
  SourceImage image = MakeImage(23, 5, 8, seed);
  return SaveFile(kFile, image, {.target = 8, .saveFlags = PCX_SAVE_MULTI_PAGE});
}

struct Base {
  const char* name;
  std::function<Bytes()> make;
  std::vector<std::int32_t> depths;
  bool widens;
};

Bytes Saved(std::int32_t depth, std::int32_t width, std::int32_t height, std::uint32_t seed) {
  Tk().Reset();
  SourceImage image = MakeImage(width, height, depth, seed);
  EXPECT_EQ(SaveFile("page", image, {.target = depth}).status, 1);
  return Tk().files["page"];
}

// A directory made elsewhere: only magic, two entries and the 0 before the pages.
Bytes CompactDcx() {
  const Bytes one = Saved(8, 40, 30, 3), two = Saved(24, 30, 20, 4);
  Bytes f(16, 0);
  filter::WriteLe32(f.data(), filter::kPageDirectoryMagic);
  filter::WriteLe32(f.data() + 4, 16);
  filter::WriteLe32(f.data() + 8, static_cast<std::uint32_t>(16 + one.size()));
  Append(f, one);
  Append(f, two);
  return f;
}

Bytes FullDcx() {
  Tk().Reset();
  EXPECT_EQ(AppendPage(1).status, 1);
  SourceImage image = MakeImage(30, 20, 24, 2);
  EXPECT_EQ(SaveFile(kFile, image, {.target = 24, .saveFlags = PCX_SAVE_MULTI_PAGE}).status, 1);
  return Tk().files[kFile];
}

const Base kBases[] = {
    {"Plain8Bit", [] { return Saved(8, 120, 200, 5); }, {8}, true},
    {"Plain24Bit", [] { return Saved(24, 90, 80, 6); }, {24}, true},
    {"FullDirectory", FullDcx, {8, 24}, false},
    {"CompactDirectory", CompactDcx, {8, 24}, true},
};

// Checks the file a stopped append left: the old pages, then one more append.
// Returns whether an old page was lost.
bool CheckAfter(const Base& base, const std::vector<PageImage>& before, const std::string& what) {
  Tk().ResetCounters();
  Tk().crashAtWrite = Tk().failWritesFrom = 0;
  Tk().allocLimit = 0xFFFFFFFFu;
  const bool lost = ReadPages(base.depths) != before;
  const std::int32_t count = PageCount();
  EXPECT_GE(count, static_cast<std::int32_t>(before.size())) << base.name << " " << what;
  EXPECT_EQ(AppendPage(99).status, 1) << base.name << " " << what << ": the file no longer takes a page";
  EXPECT_EQ(PageCount(), count + 1) << base.name << " " << what;
  if (!lost) {
    EXPECT_EQ(ReadPages(base.depths), before) << base.name << " " << what << ": the next append";
  }
  EXPECT_TRUE(Tk().Balanced()) << base.name << " " << what;
  return lost;
}

TEST(AppendCrashTest, EveryStopKeepsTheOldPagesOutsideTheWideningWindow) {
  for (const Base& base : kBases) {
    const Bytes old = base.make();
    Tk().Reset();
    Tk().files[kFile] = old;
    const std::vector<PageImage> before = ReadPages(base.depths);
    for (const PageImage& page : before) ASSERT_EQ(page.status, 1) << base.name;

    // A whole append: its writes, and where the window lies. It opens with
    // the first write that grows the file for the move and closes with the
    // new directory.
    Tk().ResetCounters();
    Tk().allocLimit = 4100;  // the move goes in chunks of 4096
    ASSERT_EQ(AppendPage(7).status, 1) << base.name;
    const std::vector<std::uint64_t> positions = Tk().writePositions;
    const int writes = Tk().writeCount;
    const Bytes complete = Tk().files[kFile];
    const auto oldCount = static_cast<std::int32_t>(before.size());
    // The page's entry is the append's last write: a stop anywhere before it
    // leaves the old directory, and only the whole page is ever listed.
    ASSERT_EQ(positions.back(), 4u + 4 * before.size()) << base.name;
    int windowFirst = 0, windowLast = 0;
    for (int n = 1; base.widens && n <= writes; ++n) {
      const std::uint64_t at = positions[static_cast<std::size_t>(n - 1)];
      if (windowFirst == 0 && at >= old.size()) windowFirst = n;
      if (at == 0) windowLast = n;
    }
    ASSERT_EQ(base.widens, windowFirst > 0 && windowLast > windowFirst) << base.name;

    int stops = 0, lostInWindow = 0, window = 0;
    for (int n = 1; n <= writes; ++n) {
      const bool inWindow = n >= windowFirst && n <= windowLast && base.widens;
      for (const Cut cut : {Cut::kNothing, Cut::kHalf, Cut::kWhole}) {
        Tk().Reset();
        Tk().files[kFile] = old;
        Tk().allocLimit = 4100;
        Tk().crashAtWrite = n;
        Tk().crashCut = cut;
        (void)AppendPage(7);
        ASSERT_TRUE(Tk().crashed) << base.name << " write " << n;
        EXPECT_TRUE(Tk().Balanced());
        Tk().files = Tk().crashedFiles;
        const std::string what = "crash at write " + std::to_string(n) + " cut " + std::to_string(int(cut));
        if (!inWindow) {
          const std::int32_t listed = PageCount();
          // Only the entry's own write, where it lands, lists the page.
          const bool whole = n == writes && cut == Cut::kWhole;
          EXPECT_EQ(listed, whole ? oldCount + 1 : oldCount) << base.name << " " << what;
          if (listed == oldCount + 1) {
            EXPECT_EQ(Tk().files[kFile], complete) << base.name << " " << what << ": a partial page is listed";
          }
        }
        const bool lost = CheckAfter(base, before, what);
        ++stops;
        window += inWindow ? 1 : 0;
        lostInWindow += lost && inWindow ? 1 : 0;
        EXPECT_TRUE(!lost || inWindow) << base.name << " " << what << ": an old page was lost";
      }
      // Writes that fail from the nth on, reported as failures.
      Tk().Reset();
      Tk().files[kFile] = old;
      Tk().allocLimit = 4100;
      Tk().failWritesFrom = n;
      const SaveResult r = AppendPage(7);
      EXPECT_NE(r.status, 1) << base.name << " writes failing from " << n;
      EXPECT_EQ(r.finishCalls, 1);
      if (!inWindow) {
        Tk().failWritesFrom = 0;
        EXPECT_EQ(PageCount(), oldCount) << base.name << " writes failing from " << n << ": a failed page is listed";
      }
      const bool lost = CheckAfter(base, before, "writes failing from " + std::to_string(n));
      EXPECT_TRUE(!lost || inWindow) << base.name << " writes failing from " << n;
    }
    std::printf("%s: %d writes, %d crash points, %d inside the widening window, %d of them lost a page\n",
                base.name, writes, stops, window, lostInWindow);
    RecordProperty(std::string(base.name) + "LostInWindow", lostInWindow);
  }
}

// Opening, closing and reading fail too: nothing is lost, nothing leaks.
TEST(AppendCrashTest, FailingOpenAndCloseCostNothing) {
  for (const Base& base : kBases) {
    const Bytes old = base.make();
    Tk().Reset();
    Tk().files[kFile] = old;
    const std::vector<PageImage> before = ReadPages(base.depths);
    for (const bool open : {true, false}) {
      Tk().Reset();
      Tk().files[kFile] = old;
      (open ? Tk().failOpenAt : Tk().failCloseAt) = 1;
      const SaveResult r = AppendPage(8);
      EXPECT_EQ(r.status, open ? -14 : 1) << base.name;
      EXPECT_EQ(r.finishCalls, 1);
      EXPECT_TRUE(Tk().Balanced());
      if (open) {
        EXPECT_EQ(Tk().files[kFile], old) << base.name;
      }
      Tk().failOpenAt = Tk().failCloseAt = 0;
      EXPECT_FALSE(CheckAfter(base, before, open ? "failed open" : "failed close"));
    }
  }
}

}  // namespace
}  // namespace pcx::test
