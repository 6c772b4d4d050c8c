// A build without libpng (the Windows cross build): PNG is refused in words.
#include "host/tool/images/image.h"
#include "host/tool/images/line_writer.h"

namespace pcx::tool {

std::unique_ptr<LineWriter> MakePngWriter(std::FILE*, unsigned) { return nullptr; }

std::unique_ptr<RowSource> OpenPngRows(std::FILE*, const std::string& name, const AlphaRule&, Image&,
                                       std::string& error) {
  error = name + ": this build of pcx reads and writes PNM only, not PNG";
  return nullptr;
}

}  // namespace pcx::tool
