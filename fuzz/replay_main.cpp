// Runs a fuzz target without libFuzzer over files and folders of inputs, so
// the seed corpus and every regression run in the ordinary test suite.
// "--corpus FOLDER" names the files other programs made: $PCX_CORPUS when
// it is set, else FOLDER, as the other corpus tests find them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::size_t runs = 0;
  auto run = [&runs](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    ++runs;
  };
  for (int i = 1; i < argc; ++i) {
    fs::path root(argv[i]);
    if (std::strcmp(argv[i], "--corpus") == 0 && i + 1 < argc) {
      const char* given = std::getenv("PCX_CORPUS");
      const char* beside = argv[++i];
      root = given != nullptr && *given != '\0' ? fs::path(given) : fs::path(beside);
      if (!fs::is_directory(root)) std::printf("no corpus at %s (set PCX_CORPUS to its folder)\n", root.string().c_str());
    }
    if (fs::is_directory(root)) {
      for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) run(entry.path());
      }
    } else if (fs::exists(root)) {
      run(root);
    }
  }
  std::printf("replayed %zu inputs\n", runs);
  // Nothing to replay (a corpus folder that is not there) is a skip, which
  // ctest reports as such, never a pass.
  return runs == 0 ? 77 : 0;
}
