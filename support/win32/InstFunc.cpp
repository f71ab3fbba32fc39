// Unique "ke-" names, the loader's temporary directory and its hold,
// deletion with bounded retries and the computer restart. Owns the
// unique-name generator. MakeUniqueName and MakeTempDirectory raise
// Exception; the rest never raise.

#include "support/win32/InstFunc.h"

#include <string.h>

#include "support/win32/CmnFunc2.h"
#include "support/win32/FileClass.h"
#include "support/win32/PathFunc.h"
#include "support/win32/RedirFunc.h"
#include "support/Win32.h"

namespace {

const char Base32Digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
const uint32_t LastNameValue = 0x1FFFFFF;  // 25 bits: always five digits
const uint32_t NameDigits = 5;

// Linear congruential generator modulo 2^32; its top 25 bits are uniform
// over the full period.
uint32_t GeneratorState = 0;

void WriteBase32Digits(char* out, uint32_t value) {
  for (uint32_t i = NameDigits; i > 0; --i) {
    out[i - 1] = Base32Digits[value & 31];
    value >>= 5;
  }
}

// The SIDs in their binary form: revision 1, the count of subauthorities,
// the authority (5, NT) big-endian in six bytes, then each subauthority
// little-endian.
alignas(4) const uint8_t SystemSid[12] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};  // S-1-5-18
alignas(4) const uint8_t AdministratorsSid[16] = {1, 2, 0, 0, 0, 0, 0, 5,
                                                  32, 0, 0, 0, 0x20, 2, 0, 0};  // S-1-5-32-544

}  // namespace

DWORD TPrivateSecurity::Build() {
  if (Built || PlatformId() != VER_PLATFORM_WIN32_NT) return NO_ERROR;
  if (const DWORD error = QueryTokenOwner()) return error;
  const PSID sids[3] = {const_cast<uint8_t*>(SystemSid), const_cast<uint8_t*>(AdministratorsSid),
                        reinterpret_cast<TOKEN_OWNER*>(Owner)->Owner};
  if (!InitializeAcl(reinterpret_cast<ACL*>(Acl), sizeof Acl, ACL_REVISION)) return GetLastError();
  for (DWORD i = 0; i < 3; ++i) {
    // AddAccessAllowedAceEx is younger than NT 4: the inheritance flags
    // are set in the ACE's header instead.
    void* ace = nullptr;
    if (!AddAccessAllowedAce(reinterpret_cast<ACL*>(Acl), ACL_REVISION, FILE_ALL_ACCESS,
                             sids[i]) ||
        !GetAce(reinterpret_cast<ACL*>(Acl), i, &ace))
      return GetLastError();
    static_cast<ACE_HEADER*>(ace)->AceFlags = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
  }
  if (!InitializeSecurityDescriptor(&Security, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&Security, TRUE, reinterpret_cast<ACL*>(Acl), FALSE))
    return GetLastError();
  ProtectDacl();
  Attributes_ = {sizeof Attributes_, &Security, FALSE};
  Built = true;
  return NO_ERROR;
}

// NO_ERROR, or the failed call's error, taken before the token is closed.
DWORD TPrivateSecurity::QueryTokenOwner() {
  TUniqueKernelHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive())) return GetLastError();
  DWORD size = 0;
  if (!GetTokenInformation(token.Get(), TokenOwner, Owner, sizeof Owner, &size))
    return GetLastError();
  return NO_ERROR;
}

