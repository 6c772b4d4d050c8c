// Every page of every PCX and DCX file in the corpus (../shared/corpus,
// skipped when absent) through the library, from each source and in each
// pixel format, against fltLoad called directly on the file: the same
// pixels, or a refusal that every source gives alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "filter/exports.h"
#include "pcx/pcx.h"
#include "tests/library_fixtures.h"

namespace pcx::library_test {
namespace {

namespace fs = std::filesystem;

// Two routes to the same pixels meet here. For a page, LoadDirectly has fltLoad hand its lines to
// Collect, which fills a Reference, and Expected turns single pixels of that into the bytes of a
// format, to be held against what pcx_decode wrote. A second reader opened by file name must first
// agree with the source under test on the page count and on whether a format is admitted. The
// corpus folder comes from PCX_CORPUS, where an empty value counts as unset, or else from the
// compiled-in path.
fs::path CorpusDir() {
  const char* given = std::getenv("PCX_CORPUS");
  return given != nullptr && *given != '\0' ? fs::path(given) : fs::path(PCX_CORPUS_DIR);
}

std::vector<fs::path> CorpusFiles() {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(CorpusDir())) {
    if (!entry.is_regular_file()) continue;
    std::string ext = entry.path().extension().string();
    // Lower case lets names such as A.PCX match; the cast to unsigned char is needed because
    // std::tolower is undefined for negative values.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".pcx" || ext == ".dcx") files.push_back(entry.path());
  }
  // Directory iteration has no specified order, so sorting keeps runs comparable.
  std::sort(files.begin(), files.end());
  return files;
}

// A page as fltLoad delivers it when asked for 24 bits without the
// conversion wish: lines at the page's own depth, and the descriptor.
struct Reference {
  std::int32_t status = 0;
  BitmapDescriptor bitmap{};
  std::vector<Bytes> lines;
};

// Keeps only the bytes that hold pixels, rounded up to whole bytes: 10 pixels of 1 bit take (10 +
// 7) / 8 = 2. The user value must be the address of a live Reference.
int32_t Collect(BitmapDescriptor* b, uint8_t* line, int32_t, uintptr_t user) {
  auto* r = reinterpret_cast<Reference*>(user);
  const std::size_t bytes = b->BitsPerPixel == 24 ? 3 * static_cast<std::size_t>(b->Width)
                                                  : (static_cast<std::size_t>(b->Width) * static_cast<std::size_t>(b->BitsPerPixel) + 7) / 8;
  r->lines.emplace_back(line, line + bytes);
  return 1;
}

Reference LoadDirectly(const std::string& path, std::int32_t page) {
  Reference r;
  r.bitmap.BitsPerPixel = 24;
  FilterLoadRequest request{};
  request.FileName = path.c_str();
  request.Bitmap = &r.bitmap;
  request.LineCallback = &Collect;
  // The request points into the local r and at the caller's path, so both must stay in place until
  // fltLoad returns.
  request.UserData = reinterpret_cast<uintptr_t>(&r);
  request.PageNumber = page;
  request.ReadBufferSize = 65536;
  r.status = fltLoad(&request);
  return r;
}

// The pixel (x, y) of the reference in the format, computed here from the
// line and the descriptor's palette.
Bytes Expected(const Reference& r, std::int32_t format, std::int32_t x, std::int32_t y) {
  const Bytes& line = r.lines[static_cast<std::size_t>(y)];
  const std::int32_t bits = r.bitmap.BitsPerPixel;
  std::uint32_t red, green, blue, index = 0;
  if (bits == 24) {
    red = line[3 * static_cast<std::size_t>(x)];
    green = line[3 * static_cast<std::size_t>(x) + 1];
    blue = line[3 * static_cast<std::size_t>(x) + 2];
  } else {
    // The leftmost pixel sits in the highest bits. At 4 bits, x = 3 gives byte 12 / 8 = 1, shift 8
    // - 4 - 4 = 0 and mask 15, the low half. This holds for depths that divide 8, where no pixel
    // straddles two bytes.
    index = (static_cast<std::uint32_t>(line[static_cast<std::size_t>(x * bits / 8)]) >> (8 - bits - (x * bits) % 8)) &
            ((1u << bits) - 1);
    const RgbQuad& q = r.bitmap.Palette[index];
    red = q.rgbRed;
    green = q.rgbGreen;
    blue = q.rgbBlue;
  }
  const auto b8 = [](std::uint32_t v) { return static_cast<std::uint8_t>(v); };
  switch (format) {
    case PCX_FORMAT_RGBA8: return {b8(red), b8(green), b8(blue), 255};
    case PCX_FORMAT_RGB8: return {b8(red), b8(green), b8(blue)};
    // The weights add up to 256 and 128 rounds to nearest, so white stays 255 and pure red gives
    // (77 * 255 + 128) >> 8 = 77.
    case PCX_FORMAT_GREY8: return {b8((77 * red + 150 * green + 29 * blue + 128) >> 8)};
    default: return {b8(index)};
  }
}

struct FormatOf {
  const char* name;
  std::int32_t format;
  // Bytes per pixel; must equal the length of what Expected returns for the format, as sizes and
  // offsets are computed from it.
  std::uint32_t bytes;
};
const FormatOf kFormats[] = {{"RGBA8", PCX_FORMAT_RGBA8, 4}, {"RGB8", PCX_FORMAT_RGB8, 3},
                             {"GREY8", PCX_FORMAT_GREY8, 1}, {"INDEX8", PCX_FORMAT_INDEX8, 1}};

struct SourceRow {
  std::string name;
  Source source;
};

class LibraryCorpusTest : public ::testing::TestWithParam<SourceRow> {};

TEST_P(LibraryCorpusTest, EveryPageEqualsFltLoad) {
  // Checked before CorpusFiles, whose directory iterator throws on a missing folder.
  if (!fs::exists(CorpusDir())) GTEST_SKIP() << "no corpus at " << CorpusDir().string() << " (set PCX_CORPUS to its folder)";
  int pages = 0, compared = 0, refused = 0;
  for (const fs::path& file : CorpusFiles()) {
    const std::string path = file.string();
    SCOPED_TRACE(path);
    const Bytes bytes = ReadAll(path);
    OpenReader reader(GetParam().source, path, bytes);
    ASSERT_EQ(reader.status(), PCX_OK);
    OpenReader byName(Source::kFile, path, bytes);
    std::int32_t count = 0, countByName = 0;
    // Compared rather than required to be PCX_OK: a file that both readers refuse passes, and a
    // count left at 0 skips the page loop.
    const std::int32_t counted = pcx_page_count(reader.get(), &count);
    ASSERT_EQ(counted, pcx_page_count(byName.get(), &countByName));
    ASSERT_EQ(count, countByName);
    for (std::int32_t page = 1; page <= count; ++page) {
      SCOPED_TRACE("page " + std::to_string(page));
      ++pages;
      // Loaded once for all formats; its status is looked at only once a format is admitted, since
      // a refused page may fail here too.
      const Reference ref = LoadDirectly(path, page);
      for (const FormatOf& f : kFormats) {
        SCOPED_TRACE(f.name);
        std::uint64_t size = 0;
        const std::int32_t admitted = pcx_decoded_size(reader.get(), page, f.format, &size);
        std::uint64_t sizeByName = 0;
        ASSERT_EQ(admitted, pcx_decoded_size(byName.get(), page, f.format, &sizeByName));
        if (admitted != PCX_OK) {
          // Counts pairs of page and format, so one page can add up to four.
          ++refused;
          continue;
        }
        Bytes out(size);
        ASSERT_EQ(pcx_decode(reader.get(), page, f.format, out.data(), out.size(), nullptr, nullptr), PCX_OK);
        ASSERT_EQ(ref.status, 1);
        const std::int32_t w = ref.bitmap.Width, h = ref.bitmap.Height;
        // Must come before the pixel loop, because Expected indexes lines by y without a check.
        ASSERT_EQ(static_cast<std::int32_t>(ref.lines.size()), h);
        ASSERT_EQ(size, static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) * f.bytes);
        // Counted so that a bad page gives one failure instead of one for every pixel.
        std::size_t differing = 0;
        for (std::int32_t y = 0; y < h; ++y) {
          for (std::int32_t x = 0; x < w; ++x) {
            const Bytes want = Expected(ref, f.format, x, y);
            // Rows are packed without padding: with w = 10 in RGB8, pixel (3, 2) starts at (2 * 10
            // + 3) * 3 = 69.
            const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * f.bytes;
            if (!std::equal(want.begin(), want.end(), out.begin() + static_cast<std::ptrdiff_t>(at))) ++differing;
          }
        }
        EXPECT_EQ(differing, 0u);
        ++compared;
      }
    }
  }
  std::printf("library corpus (%s): %d pages, %d decodes equal to fltLoad, %d refused alike\n", GetParam().name.c_str(),
              pages, compared, refused);
  // Fails a run that compared nothing, such as an empty folder or one where every page was
  // refused.
  EXPECT_GT(compared, 0);
}

INSTANTIATE_TEST_SUITE_P(EverySource, LibraryCorpusTest,
                         ::testing::Values(SourceRow{"File", Source::kFile}, SourceRow{"Descriptor", Source::kDescriptor},
                                           SourceRow{"Memory", Source::kMemory}, SourceRow{"Callback", Source::kCallback}),
                         RowName());

}  // namespace
}  // namespace pcx::library_test
