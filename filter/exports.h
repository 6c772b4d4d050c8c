// The filter's exported surface: plain C, records by pointer, status codes.
// The host loads the library and finds these four by name (or, on the
// toolkit's platform, DllMain at ordinal 1 and the others at 100 to 102).
#ifndef PCX_FILTER_EXPORTS_H
#define PCX_FILTER_EXPORTS_H

#include <stdint.h>

#include "kernel/records.h"

// Calling conventions. DllMain has the platform's (__stdcall on 32-bit
// Windows, as the loader calls it). The entry points, the callbacks in the
// records and the kernel's services use the C default (__cdecl): plain C
// functions taking records by pointer, the caller cleaning the stack, so a
// host written in any language that calls C calls them as they are.
#if defined(_WIN32)
#define PCX_EXPORT
#define PCX_DLLMAIN_CALL __stdcall
#else
#define PCX_EXPORT __attribute__((visibility("default")))
#define PCX_DLLMAIN_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Describes one page of an already open file; 1, or 0 for every failure.
PCX_EXPORT int32_t fltInfo(FilterInfoRequest* request);
// Decodes one page line by line into the request's bitmap.
PCX_EXPORT int32_t fltLoad(FilterLoadRequest* request);
// Writes one bitmap as a PCX file or as one more DCX page.
PCX_EXPORT int32_t fltSave(FilterSaveRequest* request);
// The load-time hook: nothing to set up or tear down; 1 for every reason.
PCX_EXPORT int32_t PCX_DLLMAIN_CALL DllMain(void* module, uint32_t reason, void* reserved);

typedef int32_t (*FltInfoFn)(FilterInfoRequest*);
typedef int32_t (*FltLoadFn)(FilterLoadRequest*);
typedef int32_t (*FltSaveFn)(FilterSaveRequest*);
typedef int32_t(PCX_DLLMAIN_CALL* DllMainFn)(void*, uint32_t, void*);

#define PCX_DLL_PROCESS_DETACH 0u
#define PCX_DLL_PROCESS_ATTACH 1u

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // PCX_FILTER_EXPORTS_H
