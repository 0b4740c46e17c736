// Replays a fuzz target's corpus: every regular file of the directories named
// on the command line, in name order, through the target's
// LLVMFuzzerTestOneInput. The host tests run it under ASan and UBSan; a
// broken invariant aborts.
#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/fuzz/fuzz.h"

int main(int argc, char** argv) {
  size_t runs = 0;
  for (int a = 1; a < argc; ++a) {
    DIR* dir = opendir(argv[a]);
    if (dir == nullptr) {
      fprintf(stderr, "cannot open %s\n", argv[a]);
      return 1;
    }
    std::vector<std::string> names;
    while (const dirent* e = readdir(dir)) {
      if (e->d_name[0] != '.') {
        names.emplace_back(e->d_name);
      }
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      std::ifstream in(std::string(argv[a]) + "/" + name, std::ios::binary);
      const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // An empty input gets a valid pointer too, as under libFuzzer.
      const uint8_t none = 0;
      LLVMFuzzerTestOneInput(bytes.empty() ? &none : bytes.data(), bytes.size());
      ++runs;
    }
  }
  if (runs == 0u) {
    fprintf(stderr, "no corpus files\n");
    return 1;
  }
  printf("%zu inputs replayed\n", runs);
  return 0;
}
