// The replay driver of the native build: runs every file of the given
// folders (or the given files) once through a target's
// LLVMFuzzerTestOneInput, without libFuzzer. Each input lies in a heap
// block of exactly its size, so the sanitizers see a read past its end.
// Fails when it found no input at all, so an empty corpus cannot pass.

#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool IsDirectory(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The regular files of a folder, sorted, so that runs are repeatable.
std::vector<std::string> FilesOf(const std::string& folder) {
  std::vector<std::string> files;
  DIR* directory = opendir(folder.c_str());
  if (!directory) return files;
  while (const dirent* entry = readdir(directory)) {
    const std::string path = folder + "/" + entry->d_name;
    struct stat status;
    if (entry->d_name[0] != '.' && stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode))
      files.push_back(path);
  }
  closedir(directory);
  std::sort(files.begin(), files.end());
  return files;
}

bool ReadWhole(const std::string& path, std::vector<uint8_t>& bytes) {
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) return false;
  bytes.clear();
  uint8_t buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, file)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + got);
  const bool failed = ferror(file) != 0;
  fclose(file);
  return !failed;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    if (IsDirectory(argv[i])) {
      const std::vector<std::string> files = FilesOf(argv[i]);
      inputs.insert(inputs.end(), files.begin(), files.end());
    } else {
      inputs.push_back(argv[i]);
    }
  }
  if (inputs.empty()) {
    fprintf(stderr, "%s: no inputs to replay\n", argv[0]);
    return 1;
  }
  std::vector<uint8_t> bytes;
  for (const std::string& path : inputs) {
    if (!ReadWhole(path, bytes)) {
      fprintf(stderr, "%s: cannot read %s\n", argv[0], path.c_str());
      return 1;
    }
    // Named before the run, so that a crash report follows its input's name.
    fprintf(stderr, "%s\n", path.c_str());
    uint8_t* copy = static_cast<uint8_t*>(malloc(bytes.size() ? bytes.size() : 1));
    if (!copy) return 1;
    std::copy(bytes.begin(), bytes.end(), copy);
    LLVMFuzzerTestOneInput(copy, bytes.size());
    free(copy);
  }
  printf("replayed %zu inputs\n", inputs.size());
  return 0;
}
