// Where kesh finds the Windows files it works with: the loader and any
// helper shipped beside it. Installed, that is PREFIX/share/kesh-setup/
// (found from kesh's own executable, so a moved prefix still works); run
// from its build tree, the win32 build tree. Owns nothing; raises nothing.
#pragma once

#include <string>

// The path of `fileName` beside the loader; whether the file exists is the
// caller's to check.
std::string PathBesideLoader(const std::string& fileName);

// The reference kesh's help points to, as the release ships it: the
// manual page on Linux, kesh.md beside kesh.exe on Windows.
const char* ReferenceName();

// The loader that pack takes without --loader: PathBesideLoader("setupldr.exe").
std::string DefaultLoaderPath();
