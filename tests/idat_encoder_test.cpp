// The banded, threaded IDAT encoder against libpng: random images written
// with every mix of band size, thread count, filter and compression read
// back to the same rows, in one valid zlib stream.
#include <png.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host/tool/png/idat_encoder.h"

namespace pcx::tool {
namespace {

void PutBig32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void Chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
  PutBig32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  PutBig32(out, static_cast<std::uint32_t>(crc32_z(0, out.data() + start, out.size() - start)));
}

struct Picture {
  std::uint32_t width, height;
  int colourType, bitDepth;  // what IHDR says
  std::size_t rowBytes;
  unsigned bpp;
  std::vector<std::uint8_t> rows;
};

// Smooth ramps with noise and repeated stretches, so every filter and both
// compressions find something to do.
Picture Make(std::mt19937& random, bool rgb, int noiseLevel = -1) {
  Picture p{};
  p.width = 1 + random() % 300;
  p.height = 1 + random() % 120;
  p.colourType = rgb ? 2 : 3;
  p.bitDepth = rgb ? 8 : 1 << (random() % 4);
  p.rowBytes = rgb ? 3 * p.width : (p.width * static_cast<std::uint32_t>(p.bitDepth) + 7) / 8;
  p.bpp = rgb ? 3 : 1;
  p.rows.resize(p.rowBytes * p.height);
  const unsigned noise = noiseLevel >= 0 ? static_cast<unsigned>(noiseLevel) : random() % 3;
  for (std::uint32_t y = 0; y < p.height; ++y) {
    for (std::size_t i = 0; i < p.rowBytes; ++i) {
      const auto ramp = static_cast<std::uint8_t>(i / p.bpp + 2 * y + 40 * (i % p.bpp));
      p.rows[y * p.rowBytes + i] = static_cast<std::uint8_t>(ramp + (noise ? random() % (4 << noise) : 0));
    }
    if (y > 0 && random() % 4 == 0) {
      std::memcpy(&p.rows[y * p.rowBytes], &p.rows[(y - 1) * p.rowBytes], p.rowBytes);
    }
  }
  if (!rgb && p.bitDepth < 8 && (p.width * static_cast<std::uint32_t>(p.bitDepth)) % 8 != 0) {
    // libpng hands back the padding bits as they are stored: keep them 0.
    const int unused = 8 - static_cast<int>((p.width * static_cast<std::uint32_t>(p.bitDepth)) % 8);
    for (std::uint32_t y = 0; y < p.height; ++y) p.rows[y * p.rowBytes + p.rowBytes - 1] &= 0xFF << unused;
  }
  return p;
}

std::vector<std::uint8_t> Encode(const Picture& p, const IdatOptions& options) {
  std::FILE* file = std::tmpfile();
  {
    IdatEncoder encoder(options, file);
    for (std::uint32_t y = 0; y < p.height; ++y) EXPECT_TRUE(encoder.Row(&p.rows[y * p.rowBytes]));
    EXPECT_TRUE(encoder.Finish());
  }
  std::vector<std::uint8_t> idat(static_cast<std::size_t>(std::ftell(file)));
  std::rewind(file);
  EXPECT_EQ(std::fread(idat.data(), 1, idat.size(), file), idat.size());
  std::fclose(file);
  return idat;
}

struct Reader {
  const std::vector<std::uint8_t>& data;
  std::size_t at = 0;
};

void ReadBytes(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  if (r->at + n > r->data.size()) png_error(png, "past the end");
  std::memcpy(out, r->data.data() + r->at, n);
  r->at += n;
}

// libpng's errors jump back into this frame, which therefore holds nothing
// with a destructor and changes no local after the jump is set.
bool ReadRows(Reader* reader, std::uint32_t height, std::size_t rowBytes, std::uint8_t* rows) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, reader, &ReadBytes);
  png_read_info(png, info);
  for (std::uint32_t y = 0; y < height; ++y) png_read_row(png, rows + y * rowBytes, nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// The rows libpng reads from a PNG holding these IDAT chunks; libpng checks
// every CRC and the stream's Adler-32.
std::vector<std::uint8_t> ReadBack(const Picture& p, const std::vector<std::uint8_t>& idat) {
  std::vector<std::uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  PutBig32(header, p.width);
  PutBig32(header, p.height);
  header.insert(header.end(), {static_cast<std::uint8_t>(p.bitDepth), static_cast<std::uint8_t>(p.colourType), 0, 0, 0});
  Chunk(file, "IHDR", header);
  if (p.colourType == 3) Chunk(file, "PLTE", std::vector<std::uint8_t>(3 * 256, 7));
  file.insert(file.end(), idat.begin(), idat.end());
  Chunk(file, "IEND", {});

  std::vector<std::uint8_t> rows(p.rows.size());
  Reader reader{file};
  if (!ReadRows(&reader, p.height, p.rowBytes, rows.data())) {
    ADD_FAILURE() << "libpng refused the stream";
    return {};
  }
  return rows;
}

TEST(IdatEncoder, EveryBandingReadsBackAsTheRows) {
  std::mt19937 random(20261224);
  for (int round = 0; round < 120; ++round) {
    const bool rgb = round % 2 == 0;
    const Picture p = Make(random, rgb);
    IdatOptions options;
    options.rowBytes = p.rowBytes;
    options.bpp = p.bpp;
    options.filter = rgb ? RowFilterChoice::kAdaptive : RowFilterChoice::kNone;
    options.compression = static_cast<Compression>(round % 3);
    options.threads = 1 + static_cast<unsigned>(random() % 4);
    // From a band of one row (primed by rows of several bands before it) to
    // one band for the whole image.
    options.bandBytes = 1 + random() % (p.rows.size() + 1);
    SCOPED_TRACE(testing::Message() << "round " << round << ": " << p.width << " x " << p.height << ", depth "
                                    << p.bitDepth << ", threads " << options.threads << ", band bytes "
                                    << options.bandBytes);
    const std::vector<std::uint8_t> idat = Encode(p, options);
    EXPECT_EQ(ReadBack(p, idat), p.rows);
  }
}

// The banded stream is as small as one stream over the whole image, give or
// take what each band adds: its chunk's 12 bytes, the flush marker and a
// block header with its own code tables.
TEST(IdatEncoder, BandsCostLittleSize) {
  std::mt19937 random(7);
  Picture p = Make(random, true, 1);
  while (p.rows.size() < 60000) p = Make(random, true, 1);
  IdatOptions whole;
  whole.rowBytes = p.rowBytes;
  whole.bpp = 3;
  whole.filter = RowFilterChoice::kAdaptive;
  whole.compression = Compression::kMatches;
  whole.bandBytes = p.rows.size() + 1;
  IdatOptions banded = whole;
  banded.threads = 3;
  banded.bandBytes = 8192;
  const std::size_t one = Encode(p, whole).size(), many = Encode(p, banded).size();
  EXPECT_LT(many, one + one / 50 + 100 * (p.rows.size() / 8192 + 1)) << one << " vs " << many;
}


// A 1-bit document page: a blank top margin, then lines of "glyphs" (a few
// stroke patterns placed at random), as scans and faxes are.
Picture Document(std::mt19937& random) {
  Picture p{};
  p.width = 2400;
  p.height = 1200;
  p.colourType = 3;
  p.bitDepth = 1;
  p.rowBytes = p.width / 8;
  p.bpp = 1;
  p.rows.assign(p.rowBytes * p.height, 0);
  static constexpr std::uint8_t kStrokes[4][3] = {{0x3C, 0x42, 0x3C}, {0x18, 0x18, 0x7E}, {0x66, 0x24, 0x18}, {0x7E, 0x60, 0x7E}};
  for (std::uint32_t line = 400; line + 20 < p.height; line += 24) {
    for (std::size_t x = 4; x + 2 < p.rowBytes; x += 2 + random() % 3) {
      const std::uint8_t* glyph = kStrokes[random() % 4];
      for (std::uint32_t y = 0; y < 12; ++y) p.rows[(line + y) * p.rowBytes + x] = glyph[y / 4];
    }
  }
  return p;
}

// Smooth colour ramps under noise, as a photo's filtered rows are: no string
// repeats but runs.
Picture Photo(std::mt19937& random) {
  Picture p{};
  p.width = 640;
  p.height = 400;
  p.colourType = 2;
  p.bitDepth = 8;
  p.rowBytes = 3 * p.width;
  p.bpp = 3;
  p.rows.resize(p.rowBytes * p.height);
  for (std::uint32_t y = 0; y < p.height; ++y) {
    for (std::uint32_t x = 0; x < p.width; ++x) {
      for (std::uint32_t c = 0; c < 3; ++c) {
        const std::uint32_t ramp = (x * (c + 1) + y * (3 - c)) / 5 + random() % 6;
        p.rows[y * p.rowBytes + 3 * x + c] = static_cast<std::uint8_t>(ramp);
      }
    }
  }
  return p;
}

IdatOptions OptionsFor(const Picture& p, Compression compression, unsigned threads) {
  IdatOptions options;
  options.rowBytes = p.rowBytes;
  options.bpp = p.bpp;
  options.filter = p.bpp == 3 ? RowFilterChoice::kAdaptive : RowFilterChoice::kNone;
  options.compression = compression;
  options.threads = threads;
  return options;
}

// Each band chooses its own compression from its own bytes: a document's
// blank margin does not condemn its text to runs, a photo keeps the faster
// runs, and the file is the same whatever the thread count.
TEST(IdatEncoder, EachBandChoosesByItsBytesWhateverTheThreads) {
  std::mt19937 random(29);
  const Picture document = Document(random);
  const Picture photo = Photo(random);

  for (const Picture* p : {&document, &photo}) {
    const std::vector<std::uint8_t> one = Encode(*p, OptionsFor(*p, Compression::kChoose, 1));
    for (const unsigned threads : {2u, 5u}) {
      EXPECT_EQ(Encode(*p, OptionsFor(*p, Compression::kChoose, threads)), one) << threads << " threads";
    }
    EXPECT_EQ(ReadBack(*p, one), p->rows);
  }
  const std::size_t chosen = Encode(document, OptionsFor(document, Compression::kChoose, 1)).size();
  const std::size_t matches = Encode(document, OptionsFor(document, Compression::kMatches, 1)).size();
  const std::size_t runs = Encode(document, OptionsFor(document, Compression::kRuns, 1)).size();
  EXPECT_LE(chosen, matches + matches / 100) << "runs " << runs;
  EXPECT_LT(chosen * 3, runs * 2);
  EXPECT_EQ(Encode(photo, OptionsFor(photo, Compression::kChoose, 1)),
            Encode(photo, OptionsFor(photo, Compression::kRuns, 1)));
}

// The IDAT chunks' data joined, inflated by zlib as one zlib stream (which
// checks its Adler-32); empty if zlib finds any fault or bytes after its end.
std::vector<std::uint8_t> InflateIdat(const std::vector<std::uint8_t>& idat, std::size_t expected) {
  std::vector<std::uint8_t> stream;
  for (std::size_t at = 0; at + 12 <= idat.size();) {
    const std::size_t length = std::size_t{idat[at]} << 24 | std::size_t{idat[at + 1]} << 16 |
                               std::size_t{idat[at + 2]} << 8 | idat[at + 3];
    EXPECT_EQ(std::memcmp(&idat[at + 4], "IDAT", 4), 0);
    stream.insert(stream.end(), idat.begin() + static_cast<std::ptrdiff_t>(at + 8),
                  idat.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
    at += 12 + length;
  }
  std::vector<std::uint8_t> out(expected + 64);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return {};
  z.next_in = stream.data();
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&z, Z_FINISH);
  const bool whole = status == Z_STREAM_END && z.avail_in == 0;
  out.resize(out.size() - z.avail_out);
  inflateEnd(&z);
  if (!whole) return {};
  return out;
}

struct JoinCase {
  const char* name;
  std::size_t rowBytes, height, bandBytes;
  unsigned threads;
  int content;  // 0 strokes, 1 random bytes (stored blocks), 2 strokes with random lines, 3 stripes of each kind
  Compression compression;
};

// Stripes of 40,000 bytes that take each way of coding in turn: a
// repeated pattern (the deep search), lines of words drawn at random (the
// shorter search), noise (runs), and a blank margin.
std::uint8_t StripeByte(std::mt19937& random, std::size_t x, std::size_t y, std::size_t stripe) {
  static constexpr std::uint8_t kStrokes[4] = {0x3C, 0x18, 0x66, 0x7E};
  switch (stripe % 4) {
    case 0: return kStrokes[(x / 3 + y / 5) % 4];
    case 1: {
      // Strokes drawn at random, each row of them twice.
      const std::size_t hash = ((y / 2) * 7919 + x) * 2654435761u;
      return kStrokes[(hash >> 13) % 4];
    }
    case 2: return static_cast<std::uint8_t>(random());
    default: return 0xFF;
  }
}

class JoinedBands : public testing::TestWithParam<JoinCase> {};

// Bands compressed to streams of their own, their last blocks unmarked and
// ended on a byte, make one stream that inflates to every filtered row,
// whichever coding and search depth each band took.
TEST_P(JoinedBands, InflateToTheFilteredRows) {
  const JoinCase& c = GetParam();
  std::mt19937 random(static_cast<unsigned>(c.rowBytes * 31 + c.height));
  Picture p{};
  p.width = static_cast<std::uint32_t>(c.rowBytes * 8);
  p.height = static_cast<std::uint32_t>(c.height);
  p.colourType = 3;
  p.bitDepth = 1;
  p.rowBytes = c.rowBytes;
  p.bpp = 1;
  p.rows.resize(c.rowBytes * c.height);
  static constexpr std::uint8_t kStrokes[4] = {0x3C, 0x18, 0x66, 0x7E};
  for (std::size_t y = 0; y < c.height; ++y) {
    for (std::size_t x = 0; x < c.rowBytes; ++x) {
      const bool noisy = c.content == 1 || (c.content == 2 && y % 7 == 3);
      p.rows[y * c.rowBytes + x] =
          c.content == 3 ? StripeByte(random, x, y, y * c.rowBytes / 40000)
          : noisy        ? static_cast<std::uint8_t>(random())
                         : kStrokes[(x / 3 + y / 5 + (x * y) % 11 / 10) % 4];
    }
  }
  IdatOptions options;
  options.rowBytes = c.rowBytes;
  options.bpp = 1;
  options.filter = RowFilterChoice::kNone;
  options.compression = c.compression;
  options.threads = c.threads;
  options.bandBytes = c.bandBytes;
  std::vector<std::uint8_t> filtered;
  for (std::size_t y = 0; y < c.height; ++y) {
    filtered.push_back(0);
    filtered.insert(filtered.end(), p.rows.begin() + static_cast<std::ptrdiff_t>(y * c.rowBytes),
                    p.rows.begin() + static_cast<std::ptrdiff_t>((y + 1) * c.rowBytes));
  }
  const std::vector<std::uint8_t> idat = Encode(p, options);
  const std::vector<std::uint8_t> inflated = InflateIdat(idat, filtered.size());
  ASSERT_EQ(inflated.size(), filtered.size());
  EXPECT_TRUE(inflated == filtered);
  if (c.height > 0) {
    EXPECT_EQ(ReadBack(p, idat), p.rows);
  }
  // Whatever each thread compressed before, a band's bytes are its own.
  if (c.threads > 1) {
    options.threads = 1;
    EXPECT_TRUE(Encode(p, options) == idat);
  }
}

INSTANTIATE_TEST_SUITE_P(
    IdatEncoder, JoinedBands,
    testing::Values(JoinCase{"ManyBands", 300, 2000, 64 << 10, 4, 0, Compression::kMatches},
                    JoinCase{"ManyBlocksInEachBand", 1200, 1500, 600 << 10, 3, 2, Compression::kMatches},
                    JoinCase{"ShortLastBand", 300, 1001, 30000, 2, 0, Compression::kMatches},
                    JoinCase{"OneRowBands", 40, 90, 1, 3, 2, Compression::kMatches},
                    JoinCase{"OneByteRows", 1, 500, 7, 2, 0, Compression::kMatches},
                    JoinCase{"StoredBlocks", 1000, 400, 50000, 2, 1, Compression::kMatches},
                    JoinCase{"OneBand", 500, 100, 0, 1, 2, Compression::kMatches},
                    JoinCase{"NoRows", 100, 0, 0, 2, 0, Compression::kMatches},
                    // Hundreds of bands to a dozen workers: bands wait to be
                    // written, raw buffers come back and workers are woken
                    // by each other many times over.
                    JoinCase{"ManyBandsToManyWorkers", 2000, 1500, 4000, 12, 2, Compression::kMatches},
                    JoinCase{"EachKindInTurn", 1000, 1200, 40000, 3, 3, Compression::kChoose},
                    JoinCase{"KindsChangingMidBand", 700, 900, 64000, 4, 3, Compression::kChoose}),
    [](const testing::TestParamInfo<JoinCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace pcx::tool
