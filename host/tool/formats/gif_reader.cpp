// GIF input through giflib, any frame of an animation. A frame is what a
// viewer shows at that point: the earlier frames drawn on the screen in turn
// and disposed of as each says, this one drawn over them. A first frame that
// covers the screen with no transparent colour keeps its palette and
// indices; other frames are composed in RGB and given a palette again when
// they have no more than 256 colours. Where no frame has drawn, or a frame
// is transparent, the alpha rule's background shows.
#include <algorithm>
#include <vector>

#include <gif_lib.h>

#include "host/tool/formats/readers.h"

namespace pcx::tool {

namespace {

// An LZW code gives at most as many pixels as its table has entries, and a
// table of 2^n entries takes codes of n bits: at best 4096 pixels for 12
// bits, so no frame can claim more pixels than this for each byte of the
// file (beyond the few it takes to fill the table).
constexpr std::uint64_t kMostPixelsPerByte = 8 * 4096 / 12 + 1;

int ReadStream(GifFileType* gif, GifByteType* bytes, int size) {
  return static_cast<int>(std::fread(bytes, 1, static_cast<std::size_t>(size), static_cast<std::FILE*>(gif->UserData)));
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int ignored = 0;
    (void)DGifCloseFile(gif, &ignored);
  }
};
using GifFile = std::unique_ptr<GifFileType, GifCloser>;

std::string Damaged(const std::string& name, int code) {
  const char* why = GifErrorString(code);
  return name + ": damaged GIF image" + (why != nullptr ? std::string(": ") + why : std::string());
}

GifFile OpenGif(std::FILE* in, const std::string& name, std::string& error) {
  int code = 0;
  GifFile gif(DGifOpen(in, &ReadStream, &code));
  if (gif == nullptr) error = Damaged(name, code);
  return gif;
}

// One frame as it lies on the screen: its rectangle (clipped to the
// screen), its indices, colours and transparent index (-1 for none), and
// what becomes of it before the next frame.
struct Frame {
  std::int32_t left = 0, top = 0, width = 0, height = 0;  // as the file gives them
  std::vector<std::uint8_t> indices;                      // width * height
  std::vector<Rgb> colours;
  int transparent = -1;
  int disposal = 0;
};

// Reads records up to and including the next frame; false at the end of the
// file (error empty) or when it is damaged (error says why). With pixels
// false, the frame's data is skipped undecoded.
bool NextFrame(GifFileType* gif, const std::string& name, std::int64_t fileBytes, bool pixels, Frame& frame,
               std::string& error) {
  frame = Frame{};
  for (;;) {
    GifRecordType type = TERMINATE_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) != GIF_OK) {
      error = Damaged(name, gif->Error);
      return false;
    }
    if (type == TERMINATE_RECORD_TYPE) return false;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* data = nullptr;
      if (DGifGetExtension(gif, &code, &data) != GIF_OK) {
        error = Damaged(name, gif->Error);
        return false;
      }
      if (code == GRAPHICS_EXT_FUNC_CODE && data != nullptr && data[0] >= 4) {
        GraphicsControlBlock control{};
        if (DGifExtensionToGCB(data[0], data + 1, &control) == GIF_OK) {
          frame.transparent = control.TransparentColor;
          frame.disposal = control.DisposalMode;
        }
      }
      while (data != nullptr) {
        if (DGifGetExtensionNext(gif, &data) != GIF_OK) {
          error = Damaged(name, gif->Error);
          return false;
        }
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) != GIF_OK) {
      error = Damaged(name, gif->Error);
      return false;
    }
    const GifImageDesc& desc = gif->Image;
    frame.left = desc.Left;
    frame.top = desc.Top;
    frame.width = desc.Width;
    frame.height = desc.Height;
    const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
    if (map == nullptr) {
      error = name + ": damaged GIF image: a frame without colours";
      return false;
    }
    for (int i = 0; i < map->ColorCount; ++i) {
      frame.colours.push_back(Rgb{map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
    }
    frame.colours.resize(256, Rgb{0, 0, 0});
    if (!pixels) {
      int size = 0;
      GifByteType* block = nullptr;
      if (DGifGetCode(gif, &size, &block) != GIF_OK) {
        error = Damaged(name, gif->Error);
        return false;
      }
      while (block != nullptr) {
        if (DGifGetCodeNext(gif, &block) != GIF_OK) {
          error = Damaged(name, gif->Error);
          return false;
        }
      }
      return true;
    }
    const std::uint64_t count = static_cast<std::uint64_t>(frame.width) * static_cast<std::uint64_t>(frame.height);
    if (fileBytes >= 0 && count > static_cast<std::uint64_t>(fileBytes) * kMostPixelsPerByte + (std::uint64_t{1} << 24)) {
      error = name + ": damaged GIF image (a frame's size claims more than its data can hold)";
      return false;
    }
    frame.indices.assign(count, 0);
    // Interlaced rows come in four passes: every 8th from 0, every 8th from
    // 4, every 4th from 2, every 2nd from 1.
    static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    const int passes = desc.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
      const int start = desc.Interlace ? kStart[pass] : 0, step = desc.Interlace ? kStep[pass] : 1;
      for (int y = start; y < frame.height; y += step) {
        if (frame.width > 0 &&
            DGifGetLine(gif, frame.indices.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(frame.width),
                        frame.width) != GIF_OK) {
          error = Damaged(name, gif->Error);
          return false;
        }
      }
    }
    return true;
  }
}

