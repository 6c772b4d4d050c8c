/*
 * Builds PCX pages and DCX files as byte vectors, and runs fltLoad and fltSave with callbacks that
 * record what the filter does. A page is a header followed by separately encoded segments; a DCX
 * file is a directory whose offsets are filled in as pages are appended. The load callback finds
 * its options and result through the request's user value. Prepare and GetLine do the same for a
 * save, while Finish and Exists use g_saveContext, so only one SaveFile may run at a time.
 */
#include "tests/support/fixtures.h"

#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "filter/exports.h"
#include "filter/pcx_layout.h"

namespace pcx::test {

// The maxima are inclusive and the minima stay 0, so a width of 100 gives xMax 99.
HeaderFields Geometry(std::int32_t width, std::int32_t height, std::int32_t planeBits,
                    std::int32_t planeCount, std::int32_t planeLineBytes) {
  HeaderFields fields;
  fields.xMax = width - 1;
  fields.yMax = height - 1;
  fields.planeBits = planeBits;
  fields.planeCount = planeCount;
  fields.planeLineBytes = planeLineBytes;
  return fields;
}

Bytes MakeHeader(const HeaderFields& s) {
  Bytes h(128, 0);
  h[0] = s.manufacturer;
  h[1] = s.version;
  h[2] = s.encoding;
  h[3] = static_cast<std::uint8_t>(s.planeBits);
  filter::WriteLe16(&h[4], s.xMin);
  filter::WriteLe16(&h[6], s.yMin);
  filter::WriteLe16(&h[8], s.xMax);
  filter::WriteLe16(&h[10], s.yMax);
  filter::WriteLe16(&h[12], s.hDpi);
  filter::WriteLe16(&h[14], s.vDpi);
  std::memcpy(&h[16], s.palette.data(), 48);
  h[65] = static_cast<std::uint8_t>(s.planeCount);
  filter::WriteLe16(&h[66], s.planeLineBytes);
  filter::WriteLe16(&h[68], 1);
  return h;
}

Bytes EncodeNaive(const Bytes& plain) {
  Bytes code;
  for (std::uint8_t b : plain) {
    // A PCX decoder takes a byte with both top bits set as a run count, so such a value needs a
    // run of one before it: 05 C8 becomes 05 C1 C8.
    if (b >= 0xC0) code.push_back(0xC1);
    code.push_back(b);
  }
  return code;
}

void Append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// Segments must come in file order with their padding included, since they are not checked against
// planeLineBytes.
Bytes MakePage(const HeaderFields& fields, const std::vector<Bytes>& segments) {
  Bytes page = MakeHeader(fields);
  for (const Bytes& s : segments) Append(page, fields.encoding == 0 ? s : EncodeNaive(s));
  return page;
}

Bytes MakeExtendedPalette(const std::function<std::array<std::uint8_t, 3>(int)>& rgb) {
  Bytes p{0x0C};
  for (int i = 0; i < 256; ++i) {
    const auto c = rgb(i);
    p.insert(p.end(), c.begin(), c.end());
  }
  return p;
}

Bytes MakeDcx(const std::vector<Bytes>& pages) {
  Bytes file(filter::kPageDirectorySize, 0);
  filter::WriteLe32(file.data(), filter::kPageDirectoryMagic);
  for (std::size_t k = 0; k < pages.size(); ++k) {
    // The offset is the file size before the page is appended, so page 0 starts right behind the
    // directory. file.data() is fetched anew each round because Append may reallocate the buffer.
    filter::WriteLe32(file.data() + 4 + 4 * k, static_cast<std::uint32_t>(file.size()));
    Append(file, pages[k]);
  }
  return file;
}

namespace {

struct LoadContext {
  const LoadOptions* options;
  LoadResult* result;
};

// Keeps a copy of the line, empty if BytesPerLine is negative. The count n already includes it, so
// stopAtLine 3 lets two lines pass and answers the third with stopWith; the default of -1 never
// matches.
int32_t CaptureLine(BitmapDescriptor* bitmap, uint8_t* line, int32_t count, uintptr_t user) {
  auto* context = reinterpret_cast<LoadContext*>(user);
  EXPECT_EQ(count, 1);
  const auto length = static_cast<std::size_t>(std::max(bitmap->BytesPerLine, 0));
  context->result->lines.emplace_back(line, line + length);
  const auto n = static_cast<std::int32_t>(context->result->lines.size());
  return n == context->options->stopAtLine ? context->options->stopWith : 1;
}

}  // namespace

LoadResult LoadFile(const std::string& name, const LoadOptions& options) {
  LoadResult result;
  result.bitmap.BitsPerPixel = options.requestedDepth;
  result.bitmap.Flags = options.flags;
  result.bitmap.ConversionOption = options.conversionOption;
  result.bitmap.Width = options.presetWidth;
  result.bitmap.Height = options.presetHeight;
  result.bitmap.BytesPerLine = options.presetBytesPerLine;
  LoadContext context{&options, &result};
  FilterLoadRequest request{};
  request.FileName = name.c_str();
  request.Bitmap = &result.bitmap;
  request.LineCallback = &CaptureLine;
  request.UserData = reinterpret_cast<uintptr_t>(&context);
  request.PageNumber = options.page;
  request.ReadBufferSize = options.readBufferSize;
  result.status = fltLoad(&request);
  return result;
}

SourceImage MakeImage(std::int32_t width, std::int32_t height, std::int32_t depth,
                      std::uint32_t seed) {
  SourceImage image;
  BitmapDescriptor& b = image.bitmap;
  b.Width = width;
  b.Height = height;
  b.BitsPerPixel = depth;
  b.BytesPerLine = filter::BitmapBytesPerLine(width, depth);
  b.XResolution = 300;
  b.YResolution = 150;
  std::mt19937 random(seed);
  for (auto& q : b.Palette) {
    // Braces fix the evaluation order from left to right, so a seed gives the same palette with
    // any compiler.
    q = RgbQuad{static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                static_cast<std::uint8_t>(random()), 0};
  }
  // A save at 24 bits reads 3 * Width bytes; round up so the buffer is whole.
  const std::size_t length = static_cast<std::size_t>(std::max(b.BytesPerLine, 3 * width + 2));
  for (std::int32_t y = 0; y < height; ++y) {
    Bytes line(length, 0);
    // Runs and noise, so both code paths of the encoder are taken.
    for (std::size_t i = 0; i < static_cast<std::size_t>(b.BytesPerLine); ++i) {
      // About one byte in three is drawn at random and the others repeat their left neighbour,
      // which gives the runs. Byte 0 falls back to the row number.
      line[i] = (random() % 3 == 0) ? static_cast<std::uint8_t>(random())
                                    : (i > 0 ? line[i - 1] : static_cast<std::uint8_t>(y));
    }
    image.lines.push_back(line);
  }
  return image;
}

namespace {

// Prepare hands out pointers to working and lineBuffer, so the context must live until fltSave
// returns.
struct SaveContext {
  SourceImage* image;
  const SaveOptions* options;
  SaveResult* result;
  Bytes lineBuffer;
  BitmapDescriptor working{};
};

SaveContext* Context(uintptr_t user) { return reinterpret_cast<SaveContext*>(user); }
SaveContext* g_saveContext = nullptr;  // FinishCallback and FileExists carry no user value

int32_t Prepare(BitmapDescriptor*, BitmapDescriptor** working, int32_t, uint32_t*, uint8_t** line,
                int32_t lines, uintptr_t user1, uintptr_t user2, uintptr_t* context) {
  SaveContext* c = Context(user1);
  EXPECT_EQ(user2, 0x5EEDu);
  EXPECT_EQ(lines, 1);
  EXPECT_NE(context, nullptr);
  c->result->prepareCalls++;
  c->result->callbackOrder.push_back("Prepare");
  // A result below 1 leaves *working and *line untouched.
  if (c->options->prepareResult < 1) return c->options->prepareResult;
  *working = &c->image->bitmap;
  if (c->options->workingHeightDelta != 0) {
    // The height is changed in a copy, so the bitmap that the request points to keeps its own.
    c->working = c->image->bitmap;
    c->working.Height += c->options->workingHeightDelta;
    *working = &c->working;
  }
  *line = c->lineBuffer.data();
  return c->options->prepareResult;
}

int32_t Finish(BitmapDescriptor*, BitmapDescriptor**, uint32_t*, uint8_t**, uintptr_t*) {
  g_saveContext->result->finishCalls++;
  g_saveContext->result->callbackOrder.push_back("Finish");
  // Also goes into the kernel's log, where its place among the kernel calls can be checked.
  Tk().log.push_back("FinishCallback()");
  return 1;
}

int32_t GetLine(BitmapDescriptor*, BitmapDescriptor*, uint8_t* buffer, int32_t index, int32_t lines,
                uint32_t saveFlags, uintptr_t user1, uintptr_t) {
  SaveContext* c = Context(user1);
  EXPECT_EQ(lines, 1);
  c->result->saveFlags = saveFlags;
  c->result->callbackOrder.push_back("GetLine");
  // Taken before the push, so the first call is 0. A failing call still has its index recorded but
  // leaves the buffer unfilled.
  const auto call = static_cast<std::int32_t>(c->result->lineIndices.size());
  c->result->lineIndices.push_back(index);
  if (call == c->options->getLineFailsAt) return c->options->getLineResult;
  const Bytes& source = c->image->lines.at(static_cast<std::size_t>(index));
  std::memcpy(buffer, source.data(), source.size());
  return 1;
}

// Returning 0 leaves *exists unset; claimExists counts only while reportExists is on.
int32_t Exists(const char* name, int32_t* exists) {
  g_saveContext->result->callbackOrder.push_back("FileExists");
  if (!g_saveContext->options->reportExists) return 0;
  if (g_saveContext->options->claimExists) {
    *exists = 1;
    return 1;
  }
  *exists = Tk().files.count(name) != 0 ? 1 : 0;
  return 1;
}

}  // namespace

SaveResult SaveFile(const std::string& name, SourceImage& image, const SaveOptions& options) {
  SaveResult result;
  SaveContext context{&image, &options, &result, {}};
  // Sized from the first line, because GetLine copies a whole source line and MakeImage gives all
  // its lines one length.
  context.lineBuffer.assign(image.lines.empty() ? 64 : image.lines[0].size() + 8, 0);
  g_saveContext = &context;
  image.bitmap.RowOrder = options.rowOrder;
  FilterSaveRequest request{};
  request.FileName = name.c_str();
  request.Bitmap = &image.bitmap;
  request.TargetBitsPerPixel = options.target;
  request.SaveFlags = options.saveFlags;
  request.UserData1 = reinterpret_cast<uintptr_t>(&context);
  request.UserData2 = 0x5EED;
  request.PageNumber = options.page;
  request.FileExistsCallback = options.existsCallback ? &Exists : nullptr;
  request.PrepareCallback = &Prepare;
  request.FinishCallback = &Finish;
  request.GetLineCallback = &GetLine;
  result.status = fltSave(&request);
  // Read back after the call, so the caller gets the request's flags as fltSave left them, not the
  // value GetLine stored.
  result.saveFlags = request.SaveFlags;
  g_saveContext = nullptr;
  return result;
}

Bytes TrimLine(const Bytes& line, std::int32_t width, std::int32_t depth) {
  const auto bytes = static_cast<std::size_t>((std::int64_t{width} * depth + 7) / 8);
  Bytes trimmed(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(bytes));
  // Width 10 at depth 1 takes 2 bytes with 6 spare bits, so the last byte is masked with 0xC0.
  // Clearing the padding lets lines compare equal whatever those bits held.
  const int spare = static_cast<int>(bytes * 8 - static_cast<std::size_t>(width * depth));
  if (spare > 0 && !trimmed.empty()) trimmed.back() &= static_cast<std::uint8_t>(0xFF << spare);
  return trimmed;
}

}  // namespace pcx::test
