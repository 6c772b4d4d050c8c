// The input formats this build has no library for, refused in words.
#include "host/tool/formats/readers.h"

namespace pcx::tool {

namespace {

// Sets the sentence and returns null, which the openers below pass straight on. With all four
// format macros defined no caller remains, hence maybe_unused.
[[maybe_unused]] std::unique_ptr<RowSource> NotBuiltIn(const std::string& name, const char* format,
                                                       std::string& error) {
  error = name + ": this build of pcx cannot read " + format + " images (it was built without " + format + " support)";
  return nullptr;
}

}  // namespace

#if !defined(PCX_HAVE_TIFF)
// Nothing is read and image stays as it was; the stream is left open too, since OpenRows closes it
// when it gets null.
std::unique_ptr<RowSource> OpenTiffRows(std::FILE*, const std::string& name, const AlphaRule&, Image&,
                                        std::string& error, std::int32_t) {
  return NotBuiltIn(name, "TIFF", error);
}
// Answers 1 without an error, because a count of 0 means failure and needs a sentence. The refusal
// then comes from OpenTiffRows when the page itself is opened.
std::int32_t CountTiffPages(std::FILE*, const std::string&, std::string&) { return 1; }
#endif
#if !defined(PCX_HAVE_GIF)
std::unique_ptr<RowSource> OpenGifRows(std::FILE*, const std::string& name, const AlphaRule&, Image&,
                                       std::string& error, std::int32_t) {
  return NotBuiltIn(name, "GIF", error);
}
std::int32_t CountGifFrames(std::FILE*, const std::string&, std::string&) { return 1; }
#endif
#if !defined(PCX_HAVE_JPEG)
std::unique_ptr<RowSource> OpenJpegRows(std::FILE*, const std::string& name, Image&, std::string& error) {
  return NotBuiltIn(name, "JPEG", error);
}
#endif
#if !defined(PCX_HAVE_WEBP)
std::unique_ptr<RowSource> OpenWebpRows(std::FILE*, const std::string& name, const AlphaRule&, Image&,
                                        std::string& error) {
  return NotBuiltIn(name, "WebP", error);
}
#endif

}  // namespace pcx::tool
