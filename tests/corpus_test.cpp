// Real files made by other programs (../shared/corpus, skipped when absent),
// loaded through the dynamically loaded filter over the stand-in kernel.
// Readable files must load and match their reference images; malformed ones
// must load or be refused cleanly (the sanitizer builds watch for the rest).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <png.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "filter/exports.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The corpus folder: $PCX_CORPUS, or the one beside the checkout.
fs::path CorpusDir() {
  const char* given = std::getenv("PCX_CORPUS");
  return given != nullptr && *given != '\0' ? fs::path(given) : fs::path(PCX_CORPUS_DIR);
}

struct Row {
  std::string path, reference;
  bool malformed = false;
};

std::vector<Row> ManifestRows() {
  std::vector<Row> rows;
  std::ifstream manifest(CorpusDir() / "MANIFEST.md");
  std::string line;
  while (std::getline(manifest, line)) {
    if (line.rfind("| `", 0) != 0) continue;
    std::vector<std::string> cells;
    std::stringstream split(line.substr(1));
    std::string cell;
    while (std::getline(split, cell, '|')) cells.push_back(cell);
    if (cells.size() < 8) continue;
    auto quoted = [](const std::string& text, const std::string& suffix) {
      for (std::size_t at = text.find('`'); at != std::string::npos; at = text.find('`', at + 1)) {
        const std::size_t end = text.find('`', at + 1);
        if (end == std::string::npos) break;
        const std::string name = text.substr(at + 1, end - at - 1);
        if (suffix.empty() || (name.size() > suffix.size() &&
                                   name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)) {
          return name;
        }
        at = end;
      }
      return std::string();
    };
    Row row;
    row.path = quoted(cells[0], "");
    row.reference = quoted(cells[5], ".png");
    const std::string verdict = cells[cells.size() - 2];
    row.malformed = verdict.find("yes") != std::string::npos;
    if (!row.path.empty()) rows.push_back(row);
  }
  return rows;
}

struct Filter {
  Filter() {
    handle = dlopen(PCX_FILTER_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) load = reinterpret_cast<FltLoadFn>(dlsym(handle, "fltLoad"));
  }
  ~Filter() {
    if (handle != nullptr) dlclose(handle);
  }
  void* handle = nullptr;
  FltLoadFn load = nullptr;
};

struct Decoded {
  std::int32_t status = 0, width = 0, height = 0;
  std::vector<Bytes> rgb;  // lines as red, green, blue
};

int32_t Collect(BitmapDescriptor* b, uint8_t* line, int32_t, uintptr_t user) {
  auto* d = reinterpret_cast<Decoded*>(user);
  d->width = b->Width;
  Bytes rgb(3 * static_cast<std::size_t>(b->Width));
  for (std::int32_t x = 0; x < b->Width; ++x) {
    if (b->BitsPerPixel == 24) {
      std::copy(line + 3 * x, line + 3 * x + 3, rgb.begin() + 3 * x);
      continue;
    }
    const std::int32_t bits = b->BitsPerPixel;
    const std::uint32_t index = (line[x * bits / 8] >> (8 - bits - (x * bits) % 8)) & ((1u << bits) - 1);
    const RgbQuad& q = b->Palette[index];
    rgb[3 * x] = q.rgbRed;
    rgb[3 * x + 1] = q.rgbGreen;
    rgb[3 * x + 2] = q.rgbBlue;
  }
  d->rgb.push_back(rgb);
  return 1;
}

Decoded Load(const Filter& filter, const std::string& path, std::int32_t page) {
  Decoded d;
  // Asking for 24 bits without the conversion wish loads every page at its own depth.
  BitmapDescriptor bitmap{};
  bitmap.BitsPerPixel = 24;
  FilterLoadRequest request{};
  request.FileName = path.c_str();
  request.Bitmap = &bitmap;
  request.LineCallback = &Collect;
  request.UserData = reinterpret_cast<uintptr_t>(&d);
  request.PageNumber = page;
  request.ReadBufferSize = 65536;
  d.status = filter.load(&request);
  d.width = bitmap.Width;
  d.height = bitmap.Height;
  return d;
}

