// Fault sweeps: for every variant of each entry point, fail the 1st, 2nd, ...
// allocation, read, write and seek in turn until a run reaches no fault.
// Every run must give a documented result, free every block, close every
// file, finish the save's callbacks once, release the bitmap exactly when
// the failure tables say, and a failed append must leave its page unlisted.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "filter/page_locator.h"
#include "filter/pcx_layout.h"
#include "kernel/services.h"
#include "tests/support/fixtures.h"
#include "tests/support/pages.h"

namespace pcx::test {
namespace {

// Drives whole loads and saves against the shared kernel double behind Tk(), and judges them by
// status code and by the calls and resources it recorded. The two sweeps follow one pattern: reset
// the kernel, put the input file back, arm one fault, run, check, and raise n until faultFired
// stays false. The other tests arm no fault and vary the input instead: damaged headers, wrong DCX
// directories and files cut off at each length. Reset has to come first in every run, because the
// kernel's state is shared between runs.
enum class Fault { kAlloc, kReadShort, kReadNothing, kWriteShort, kWriteNothing, kSeek };
const Fault kAllFaults[] = {Fault::kAlloc,      Fault::kReadShort,    Fault::kReadNothing,
                            Fault::kWriteShort, Fault::kWriteNothing, Fault::kSeek};

// Clears all four trigger counters first, so at most one fault is pending. The short and nothing
// variants share a counter and differ only in shortBy, 1 against -1.
void Arm(Fault fault, int n) {
  TestKernel& k = Tk();
  k.failAllocAt = k.shortReadAt = k.shortWriteAt = k.failSeekAt = 0;
  switch (fault) {
    case Fault::kAlloc: k.failAllocAt = n; break;
    case Fault::kReadShort: k.shortReadAt = n; k.shortBy = 1; break;
    case Fault::kReadNothing: k.shortReadAt = n; k.shortBy = -1; break;
    case Fault::kWriteShort: k.shortWriteAt = n; k.shortBy = 1; break;
    case Fault::kWriteNothing: k.shortWriteAt = n; k.shortBy = -1; break;
    case Fault::kSeek: k.failSeekAt = n; break;
  }
}

std::size_t Count(const std::string& name) { return Tk().Calls({name}).size(); }

struct LoadVariant {
  std::int32_t planeBits, planeCount, requested;
};

TEST(FaultSweepTest, LoadReleasesWhatTheTablesSay) {
  const LoadVariant variants[] = {{1, 1, 1}, {1, 1, 8},  {2, 1, 4}, {4, 1, 4}, {4, 1, 1},
                                  {8, 1, 8}, {8, 1, 1},  {1, 3, 4}, {1, 4, 4}, {1, 4, 1},
                                  {8, 3, 24}, {8, 3, 8}, {8, 4, 24}};
  int runs = 0;
  for (const LoadVariant& v : variants) {
    PixelPage page = MakePixelPage(37, 9, v.planeBits, v.planeCount, 3);
    // Holds only for the 8 x 1 rows, the one-plane pages of 256 colours, which get a palette after
    // their pixel data.
    if (v.planeBits * v.planeCount == 8) {
      Append(page.file, MakeExtendedPalette([](int i) { return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(i), 1, 2}; }));
    }
    for (const bool dcx : {false, true}) {
      const Bytes file = dcx ? MakeDcx({page.file, page.file}) : page.file;
      for (Fault fault : kAllFaults) {
        if (fault == Fault::kWriteShort || fault == Fault::kWriteNothing) continue;
        // There is no upper bound on n: a load that makes five reads fires for n = 1 to 5 and ends
        // the sweep at n = 6, where the armed count is never reached.
        for (int n = 1;; ++n) {
          Tk().Reset();
          Tk().files["f"] = file;
          Arm(fault, n);
          const LoadResult r = LoadFile("f", {.requestedDepth = v.requested, .page = dcx ? 2 : 1, .readBufferSize = 64});
          ++runs;
          const std::set<std::int32_t> documented = {1, -1, -4, -9};
          EXPECT_TRUE(documented.count(r.status)) << r.status;
          EXPECT_TRUE(Tk().Balanced()) << "variant " << v.planeBits << "x" << v.planeCount << " fault " << int(fault) << " n " << n;
          // Once InitBitmap has run, a failing load must free the bitmap exactly once. A load that
          // fails earlier has nothing to free, and a successful one leaves the bitmap to its
          // caller; both expect 0.
          const bool setUp = Count("InitBitmap") == 1;
          EXPECT_EQ(Count("FreeBitmap"), setUp && r.status < 0 ? 1u : 0u) << r.status;
          // ConversionEnd belongs to a successful load that started a conversion. After a failure
          // it must not be called, and FreeBitmap is the only release expected.
          EXPECT_EQ(Count("ConversionEnd"), r.status == 1 && Count("ConversionStart") == 1 ? 1u : 0u);
          if (r.status == 1) {
            EXPECT_EQ(r.lines.size(), 9u);
          }
          if (!Tk().faultFired) {
            EXPECT_EQ(r.status, 1);
            break;
          }
        }
      }
    }
  }
  RecordProperty("LoadRuns", runs);
}

struct SaveVariant {
  const char* start;  // "none", "pcx" (widened into a DCX), "dcx"
  bool multiPage;
};

TEST(FaultSweepTest, SaveFinishesOnceAndReleasesEverything) {
  const SaveVariant variants[] = {{"none", false}, {"none", true}, {"pcx", true}, {"dcx", true}, {"dcx", false}};
  int runs = 0;
  for (std::int32_t depth : {1, 4, 8, 24}) {
    for (const SaveVariant& v : variants) {
      Tk().Reset();
      SourceImage first = MakeImage(30, 4, 8, 1);
      if (std::string(v.start) == "pcx") {
        ASSERT_EQ(SaveFile("o", first, {.target = 8}).status, 1);
      } else if (std::string(v.start) == "dcx") {
        ASSERT_EQ(SaveFile("o", first, {.target = 8, .saveFlags = 4}).status, 1);
      }
      // Snapshot of the fault-free starting file. Each run gets it back, so a save damaged by one
      // fault never becomes the input of the next.
      const auto before = Tk().files;
      // A failed append must leave this many pages: none when no file existed, otherwise the one
      // page saved above.
      const std::int32_t pagesBefore = std::string(v.start) == "none" ? 0 : 1;
      for (Fault fault : kAllFaults) {
        for (int n = 1;; ++n) {
          Tk().Reset();
          Tk().files = before;
          Tk().allocLimit = 4100;  // several chunks when a move is needed
          SourceImage image = MakeImage(45, 6, depth, 2);
          Arm(fault, n);
          const SaveResult r = SaveFile("o", image, {.target = depth, .saveFlags = v.multiPage ? 4u : 0u});
          ++runs;
          const std::set<std::int32_t> documented = {1, -1, -4, -5, -7, -14};
          EXPECT_TRUE(documented.count(r.status)) << r.status;
          EXPECT_EQ(r.finishCalls, 1);
          EXPECT_TRUE(Tk().Balanced()) << depth << " " << v.start << " fault " << int(fault) << " n " << n;
          // Kept before the page check below, whose Reset would lose it.
          const bool fired = Tk().faultFired;
          // A multi-page save that failed lists no page it did not finish.
          if (v.multiPage && r.status != 1 && Tk().files.count("o") != 0) {
            // Copied out before Reset drops the files. The Reset also disarms the fault, so
            // CountPages reads the result undisturbed.
            const Bytes left = Tk().files["o"];
            Tk().Reset();
            Tk().files["o"] = left;
            const std::int32_t h = Tk().OpenForTest("o");
            EXPECT_EQ(filter::CountPages(h), pagesBefore)
                << depth << " " << v.start << " fault " << int(fault) << " n " << n;
            KernelClose(h);
          }
          if (!fired) {
            EXPECT_EQ(r.status, 1);
            break;
          }
        }
      }
    }
  }
  RecordProperty("SaveRuns", runs);
}

// Hostile headers: each loads or is refused with a documented code, asks for
// no allocation beyond what its own numbers can justify, and hands the
// callback only cleared bytes (the page's data is all zeros, so any other
// byte would be heap contents).
struct Hostile {
  const char* name;
  // Applied after Geometry, so it overrides the looped values: PlaneCountTwo runs with 2 planes
  // whatever the planes loop chose.
  std::function<void(HeaderFields&)> patch;
};

TEST(HostileHeaderTest, LoadOrRefuseCleanly) {
  const Hostile cases[] = {
      {"PlaneLineBytesZero", [](HeaderFields& h) { h.planeLineBytes = 0; }},
      {"PlaneLineBytesOne", [](HeaderFields& h) { h.planeLineBytes = 1; }},
      {"PlaneLineBytesOdd", [](HeaderFields& h) { h.planeLineBytes = 7; }},
      {"PlaneLineBytesTooSmall", [](HeaderFields& h) { h.planeLineBytes = 2; h.xMax = 3999; }},
      {"PlaneLineBytesHuge", [](HeaderFields& h) { h.planeLineBytes = 0x7FFF; }},
      {"PlaneLineBytesNegative", [](HeaderFields& h) { h.planeLineBytes = -2; }},
      {"PlaneCountZero", [](HeaderFields& h) { h.planeCount = 0; }},
      {"PlaneCountTwo", [](HeaderFields& h) { h.planeCount = 2; }},
      {"PlaneCountTwoOfTwoBits", [](HeaderFields& h) { h.planeCount = 2; h.planeBits = 2; }},
      {"PlaneCountFive", [](HeaderFields& h) { h.planeCount = 5; h.planeBits = 1; }},
      {"PlaneCount127", [](HeaderFields& h) { h.planeCount = 127; }},
      {"PlaneCountNegative", [](HeaderFields& h) { h.planeCount = -3; }},
      {"PlaneBitsZero", [](HeaderFields& h) { h.planeBits = 0; }},
      {"PlaneBitsThree", [](HeaderFields& h) { h.planeBits = 3; }},
      {"PlaneBitsSixteen", [](HeaderFields& h) { h.planeBits = 16; }},
      {"WidthZero", [](HeaderFields& h) { h.xMax = -1; }},
      {"WidthNegative", [](HeaderFields& h) { h.xMin = 100; h.xMax = -100; }},
      {"WidthHuge", [](HeaderFields& h) { h.xMin = -32768; h.xMax = 32767; }},
      {"Width32767", [](HeaderFields& h) { h.xMax = 32766; }},
      {"HeightZero", [](HeaderFields& h) { h.yMax = -1; }},
      {"HeightNegative", [](HeaderFields& h) { h.yMin = 5; h.yMax = -30000; }},
      {"HeightHuge", [](HeaderFields& h) { h.yMin = -32768; h.yMax = 100; }},
  };
  for (const Hostile& c : cases) {
    for (std::int32_t bits : {1, 4, 8}) {
      for (std::int32_t planes : {1, 3, 4}) {
        HeaderFields h = Geometry(20, 3, bits, planes, 20);
        c.patch(h);
        Bytes file = MakeHeader(h);
        // In PCX run coding 0xFF stands for a run of 63, so each pair gives 63 zero bytes and the
        // 40 pairs 2520.
        for (int i = 0; i < 40; ++i) Append(file, {0xFF, 0x00});  // zeros only
        Tk().Reset();
        Tk().files["h"] = file;
        const LoadResult r = LoadFile("h", {.requestedDepth = 24});
        EXPECT_TRUE(r.status == 1 || r.status == -1) << c.name << " " << r.status;
        EXPECT_TRUE(Tk().Balanced()) << c.name;
        const std::int64_t plb = std::max(h.planeLineBytes, 0);
        const std::int64_t width = std::max(h.xMax - h.xMin + 1, 0);
        // Room for one line of all planes, counting at least four, plus four bytes per pixel of
        // width and 64 KiB fixed. WidthHuge gives 32767 + 32768 + 1 = 65536 pixels and so 262144
        // bytes for the width term.
        const std::int64_t justified = plb * std::max(std::abs(h.planeCount), 4) + 4 * width + 65536;
        for (const std::string& alloc : Tk().Calls({"Alloc"})) {
          // Skips the five letters of "Alloc" and one separator, leaving the size.
          EXPECT_LE(std::stoll(alloc.substr(6)), justified) << c.name << " " << alloc;
        }
        for (const Bytes& line : r.lines) {
          ASSERT_TRUE(std::all_of(line.begin(), line.end(), [](std::uint8_t b) { return b == 0; }))
              << c.name << ": a byte that is not the page's reached the callback";
        }
      }
    }
  }
}

TEST(HostileHeaderTest, DirectoriesThatLieAndFilesCutShort) {
  const PixelPage page = MakePixelPage(9, 4, 8, 1, 1);
  Bytes dcx = MakeDcx({page.file, page.file});
  const auto size = static_cast<std::uint32_t>(dcx.size());
  auto withEntries = [&](std::initializer_list<std::uint32_t> entries) {
    Bytes f = dcx;
    std::uint32_t k = 0;
    // Overwrites the directory in place, from byte 4 on, and leaves the pages where they are. Two
    // entries land at bytes 4 and 8 and the terminating 0 at 12.
    for (std::uint32_t e : entries) filter::WriteLe32(f.data() + 4 + 4 * k++, e);
    filter::WriteLe32(f.data() + 4 + 4 * k, 0);
    return f;
  };
  // Offsets past the end, inside the directory itself, the same page three times, too near the end
  // for a 128-byte header, and one too large for a signed 32-bit value.
  const std::vector<Bytes> files = {withEntries({size + 100, 4100}), withEntries({8, 4100}),
                                    withEntries({4100, 4100, 4100}), withEntries({size - 100, 4100}),
                                    withEntries({0xFFFFFFF0u})};
  for (const Bytes& f : files) {
    for (std::int32_t p = 1; p <= 3; ++p) {
      Tk().Reset();
      Tk().files["d"] = f;
      const LoadResult r = LoadFile("d", {.requestedDepth = 8, .page = p});
      EXPECT_TRUE(r.status == 1 || r.status == -9 || r.status == -4) << r.status;
      EXPECT_TRUE(Tk().Balanced());
    }
  }
  // The bound is inclusive, so the uncut file is tried too. Below 128 bytes the header is
  // incomplete and -9 is due; from 128 on the load must succeed even with no pixel data left.
  for (std::size_t cut = 0; cut <= page.file.size(); ++cut) {
    Tk().Reset();
    Tk().files["c"] = Bytes(page.file.begin(), page.file.begin() + static_cast<std::ptrdiff_t>(cut));
    const LoadResult r = LoadFile("c", {.requestedDepth = 8});
    EXPECT_EQ(r.status, cut < 128 ? -9 : 1) << "cut at " << cut;
    EXPECT_TRUE(Tk().Balanced());
  }
}

}  // namespace
}  // namespace pcx::test
