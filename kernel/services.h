// The imaging kernel's services, as the filter imports them.
//
// The filter defines none of these: the stand-in kernel (host/) provides them
// over POSIX files and the C heap, and the test kernel (tests/support/) over
// in-memory files with a call log and fault injection. The number beside
// each service is its import number, the only identity the kernel gives it.
#ifndef PCX_KERNEL_SERVICES_H
#define PCX_KERNEL_SERVICES_H

#include <stdint.h>

#include "kernel/records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Open flags: passed through unchanged; these are the four the filter uses.
#define PCX_OPEN_READ 0x8000u            // existing file, read only
#define PCX_OPEN_UPDATE 0x800Au          // existing file, read-write, contents kept
#define PCX_OPEN_CREATE 0x8302u          // create or empty, read-write
// A new file only, read-write: fails when the name exists (bit 0x0400,
// exclusive, with 0x0100, create, and no 0x0200, truncate), so that a file
// another writer created a moment earlier is never emptied. A multi-page save
// without a FileExistsCallback asks for it after PCX_OPEN_UPDATE failed, and
// opens for update again when it fails; a kernel that does not know it fails
// it, and the save then falls back on PCX_OPEN_CREATE.
#define PCX_OPEN_CREATE_NEW 0x8502u
// Permission modes: PCX_MODE_READ with PCX_OPEN_READ, PCX_MODE_WRITE otherwise.
#define PCX_MODE_READ 0x100u
#define PCX_MODE_WRITE 0x80u

// Seek origins.
#define PCX_SEEK_START 0
#define PCX_SEEK_END 2

int32_t KernelOpen(const char* fileName, uint32_t openFlags, uint32_t mode);  // 218; negative is failure
void KernelClose(int32_t handle);                                            // 217
int32_t KernelRead(int32_t handle, void* buffer, uint32_t count);             // 219; 0 at end of file
int32_t KernelWrite(int32_t handle, const void* buffer, uint32_t count);      // 221
int32_t KernelSeek(int32_t handle, int32_t offset, int32_t origin);           // 220; new position or -1
void* KernelAlloc(uint32_t size);                                            // 203; null on failure
void KernelFree(void* block);                                                // 208
void KernelInitBitmap(BitmapDescriptor* bitmap, int32_t width, int32_t height,
                      int32_t bitsPerPixel);                                 // 146
void KernelFreeBitmap(BitmapDescriptor* bitmap);                             // 134
void KernelPaletteLoaded(BitmapDescriptor* bitmap);                          // 183
void KernelConversionPrepare(BitmapDescriptor* bitmap);                      // 187
int32_t KernelConversionStart(BitmapDescriptor* bitmap, int32_t reserved,
                              uint32_t targetColorCount);                    // 171; 0 is failure
void KernelConversionTarget(BitmapDescriptor* bitmap);                       // 182
void KernelConversionReady(BitmapDescriptor* bitmap);                        // 188
void KernelConvertLine(BitmapDescriptor* bitmap, uint8_t* source,
                       uint8_t* destination);                                // 130
void KernelConversionEnd(BitmapDescriptor* bitmap);                          // 173

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // PCX_KERNEL_SERVICES_H