bool ReadReference(const std::string& path, std::int32_t& width, std::int32_t& height, Bytes& rgba) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGBA;
  rgba.assign(PNG_IMAGE_SIZE(image), 0);
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) return false;
  width = static_cast<std::int32_t>(image.width);
  height = static_cast<std::int32_t>(image.height);
  return true;
}

// Files whose references follow another reading of the format than this
// filter's; they must still load, at the right size. ICONDOC (three 1-bit
// planes, version 4) gets the fixed eight colours here, where its reference
// takes the header bytes, which hold no palette. CGA_BW's header holds a CGA
// background value (FF 00 00) where this filter reads colour 0 as red; its
// reference shows white.
const std::set<std::string> kOtherReading = {"kimageformats/ICONDOC.pcx", "kryptan-pcx/CGA_BW.PCX"};

TEST(CorpusTest, ReadableFilesMatchTheirReferences) {
  if (!fs::exists(CorpusDir() / "MANIFEST.md")) GTEST_SKIP() << "no corpus at " << CorpusDir().string() << " (set PCX_CORPUS to its folder)";
  Filter filter;
  ASSERT_NE(filter.load, nullptr) << dlerror();
  int compared = 0, matching = 0;
  for (const Row& row : ManifestRows()) {
    if (row.malformed) continue;
    const std::string path = (CorpusDir() / row.path).string();
    const Decoded d = Load(filter, path, 1);
    EXPECT_EQ(d.status, 1) << row.path;
    if (row.reference.empty()) continue;
    std::int32_t w = 0, h = 0;
    Bytes rgba;
    ASSERT_TRUE(ReadReference((CorpusDir() / row.reference).string(), w, h, rgba)) << row.reference;
    EXPECT_EQ(d.width, w) << row.path;
    EXPECT_EQ(static_cast<std::int32_t>(d.rgb.size()), h) << row.path;
    if (d.width != w || static_cast<std::int32_t>(d.rgb.size()) != h) continue;
    std::size_t differing = 0;
    for (std::int32_t y = 0; y < h; ++y) {
      for (std::int32_t x = 0; x < w; ++x) {
        const std::uint8_t* ref = &rgba[4 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x))];
        const std::uint8_t* got = &d.rgb[static_cast<std::size_t>(y)][3 * static_cast<std::size_t>(x)];
        if (ref[3] != 0 && (ref[0] != got[0] || ref[1] != got[1] || ref[2] != got[2])) ++differing;
      }
    }
    ++compared;
    matching += differing == 0 ? 1 : 0;
    if (kOtherReading.count(row.path) == 0) {
      EXPECT_EQ(differing, 0u) << row.path << " differs from " << row.reference;
    }
    if (differing != 0) std::printf("differs: %s (%zu pixels)\n", row.path.c_str(), differing);
  }
  std::printf("corpus: %d files compared, %d identical to their references\n", compared, matching);
}

TEST(CorpusTest, MalformedFilesLoadOrAreRefusedCleanly) {
  if (!fs::exists(CorpusDir() / "MANIFEST.md")) GTEST_SKIP() << "no corpus at " << CorpusDir().string() << " (set PCX_CORPUS to its folder)";
  Filter filter;
  ASSERT_NE(filter.load, nullptr) << dlerror();
  for (const Row& row : ManifestRows()) {
    if (!row.malformed) continue;
    const Decoded d = Load(filter, (CorpusDir() / row.path).string(), 1);
    EXPECT_TRUE(d.status == 1 || d.status < 0) << row.path << " gave " << d.status;
    for (const Bytes& line : d.rgb) EXPECT_EQ(line.size(), 3 * static_cast<std::size_t>(std::max(d.width, 0)));
  }
}

}  // namespace
