// The loader driver: start-up, the main sequence with its clean-up guard
// and final handler, the language choice, error reporting, the loader
// window and the run of the setup program.

#include "loader/SetupLdr.h"

#include <string.h>

#include <memory>

#include "support/Crc32.h"
#include "support/Phases.h"
#include "data/SetupData.h"
#include "loader/XPTheme.h"
#include "messages/Msgs.h"
#include "support/win32/CmnFunc2.h"
#include "support/win32/FileClass.h"
#include "support/win32/InstFunc.h"
#include "support/win32/RedirFunc.h"

bool SkipStartupPrompt = false;
Text RequestedLanguage;
int32_t ActiveLanguage = -1;
int32_t LoaderExitCode = 0;
TUniqueWindow LoaderWindow;
WNDPROC PreviousWindowProc = nullptr;
bool RestartRequested = false;
TSetupData SetupData;

namespace {

const char WindowClassName[] = "STATIC";
const char WindowName[] = "KeshSetupLdrWindow";

// Paths of the run: the installer's, and the temporary directory and the
// program file, each set once it has been made, so the clean-up removes
// exactly what the loader made.
Text InstallerPath;
Text TempDirectory;
Text ProgramPath;

// The offset table, the SetupDataId, the setup header and the language
// entries; returns the checked table. Damaged data of any kind is one
// error for the user.
TLoaderOffsetTable ReadInstallerData(TFile& installer) {
  const uint8_t* tableBytes = FindLoaderOffsetTable();
  try {
    const TLoaderOffsetTable table = CheckLoaderOffsetTable(tableBytes, installer);
    CheckSetupDataId(table, installer);
    SetupData.Read(installer);
    return table;
  } catch (const ECompressDataError&) {
    RaiseSetupCorrupt();
  }
}

void AskStartupPrompt() {
  if (PlatformId() == VER_PLATFORM_WIN32s) {
    MessageBoxA(nullptr, FormatMessageId1(msgUnsupportedPlatform, "Win32s").CStr(),
                MessageTable[msgErrorCaption].CStr(), MB_OK | MB_ICONERROR);
    throw EAbort();
  }
  if (SetupData.Header.NoStartupPrompt() || SkipStartupPrompt) return;
  const Text prompt = FormatMessageId1(msgPromptText, SetupData.Header.PromptName());
  if (MessageBoxA(nullptr, prompt.CStr(), MessageTable[msgPromptCaption].CStr(),
                  MB_YESNO | MB_ICONQUESTION) != IDYES) {
    LoaderExitCode = 2;
    throw EAbort();
  }
}

void ShowRestartFailure() {
  // Both texts as stored: an empty caption stays empty rather than becoming
  // the system's default one.
  MessageBoxA(nullptr, MessageTable[msgRestartFailed].CStr(), MessageTable[msgErrorCaption].CStr(),
              MB_OK | MB_ICONEXCLAMATION);
}

void SeedRandom() {
  LARGE_INTEGER counter;
  SeedUniqueNames(QueryPerformanceCounter(&counter) ? uint32_t(counter.LowPart)
                                                    : uint32_t(GetTickCount()));
}

// The clean-up of everything made once the installer file is open: runs
// when the run ends, normally or by an exception, before the final
// handler shows anything.
class TCleanupGuard {
 public:
  explicit TCleanupGuard(std::unique_ptr<TFile>& installer) : Installer(installer) {}
  TCleanupGuard(const TCleanupGuard&) = delete;
  TCleanupGuard& operator=(const TCleanupGuard&) = delete;
  ~TCleanupGuard() {
    Installer.reset();
    RemoveExtractedFiles();
    LoaderWindow.Reset();
    SetupData.LanguageEntries.Clear();
  }

