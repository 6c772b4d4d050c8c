// The stand-in kernel's colour conversion between 1, 4, 8, 16, 24 and 32 bits
// per pixel, line by line and in place.
//
// Line layouts are the filter's: 1-, 4- and 8-bit palette indices with the
// left pixel in the high bits; 16 bits as a little-endian word of 5-5-5
// (red in bits 14-10, green 9-5, blue 4-0, bit 15 clear); 24 bits as red,
// green, blue; 32 bits as red, green, blue, then 0.
//
// Going up is exact: a paletted target keeps the indices and the palette
// captured at KernelConversionStart; a direct-colour target looks each index
// up in it. Going down maps every pixel to the nearest colour of a fixed
// target palette (black and white; the 16 standard colours; a 6x6x6 cube and
// 40 greys), with Floyd-Steinberg error diffusion carried from line to line
// when ConversionOption is 1.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "host/kernel/kernel_private.h"
#include "kernel/services.h"

struct KernelBitmapPrivate {
  int32_t width = 0;
  int32_t sourceDepth = 0;
  int32_t targetDepth = 0;
  bool dither = false;
  bool keepIndices = false;  // paletted to a paletted depth at least as deep
  RgbQuad sourcePalette[256]{};
  RgbQuad targetPalette[256]{};
  int32_t targetColours = 0;
  uint8_t* rgb = nullptr;        // one line as red, green, blue
  int32_t* errors = nullptr;     // diffusion errors: this line and the next
  uint32_t cacheKey[4096]{};     // nearest-colour cache: colour + 1, 0 = empty
  uint8_t cacheIndex[4096]{};
};

namespace {

// The conversions started, by descriptor. The descriptor is the caller's
// record, whose KernelPrivate may hold anything until a conversion starts:
// whether one was started is known only here.
struct Conversions {
  std::mutex mutex;
  std::unordered_map<const BitmapDescriptor*, KernelBitmapPrivate*> started;
};

Conversions& AllConversions() {
  static Conversions* all = new Conversions;  // never destroyed: loads may run while the process exits
  return *all;
}

// The descriptor's conversion, or null when none was started for it.
KernelBitmapPrivate* StateOf(const BitmapDescriptor* bitmap) {
  if (bitmap == nullptr) return nullptr;
  Conversions& all = AllConversions();
  std::lock_guard<std::mutex> lock(all.mutex);
  const auto found = all.started.find(bitmap);
  return found == all.started.end() ? nullptr : found->second;
}

}  // namespace

namespace pcx::host {

void ReleaseConversion(BitmapDescriptor& bitmap) noexcept {
  KernelBitmapPrivate* state = nullptr;
  {
    Conversions& all = AllConversions();
    std::lock_guard<std::mutex> lock(all.mutex);
    const auto found = all.started.find(&bitmap);
    if (found == all.started.end()) return;
    state = found->second;
    all.started.erase(found);
  }
  std::free(state->rgb);
  std::free(state->errors);
  delete state;
  bitmap.KernelPrivate = nullptr;
}

}  // namespace pcx::host

namespace {

bool IsPaletted(int32_t depth) { return depth == 1 || depth == 4 || depth == 8; }

void SetTargetPalette(KernelBitmapPrivate& s) {
  RgbQuad* p = s.targetPalette;
  std::memset(p, 0, sizeof s.targetPalette);
  auto set = [p](int i, int r, int g, int b) {
    p[i] = RgbQuad{static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r), 0};
  };
  if (s.targetDepth == 1) {
    set(0, 0, 0, 0);
    set(1, 255, 255, 255);
    s.targetColours = 2;
  } else if (s.targetDepth == 4) {
    static constexpr uint8_t kStandard[16][3] = {
        {0, 0, 0},       {0, 0, 128},   {0, 128, 0},   {0, 128, 128},
        {128, 0, 0},     {128, 0, 128}, {128, 128, 0}, {192, 192, 192},
        {128, 128, 128}, {0, 0, 255},   {0, 255, 0},   {0, 255, 255},
        {255, 0, 0},     {255, 0, 255}, {255, 255, 0}, {255, 255, 255}};
    for (int i = 0; i < 16; ++i) set(i, kStandard[i][0], kStandard[i][1], kStandard[i][2]);
    s.targetColours = 16;
  } else {
    int i = 0;
    for (int r = 0; r < 6; ++r)
      for (int g = 0; g < 6; ++g)
        for (int b = 0; b < 6; ++b) set(i++, r * 51, g * 51, b * 51);
    for (int k = 0; k < 40; ++k) {
      const int level = (k * 255 + 19) / 39;
      set(i++, level, level, level);
    }
    s.targetColours = 256;
  }
}

