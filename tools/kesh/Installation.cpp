// kesh runs from its build tree when the native tree's CMakeCache.txt lies
// where the build put it relative to the executable; the folders of both
// trees are compiled in relative to kesh's own, so nothing absolute is.

#include "tools/kesh/Installation.h"

#include "tools/kesh/files/FileSystem.h"

#ifndef KESH_INSTALLED_DATA
#error "the build defines KESH_INSTALLED_DATA, share/kesh-setup relative to the installed kesh"
#endif
#ifndef KESH_BUILD_TOP
#error "the build defines KESH_BUILD_TOP, the native build tree relative to kesh's folder"
#endif
#ifndef KESH_BUILD_FOLDER
#error "the build defines KESH_BUILD_FOLDER, kesh's folder in its build tree"
#endif
#ifndef KESH_BUILD_WIN32
#error "the build defines KESH_BUILD_WIN32, the win32 build tree relative to kesh's folder"
#endif
#ifndef KESH_REFERENCE
#error "the build defines KESH_REFERENCE, the reference kesh's help names"
#endif

namespace {

std::string OwnFolder() {
  const std::string self = OwnExecutablePath();
  // Without /proc the name is still worth showing in the error.
  return self.empty() ? std::string("/usr/bin/") : FolderOf(self);
}

// Whether `folder` (ending in a separator) ends in kesh's folder in its
// build tree, with either separator.
bool IsToolFolderOfBuildTree(const std::string& folder) {
  const std::string tail = std::string(KESH_BUILD_FOLDER).empty() ? "" : KESH_BUILD_FOLDER "/";
  if (folder.size() <= tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i) {
    const char given = folder[folder.size() - tail.size() + i];
    if (given != tail[i] && !(tail[i] == '/' && given == '\\')) return false;
  }
  return true;
}

}  // namespace

std::string PathBesideLoader(const std::string& fileName) {
  const std::string folder = OwnFolder();
  const bool inBuildTree =
      IsToolFolderOfBuildTree(folder) && FileExists(folder + KESH_BUILD_TOP "/CMakeCache.txt");
  return NormalPath(folder + (inBuildTree ? KESH_BUILD_WIN32 : KESH_INSTALLED_DATA) + "/" + fileName);
}

const char* ReferenceName() { return KESH_REFERENCE; }

std::string DefaultLoaderPath() {
  return PathBesideLoader("setupldr.exe");
}
