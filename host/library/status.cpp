// The library's version and the sentence for each status.
#include "host/library/include/pcx/pcx.h"

extern "C" {

PCX_API uint32_t pcx_version(void) {
  return PCX_VERSION_MAJOR * 10000u + PCX_VERSION_MINOR * 100u + PCX_VERSION_PATCH;
}

PCX_API const char* pcx_error_message(int32_t status) {
  switch (status) {
    case PCX_OK: return "success";
    case PCX_ERR_ARGUMENT: return "an argument is null or out of its range";
    case PCX_ERR_NO_MEMORY: return "not enough memory";
    case PCX_ERR_OPEN: return "the source cannot be opened or read";
    case PCX_ERR_NOT_PCX: return "not a PCX or DCX file";
    case PCX_ERR_NO_PAGE: return "the file has no such page";
    case PCX_ERR_DAMAGED: return "the page's header cannot be read";
    case PCX_ERR_NO_PIXELS: return "the page has no pixels (its width or height is 0 or less)";
    case PCX_ERR_LIMIT: return "the page or the source is larger than the reader's limits";
    case PCX_ERR_IMPLAUSIBLE: return "the page's header claims more pixels than its data can make";
    case PCX_ERR_SHORT_PAGE: return "the page yielded fewer rows than its height";
    case PCX_ERR_BUFFER: return "the buffer is smaller than the page needs";
    case PCX_ERR_FORMAT: return "the pixel format does not suit the page";
    case PCX_ERR_STOPPED: return "the row callback stopped the decode";
    case PCX_ERR_FILTER: return "the PCX filter failed";
    case PCX_ERR_WRITE: return "the output file cannot be written";
    case PCX_ERR_FULL: return "the DCX file already holds its most pages (1023)";
    case PCX_ERR_STATE: return "the reader has no source open, or has one already";
    case PCX_ERR_DIRECTORY: return "the DCX file's page directory lists a page past the end of the file";
    default: return "unknown status";
  }
}

}  // extern "C"
