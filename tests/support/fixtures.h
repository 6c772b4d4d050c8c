// Fixtures for the suites: PCX pages and DCX files built byte by byte, and
// drivers that run fltLoad and fltSave against the test kernel.
#ifndef PCX_TESTS_SUPPORT_FIXTURES_H
#define PCX_TESTS_SUPPORT_FIXTURES_H

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/records.h"
#include "tests/support/test_kernel.h"

namespace pcx::test {

// Names the rows of a table test after their `name` field.
struct RowName {
  template <class Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
    return row.param.name;
  }
};

struct HeaderFields {
  std::uint8_t manufacturer = 0x0A;
  std::uint8_t version = 5;
  std::uint8_t encoding = 1;
  std::int32_t planeBits = 8;
  std::int32_t xMin = 0, yMin = 0, xMax = 0, yMax = 0;
  std::int32_t hDpi = 72, vDpi = 72;
  std::array<std::uint8_t, 48> palette{};
  std::int32_t planeCount = 1;
  std::int32_t planeLineBytes = 0;
};

[[nodiscard]] HeaderFields Geometry(std::int32_t width, std::int32_t height, std::int32_t planeBits,
                                  std::int32_t planeCount, std::int32_t planeLineBytes);
[[nodiscard]] Bytes MakeHeader(const HeaderFields& fields);
// Run-length code written independently of the filter's encoder: every byte
// of 192 or more behind a C1 prefix, everything else bare.
[[nodiscard]] Bytes EncodeNaive(const Bytes& plain);
// A page: header, then each plain plane segment encoded on its own.
[[nodiscard]] Bytes MakePage(const HeaderFields& fields, const std::vector<Bytes>& segments);
// 0x0C and 256 colours; colour i is rgb(i).
[[nodiscard]] Bytes MakeExtendedPalette(const std::function<std::array<std::uint8_t, 3>(int)>& rgb);
// A DCX file: a full 4100-byte directory followed by the pages in order.
[[nodiscard]] Bytes MakeDcx(const std::vector<Bytes>& pages);
void Append(Bytes& to, const Bytes& more);

struct LoadOptions {
  std::int32_t requestedDepth = 24;
  std::int32_t page = 1;
  std::uint32_t flags = 0;
  std::uint32_t conversionOption = 0;
  std::int32_t readBufferSize = 32768;
  std::int32_t stopAtLine = -1;  // 1-based line whose callback answers stopWith
  std::int32_t stopWith = 0;
  std::int32_t presetWidth = 0, presetHeight = 0, presetBytesPerLine = 0;  // with flags 0x1
};

struct LoadResult {
  std::int32_t status = 0;
  std::vector<Bytes> lines;  // each BytesPerLine bytes, as the callback saw them
  BitmapDescriptor bitmap{};
};

// Runs fltLoad on a file of the test kernel.
[[nodiscard]] LoadResult LoadFile(const std::string& name, const LoadOptions& options = {});

struct SaveOptions {
  std::int32_t target = 24;
  std::int32_t page = 1;
  std::uint32_t saveFlags = 0;
  std::int32_t rowOrder = 0;
  std::int32_t getLineFailsAt = -1;  // 0-based call that answers getLineResult
  std::int32_t getLineResult = 0;
  std::int32_t prepareResult = 1;
  bool reportExists = true;          // FileExistsCallback answers from the test kernel
  bool claimExists = false;          // ... or claims the file exists whatever the kernel holds
  bool existsCallback = true;        // false: the request has no FileExistsCallback
  std::int32_t workingHeightDelta = 0;  // the working bitmap's height differs from the bitmap's
};

// A bitmap to save: the working bitmap, and its lines at its own depth.
struct SourceImage {
  BitmapDescriptor bitmap{};
  std::vector<Bytes> lines;  // each at least the bytes the save reads
};

[[nodiscard]] SourceImage MakeImage(std::int32_t width, std::int32_t height, std::int32_t depth,
                                    std::uint32_t seed);

struct SaveResult {
  std::int32_t status = 0;
  std::uint32_t saveFlags = 0;
  int prepareCalls = 0, finishCalls = 0;
  std::vector<std::int32_t> lineIndices;
  std::vector<std::string> callbackOrder;  // "Prepare", "GetLine", "Finish", "FileExists"
};

[[nodiscard]] SaveResult SaveFile(const std::string& name, SourceImage& image,
                                  const SaveOptions& options = {});

// The pixels of a loaded page at its own depth, trimmed to the width.
[[nodiscard]] Bytes TrimLine(const Bytes& line, std::int32_t width, std::int32_t depth);

}  // namespace pcx::test

#endif  // PCX_TESTS_SUPPORT_FIXTURES_H
