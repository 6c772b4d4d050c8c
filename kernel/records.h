// Records shared with the imaging kernel: the bitmap descriptor, the request
// records of the three entry points and the callbacks they carry.
//
// The kernel owns the layouts. Only the listed fields are named; the space
// between them is reserved and named by its offset. Offsets are those of the
// 32-bit layout, in which pointers and integers take 4 bytes, and are checked
// below whenever pointers are 4 bytes. User values are pointer-sized so that
// a 64-bit host can pass a pointer through them. No bit-fields, enums or
// packing pragmas: plain fixed-width fields only.
#ifndef PCX_KERNEL_RECORDS_H
#define PCX_KERNEL_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define PCX_LAYOUT_ASSERT(expr) static_assert(expr, #expr)
#else
#define PCX_LAYOUT_ASSERT(expr) _Static_assert(expr, #expr)
#endif

// The published header of a device-independent bitmap, 40 bytes.
typedef struct BitmapInfoHeader {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
} BitmapInfoHeader;

// One palette entry: blue, green, red, then a byte the filter writes as 0.
typedef struct RgbQuad {
  uint8_t rgbBlue;
  uint8_t rgbGreen;
  uint8_t rgbRed;
  uint8_t rgbReserved;
} RgbQuad;

// Flags bits of BitmapDescriptor that the filter sets or tests.
#define PCX_BITMAP_KEEP_GEOMETRY 0x1u   // on entry: do not call KernelInitBitmap
#define PCX_BITMAP_FLAG_100 0x100u      // cleared by every load
#define PCX_BITMAP_CONVERT_WISH 0x400u  // convert even where depths alone would not
#define PCX_BITMAP_HAS_PALETTE 0x800u

struct KernelBitmapPrivate;  // the kernel's own per-bitmap state

typedef struct BitmapDescriptor {
  uint8_t Reserved0[40];
  uint32_t StatusWord;     // 40
  int32_t Width;           // 44
  int32_t Height;          // 48
  int32_t BitsPerPixel;    // 52
  int32_t BytesPerLine;    // 56
  uint8_t Reserved60[8];
  uint32_t AuxField1;      // 68
  uint32_t AuxField2;      // 72
  uint32_t Flags;          // 76
  int32_t ColorCount;      // 80
  BitmapInfoHeader InfoHeader;  // 84; with Palette it forms a BITMAPINFO block
  RgbQuad Palette[256];    // 124
  uint8_t Reserved1148[24];
  int32_t RowOrder;        // 1172
  uint32_t ConversionOption;  // 1176
  uint8_t Reserved1180[76];
  int32_t XResolution;     // 1256
  int32_t YResolution;     // 1260
  // Kernel-private, behind every listed field so that no listed offset moves.
  struct KernelBitmapPrivate* KernelPrivate;
} BitmapDescriptor;

typedef struct FileInfoRecord {
  uint32_t Format;         // 0
  uint8_t Reserved4[16];
  int32_t Width;           // 20
  int32_t Height;          // 24
  int32_t BitsPerPixel;    // 28
  uint8_t Reserved32[4];
  uint32_t SizeInBytes;    // 36
  char Compression[20];    // 40
  uint32_t Field60;        // 60, written as 0
  uint32_t Field64;        // 64, written as 0
  int32_t PageNumber;      // 68
} FileInfoRecord;

typedef struct FilterInfoRequest {
  uint8_t Reserved0[4];
  int32_t FileHandle;      // 4: open for reading; its position does not matter
  FileInfoRecord* Info;    // 8
  uint8_t Reserved12[16];
  int32_t PageNumber;      // 28
} FilterInfoRequest;

// Receives one finished line: the request's Bitmap, the line, the number of
// lines in the call (always 1) and UserData. 1 asks for the next line.
typedef int32_t (*LineCallbackFn)(BitmapDescriptor* bitmap, uint8_t* line,
                                  int32_t lineCount, uintptr_t userData);

