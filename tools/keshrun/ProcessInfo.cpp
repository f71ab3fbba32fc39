// Reading another process's identity: NtQueryInformationProcess for its
// PEB and parent, ReadProcessMemory for the parameters behind the PEB.

#include "tools/keshrun/ProcessInfo.h"

#include <winternl.h>

#include <vector>

#include "support/Base.h"

namespace {

using QueryInformationProcess = NTSTATUS(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);

// Offsets in a 32-bit process: PEB.ProcessParameters, and in
// RTL_USER_PROCESS_PARAMETERS the UNICODE_STRINGs ImagePathName and
// CommandLine (Length, MaximumLength, Buffer). Under WOW64 the basic
// information that a 32-bit caller gets names the 32-bit PEB, so these
// hold for every 32-bit process in both prefixes.
constexpr uintptr_t ProcessParametersOffset = 0x10;
constexpr uintptr_t ImagePathNameOffset = 0x38;
constexpr uintptr_t CommandLineOffset = 0x40;

// A short read counts as a failure too, so callers that check Call never work on a partly filled
// buffer.
TRemoteFailure ReadRemote(HANDLE process, uintptr_t address, void* buffer, size_t size) {
  SIZE_T read = 0;
  if (!ReadProcessMemory(process, reinterpret_cast<void*>(address), buffer, size, &read))
    return {"ReadProcessMemory", GetLastError()};
  if (read != size) return {"ReadProcessMemory", ERROR_PARTIAL_COPY};
  return {};
}

// The 8-byte header holds Length at 0 and Buffer at 4. Length counts bytes, not characters: 26
// gives 13 wide characters. On failure the text is left as it was.
TRemoteFailure ReadRemoteString(HANDLE process, uintptr_t address, std::wstring& text) {
  uint8_t header[8];
  TRemoteFailure failure = ReadRemote(process, address, header, sizeof header);
  if (failure.Call) return failure;
  const size_t length = size_t(ReadLE16(header)) / 2;
  std::vector<wchar_t> buffer(length + 1, 0);
  // An empty string is not followed, since its Buffer need not point anywhere; the text then
  // becomes empty.
  if (length) failure = ReadRemote(process, ReadLE32(header + 4), buffer.data(), length * 2);
  if (!failure.Call) text.assign(buffer.data(), length);
  return failure;
}

// False with a status of 0 means that the function was not found; any other failure leaves its
// nonzero status. ReadProcessParameters picks the call it reports by this.
bool QueryBasic(HANDLE process, PROCESS_BASIC_INFORMATION& basic, NTSTATUS& status) {
  const auto query = FindProcedure<QueryInformationProcess>(GetModuleHandleA("ntdll.dll"),
                                                            "NtQueryInformationProcess");
  ULONG size = 0;
  status = query ? query(process, ProcessBasicInformation, &basic, sizeof basic, &size) : 0;
  return query && status == 0;
}

}  // namespace

TRemoteFailure ReadProcessParameters(HANDLE process, std::wstring& path,
                                     std::wstring& commandLine) {
  PROCESS_BASIC_INFORMATION basic;
  NTSTATUS status = 0;
  if (!QueryBasic(process, basic, status))
    return status ? TRemoteFailure{"NtQueryInformationProcess", DWORD(status)}
                  : TRemoteFailure{"GetProcAddress", ERROR_PROC_NOT_FOUND};
  // Two hops lead to the strings: the PEB holds a 4-byte pointer to the parameters, and the
  // headers lie inside those. With the PEB at 0x7FFD0000, the pointer is read from 0x7FFD0010.
  uint8_t pointer[4];
  TRemoteFailure failure = ReadRemote(
      process, uintptr_t(basic.PebBaseAddress) + ProcessParametersOffset, pointer, 4);
  if (failure.Call) return failure;
  const uintptr_t parameters = ReadLE32(pointer);
  failure = ReadRemoteString(process, parameters + ImagePathNameOffset, path);
  if (failure.Call) return failure;
  // The path is already filled in if this last step fails, so callers must go by the returned
  // failure and not by the strings.
  return ReadRemoteString(process, parameters + CommandLineOffset, commandLine);
}

bool ReadImagePath(HANDLE process, std::wstring& path) {
  wchar_t buffer[MAX_PATH * 4];
  // Counted in characters, 1040 here. The call replaces it with the length written, without the
  // terminator; a path that does not fit makes it fail.
  DWORD length = DWORD(sizeof buffer / sizeof buffer[0]);
  if (!QueryFullProcessImageNameW(process, 0, buffer, &length)) return false;
  path.assign(buffer, length);
  return true;
}

bool OnlyHandle(HANDLE process) {
  using QueryObject = NTSTATUS(NTAPI*)(HANDLE, OBJECT_INFORMATION_CLASS, PVOID, ULONG, PULONG);
  const auto query = FindProcedure<QueryObject>(GetModuleHandleA("ntdll.dll"), "NtQueryObject");
  PUBLIC_OBJECT_BASIC_INFORMATION basic;
  ULONG size = 0;
  // The count takes in the caller's own handle, so 1 means that nobody else holds one and 2 that
  // somebody does. A failed query also gives false, so false does not prove another holder.
  return query && query(process, ObjectBasicInformation, &basic, sizeof basic, &size) == 0 &&
         basic.HandleCount <= 1;
}

// The id is the one recorded at creation. Windows may reuse it once the parent has ended, so it
// can name an unrelated process by then.
bool ReadParentId(HANDLE process, DWORD& parent) {
  PROCESS_BASIC_INFORMATION basic;
  NTSTATUS status = 0;
  if (!QueryBasic(process, basic, status)) return false;
  parent = DWORD(basic.InheritedFromUniqueProcessId);
  return true;
}

// On 64-bit Windows a 32-bit process answers TRUE and a 64-bit one FALSE; on 32-bit Windows both
// answer FALSE and match. If either query fails, the result is false.
bool SameBitness(HANDLE process) {
  BOOL own = FALSE, other = FALSE;
  return IsWow64Process(GetCurrentProcess(), &own) && IsWow64Process(process, &other) &&
         own == other;
}
