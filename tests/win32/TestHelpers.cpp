// The shared helpers of the Win32 unit tests (see TestHelpers.h).

#include "TestHelpers.h"

#include <sddl.h>
#include <string.h>
#include <tlhelp32.h>

#include <string>

#include "support/win32/CmnFunc2.h"

// Gives the tests controlled surroundings and puts back what they change. The directory,
// environment and hook classes act in their constructors and undo it in their destructors, so two
// overrides of one variable, or two hooks of one import, must end in reverse order. Child runs
// build on each other: the Windows 95 run prepares a copy and a registry key, then goes through
// RunTestChild, which starts the process with StartTestChild and waits for it. The file, process
// and descriptor helpers report failure through an empty result, false or 0xFFFFFFFF, which
// callers have to check.
void PrintTo(const Text& text, std::ostream* out) {
  *out << testing::PrintToString(std::string(text.Data(), text.Length())) << " ("
       << text.Length() << " bytes)";
}

Text TestExecutablePath() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  // A path that does not fit makes the call return the full buffer size, so that length counts as
  // failure and gives an empty Text, not a truncated path.
  return Text(path, length < sizeof path ? length : 0);
}

std::vector<DWORD> OtherThreadsOfThisProcess() {
  std::vector<DWORD> threads;
  // A thread snapshot covers the whole system whatever process id is passed, hence the owner check
  // in the loop.
  TUniqueFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (!snapshot.Valid()) return threads;
  THREADENTRY32 entry;
  // Thread32First fails unless the structure's size is set beforehand.
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot.Get(), &entry); more;
       more = Thread32Next(snapshot.Get(), &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId() &&
        entry.th32ThreadID != GetCurrentThreadId())
      threads.push_back(entry.th32ThreadID);
  }
  return threads;
}

TTestDirectory::TTestDirectory(const char* name) {
  char base[MAX_PATH];
  const DWORD length = GetTempPathA(sizeof base, base);
  // When the buffer is too small, GetTempPathA returns the size it needs, which fails this test. A
  // good result already ends in a backslash, so the name is appended directly.
  Path_ = Text(base, length < sizeof base ? length : 0);
  Path_.Append("kesh-test-").Append(name).Append('-').Append(
      Text::FromUnsigned(GetCurrentProcessId()));
  CreateDirectoryA(Path_.CStr(), nullptr);
}

void TTestDirectory::Remove() {
  // Clearing the path afterwards makes a second call, such as the destructor's, do nothing.
  // Without this check RemoveTree would search "\*", the root of the current drive.
  if (Path_.Empty()) return;
  RemoveTree(Path_);
  Path_ = Text();
}

// Works depth first, because RemoveDirectoryA takes only empty directories.
void RemoveTree(const Text& directory) {
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA((directory + Text("\\*")).CStr(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      // Following ".." would climb into the parent and delete its content. The continue still
      // evaluates the loop condition, so the search moves on.
      if (strcmp(found.cFileName, ".") == 0 || strcmp(found.cFileName, "..") == 0) continue;
      const Text path = directory + Text("\\") + Text(found.cFileName);
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path);
      } else {
        // DeleteFileA refuses read-only files, so the attribute is cleared first.
        SetFileAttributesA(path.CStr(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path.CStr());
      }
    } while (FindNextFileA(search, &found));
    // An open search handle keeps the directory in use, so it is closed before the removal below.
    FindClose(search);
  }
  RemoveDirectoryA(directory.CStr());
}

