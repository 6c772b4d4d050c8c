// The shared harness of the fuzz targets: options taken from the front of
// the input, the filter run against the test kernel's in-memory files, and
// helpers that load every page or save a bitmap. A failed property aborts,
// so libFuzzer and the replay main both report it.
#ifndef PCX_FUZZ_HARNESS_H
#define PCX_FUZZ_HARNESS_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/property.h"
#include "kernel/records.h"
#include "tests/support/test_kernel.h"

namespace pcx::fuzz {

using Bytes = std::vector<std::uint8_t>;

// Takes option bytes from the front of the input; zeros once it runs out.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint16_t Word() { return static_cast<std::uint16_t>(Byte() | (Byte() << 8)); }
  Bytes Rest() { return Bytes(data_ + std::min(at_, size_), data_ + size_); }
  Bytes Take(std::size_t n) {
    const std::size_t from = std::min(at_, size_), to = std::min(at_ + n, size_);
    at_ = to;
    return Bytes(data_ + from, data_ + to);
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_, at_ = 0;
};


// A fresh test kernel without its call log, which fuzzing does not need.
void ResetKernel();

// What a load answers when the harness's callback stopped it early.
inline constexpr std::int32_t kStoppedEarly = 7;

struct Loaded {
  std::int32_t status = 0;
  std::int32_t width = 0, depth = 0;
  std::vector<Bytes> lines;
};

// Loads one page of a test-kernel file; the callback reads every byte of
// every line it is given.
Loaded LoadPage(const std::string& name, std::int32_t page, std::int32_t requestedDepth,
                std::uint32_t flags = 0, std::int32_t readBufferSize = 4096);

// Saves a bitmap of the given depth and lines to a test-kernel file.
std::int32_t SavePage(const std::string& name, BitmapDescriptor& bitmap, const std::vector<Bytes>& lines,
                      std::int32_t target, std::uint32_t saveFlags);

}  // namespace pcx::fuzz

#endif  // PCX_FUZZ_HARNESS_H
