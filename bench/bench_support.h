// What both benchmark programs share: the generated pages and their PCX
// bytes (made once per run), and the callbacks a load and a save need.
#ifndef PCX_BENCH_BENCH_SUPPORT_H
#define PCX_BENCH_BENCH_SUPPORT_H

#include <cstdint>
#include <vector>

#include "bench/page_generator.h"
#include "kernel/records.h"

namespace pcx::bench {

struct Fixture {
  GeneratedPage page;
  std::vector<std::uint8_t> pcx;
};

// The page of this kind at its benchmark size (6000 x 4000, the scan
// 10000 x 14000) and its PCX bytes.
[[nodiscard]] const Fixture& GetFixture(PageKind kind);

// A load request for fileName into bitmap, whose lines go to a callback that
// only touches them.
[[nodiscard]] FilterLoadRequest LoadRequest(const char* fileName, BitmapDescriptor& bitmap);

// A save request for page at its own depth, its lines handed over by
// callbacks; with append, as one more DCX page of a file that is there.
// The request refers to page until the next call.
[[nodiscard]] FilterSaveRequest SaveRequest(const char* fileName, const GeneratedPage& page, bool append);

}  // namespace pcx::bench

#endif  // PCX_BENCH_BENCH_SUPPORT_H
