// kesh runs from its build tree when the native tree's CMakeCache.txt lies
// where the build put it relative to the executable; the folders of both
// trees are compiled in relative to kesh's own, so nothing absolute is.

#include "tools/kesh/Installation.h"

#include <limits.h>
#include <unistd.h>

#include <filesystem>

#include "tools/kesh/files/KeshFiles.h"

#ifndef KESH_INSTALLED_DATA
#error "the build defines KESH_INSTALLED_DATA, share/kesh-setup relative to the installed kesh"
#endif
#ifndef KESH_BUILD_TOP
#error "the build defines KESH_BUILD_TOP, the native build tree relative to kesh's folder"
#endif
#ifndef KESH_BUILD_WIN32
#error "the build defines KESH_BUILD_WIN32, the win32 build tree relative to kesh's folder"
#endif

namespace {

std::string OwnFolder() {
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  // Without /proc the name is still worth showing in the error.
  return length > 0 ? FolderOf(std::string(self, size_t(length))) : std::string("/usr/bin/");
}

std::string Normal(const std::string& path) {
  return std::filesystem::path(path).lexically_normal().string();
}

}  // namespace

std::string PathBesideLoader(const std::string& fileName) {
  const std::string folder = OwnFolder();
  const bool inBuildTree =
      access((folder + KESH_BUILD_TOP "/CMakeCache.txt").c_str(), F_OK) == 0 &&
      folder.size() > 11 && folder.compare(folder.size() - 11, 11, "tools/kesh/") == 0;
  return Normal(folder + (inBuildTree ? KESH_BUILD_WIN32 : KESH_INSTALLED_DATA) + "/" + fileName);
}

std::string DefaultLoaderPath() {
  return PathBesideLoader("setupldr.exe");
}
