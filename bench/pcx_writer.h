// PCX bytes of a generated page, as the benchmarks and the comparison use
// them: 1-, 8- and 24-bit pages as the filter's save writes them, and the
// 16-colour chart as four 1-bit planes, the layout the save does not write.
#ifndef PCX_BENCH_PCX_WRITER_H
#define PCX_BENCH_PCX_WRITER_H

#include <vector>

#include "bench/page_generator.h"

namespace pcx::bench {

[[nodiscard]] std::vector<std::uint8_t> EncodePcx(const GeneratedPage& page);

}  // namespace pcx::bench

#endif  // PCX_BENCH_PCX_WRITER_H
