// Runs a fuzz target over its seed inputs, and over every prefix of each seed and a fixed set
// of byte flips, so that a target that crashes on ordinary input fails a normal test run.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void CollectFiles(const std::string& path, std::vector<std::string>* out) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return;
  if (S_ISREG(st.st_mode)) {
    out->push_back(path);
    return;
  }
  if (!S_ISDIR(st.st_mode)) return;
  DIR* dir = opendir(path.c_str());
  if (!dir) return;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    CollectFiles(path + "/" + name, out);
  }
  closedir(dir);
}

void Run(const std::vector<uint8_t>& bytes) {
  // A copy of exactly the input size, so that AddressSanitizer sees reads past the end.
  std::vector<uint8_t> copy(bytes);
  LLVMFuzzerTestOneInput(copy.empty() ? nullptr : copy.data(), copy.size());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i)
    CollectFiles(argv[i], &files);
  Run({});
  uint32_t rng = 0x2545F491u;
  size_t runs = 1;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Run(bytes);
    ++runs;
    const size_t step = bytes.size() > 64 ? bytes.size() / 64 : 1;
    for (size_t n = 0; n < bytes.size(); n += step, ++runs) {
      Run(std::vector<uint8_t>(bytes.begin(), bytes.begin() + n));
    }
    for (int k = 0; k < 256 && !bytes.empty(); ++k, ++runs) {
      std::vector<uint8_t> flipped(bytes);
      rng = rng * 1664525u + 1013904223u;
      flipped[(rng >> 8) % flipped.size()] ^= static_cast<uint8_t>(1u << ((rng >> 4) & 7));
      Run(flipped);
    }
  }
  std::printf("replayed %zu seed files in %zu runs\n", files.size(), runs);
  return 0;
}