uint8_t Nearest(KernelBitmapPrivate& s, int r, int g, int b) {
  const uint32_t colour = (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(g) << 8) |
                          static_cast<uint32_t>(b);
  const uint32_t slot = (colour ^ (colour >> 12)) & 4095u;
  if (s.cacheKey[slot] == colour + 1) return s.cacheIndex[slot];
  int best = 0;
  long bestDistance = -1;
  for (int i = 0; i < s.targetColours; ++i) {
    const RgbQuad& q = s.targetPalette[i];
    const long dr = r - q.rgbRed, dg = g - q.rgbGreen, db = b - q.rgbBlue;
    const long d = dr * dr + dg * dg + db * db;
    if (bestDistance < 0 || d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  s.cacheKey[slot] = colour + 1;
  s.cacheIndex[slot] = static_cast<uint8_t>(best);
  return static_cast<uint8_t>(best);
}

uint32_t IndexAt(const uint8_t* line, int32_t depth, int32_t x) {
  if (depth == 8) return line[x];
  const uint32_t byte = line[depth == 4 ? x / 2 : x / 8];
  if (depth == 4) return (byte >> ((x & 1) ? 0u : 4u)) & 0x0Fu;
  return (byte >> (7u - static_cast<uint32_t>(x & 7))) & 1u;
}

void StoreIndex(uint8_t* line, int32_t depth, int32_t x, uint32_t index) {
  if (depth == 8) {
    line[x] = static_cast<uint8_t>(index);
  } else if (depth == 4) {
    const uint32_t shift = (x & 1) ? 0u : 4u;
    line[x / 2] = static_cast<uint8_t>((line[x / 2] & ~(0x0Fu << shift)) | ((index & 0x0Fu) << shift));
  } else {
    const uint32_t shift = 7u - static_cast<uint32_t>(x & 7);
    line[x / 8] = static_cast<uint8_t>((line[x / 8] & ~(1u << shift)) | ((index & 1u) << shift));
  }
}

// Unpacks the source line into s.rgb.
void ToRgb(KernelBitmapPrivate& s, const uint8_t* source) {
  uint8_t* out = s.rgb;
  for (int32_t x = 0; x < s.width; ++x, out += 3) {
    switch (s.sourceDepth) {
      case 16: {
        const uint32_t w = source[2 * x] | (static_cast<uint32_t>(source[2 * x + 1]) << 8);
        out[0] = static_cast<uint8_t>(((w >> 10) & 31u) * 255 / 31);
        out[1] = static_cast<uint8_t>(((w >> 5) & 31u) * 255 / 31);
        out[2] = static_cast<uint8_t>((w & 31u) * 255 / 31);
        break;
      }
      case 24: std::memcpy(out, source + 3 * x, 3); break;
      case 32: std::memcpy(out, source + 4 * x, 3); break;
      default: {
        const RgbQuad& q = s.sourcePalette[IndexAt(source, s.sourceDepth, x)];
        out[0] = q.rgbRed;
        out[1] = q.rgbGreen;
        out[2] = q.rgbBlue;
      }
    }
  }
}

void FromRgb(KernelBitmapPrivate& s, uint8_t* destination) {
  const uint8_t* in = s.rgb;
  for (int32_t x = 0; x < s.width; ++x, in += 3) {
    if (s.targetDepth == 16) {
      const uint32_t w = ((uint32_t{in[0]} >> 3) << 10) | ((uint32_t{in[1]} >> 3) << 5) | (uint32_t{in[2]} >> 3);
      destination[2 * x] = static_cast<uint8_t>(w);
      destination[2 * x + 1] = static_cast<uint8_t>(w >> 8);
    } else if (s.targetDepth == 24) {
      std::memcpy(destination + 3 * x, in, 3);
    } else {
      std::memcpy(destination + 4 * x, in, 3);
      destination[4 * x + 3] = 0;
    }
  }
}

void Quantise(KernelBitmapPrivate& s, uint8_t* destination) {
  const int64_t lineBytes = (int64_t{s.width} * s.targetDepth + 7) / 8;
  std::memset(destination, 0, static_cast<size_t>(lineBytes));
  int32_t* current = s.errors;            // errors owed to this line, 3 per pixel + margins
  int32_t* next = s.errors + 3 * (s.width + 2);
  for (int32_t x = 0; x < s.width; ++x) {
    int c[3];
    for (int k = 0; k < 3; ++k) {
      int v = s.rgb[3 * x + k];
      if (s.dither) v += current[3 * (x + 1) + k] / 16;
      c[k] = std::clamp(v, 0, 255);
    }
    const uint8_t index = Nearest(s, c[0], c[1], c[2]);
    StoreIndex(destination, s.targetDepth, x, index);
    if (!s.dither) continue;
    const RgbQuad& q = s.targetPalette[index];
    const int chosen[3] = {q.rgbRed, q.rgbGreen, q.rgbBlue};
    for (int k = 0; k < 3; ++k) {
      const int e = c[k] - chosen[k];
      current[3 * (x + 2) + k] += 7 * e;
      next[3 * x + k] += 3 * e;
      next[3 * (x + 1) + k] += 5 * e;
      next[3 * (x + 2) + k] += e;
    }
  }
  if (s.dither) {
    const size_t row = 3 * static_cast<size_t>(s.width + 2);
    std::memcpy(current, next, row * sizeof(int32_t));
    std::memset(next, 0, row * sizeof(int32_t));
  }
}

}  // namespace

extern "C" {

void KernelConversionPrepare(BitmapDescriptor* /*bitmap*/) {}

int32_t KernelConversionStart(BitmapDescriptor* bitmap, int32_t /*reserved*/,
                              uint32_t /*targetColorCount*/) {
  if (bitmap == nullptr) return 0;
  pcx::host::ReleaseConversion(*bitmap);
  auto* s = new (std::nothrow) KernelBitmapPrivate;
  if (s == nullptr) return 0;
  s->width = std::max(bitmap->Width, 0);
  s->sourceDepth = bitmap->BitsPerPixel;
  std::memcpy(s->sourcePalette, bitmap->Palette, sizeof s->sourcePalette);
  const size_t pixels = static_cast<size_t>(s->width) + 2;
  s->rgb = static_cast<uint8_t*>(std::malloc(3 * pixels));
  s->errors = static_cast<int32_t*>(std::calloc(6 * pixels, sizeof(int32_t)));
  if (s->rgb == nullptr || s->errors == nullptr) {
    std::free(s->rgb);
    std::free(s->errors);
    delete s;
    return 0;
  }
  {
    Conversions& all = AllConversions();
    std::lock_guard<std::mutex> lock(all.mutex);
    try {
      all.started[bitmap] = s;
    } catch (...) {
      std::free(s->rgb);
      std::free(s->errors);
      delete s;
      return 0;
    }
  }
  bitmap->KernelPrivate = s;  // for the caller to see; never read back
  return 1;
}

void KernelConversionTarget(BitmapDescriptor* bitmap) {
  KernelBitmapPrivate* state = StateOf(bitmap);
  if (state == nullptr) return;
  KernelBitmapPrivate& s = *state;
  s.targetDepth = bitmap->BitsPerPixel;
  if (!IsPaletted(s.targetDepth)) return;
  s.keepIndices = IsPaletted(s.sourceDepth) && s.sourceDepth <= s.targetDepth;
  if (s.keepIndices) {
    std::memset(s.targetPalette, 0, sizeof s.targetPalette);
    std::memcpy(s.targetPalette, s.sourcePalette, sizeof(RgbQuad) << s.sourceDepth);
    s.targetColours = 1 << s.sourceDepth;
  } else {
    SetTargetPalette(s);
  }
  std::memcpy(bitmap->Palette, s.targetPalette, sizeof s.targetPalette);
}

void KernelConversionReady(BitmapDescriptor* bitmap) {
  KernelBitmapPrivate* state = StateOf(bitmap);
  if (state != nullptr) state->dither = bitmap->ConversionOption == 1;
}

void KernelConvertLine(BitmapDescriptor* bitmap, uint8_t* source, uint8_t* destination) {
  KernelBitmapPrivate* state = StateOf(bitmap);
  if (state == nullptr || source == nullptr || destination == nullptr) return;
  KernelBitmapPrivate& s = *state;
  if (s.keepIndices) {
    // Read every index before writing any: the line may be converted in place
    // into a deeper layout, whose pixels lie further right.
    uint8_t* indices = s.rgb;  // width <= 3 * (width + 2) bytes
    for (int32_t x = 0; x < s.width; ++x) indices[x] = static_cast<uint8_t>(IndexAt(source, s.sourceDepth, x));
    std::memset(destination, 0, static_cast<size_t>((int64_t{s.width} * s.targetDepth + 7) / 8));
    for (int32_t x = 0; x < s.width; ++x) StoreIndex(destination, s.targetDepth, x, indices[x]);
    return;
  }
  ToRgb(s, source);
  if (IsPaletted(s.targetDepth)) {
    Quantise(s, destination);
  } else {
    FromRgb(s, destination);
  }
}

void KernelConversionEnd(BitmapDescriptor* bitmap) {
  if (bitmap != nullptr) pcx::host::ReleaseConversion(*bitmap);
}

}  // extern "C"