typedef struct FilterLoadRequest {
  const char* FileName;    // 0
  BitmapDescriptor* Bitmap;  // 4
  LineCallbackFn LineCallback;  // 8
  uintptr_t UserData;      // 12
  uint8_t Reserved16[16];
  int32_t PageNumber;      // 32
  uint8_t Reserved36[492];
  int32_t ReadBufferSize;  // 528
} FilterLoadRequest;

// Save callbacks; the arguments are in the order the save passes them.
typedef int32_t (*FileExistsCallbackFn)(const char* fileName, int32_t* exists);
typedef int32_t (*PrepareCallbackFn)(BitmapDescriptor* bitmap,
                                     BitmapDescriptor** workingBitmap,
                                     int32_t targetBitsPerPixel,
                                     uint32_t* saveFlags, uint8_t** lineBuffer,
                                     int32_t linesPerCall, uintptr_t userData1,
                                     uintptr_t userData2,
                                     uintptr_t* callbackContext);
typedef int32_t (*FinishCallbackFn)(BitmapDescriptor* bitmap,
                                    BitmapDescriptor** workingBitmap,
                                    uint32_t* saveFlags, uint8_t** lineBuffer,
                                    uintptr_t* callbackContext);
typedef int32_t (*GetLineCallbackFn)(BitmapDescriptor* bitmap,
                                     BitmapDescriptor* workingBitmap,
                                     uint8_t* lineBuffer, int32_t lineIndex,
                                     int32_t lineCount, uint32_t saveFlags,
                                     uintptr_t userData1, uintptr_t userData2);

#define PCX_SAVE_MULTI_PAGE 0x4u    // SaveFlags: append as a DCX page
#define PCX_SAVE_TRUE_COLOUR 0x400u  // SaveFlags: set for a 24-bit to 24-bit save

typedef struct FilterSaveRequest {
  const char* FileName;    // 0
  BitmapDescriptor* Bitmap;  // 4
  int32_t TargetBitsPerPixel;  // 8
  uint8_t Reserved12[4];
  uint32_t SaveFlags;      // 16
  uintptr_t UserData1;     // 20
  uintptr_t UserData2;     // 24
  uint8_t Reserved28[20];
  int32_t PageNumber;      // 48
  uint8_t Reserved52[484];
  FileExistsCallbackFn FileExistsCallback;  // 536
  PrepareCallbackFn PrepareCallback;        // 540
  FinishCallbackFn FinishCallback;          // 544
  GetLineCallbackFn GetLineCallback;        // 548
} FilterSaveRequest;