// Without SE_DACL_PROTECTED, Windows 2000 and later would merge the
// inheritable ACEs of %TEMP% into this DACL. NT 4 has neither the call
// nor that merge.
void TPrivateSecurity::ProtectDacl() {
  using TSetControl = BOOL(WINAPI*)(PSECURITY_DESCRIPTOR, SECURITY_DESCRIPTOR_CONTROL,
                                    SECURITY_DESCRIPTOR_CONTROL);
  const auto setControl =
      FindProcedure<TSetControl>(GetModuleHandleA("advapi32.dll"), "SetSecurityDescriptorControl");
  if (setControl) setControl(&Security, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
}

void SeedUniqueNames(uint32_t seed) { GeneratorState = seed; }

uint32_t NextUniqueNameValue() {
  GeneratorState = GeneratorState * 1664525u + 1013904223u;
  return GeneratorState >> 7;
}

Text MakeUniqueNameFrom(uint32_t start, TPathTakenTest isTaken, bool suspendRedirection,
                        const Text& directory, const Text& extension, const Text& noUniqueName) {
  const Text prefix = AppendPathDelimiter(directory);
  // One candidate text whose digits are rewritten in place on each pass.
  Text candidate = prefix + Text("ke-00000") + extension;
  char* digits = candidate.MutableData() + prefix.Length() + 3;
  uint32_t value = start & LastNameValue;
  for (;;) {
    value = value == LastNameValue ? 0 : value + 1;
    if (value == (start & LastNameValue)) {
      const Text shown = StripTrailingDelimiters(prefix);
      throw Exception(ExpandPlaceholders(noUniqueName.CStr(), &shown, 1));
    }
    WriteBase32Digits(digits, value);
    if (!isTaken(suspendRedirection, candidate)) return candidate;
  }
}

Text MakeUniqueName(bool suspendRedirection, const Text& directory, const Text& extension,
                    const Text& noUniqueName) {
  return MakeUniqueNameFrom(NextUniqueNameValue(), GuardedPathExists, suspendRedirection,
                            directory, extension, noUniqueName);
}

namespace {

using TNtCreateFile = LONG(NTAPI*)(HANDLE* handle, ACCESS_MASK access, OBJECT_ATTRIBUTES* object,
                                   IO_STATUS_BLOCK* status, LARGE_INTEGER* allocation,
                                   ULONG attributes, ULONG sharing, ULONG disposition,
                                   ULONG options, void* extended, ULONG extendedLength);
using TNtStatusToError = ULONG(NTAPI*)(LONG status);

// The longest directory the ANSI calls make: the path and its terminator
// within MAX_PATH.
const uint32_t LongestDirectory = MAX_PATH - 1;

// The NT name of a full Win32 path into `name` (room for MAX_PATH + 8
// characters); its length in characters, or 0 with the last error set.
uint32_t NtPathName(const Text& path, wchar_t* name) {
  const char* rest = path.CStr();
  const wchar_t* prefix = L"\\??\\";
  if (rest[0] == '\\' && rest[1] == '\\') {
    // \\?\ and \\.\ name the NT namespace already; \\server\share is UNC.
    const bool device = (rest[2] == '?' || rest[2] == '.') && rest[3] == '\\';
    prefix = device ? L"\\??\\" : L"\\??\\UNC\\";
    rest += device ? 4 : 2;
  }
  uint32_t length = 0;
  while (prefix[length]) name[length] = prefix[length], ++length;
  const int converted = MultiByteToWideChar(CP_ACP, 0, rest, -1, name + length, MAX_PATH);
  return converted > 1 ? length + uint32_t(converted) - 1 : 0;
}

}  // namespace

TUniqueFileHandle CreateHeldDirectory(const Text& path, SECURITY_ATTRIBUTES* security,
                                      DWORD& error) {
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  const auto create = FindProcedure<TNtCreateFile>(ntdll, "NtCreateFile");
  const auto toError = FindProcedure<TNtStatusToError>(ntdll, "RtlNtStatusToDosError");
  wchar_t name[MAX_PATH + 8];
  uint32_t length = 0;
  if (!create || !toError) {
    error = ERROR_PROC_NOT_FOUND;
  } else if (path.Length() > LongestDirectory) {
    error = ERROR_FILENAME_EXCED_RANGE;  // as CreateDirectoryA: the NT call has no such limit
  } else if (!(length = NtPathName(path, name))) {
    error = GetLastError();
  }
  if (!length) return TUniqueFileHandle();
  UNICODE_STRING objectName = {USHORT(length * 2), USHORT(length * 2), name};
  OBJECT_ATTRIBUTES object = {};
  object.Length = sizeof object;
  object.ObjectName = &objectName;
  object.Attributes = OBJ_CASE_INSENSITIVE;
  if (security) object.SecurityDescriptor = security->lpSecurityDescriptor;
  IO_STATUS_BLOCK status;
  HANDLE held = nullptr;
  // Listing access: a handle with no read, write or delete access takes
  // part in no sharing check, and would stop no rename.
  const LONG result = create(&held, FILE_LIST_DIRECTORY | SYNCHRONIZE, &object, &status, nullptr,
                             FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             FILE_CREATE, FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT,
                             nullptr, 0);
  error = result < 0 ? toError(result) : NO_ERROR;
  return TUniqueFileHandle(result < 0 ? INVALID_HANDLE_VALUE : held);
}

TTempDirectory MakeTempDirectory(const TTempDirectoryTexts& texts, TPrivateSecurity& security) {
  for (;;) {
    TTempDirectory made{MakeUniqueName(false, FindTempDirectory(), ".tmp", texts.NoUniqueName),
                        TUniqueFileHandle()};
    // The descriptor's failure is this directory's failure, so nothing is
    // ever made open to others.
    DWORD error = security.Build();
    if (error == NO_ERROR) {
      if (PlatformId() == VER_PLATFORM_WIN32_NT)
        made.Hold = CreateHeldDirectory(made.Path, security.Attributes(), error);
      else if (!CreateDirectoryA(made.Path.CStr(), security.Attributes()))
        error = GetLastError();
    }
    if (error == NO_ERROR) return made;
    // Another process took the name after it was tested: draw a new one.
    if (error == ERROR_ALREADY_EXISTS) continue;
    const Text step = ExpandPlaceholders(texts.CreateFailed.CStr(), &made.Path, 1);
    throw Exception(FormatErrorReport(texts.ErrorReport, step, error));
  }
}

void DeleteFileWithRetriesUsing(TDeleteAttempt deleteFile, TRetryWait wait,
                                bool suspendRedirection, const Text& path, int32_t maxAttempts,
                                uint32_t firstRetryDelay, uint32_t laterRetryDelay) {
  for (int32_t attempt = 0; attempt < maxAttempts; ++attempt) {
    if (attempt == 1) wait(firstRetryDelay);
    if (attempt >= 2) wait(laterRetryDelay);
    if (deleteFile(suspendRedirection, path)) return;
    // Only a file in use can become deletable by waiting: open elsewhere,
    // locked, or held by a scanner (which reads as access denied). Any
    // other error, a missing file or a path the system refuses, stays.
    const DWORD error = GetLastError();
    if (error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION &&
        error != ERROR_ACCESS_DENIED)
      return;
  }
}

namespace {

void SleepMilliseconds(uint32_t milliseconds) { Sleep(milliseconds); }

}  // namespace

void DeleteFileWithRetries(bool suspendRedirection, const Text& path, int32_t maxAttempts,
                           uint32_t firstRetryDelay, uint32_t laterRetryDelay) {
  DeleteFileWithRetriesUsing(GuardedDeleteFile, SleepMilliseconds, suspendRedirection, path,
                             maxAttempts, firstRetryDelay, laterRetryDelay);
}

// --- Restart --------------------------------------------------------------------

namespace {

// False when the shutdown privilege could not be enabled. AdjustTokenPrivileges
// succeeds even when it grants nothing; only its last error tells.
bool EnableShutdownPrivilege() {
  TUniqueKernelHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY,
                        token.Receive()))
    return false;
  TOKEN_PRIVILEGES privileges;
  memset(&privileges, 0, sizeof privileges);
  LookupPrivilegeValueA(nullptr, "SeShutdownPrivilege", &privileges.Privileges[0].Luid);
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  AdjustTokenPrivileges(token.Get(), FALSE, &privileges, 0, nullptr, nullptr);
  const DWORD error = GetLastError();  // read before the token's release
  return error == ERROR_SUCCESS;
}

}  // namespace

bool RebootComputer() {
  // The Windows 95 family has no privileges to ask for.
  if (PlatformId() == VER_PLATFORM_WIN32_NT && !EnableShutdownPrivilege()) return false;
  return ExitWindowsEx(EWX_REBOOT, 0) != 0;
}
