// libtiff over a C stream that can seek (a file, standard input kept in a
// temporary file, a temporary file for a page being encoded), and libtiff's
// messages kept per thread instead of printed, so that a failure is told as
// one sentence of ours.
#ifndef PCX_HOST_TOOL_FORMATS_TIFF_STREAM_H
#define PCX_HOST_TOOL_FORMATS_TIFF_STREAM_H

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <string>

namespace pcx::tool::tiff {

// The last error libtiff reported on this thread (empty after Clear).
inline std::string& LastError() {
  thread_local std::string error;
  return error;
}

inline void Report(const char*, const char* format, va_list args) {
  char text[256];
  std::vsnprintf(text, sizeof text, format, args);
  LastError() = text;
}
inline void Ignore(const char*, const char*, va_list) {}

// A TIFF read or written through the stream, which stays the caller's; null
// when libtiff refuses it (LastError() says why).
inline TIFF* Open(std::FILE* stream, const char* name, const char* mode) {
  static const bool quiet = [] {
    TIFFSetErrorHandler(&Report);
    TIFFSetWarningHandler(&Ignore);
    return true;
  }();
  (void)quiet;
  LastError().clear();
  return TIFFClientOpen(
      name, mode, static_cast<thandle_t>(static_cast<void*>(stream)),
      [](thandle_t h, tdata_t data, tmsize_t size) -> tmsize_t {
        return static_cast<tmsize_t>(
            std::fread(data, 1, static_cast<std::size_t>(size), static_cast<std::FILE*>(static_cast<void*>(h))));
      },
      [](thandle_t h, tdata_t data, tmsize_t size) -> tmsize_t {
        return static_cast<tmsize_t>(
            std::fwrite(data, 1, static_cast<std::size_t>(size), static_cast<std::FILE*>(static_cast<void*>(h))));
      },
      [](thandle_t h, toff_t offset, int whence) -> toff_t {
        auto* f = static_cast<std::FILE*>(static_cast<void*>(h));
        if (offset > static_cast<toff_t>(0x7FFFFFFF) && whence == SEEK_SET) return static_cast<toff_t>(-1);
        if (std::fseek(f, static_cast<long>(offset), whence) != 0) return static_cast<toff_t>(-1);
        return static_cast<toff_t>(std::ftell(f));
      },
      [](thandle_t) { return 0; },
      [](thandle_t h) -> toff_t {
        auto* f = static_cast<std::FILE*>(static_cast<void*>(h));
        const long at = std::ftell(f);
        if (at < 0 || std::fseek(f, 0, SEEK_END) != 0) return 0;
        const long end = std::ftell(f);
        (void)std::fseek(f, at, SEEK_SET);
        return static_cast<toff_t>(end < 0 ? 0 : end);
      },
      [](thandle_t, tdata_t*, toff_t*) { return 0; }, [](thandle_t, tdata_t, toff_t) {});
}

}  // namespace pcx::tool::tiff

#endif  // PCX_HOST_TOOL_FORMATS_TIFF_STREAM_H
