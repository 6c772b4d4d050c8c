// The stand-in kernel's memory and bitmap set-up services over the C heap.
#include <cstdlib>

#include "filter/pcx_layout.h"
#include "host/kernel/kernel_private.h"
#include "kernel/services.h"

extern "C" {

// Takes blocks from the C heap and sets up a bitmap's dimensions and line length; a request for
// zero bytes asks for one, so a null answer means failure.
void* KernelAlloc(uint32_t size) { return std::malloc(size == 0 ? 1 : size); }

void KernelFree(void* block) { std::free(block); }

void KernelInitBitmap(BitmapDescriptor* bitmap, int32_t width, int32_t height,
                      int32_t bitsPerPixel) {
  if (bitmap == nullptr) return;
  bitmap->Width = width;
  bitmap->Height = height;
  bitmap->BitsPerPixel = bitsPerPixel;
  bitmap->BytesPerLine = pcx::filter::BitmapBytesPerLine(width, bitsPerPixel);
}

void KernelFreeBitmap(BitmapDescriptor* bitmap) {
  if (bitmap == nullptr) return;
  // The descriptor itself is not freed here, and releasing conversion state that is already gone
  // does no harm.
  pcx::host::ReleaseConversion(*bitmap);
}

void KernelPaletteLoaded(BitmapDescriptor* /*bitmap*/) {}

}  // extern "C"
