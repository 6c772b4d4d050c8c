// Status codes that cross the filter's exported surface.
//
// Every entry point returns a signed 32-bit status: kSuccess, one of the
// negative codes below, or a host callback's own result passed through
// unchanged. fltInfo answers 0 for every failure (kInfoFailed).
#ifndef PCX_KERNEL_STATUS_H
#define PCX_KERNEL_STATUS_H

#include <stdint.h>

#ifdef __cplusplus
namespace pcx {

inline constexpr int32_t kSuccess = 1;
inline constexpr int32_t kInfoFailed = 0;
// KernelAlloc gave no memory, or the kernel refused to start a conversion.
inline constexpr int32_t kNoMemory = -1;
// A seek failed or did not land where asked.
inline constexpr int32_t kSeekFailed = -4;
// A write transferred fewer bytes than asked, or the page directory is full.
inline constexpr int32_t kWriteFailed = -5;
// A read during the directory update returned fewer bytes than asked.
inline constexpr int32_t kReadFailed = -7;
inline constexpr int32_t kNoFileName = -8;
// The page header is short or is not a PCX header.
inline constexpr int32_t kNotPcx = -9;
inline constexpr int32_t kOpenForLoadFailed = -10;
inline constexpr int32_t kOpenForSaveFailed = -14;
inline constexpr int32_t kDepthUnsupported = -27;

// A short English name of a status, for tools and test messages.
[[nodiscard]] constexpr const char* StatusName(int32_t status) noexcept {
  switch (status) {
    case kSuccess: return "success";
    case kNoMemory: return "no memory";
    case kSeekFailed: return "seek failed";
    case kWriteFailed: return "write failed";
    case kReadFailed: return "read failed";
    case kNoFileName: return "no file name";
    case kNotPcx: return "not a PCX page";
    case kOpenForLoadFailed: return "cannot open for reading";
    case kOpenForSaveFailed: return "cannot open for writing";
    case kDepthUnsupported: return "depth not supported";
    default: return "callback result";
  }
}

}  // namespace pcx
#endif

#endif  // PCX_KERNEL_STATUS_H