// The frame's rectangle on a screen of width x height, clipped.
struct Clip {
  std::int32_t x0, y0, x1, y1;
};
Clip ClipOf(const Frame& f, std::int32_t width, std::int32_t height) {
  return Clip{std::clamp(f.left, 0, width), std::clamp(f.top, 0, height), std::clamp(f.left + f.width, 0, width),
              std::clamp(f.top + f.height, 0, height)};
}

}  // namespace

std::int32_t CountGifFrames(std::FILE* in, const std::string& name, std::string& error) {
  const long at = std::ftell(in);
  std::int32_t frames = 0;
  {
    GifFile gif = OpenGif(in, name, error);
    Frame frame;
    while (gif != nullptr && frames < 1023 && NextFrame(gif.get(), name, -1, false, frame, error)) ++frames;
  }
  if (at >= 0) (void)std::fseek(in, at, SEEK_SET);
  if (frames == 0 && error.empty()) error = name + ": a GIF file without an image";
  return error.empty() ? frames : 0;
}

std::unique_ptr<RowSource> OpenGifRows(std::FILE* in, const std::string& name, const AlphaRule& alpha, Image& image,
                                       std::string& error, std::int32_t frameNumber) {
  const std::int64_t fileBytes = BytesLeft(in);
  GifFile gif = OpenGif(in, name, error);
  if (gif == nullptr) return nullptr;
  const std::int32_t width = gif->SWidth, height = gif->SHeight;
  const std::uint64_t screen = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  if (width <= 0 || height <= 0) {
    error = name + ": damaged GIF image: its screen has no pixels";
    return nullptr;
  }
  if (width > kLargestSide || height > kLargestSide) {
    error = name + ": a GIF screen of " + std::to_string(width) + " x " + std::to_string(height) +
            " pixels is beyond what a page can hold (1 to 32767 on each side)";
    return nullptr;
  }
  if (fileBytes >= 0 && screen > static_cast<std::uint64_t>(fileBytes) * kMostPixelsPerByte + (std::uint64_t{1} << 24)) {
    error = name + ": damaged GIF image (its size claims more than its data can hold)";
    return nullptr;
  }
  image.width = width;
  image.height = height;
  const Rgb background = alpha.background;
  std::vector<std::uint8_t> canvas, saved;
  Frame frame;
  for (std::int32_t k = 0;; ++k) {
    if (!NextFrame(gif.get(), name, fileBytes, true, frame, error)) {
      if (error.empty()) error = name + ": has no frame " + std::to_string(frameNumber + 1);
      return nullptr;
    }
    const Clip c = ClipOf(frame, width, height);
    const bool whole = c.x0 == 0 && c.y0 == 0 && c.x1 == width && c.y1 == height && frame.left == 0 &&
                       frame.top == 0 && frame.width == width && frame.height == height;
    if (k == 0 && k == frameNumber && whole && frame.transparent < 0) {
      // The whole screen in one palette: kept as it is.
      image.depth = 8;
      image.palette = frame.colours;
      return std::make_unique<HeldRows>(std::move(frame.indices), image.RowBytes());
    }
    if (canvas.empty()) {
      canvas.resize(3 * screen);
      for (std::size_t i = 0; i < screen; ++i) std::copy(background.begin(), background.end(), &canvas[3 * i]);
    }
    if (frame.disposal == DISPOSE_PREVIOUS) saved = canvas;
    for (std::int32_t y = c.y0; y < c.y1; ++y) {
      for (std::int32_t x = c.x0; x < c.x1; ++x) {
        const std::uint8_t index =
            frame.indices[static_cast<std::size_t>(y - frame.top) * static_cast<std::size_t>(frame.width) +
                          static_cast<std::size_t>(x - frame.left)];
        if (index == frame.transparent) continue;
        const Rgb& colour = frame.colours[index];
        std::copy(colour.begin(), colour.end(), &canvas[3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x))]);
      }
    }
    if (k == frameNumber) break;
    if (frame.disposal == DISPOSE_BACKGROUND) {
      for (std::int32_t y = c.y0; y < c.y1; ++y) {
        for (std::int32_t x = c.x0; x < c.x1; ++x) {
          std::copy(background.begin(), background.end(),
                    &canvas[3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x))]);
        }
      }
    } else if (frame.disposal == DISPOSE_PREVIOUS) {
      canvas.swap(saved);
    }
  }
  image.depth = 24;
  (void)IndexFewColours(image, canvas);
  return std::make_unique<HeldRows>(std::move(canvas), image.RowBytes());
}

}  // namespace pcx::tool