bool WriteWholeFile(const Text& path, const Text& content) {
  TUniqueFileHandle file(CreateFileA(path.CStr(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  return file.Valid() &&
         WriteFile(file.Get(), content.Data(), content.Length(), &written, nullptr) &&
         written == content.Length();
}

Text ReadWholeFile(const Text& path) {
  TUniqueFileHandle file(CreateFileA(path.CStr(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return Text();
  Text content;
  content.Resize(GetFileSize(file.Get(), nullptr));
  DWORD read = 0;
  // An empty file skips the read, and a failed read counts as zero bytes; Left then cuts the
  // buffer to what really arrived.
  if (content.Length() &&
      !ReadFile(file.Get(), content.MutableData(), content.Length(), &read, nullptr))
    read = 0;
  return content.Left(read);
}

void CreateEmptyFile(const Text& path) {
  TUniqueFileHandle file(
      CreateFileA(path.CStr(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
}

bool StartTestChild(const Text& program, const Text& commandLine, TUniqueKernelHandle& process) {
  const Text application = program.Empty() ? TestExecutablePath() : program;
  Text line = commandLine;  // CreateProcessA may write into the command line
  STARTUPINFOA startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started;
  if (!CreateProcessA(application.CStr(), line.MutableData(), nullptr, nullptr, FALSE, 0,
                      nullptr, nullptr, &startup, &started))
    return false;
  CloseHandle(started.hThread);
  // The caller's handle takes over the process here; when the start fails it is left untouched.
  process.Reset(started.hProcess);
  return true;
}

DWORD RunTestChild(const Text& program, const Text& commandLine) {
  TUniqueKernelHandle process;
  if (!StartTestChild(program, commandLine, process)) return 0xFFFFFFFF;
  if (WaitForSingleObject(process.Get(), 60000) != WAIT_OBJECT_0) {
    // Ends a hung child so that it does not outlive the test or keep its executable file locked.
    TerminateProcess(process.Get(), 0xFFFFFFFF);
    return 0xFFFFFFFF;
  }
  DWORD code = 0xFFFFFFFF;
  GetExitCodeProcess(process.Get(), &code);
  return code;
}

DWORD RunTestChildAsWindows95(const TTestDirectory& directory, const char* copyName,
                              const Text& arguments) {
  const Text copy = directory.Path(copyName);
  if (!CopyFileA(TestExecutablePath().CStr(), copy.CStr(), FALSE)) return 0xFFFFFFFF;
  HKEY existing = nullptr;
  // Creating the key below also creates a missing parent, so its earlier presence is noted now to
  // decide whether to delete it at the end.
  const bool hadDefaults = RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Wine\\AppDefaults", 0,
                                         KEY_READ, &existing) == ERROR_SUCCESS;
  if (hadDefaults) RegCloseKey(existing);
  HKEY defaults = nullptr;
  const Text keyPath = Text("Software\\Wine\\AppDefaults\\") + Text(copyName);
  if (RegCreateKeyExA(HKEY_CURRENT_USER, keyPath.CStr(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                      &defaults, nullptr) != ERROR_SUCCESS)
    return 0xFFFFFFFF;
  // The 6 bytes are the five characters of "win95" and the terminating zero.
  const LONG written =
      RegSetValueExA(defaults, "Version", 0, REG_SZ, reinterpret_cast<const BYTE*>("win95"), 6);
  RegCloseKey(defaults);
  // A failed write skips the run but still reaches the key removal below.
  const DWORD code = written == ERROR_SUCCESS
                         ? RunTestChild(copy, Text(copyName) + Text(" ") + arguments)
                         : 0xFFFFFFFF;
  RegDeleteKeyA(HKEY_CURRENT_USER, keyPath.CStr());
  if (!hadDefaults) RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Wine\\AppDefaults");
  return code;
}

TEnvironmentOverride::TEnvironmentOverride(const char* name, const char* value)
    : Name(name), Saved(ReadEnvironmentVariable(name)),
      WasSet(GetEnvironmentVariableA(name, nullptr, 0) != 0) {
  SetEnvironmentVariableA(name, value);
}

TEnvironmentOverride::~TEnvironmentOverride() {
  // A null value deletes the variable. Name is the caller's pointer, not a copy, so the string
  // must outlive this object.
  SetEnvironmentVariableA(Name, WasSet ? Saved.CStr() : nullptr);
}

namespace {

// The import address table entry of `function` from `module` in the image
// at `base`; null when there is none. Imports by ordinal are passed over.
void** FindImportSlot(uint8_t* base, const char* module, const char* function) {
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (!imports.VirtualAddress) return nullptr;
  for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       entry->Name; ++entry) {
    if (lstrcmpiA(reinterpret_cast<const char*>(base + entry->Name), module) != 0) continue;
    // The loader overwrites the FirstThunk array with addresses, while OriginalFirstThunk keeps
    // the names. Both run in parallel, so the entry at a name's index holds that function's
    // address.
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(
        base + (entry->OriginalFirstThunk ? entry->OriginalFirstThunk : entry->FirstThunk));
    auto* addresses = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
    for (; names->u1.AddressOfData; ++names, ++addresses) {
      // An ordinal entry holds a number, not an offset to a name, and must not be followed.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0)
        return reinterpret_cast<void**>(&addresses->u1.Function);
    }
  }
  return nullptr;
}

void WriteSlot(void** slot, void* value) {
  DWORD old = 0;
  // The import table may lie in read-only memory, so the page is opened for the write and then
  // given back its old protection.
  VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old);
  *slot = value;
  VirtualProtect(slot, sizeof *slot, old, &old);
}

}  // namespace

TImportHook::TImportHook(const char* module, const char* function, void* replacement) {
  // A null module name yields the executable's own base, so calls made from inside DLLs keep their
  // own import tables and are not redirected.
  Slot = FindImportSlot(reinterpret_cast<uint8_t*>(GetModuleHandleA(nullptr)), module, function);
  if (!Slot) return;
  Saved = *Slot;
  WriteSlot(Slot, replacement);
}

TImportHook::~TImportHook() {
  if (Slot) WriteSlot(Slot, Saved);
}

std::string SddlOf(PSECURITY_DESCRIPTOR descriptor, SECURITY_INFORMATION parts) {
  char* text = nullptr;
  if (!descriptor ||
      !ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1, parts,
                                                            &text, nullptr))
    return std::string();
  const std::string sddl(text);
  // The API allocates the string and leaves freeing it to the caller, so it is copied first.
  LocalFree(text);
  return sddl;
}

std::string DefaultOwnerSddl() {
  TUniqueKernelHandle token;
  // The call stores a TOKEN_OWNER followed by the SID its pointer refers to, so the buffer has
  // room for both and is aligned for the structure.
  alignas(8) uint8_t owner[sizeof(TOKEN_OWNER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive()) ||
      !GetTokenInformation(token.Get(), TokenOwner, owner, sizeof owner, &size))
    return std::string();
  SECURITY_DESCRIPTOR descriptor;
  InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
  // The descriptor only points at the SID inside `owner`, which must stay alive until the
  // conversion is done.
  SetSecurityDescriptorOwner(&descriptor, reinterpret_cast<TOKEN_OWNER*>(owner)->Owner, FALSE);
  const std::string sddl = SddlOf(&descriptor, OWNER_SECURITY_INFORMATION);
  // Strips the owner tag, so "O:BA" becomes "BA"; an empty string from a failed conversion stays
  // empty.
  return sddl.compare(0, 2, "O:") == 0 ? sddl.substr(2) : std::string();
}
