// Shared by the Win32 unit tests: a scratch directory per test, whole-file
// reads and writes, children of this executable (which do the jobs of
// TestMain.cpp), environment overrides, import hooks, the exception a call
// raised, and how GoogleTest prints a Text.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/Base.h"
#include "support/Win32.h"

// GoogleTest shows a Text quoted and escaped, with its length: the content
// may hold zero bytes and bytes above 0x7F.
void PrintTo(const Text& text, std::ostream* out);

Text TestExecutablePath();

// The ids of this process's threads other than the caller's.
std::vector<DWORD> OtherThreadsOfThisProcess();

// A fresh directory under the system's temporary directory, named after
// the test and this process; removed with everything in it at the end.
class TTestDirectory {
public:
  explicit TTestDirectory(const char* name);
  ~TTestDirectory() { Remove(); }
  TTestDirectory(const TTestDirectory&) = delete;
  TTestDirectory& operator=(const TTestDirectory&) = delete;

  const Text& Path() const { return Path_; }
  Text Path(const char* name) const { return Path_ + Text("\\") + Text(name); }
  // Removes the directory now; nothing is left to do at the end.
  void Remove();

private:
  Text Path_;  // full path without a trailing backslash
};

// Removes a directory with everything in it, read-only files included.
void RemoveTree(const Text& directory);

bool WriteWholeFile(const Text& path, const Text& content);
// The file's content; empty when it cannot be read.
Text ReadWholeFile(const Text& path);
void CreateEmptyFile(const Text& path);

// Starts `program` (this executable when empty) with a command line of the
// caller's making; the caller waits for `process`.
bool StartTestChild(const Text& program, const Text& commandLine, TUniqueKernelHandle& process);
// Runs a child to its end; its exit code, or 0xFFFFFFFF when it did not
// start or did not end within a minute.
DWORD RunTestChild(const Text& program, const Text& commandLine);

// --job crc-without-vector-state: the CRC-32 with IsProcessorFeaturePresent
// saying no; 0 when the tables alone gave every CRC right, 1 when the
// carry-less path was taken, 2 when a CRC was wrong.
int CrcWithoutVectorStateJob();

// RunTestChild of a copy of this program named `copyName` in `directory`,
// with "copyName arguments" as its command line, to which Wine reports the
// Windows 95 family (HKCU\Software\Wine\AppDefaults\copyName, removed
// again afterwards).
DWORD RunTestChildAsWindows95(const TTestDirectory& directory, const char* copyName,
                              const Text& arguments);

// The parts of a security descriptor as SDDL; empty for none.
std::string SddlOf(PSECURITY_DESCRIPTOR descriptor, SECURITY_INFORMATION parts);
// The SID of this process's default owner as SDDL writes it ("BA", or
// "S-1-5-21-...").
std::string DefaultOwnerSddl();

// Sets an environment variable (removes it for a null value) and puts the
// old state back at the end of the scope.
class TEnvironmentOverride {
public:
  TEnvironmentOverride(const char* name, const char* value);
  ~TEnvironmentOverride();
  TEnvironmentOverride(const TEnvironmentOverride&) = delete;
  TEnvironmentOverride& operator=(const TEnvironmentOverride&) = delete;

private:
  const char* Name;
  Text Saved;   // the value before; meaningful when WasSet
  bool WasSet;  // the variable existed before, possibly empty
};

// Sends this executable's own calls of `function`, imported from `module`
// (compared without case), to `replacement` for the life of the object, by
// rewriting the import address table; the test executable holds the
// product's modules, so their calls go there too. Installed() is false when
// the executable has no such import.
class TImportHook {
public:
  TImportHook(const char* module, const char* function, void* replacement);
  ~TImportHook();
  TImportHook(const TImportHook&) = delete;
  TImportHook& operator=(const TImportHook&) = delete;

  bool Installed() const { return Slot != nullptr; }
  void* Original() const { return Saved; }  // the address the table held

private:
  void** Slot = nullptr;  // the table entry, while replaced
  void* Saved = nullptr;
};

// The exception of type E that `action` raised; nothing when it raised
// none. An Exception of another type fails the test with its text (the
// rethrow sorts it without RTTI); a foreign one reaches GoogleTest.
template <typename E, typename Action>
std::optional<E> Raised(Action&& action) {
  try {
    action();
  } catch (const Exception& error) {
    try {
      throw;
    } catch (const E& wanted) {
      return wanted;
    } catch (...) {
      ADD_FAILURE() << "raised another exception: " << testing::PrintToString(error.Message());
    }
  }
  return std::nullopt;
}
