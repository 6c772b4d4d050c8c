// JPEG input through libjpeg-turbo, decoded with the library's defaults (so
// the pixels are those its own djpeg gives): grey images become 8-bit pages
// on a grey palette, colour ones RGB; CMYK is turned into RGB. The EXIF
// orientation is applied: an upright image streams row by row, a turned or
// mirrored one is decoded whole and then turned.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "host/tool/formats/readers.h"

namespace pcx::tool {

namespace {

struct JpegState {
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  std::jmp_buf jump{};
  char message[JMSG_LENGTH_MAX] = "";
  bool created = false;
};

[[noreturn]] void OnError(j_common_ptr common) {
  auto* state = reinterpret_cast<JpegState*>(common->client_data);
  (*common->err->format_message)(common, state->message);
  std::longjmp(state->jump, 1);
}
// Warnings are not shown, but data that ends before the image does (which
// libjpeg would fill with grey) is damage.
void OnMessage(j_common_ptr common, int level) {
  if (level < 0 && common->err->msg_code == JWRN_JPEG_EOF) {
    auto* state = reinterpret_cast<JpegState*>(common->client_data);
    std::strcpy(state->message, "the image data ends early");
    std::longjmp(state->jump, 1);
  }
}

using Step = void (*)(JpegState&, void*);

// libjpeg reports errors by a jump back to the setjmp here; the steps it
// jumps across hold nothing with a destructor.
[[gnu::noinline]] bool Guarded(JpegState& state, Step step, void* data) {
  if (setjmp(state.jump)) return false;
  step(state, data);
  return true;
}

void Create(JpegState& s, void* in) {
  s.info.err = jpeg_std_error(&s.errors);
  s.errors.error_exit = &OnError;
  s.errors.emit_message = &OnMessage;
  s.info.client_data = &s;
  jpeg_create_decompress(&s.info);
  s.created = true;
  jpeg_stdio_src(&s.info, static_cast<std::FILE*>(in));
  jpeg_save_markers(&s.info, JPEG_APP0 + 1, 0xFFFF);
  (void)jpeg_read_header(&s.info, TRUE);
}

void Start(JpegState& s, void*) { (void)jpeg_start_decompress(&s.info); }

void ReadRow(JpegState& s, void* row) {
  JSAMPROW rows[1] = {static_cast<JSAMPROW>(row)};
  if (jpeg_read_scanlines(&s.info, rows, 1) != 1) {
    std::strcpy(s.message, "the image data ends early");
    std::longjmp(s.jump, 1);
  }
}

// The EXIF orientation (1 to 8) of the first APP1 segment that has one; 1
// when there is none.
int Orientation(const jpeg_decompress_struct& info) {
  for (jpeg_saved_marker_ptr m = info.marker_list; m != nullptr; m = m->next) {
    const std::uint8_t* d = m->data;
    const std::size_t n = m->data_length;
    if (m->marker != JPEG_APP0 + 1 || n < 14 || std::memcmp(d, "Exif\0\0", 6) != 0) continue;
    const std::uint8_t* t = d + 6;
    const std::size_t size = n - 6;
    const bool little = t[0] == 'I';
    auto u16 = [&](std::size_t at) -> std::uint32_t {
      if (at + 2 > size) return 0;
      return little ? t[at] | std::uint32_t{t[at + 1]} << 8 : std::uint32_t{t[at]} << 8 | t[at + 1];
    };
    auto u32 = [&](std::size_t at) -> std::uint32_t {
      if (at + 4 > size) return 0;
      return little ? (u16(at) | u16(at + 2) << 16) : (u16(at) << 16 | u16(at + 2));
    };
    const std::size_t ifd = u32(4);
    const std::uint32_t entries = u16(ifd);
    for (std::uint32_t i = 0; i < entries; ++i) {
      const std::size_t e = ifd + 2 + 12 * static_cast<std::size_t>(i);
      if (e + 12 > size) break;
      if (u16(e) == 0x0112) {
        const std::uint32_t v = u16(e + 8);
        return v >= 1 && v <= 8 ? static_cast<int>(v) : 1;
      }
    }
  }
  return 1;
}

class JpegRows final : public RowSource {
 public:
  JpegRows(std::unique_ptr<JpegState> state, std::string name, const Image& image)
      : state_(std::move(state)), name_(std::move(name)), width_(static_cast<std::size_t>(image.width)),
        raw_(width_ * static_cast<std::size_t>(state_->info.output_components)) {}
  ~JpegRows() override { jpeg_destroy_decompress(&state_->info); }

