// The stand-in kernel's own state of one bitmap: its colour conversion,
// created by KernelConversionStart and released by KernelConversionEnd or,
// on the paths where End is never called, by KernelFreeBitmap.
#ifndef PCX_HOST_KERNEL_KERNEL_PRIVATE_H
#define PCX_HOST_KERNEL_KERNEL_PRIVATE_H

#include "kernel/records.h"

namespace pcx::host {

// Frees any conversion state of the bitmap; safe to call more than once.
void ReleaseConversion(BitmapDescriptor& bitmap) noexcept;

}  // namespace pcx::host

#endif  // PCX_HOST_KERNEL_KERNEL_PRIVATE_H