 private:
  std::unique_ptr<TFile>& Installer;
};

// A path with "?" for what the code page cannot spell opens nothing: the
// user is told what to do about it rather than the system's error.
std::unique_ptr<TFile> OpenInstaller(bool pathSpellable) {
  try {
    return std::unique_ptr<TFile>(new TFile(InstallerPath, FileDisposition::OpenExisting,
                                            FileAccess::AccessRead, FileSharing::ShareRead));
  } catch (const EFileError&) {
    if (!pathSpellable) throw Exception(Text(UnusableFolderText));
    throw;
  }
}

// From the checks of the installer data to the end of the setup program,
// inside the clean-up guard.
void RunGuardedSteps(std::unique_ptr<TFile>& installer) {
  const TLoaderOffsetTable table = ReadInstallerData(*installer);
  ChooseLanguage();
  AskStartupPrompt();
  KESH_PHASE(Records);

  SeedRandom();
  // Released before the clean-up guard deletes the file, also on an exception.
  THeldProgram heldProgram = ExtractSetupProgram(table, *installer);
  installer.reset();  // the setup program starts with the installer file closed

  CreateLoaderWindow();
  KESH_PHASE(Window);
  const Text parameters =
      BuildSetupParameters(LoaderWindow.Get(), InstallerPath, table.SetupDataOffset,
                           table.FilesOffset, GetCommandTail());
  RunSetupProgram(ProgramPath, parameters, LoaderExitCode, heldProgram);
}

}  // namespace

// --- Main sequence ------------------------------------------------------------

void RestrictDllSearchPath() {
  const HMODULE kernel = GetModuleHandleA("kernel32.dll");
  using TSetDefaultDllDirectories = BOOL(WINAPI*)(DWORD flags);
  using TSetDllDirectory = BOOL(WINAPI*)(LPCSTR directory);
  const auto setDefaultDirectories =
      FindProcedure<TSetDefaultDllDirectories>(kernel, "SetDefaultDllDirectories");
  if (setDefaultDirectories && setDefaultDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) return;
  // Older systems: this takes the current directory out of the search; the
  // program's own folder stays in it there, which nothing can change.
  const auto setDllDirectory = FindProcedure<TSetDllDirectory>(kernel, "SetDllDirectoryA");
  if (setDllDirectory) setDllDirectory("");
}

void StartUp() {
  RestrictDllSearchPath();
  InitPlatformId();
  InitXPTheme();
  InitRedirection();
}

int32_t RunLoader() {
  try {
    TouchImagePages(GetModuleHandleA(nullptr));
    ScanCommandLine();
    bool pathSpellable;
    InstallerPath = OwnFilePath(pathSpellable);
    std::unique_ptr<TFile> installer = OpenInstaller(pathSpellable);
    KESH_PHASE(Startup);
    {
      TCleanupGuard cleanup(installer);
      RunGuardedSteps(installer);
    }
    KESH_PHASE(Cleanup);
    if (RestartRequested && !RebootComputer()) ShowRestartFailure();
  } catch (...) {
    ShowExceptionMessage();
    if (LoaderExitCode == 0) LoaderExitCode = 1;
  }
  return LoaderExitCode;
}

void TouchImagePages(HMODULE imageBase) {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  const SIZE_T pageSize = system.dwPageSize;
  MEMORY_BASIC_INFORMATION region;
  const char* address = reinterpret_cast<const char*>(imageBase);
  while (VirtualQuery(address, &region, sizeof region) == sizeof region &&
         region.AllocationBase == imageBase) {
    if (region.State == MEM_COMMIT && !(region.Protect & PAGE_GUARD)) {
      DWORD oldProtect = 0;
      bool changed = false;
      // Only the writable kinds are touched as they are, with or without a
      // modifier bit; of the others only the four plain ones are made
      // writable first. A read-only page with a modifier bit stays untouched.
      bool writable = (region.Protect & (PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE |
                                         PAGE_EXECUTE_WRITECOPY)) != 0;
      switch (region.Protect) {
        case PAGE_NOACCESS:
        case PAGE_READONLY:
        case PAGE_EXECUTE:
        case PAGE_EXECUTE_READ:
          changed = VirtualProtect(region.BaseAddress, region.RegionSize, PAGE_EXECUTE_READWRITE,
                                   &oldProtect) != 0;
          writable = changed;  // a region that stays read-only is skipped
          break;
      }
      for (SIZE_T offset = 0; writable && offset < region.RegionSize; offset += pageSize)
        InterlockedOr(
            reinterpret_cast<volatile LONG*>(static_cast<char*>(region.BaseAddress) + offset), 0);
      if (changed) {
        DWORD scratch;
        VirtualProtect(region.BaseAddress, region.RegionSize, oldProtect, &scratch);
      }
    }
    address = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
  }
}