  bool Next(std::uint8_t* row, std::string& error) override {
    const bool cmyk = state_->info.out_color_space == JCS_CMYK;
    if (!Guarded(*state_, &ReadRow, cmyk ? raw_.data() : row)) {
      error = name_ + ": damaged JPEG image: " + state_->message;
      return false;
    }
    if (cmyk) {
      // Adobe's CMYK JPEGs store the inks inverted.
      const bool inverted = state_->info.saw_Adobe_marker != 0;
      for (std::size_t x = 0; x < width_; ++x) {
        const std::uint8_t* p = &raw_[4 * x];
        const std::uint32_t k = inverted ? p[3] : 255u - p[3];
        for (std::size_t c = 0; c < 3; ++c) {
          const std::uint32_t ink = inverted ? p[c] : 255u - p[c];
          row[3 * x + c] = static_cast<std::uint8_t>((ink * k + 127) / 255);
        }
      }
    }
    return true;
  }

 private:
  std::unique_ptr<JpegState> state_;
  std::string name_;
  std::size_t width_;
  std::vector<std::uint8_t> raw_;
};

}  // namespace

std::unique_ptr<RowSource> OpenJpegRows(std::FILE* in, const std::string& name, Image& image, std::string& error) {
  const std::int64_t fileBytes = BytesLeft(in);
  auto state = std::make_unique<JpegState>();
  auto fail = [&](const std::string& why) -> std::unique_ptr<RowSource> {
    error = name + ": " + why;
    if (state->created) jpeg_destroy_decompress(&state->info);
    return nullptr;
  };
  if (!Guarded(*state, &Create, in)) return fail(std::string("damaged JPEG image: ") + state->message);
  jpeg_decompress_struct& info = state->info;
  const std::uint64_t pixels = std::uint64_t{info.image_width} * info.image_height;
  if (info.image_width > kLargestSide || info.image_height > kLargestSide) {
    return fail("a JPEG image of " + std::to_string(info.image_width) + " x " + std::to_string(info.image_height) +
                " pixels is beyond what a page can hold (32767 on each side)");
  }
  // Every 8 x 8 block of the first component takes at least a bit in every
  // scan, so a file holds at most 512 pixels for each of its bytes.
  if (fileBytes >= 0 && pixels > static_cast<std::uint64_t>(fileBytes) * 512 + 65536) {
    return fail("damaged JPEG image (its size claims more than its data can hold)");
  }
  const bool grey = info.jpeg_color_space == JCS_GRAYSCALE;
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
  if (!Guarded(*state, &Start, nullptr)) return fail(std::string("damaged JPEG image: ") + state->message);
  image.width = static_cast<std::int32_t>(info.output_width);
  image.height = static_cast<std::int32_t>(info.output_height);
  image.depth = grey ? 8 : 24;
  if (grey) {
    for (int v = 0; v < 256; ++v) image.palette.push_back(Rgb{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v)});
  }
  if (info.saw_JFIF_marker && info.X_density > 0 && info.Y_density > 0 && info.density_unit != 0) {
    const double scale = info.density_unit == 2 ? 2.54 : 1.0;
    image.xDpi = static_cast<std::int32_t>(info.X_density * scale + 0.5);
    image.yDpi = static_cast<std::int32_t>(info.Y_density * scale + 0.5);
  }
  const int orientation = Orientation(info);
  auto rows = std::make_unique<JpegRows>(std::move(state), name, image);
  if (orientation == 1) return rows;

  // Turned or mirrored: decoded whole, then each pixel put where it shows.
  const Image stored = image;
  const std::size_t bytes = static_cast<std::size_t>(stored.depth / 8), rowBytes = stored.RowBytes();
  std::vector<std::uint8_t> source(rowBytes * static_cast<std::size_t>(stored.height));
  for (std::int32_t y = 0; y < stored.height; ++y) {
    if (!rows->Next(source.data() + rowBytes * static_cast<std::size_t>(y), error)) return nullptr;
  }
  const bool swap = orientation >= 5;
  if (swap) std::swap(image.width, image.height);
  if (swap) std::swap(image.xDpi, image.yDpi);
  const auto w = static_cast<std::size_t>(image.width), h = static_cast<std::size_t>(image.height);
  std::vector<std::uint8_t> turned(source.size());
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      std::size_t sx = x, sy = y;  // where (x, y) of the shown image lies in the stored one
      switch (orientation) {
        case 2: sx = w - 1 - x; break;
        case 3: sx = w - 1 - x; sy = h - 1 - y; break;
        case 4: sy = h - 1 - y; break;
        case 5: sx = y; sy = x; break;
        case 6: sx = y; sy = w - 1 - x; break;
        case 7: sx = h - 1 - y; sy = w - 1 - x; break;
        default: sx = h - 1 - y; sy = x; break;  // 8
      }
      std::memcpy(&turned[(y * w + x) * bytes], &source[sy * rowBytes + sx * bytes], bytes);
    }
  }
  return std::make_unique<HeldRows>(std::move(turned), image.RowBytes());
}

}  // namespace pcx::tool