// Layouts that do not depend on the pointer size.
PCX_LAYOUT_ASSERT(sizeof(BitmapInfoHeader) == 40);
PCX_LAYOUT_ASSERT(sizeof(RgbQuad) == 4);
PCX_LAYOUT_ASSERT(offsetof(BitmapDescriptor, StatusWord) == 40);
PCX_LAYOUT_ASSERT(offsetof(BitmapDescriptor, Width) == 44);
PCX_LAYOUT_ASSERT(offsetof(BitmapDescriptor, Height) == 48);
PCX_LAYOUT_ASSERT(offsetof(BitmapDescriptor, BitsPerPixel) == 52);
PCX_LAYOUT_ASSERT(offsetof(BitmapDescriptor, BytesPerLine) == 56);
PCX_LAYOUT_ASSERT(offsetof(BitmapDescriptor, AuxField1) == 68);
PCX_LAYOUT_ASSERT(offsetof(BitmapDescriptor, AuxField2) == 72);
PCX_LAYOUT_ASSERT(offsetof(BitmapDescriptor, Flags) == 76);
PCX_LAYOUT_ASSERT(offsetof(BitmapDescriptor, ColorCount) == 80);
PCX_LAYOUT_ASSERT(offsetof(BitmapDescriptor, InfoHeader) == 84);
PCX_LAYOUT_ASSERT(offsetof(BitmapDescriptor, Palette) == 124);
PCX_LAYOUT_ASSERT(offsetof(BitmapDescriptor, RowOrder) == 1172);
PCX_LAYOUT_ASSERT(offsetof(BitmapDescriptor, ConversionOption) == 1176);
PCX_LAYOUT_ASSERT(offsetof(BitmapDescriptor, XResolution) == 1256);
PCX_LAYOUT_ASSERT(offsetof(BitmapDescriptor, YResolution) == 1260);
PCX_LAYOUT_ASSERT(offsetof(FileInfoRecord, Format) == 0);
PCX_LAYOUT_ASSERT(offsetof(FileInfoRecord, Width) == 20);
PCX_LAYOUT_ASSERT(offsetof(FileInfoRecord, Height) == 24);
PCX_LAYOUT_ASSERT(offsetof(FileInfoRecord, BitsPerPixel) == 28);
PCX_LAYOUT_ASSERT(offsetof(FileInfoRecord, SizeInBytes) == 36);
PCX_LAYOUT_ASSERT(offsetof(FileInfoRecord, Compression) == 40);
PCX_LAYOUT_ASSERT(offsetof(FileInfoRecord, Field60) == 60);
PCX_LAYOUT_ASSERT(offsetof(FileInfoRecord, Field64) == 64);
PCX_LAYOUT_ASSERT(offsetof(FileInfoRecord, PageNumber) == 68);
PCX_LAYOUT_ASSERT(offsetof(FilterInfoRequest, FileHandle) == 4);

// Layouts that hold pointers: the kernel's 32-bit layout.
#if UINTPTR_MAX == 0xFFFFFFFFu
PCX_LAYOUT_ASSERT(offsetof(BitmapDescriptor, KernelPrivate) == 1264);
PCX_LAYOUT_ASSERT(offsetof(FilterInfoRequest, Info) == 8);
PCX_LAYOUT_ASSERT(offsetof(FilterInfoRequest, PageNumber) == 28);
PCX_LAYOUT_ASSERT(offsetof(FilterLoadRequest, FileName) == 0);
PCX_LAYOUT_ASSERT(offsetof(FilterLoadRequest, Bitmap) == 4);
PCX_LAYOUT_ASSERT(offsetof(FilterLoadRequest, LineCallback) == 8);
PCX_LAYOUT_ASSERT(offsetof(FilterLoadRequest, UserData) == 12);
PCX_LAYOUT_ASSERT(offsetof(FilterLoadRequest, PageNumber) == 32);
PCX_LAYOUT_ASSERT(offsetof(FilterLoadRequest, ReadBufferSize) == 528);
PCX_LAYOUT_ASSERT(offsetof(FilterSaveRequest, FileName) == 0);
PCX_LAYOUT_ASSERT(offsetof(FilterSaveRequest, Bitmap) == 4);
PCX_LAYOUT_ASSERT(offsetof(FilterSaveRequest, TargetBitsPerPixel) == 8);
PCX_LAYOUT_ASSERT(offsetof(FilterSaveRequest, SaveFlags) == 16);
PCX_LAYOUT_ASSERT(offsetof(FilterSaveRequest, UserData1) == 20);
PCX_LAYOUT_ASSERT(offsetof(FilterSaveRequest, UserData2) == 24);
PCX_LAYOUT_ASSERT(offsetof(FilterSaveRequest, PageNumber) == 48);
PCX_LAYOUT_ASSERT(offsetof(FilterSaveRequest, FileExistsCallback) == 536);
PCX_LAYOUT_ASSERT(offsetof(FilterSaveRequest, PrepareCallback) == 540);
PCX_LAYOUT_ASSERT(offsetof(FilterSaveRequest, FinishCallback) == 544);
PCX_LAYOUT_ASSERT(offsetof(FilterSaveRequest, GetLineCallback) == 548);
#endif

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // PCX_KERNEL_RECORDS_H