const uint8_t* FindLoaderOffsetTable() {
  HRSRC resource = FindResourceA(nullptr, MAKEINTRESOURCEA(TLoaderOffsetTable::ResourceId),
                                 MAKEINTRESOURCEA(10));  // RT_RCDATA
  if (!resource) RaiseSetupCorrupt();
  if (SizeofResource(nullptr, resource) != TLoaderOffsetTable::Size) RaiseSetupCorrupt();
  HGLOBAL loaded = LoadResource(nullptr, resource);
  if (!loaded) RaiseSetupCorrupt();
  const void* bytes = LockResource(loaded);
  if (!bytes) RaiseSetupCorrupt();
  return static_cast<const uint8_t*>(bytes);
}

// --- The setup program's file -------------------------------------------------

namespace {

// True when the file read through `held` is the program that was written:
// as long, with its CRC-32. The read reuses the program's buffer.
bool HoldsProgram(TFile& held, TByteBuffer& program, uint32_t crc) {
  const uint32_t size = program.Size();
  if (held.GetSize() != size) return false;
  held.ReadFully(program.Data(), size);
  return ComputeCrc32(program.Data(), size) == crc;
}

}  // namespace

THeldProgram ExtractSetupProgram(const TLoaderOffsetTable& table, TCustomFile& installer,
                                 TExtractionGap gap) {
  TPrivateSecurity security;
  TTempDirectory directory = MakeTempDirectory(
      {MessageTable[msgNoUniqueName], MessageTable[msgDirectoryCreateFailed],
       MessageTable[msgSystemErrorReport]},
      security);
  TempDirectory = directory.Path;
  THeldProgram held;
  // Wine lets a directory be renamed while a file in it is open (Windows
  // does not): without this hold the program's path could lead into
  // another directory by the time the program is started.
  held.Directory = static_cast<TUniqueFileHandle&&>(directory.Hold);
  try {
    const Text path = MakeUniqueName(false, TempDirectory, ".tmp", MessageTable[msgNoUniqueName]);
    TByteBuffer program;
    {
      // The directory is new and private: a file already there is an
      // intruder. The file gets the directory's descriptor itself: not
      // every system passes it on by inheritance.
      TFile file(path, FileDisposition::CreateNew, FileAccess::AccessWrite,
                 FileSharing::ShareNone, security.Attributes());
      ProgramPath = path;  // made by the loader: the clean-up deletes it
      KESH_PHASE(Directory);
      try {
        program = DecodeSetupProgram(table, installer);
      } catch (const ECompressDataError&) {
        RaiseSetupCorrupt();
      }
      file.Seek32(table.ProgramSize);
      file.Truncate();
      file.Seek32(0);
      file.Write(program.Data(), table.ProgramSize);
      held.Identity = file.Identity();
    }
    KESH_PHASE(Write);
    if (gap) gap(path);
    // A handle with write access could not be held: the system's own open
    // of the image would fail on sharing. So the file is opened again, and
    // only the file that was written, still as it was written, is kept.
    held.File.reset(new TFile(path, FileDisposition::OpenExisting, FileAccess::AccessRead,
                              FileSharing::ShareRead));
    if (!(held.File->Identity() == held.Identity) ||
        !HoldsProgram(*held.File, program, table.ProgramCrc))
      RaiseFileError(ERROR_FILE_INVALID);
    KESH_PHASE(Reread);
    return held;
  } catch (const EFileError& error) {
    RaiseStepError(msgExtractFailed, error.ErrorCode);
  }
}

void RemoveExtractedFiles() {
  if (!ProgramPath.Empty()) DeleteFileWithRetries(false, ProgramPath, 13, 50, 250);
  if (!TempDirectory.Empty()) RemoveDirectoryA(TempDirectory.CStr());
  ProgramPath = Text();
  TempDirectory = Text();
}

// --- Command line and language ------------------------------------------------

void ScanCommandLineOf(const char* commandLine) {
  ScanLoaderOptions(commandLine, SkipStartupPrompt, RequestedLanguage);
}

void ScanCommandLine() {
  ScanCommandLineOf(GetCommandLineA());
}

int32_t FindRequestedLanguage(const TSetupLanguageEntry* entries, int32_t count,
                              const Text& requested) {
  if (requested.Empty()) return -1;
  for (int32_t i = 0; i < count; ++i) {
    const Text& name = entries[i].LanguageName();
    if (TextsEqualIgnoringAsciiCase(name.Data(), name.Length(), requested.Data(),
                                    requested.Length()))
      return i;
  }
  return -1;
}

