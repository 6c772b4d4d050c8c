// Opening an input image by content, from a file or from standard input.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "host/tool/images/image.h"
#include "host/tool/formats/readers.h"
#include "host/tool/threads/read_ahead.h"

namespace pcx::tool {

namespace {

// Standard input, copied once into a temporary file so that it can be read
// more than once (an exact palette takes a first pass over the pixels).
std::FILE* StandardInput(std::string& error) {
  static std::FILE* copy = nullptr;
  if (copy == nullptr) {
    copy = std::tmpfile();
    if (copy == nullptr) {
      error = "-: cannot keep standard input";
      return nullptr;
    }
    char buffer[1 << 16];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) std::fwrite(buffer, 1, n, copy);
  }
  std::rewind(copy);
  return copy;
}

// A copy of standard input of the caller's own: readers on several threads
// (the pages of one multi-page input) each read at their own position.
std::mutex standardInputLock;
std::FILE* OwnStandardInput(std::string& error) {
  const std::lock_guard<std::mutex> lock(standardInputLock);
  std::FILE* shared = StandardInput(error);
  std::FILE* own = shared != nullptr ? std::tmpfile() : nullptr;
  if (own == nullptr) {
    if (error.empty()) error = "-: cannot keep standard input";
    return nullptr;
  }
  char buffer[1 << 16];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, shared)) > 0;) {
    if (std::fwrite(buffer, 1, n, own) != n) {
      std::fclose(own);
      error = "-: cannot keep standard input";
      return nullptr;
    }
  }
  std::rewind(own);
  return own;
}

// Rows of a format reader together with the file they come from.
class FileRows final : public RowSource {
 public:
  FileRows(std::FILE* file, bool owned, std::unique_ptr<RowSource> rows)
      : file_(file), owned_(owned), rows_(std::move(rows)) {}
  ~FileRows() override {
    rows_.reset();
    if (owned_) std::fclose(file_);
  }
  bool Next(std::uint8_t* row, std::string& error) override { return rows_->Next(row, error); }

 private:
  std::FILE* file_;
  bool owned_;
  std::unique_ptr<RowSource> rows_;
};

}  // namespace

std::unique_ptr<RowSource> OpenRows(const std::string& path, const AlphaRule& alpha, Image& image,
                                    std::string& error, std::int32_t page) {
  const bool standard = path == "-";
  std::FILE* in = standard ? OwnStandardInput(error) : std::fopen(path.c_str(), "rb");
  if (in == nullptr) {
    if (error.empty()) error = path + ": cannot open for reading: " + std::strerror(errno);
    return nullptr;
  }
  image = Image{};
  std::unique_ptr<RowSource> rows;
  switch (SniffInput(in)) {
    case InputFormat::kPng: rows = OpenPngRows(in, path, alpha, image, error); break;
    case InputFormat::kTiff: rows = OpenTiffRows(in, path, alpha, image, error, page); break;
    case InputFormat::kJpeg: rows = OpenJpegRows(in, path, image, error); break;
    case InputFormat::kGif: rows = OpenGifRows(in, path, alpha, image, error, page); break;
    case InputFormat::kBmp: rows = OpenBmpRows(in, path, alpha, image, error); break;
    case InputFormat::kWebp: rows = OpenWebpRows(in, path, alpha, image, error); break;
    case InputFormat::kPnm: rows = OpenPnmRows(in, path, alpha, image, error); break;
  }
  if (rows == nullptr) {
    std::fclose(in);
    return nullptr;
  }
  // Large images are unpacked on a thread beside the encoder.
  if (image.RowBytes() * static_cast<std::uint64_t>(std::max(0, image.height)) > (std::uint64_t{1} << 20)) {
    rows = ReadAhead(std::move(rows), image.RowBytes(), image.height);
  }
  return std::make_unique<FileRows>(in, true, std::move(rows));
}

std::int32_t CountPages(const std::string& path, std::string& error) {
  std::FILE* in = path == "-" ? OwnStandardInput(error) : std::fopen(path.c_str(), "rb");
  if (in == nullptr) {
    if (error.empty()) error = path + ": cannot open for reading: " + std::strerror(errno);
    return 0;
  }
  const std::int32_t pages = CountInputPages(in, path, error);
  std::fclose(in);
  return pages;
}

}  // namespace pcx::tool
