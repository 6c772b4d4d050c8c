// Separate readers decode at once on separate threads, over one memory block
// and one file: every thread gets the pixels one thread alone gets; appends
// from several threads queue up. Run under ThreadSanitizer by the tsan preset.
#include <gtest/gtest.h>

#include <thread>

#include "pcx/pcx.h"
#include "tests/library_fixtures.h"

namespace pcx::library_test {
namespace {

TEST(LibraryThreadsTest, SeparateReadersDecodeAtOnce) {
  Scratch scratch;
  // The pages differ in shape on purpose: 301 is odd, so its lines are padded to 302 bytes, and
  // the second page carries no palette.
  const Bytes file = Dcx({EightBitPage(301, 97), EightBitPage(64, 250, false), EightBitPage(17, 3)});
  const std::string path = scratch.Write("book.dcx", file);
  std::vector<Bytes> alone;
  {
    // One reader on one thread decodes each page first, and these pixels are what every thread is
    // later compared with. The block frees that reader before the threads start.
    OpenReader r(Source::kMemory, path, file);
    for (std::int32_t page = 1; page <= 3; ++page) {
      std::uint64_t size = 0;
      ASSERT_EQ(pcx_decoded_size(r.get(), page, PCX_FORMAT_RGBA8, &size), PCX_OK);
      Bytes out(size);
      ASSERT_EQ(pcx_decode(r.get(), page, PCX_FORMAT_RGBA8, out.data(), out.size(), nullptr, nullptr), PCX_OK);
      alone.push_back(out);
    }
  }
  constexpr int kThreads = 8, kRounds = 6;
  // Each thread counts in its own element, so the counters need no lock, and the checks on them
  // wait until the threads are joined.
  std::vector<int> mismatches(kThreads, 0), failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop goes on changing it; what is taken by reference outlives the
    // threads, which are joined below.
    threads.emplace_back([&, t] {
      const Source sources[] = {Source::kMemory, Source::kFile, Source::kDescriptor, Source::kCallback};
      for (int round = 0; round < kRounds; ++round) {
        // Each round shifts the source by one, so different kinds run side by side: in round 0
        // threads 0 to 3 take memory, file, descriptor and callback, and in round 1 thread 0 takes
        // the file.
        OpenReader r(sources[(t + round) % 4], path, file);
        for (std::int32_t page = 1; page <= 3; ++page) {
          Bytes out(alone[static_cast<std::size_t>(page - 1)].size());
          if (pcx_decode(r.get(), page, PCX_FORMAT_RGBA8, out.data(), out.size(), nullptr, nullptr) != PCX_OK) {
            ++failures[static_cast<std::size_t>(t)];
          } else if (out != alone[static_cast<std::size_t>(page - 1)]) {
            ++mismatches[static_cast<std::size_t>(t)];
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[static_cast<std::size_t>(t)], 0) << "thread " << t;
    EXPECT_EQ(mismatches[static_cast<std::size_t>(t)], 0) << "thread " << t;
  }
}

// Appends from several threads to one file queue up on its lock: every page
// is listed once and reads back whole.
TEST(LibraryThreadsTest, AppendsToOneFileQueueUp) {
  Scratch scratch;
  // Only the name is formed here; the file does not exist until an append makes it, so the threads
  // also compete to create it.
  const std::string path = scratch.Path("book.dcx");
  constexpr int kThreads = 6, kPages = 5;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread's pages are grey of its own value and size.
      const Bytes grey(static_cast<std::size_t>(3 * (t + 1)) * 5, static_cast<std::uint8_t>(40 * t));
      pcx_image image{};
      // The width tells which thread wrote a page: 3 for thread 0, up to 18 for thread 5.
      image.width = 3 * (t + 1);
      image.height = 5;
      image.format = PCX_FORMAT_GREY8;
      image.pixels = grey.data();
      for (int k = 0; k < kPages; ++k) {
        if (pcx_append_page(path.c_str(), &image, nullptr) != PCX_OK) ++failures[static_cast<std::size_t>(t)];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[static_cast<std::size_t>(t)], 0) << "thread " << t;
  // The empty bytes do no harm, as a file source reads through the path alone.
  OpenReader r(Source::kFile, path, {});
  std::int32_t count = 0;
  ASSERT_EQ(pcx_page_count(r.get(), &count), PCX_OK);
  ASSERT_EQ(count, kThreads * kPages);
  std::vector<int> perThread(kThreads, 0);
  for (std::int32_t page = 1; page <= count; ++page) {
    pcx_page_info info;
    ASSERT_EQ(pcx_describe(r.get(), page, &info), PCX_OK);
    ASSERT_EQ(info.damage, 0u) << "page " << page;
    // Undoes the width given above, so 12 gives thread 3; the range check below must come before t
    // indexes perThread.
    const int t = info.width / 3 - 1;
    ASSERT_TRUE(t >= 0 && t < kThreads) << "page " << page;
    Bytes back(static_cast<std::size_t>(info.width) * 5);
    ASSERT_EQ(pcx_decode(r.get(), page, PCX_FORMAT_GREY8, back.data(), back.size(), nullptr, nullptr), PCX_OK);
    EXPECT_EQ(back, Bytes(back.size(), static_cast<std::uint8_t>(40 * t))) << "page " << page;
    ++perThread[static_cast<std::size_t>(t)];
  }
  // The total of 30 alone would not show one thread's page lost and another's listed twice; five
  // for each thread does.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(perThread[static_cast<std::size_t>(t)], kPages) << "thread " << t;
}

}  // namespace
}  // namespace pcx::library_test