int32_t FindDetectedLanguage(const TSetupLanguageEntry* entries, int32_t count, uint16_t languageId,
                             uint32_t codePage) {
  if (languageId == 0) return 0;
  auto fits = [&](const TSetupLanguageEntry& entry) {
    return entry.LanguageCodePage() == 0 || entry.LanguageCodePage() == codePage;
  };
  for (int32_t i = 0; i < count; ++i)
    if (entries[i].LanguageId() == languageId && fits(entries[i])) return i;
  for (int32_t i = 0; i < count; ++i)
    if ((entries[i].LanguageId() & 0x3FF) == (languageId & 0x3FFu) && fits(entries[i])) return i;
  return 0;
}

uint16_t DetectSystemLanguage(uint8_t languageDetection) {
  switch (languageDetection) {
    case 0:
      return DetectUILanguage();
    case 1:
      return GetUserDefaultLangID();
    default:
      return 0;
  }
}

void ChooseLanguage() {
  const TSetupLanguageEntries& entries = SetupData.LanguageEntries;
  int32_t index = FindRequestedLanguage(entries.Data(), entries.Count(), RequestedLanguage);
  if (index < 0)
    index =
        FindDetectedLanguage(entries.Data(), entries.Count(),
                             DetectSystemLanguage(SetupData.Header.LanguageDetection()), GetACP());
  ActivateLanguage(index);
}

void ActivateLanguage(int32_t index) {
  const TSetupLanguageEntries& entries = SetupData.LanguageEntries;
  if (index < 0 || index >= entries.Count() || index == ActiveLanguage) return;
  const Text& data = entries[index].MessagesData();
  LoadMessages(reinterpret_cast<const uint8_t*>(data.Data()), data.Length());
  ActiveLanguage = index;
}

// --- Error reporting ----------------------------------------------------------

void RaiseStepError(MessageId step, uint32_t errorCode) {
  throw Exception(
      FormatErrorReport(MessageTable[msgSystemErrorReport], MessageTable[step], errorCode));
}

void RaiseSetupCorrupt() {
  const Text& text = MessageTable[msgSetupCorrupt];
  throw Exception(text.Empty() ? Text(SetupCorruptText) : text);
}

void ShowExceptionMessage() {
  try {
    throw;
  } catch (const EAbort&) {
    return;
  } catch (...) {
  }
  const Text text = CurrentExceptionText();
  const Text& caption = MessageTable[msgErrorCaption];
  // No caption at all gives the system's default one.
  MessageBoxA(nullptr, text.CStr(), caption.Empty() ? nullptr : caption.CStr(),
              MB_OK | MB_ICONERROR);
}

// --- Loader window and the setup program --------------------------------------

LRESULT CALLBACK LoaderWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == LoaderControlMessage) {
    if (wParam == RestartRequestCode) {
      RestartRequested = true;
      return 1;
    }
    if (wParam == LanguageChangeCode) {
      try {
        ActivateLanguage(int32_t(lParam));
      } catch (...) {
        // A language the setup program asks for that cannot be loaded
        // leaves the loader as it was.
      }
    }
    return 0;
  }
  if (message == WM_QUERYENDSESSION) return 0;  // no log-off while the setup program runs
  return CallWindowProcA(PreviousWindowProc, window, message, wParam, lParam);
}

void CreateLoaderWindow() {
  LoaderWindow.Reset(CreateWindowExA(0, WindowClassName, WindowName, 0, 0, 0, 0, 0, nullptr,
                                     nullptr, GetModuleHandleA(nullptr), nullptr));
  PreviousWindowProc = reinterpret_cast<WNDPROC>(SetWindowLongA(
      LoaderWindow.Get(), GWL_WNDPROC, LONG(reinterpret_cast<LONG_PTR>(LoaderWindowProc))));
}

Text BuildSetupParameters(HWND window, const Text& installerPath, uint32_t setupDataOffset,
                          uint32_t filesOffset, const Text& commandTail) {
  Text parameters("/SL4 $");
  parameters.Append(Text::FromUnsignedHex(uint32_t(reinterpret_cast<UINT_PTR>(window))));
  parameters.Append(" \"").Append(installerPath).Append("\" ");
  parameters.Append(Text::FromSigned(int32_t(setupDataOffset))).Append(' ');
  parameters.Append(Text::FromSigned(int32_t(filesOffset))).Append(' ');
  return parameters.Append(commandTail);
}

