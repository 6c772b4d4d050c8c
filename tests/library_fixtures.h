// Fixtures for the embedding library's suites: PCX pages built byte by byte
// (a header and a naive run-length code, independent of the filter's
// encoder), files in a scratch folder, and the four kinds of source.
#ifndef PCX_TESTS_LIBRARY_FIXTURES_H
#define PCX_TESTS_LIBRARY_FIXTURES_H

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pcx/pcx.h"

namespace pcx::library_test {

using Bytes = std::vector<std::uint8_t>;

struct RowName {
  template <class Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
    return row.param.name;
  }
};

inline void Put16(Bytes& b, std::size_t at, std::int32_t v) {
  b[at] = static_cast<std::uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}
inline void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (8 * k));
}

// A 128-byte header of the given geometry.
inline Bytes Header(std::int32_t width, std::int32_t height, std::int32_t planeBits, std::int32_t planeCount,
                    std::int32_t planeLineBytes) {
  Bytes h(128, 0);
  h[0] = 0x0A;
  h[1] = 5;
  h[2] = 1;
  h[3] = static_cast<std::uint8_t>(planeBits);
  Put16(h, 8, width - 1);
  Put16(h, 10, height - 1);
  Put16(h, 12, 72);
  Put16(h, 14, 72);
  h[65] = static_cast<std::uint8_t>(planeCount);
  Put16(h, 66, planeLineBytes);
  return h;
}

// Every byte of 192 or more behind a count prefix of 1, every other bare.
inline Bytes EncodeNaive(const Bytes& plain) {
  Bytes code;
  for (std::uint8_t b : plain) {
    if (b >= 0xC0) code.push_back(0xC1);
    code.push_back(b);
  }
  return code;
}

// An 8-bit page of width x height whose pixel (x, y) is (x + 3y) mod 256,
// with its 256 colours (colour i = (i, 255 - i, i / 2)) unless told not.
inline Bytes EightBitPage(std::int32_t width, std::int32_t height, bool withPalette = true) {
  const std::int32_t plb = (width + 1) / 2 * 2;
  Bytes file = Header(width, height, 8, 1, plb);
  for (std::int32_t y = 0; y < height; ++y) {
    Bytes line(static_cast<std::size_t>(plb), 0);
    for (std::int32_t x = 0; x < width; ++x) line[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(x + 3 * y);
    const Bytes code = EncodeNaive(line);
    file.insert(file.end(), code.begin(), code.end());
  }
  if (withPalette) {
    file.push_back(0x0C);
    for (int i = 0; i < 256; ++i) {
      file.push_back(static_cast<std::uint8_t>(i));
      file.push_back(static_cast<std::uint8_t>(255 - i));
      file.push_back(static_cast<std::uint8_t>(i / 2));
    }
  }
  return file;
}

// A DCX file: a full directory, then the pages in order.
inline Bytes Dcx(const std::vector<Bytes>& pages) {
  Bytes file(4100, 0);
  Put32(file, 0, 0x3ADE68B1u);
  for (std::size_t k = 0; k < pages.size(); ++k) {
    Put32(file, 4 + 4 * k, static_cast<std::uint32_t>(file.size()));
    file.insert(file.end(), pages[k].begin(), pages[k].end());
  }
  return file;
}

// 1,528 bytes whose header claims 16000 x 16000 pixels of three 8-bit planes.
inline Bytes OversizedHeader() {
  Bytes file = Header(16000, 16000, 8, 3, 16000);
  for (int k = 0; k < 700; ++k) {
    file.push_back(0xFF);
    file.push_back(0x00);
  }
  return file;
}

// A scratch folder of the test's own, removed with it.
class Scratch {
 public:
  Scratch() {
    char pattern[] = "/tmp/pcx-library-test-XXXXXX";
    dir_ = ::mkdtemp(pattern);
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  [[nodiscard]] std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string Write(const std::string& name, const Bytes& bytes) const {
    const std::string path = Path(name);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  }

 private:
  std::string dir_;
};

inline Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The four ways into a reader.
enum class Source { kFile, kDescriptor, kMemory, kCallback };

struct CallbackBytes {
  const Bytes* bytes;
  std::size_t at = 0;
};

// Gives the bytes in pieces of at most 1000, as a stream would.
inline std::int64_t ReadPieces(void* user, void* buffer, std::uint64_t size) {
  auto* c = static_cast<CallbackBytes*>(user);
  const std::size_t n = std::min<std::size_t>({static_cast<std::size_t>(size), c->bytes->size() - c->at, 1000});
  if (n > 0) std::memcpy(buffer, c->bytes->data() + c->at, n);
  c->at += n;
  return static_cast<std::int64_t>(n);
}

// A reader on one source of the file at path (whose bytes are `bytes`);
// frees itself, and closes the descriptor it opened.
class OpenReader {
 public:
  OpenReader(Source source, const std::string& path, const Bytes& bytes, std::uint64_t maxPixels = 0,
             std::uint64_t maxBytes = 0)
      : reader_(pcx_reader_new()), feed_{&bytes} {
    (void)pcx_reader_set_limits(reader_, maxPixels, maxBytes);
    switch (source) {
      case Source::kFile: status_ = pcx_reader_open_file(reader_, path.c_str()); break;
      case Source::kDescriptor:
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        status_ = pcx_reader_open_fd(reader_, fd_);
        break;
      case Source::kMemory: status_ = pcx_reader_open_memory(reader_, bytes.data(), bytes.size()); break;
      case Source::kCallback: status_ = pcx_reader_open_callback(reader_, &ReadPieces, &feed_); break;
    }
  }
  OpenReader(const OpenReader&) = delete;
  OpenReader& operator=(const OpenReader&) = delete;
  ~OpenReader() {
    pcx_reader_free(reader_);
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] pcx_reader* get() const { return reader_; }
  [[nodiscard]] std::int32_t status() const { return status_; }

 private:
  pcx_reader* reader_;
  CallbackBytes feed_;
  int fd_ = -1;
  std::int32_t status_ = PCX_ERR_STATE;
};

inline const char* SourceName(Source s) {
  switch (s) {
    case Source::kFile: return "File";
    case Source::kDescriptor: return "Descriptor";
    case Source::kMemory: return "Memory";
    default: return "Callback";
  }
}

}  // namespace pcx::library_test

#endif  // PCX_TESTS_LIBRARY_FIXTURES_H