namespace {

using TStopDebugging = BOOL(WINAPI*)(DWORD processId);

// The check of the started image: on the NT family from XP on, which can
// stop debugging a process, the program starts as the loader's debuggee,
// and its first event carries a handle on the image the system mapped for
// it. Null where there is no such check: the 9x family; older NT, where
// Windows itself refuses to rename a folder above an open file; and a
// loader that is itself debugged, whose debugger controls both processes
// anyway and must see the program's start.
TStopDebugging FindImageCheck() {
  // The byte IsDebuggerPresent reads, the PEB's BeingDebugged, without the
  // import's bytes in the file.
  const uint8_t* environment;
  asm("movl %%fs:0x30, %0" : "=r"(environment));
  if (PlatformId() != VER_PLATFORM_WIN32_NT || environment[2]) return nullptr;
  return FindProcedure<TStopDebugging>(GetModuleHandleA("kernel32.dll"), "DebugActiveProcessStop");
}

// Waits for the new process's first event, which comes before any of its
// code runs, and tells whether its image is the file that was written; a
// process of another image, or one that ended unseen, is ended. Debugging
// stops in either case, which also lets go of the event it is held at.
bool StartedTheHeldImage(const PROCESS_INFORMATION& started, const TFileIdentity& written,
                         TStopDebugging stopDebugging) {
  bool same = false;
  for (;;) {
    DEBUG_EVENT event;
    if (!WaitForDebugEvent(&event, 50)) {
      // A process that ends before its first event has none to wait for.
      if (WaitForSingleObject(started.hProcess, 0) == WAIT_OBJECT_0) break;
      continue;
    }
    if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT) {
      const TUniqueKernelHandle image(event.u.CreateProcessInfo.hFile);
      TFileIdentity identity;
      same = image.Valid() && QueryFileIdentity(image.Get(), identity) && identity == written;
      break;
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, DBG_CONTINUE);
  }
  // Ended while still held: its termination comes before any instruction.
  if (!same) TerminateProcess(started.hProcess, 1);
  stopDebugging(started.dwProcessId);
  return same;
}

}  // namespace

void RunSetupProgram(const Text& programPath, const Text& parameters, int32_t& exitCode,
                     THeldProgram& heldProgram) {
  Text commandLine("\"");
  commandLine.Append(programPath).Append("\" ").Append(parameters);
  STARTUPINFOA startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started;
  const TStopDebugging imageCheck = FindImageCheck();
  const BOOL created =
      CreateProcessA(nullptr, commandLine.MutableData(), nullptr, nullptr, FALSE,
                     imageCheck ? DEBUG_ONLY_THIS_PROCESS : 0, nullptr, nullptr, &startup, &started);
  const DWORD error = GetLastError();
  // Wine lets the folders above the held directory be renamed, and a
  // process there maps its image by path once it runs: only the image
  // itself tells whether the path still led to the program.
  const bool foreign =
      created && imageCheck && !StartedTheHeldImage(started, heldProgram.Identity, imageCheck);
  // A foreign image means the folders above the held ones were renamed: the
  // paths lead into someone else's folders, which the clean-up leaves alone,
  // and what the loader made stays where the rename took it.
  if (foreign) ProgramPath = TempDirectory = Text();
  heldProgram.Release();  // before the wait, and before the clean-up deletes the file
  KESH_PHASE(Start);
  if (!created) RaiseStepError(msgStartFailed, error);
  TProcessInformation process{TUniqueKernelHandle(started.hProcess),
                              TUniqueKernelHandle(started.hThread)};
  process.Thread.Reset();
  if (foreign) RaiseStepError(msgExtractFailed, ERROR_FILE_INVALID);

  HANDLE waitHandle = process.Process.Get();
  for (;;) {
    MSG message;
    // WM_QUIT is dispatched like any message: only the program's end stops the wait.
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    if (MsgWaitForMultipleObjects(1, &waitHandle, FALSE, INFINITE, 0xFF /* QS_KEY..QS_HOTKEY */) !=
        WAIT_OBJECT_0 + 1)
      break;
  }
  KESH_PHASE(Wait);
  DWORD code = 0;
  // A program whose end cannot be learnt has not succeeded.
  exitCode = GetExitCodeProcess(waitHandle, &code) ? int32_t(code) : 1;
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  KESH_PHASE(Image);
  StartUp();
  return RunLoader();
}
