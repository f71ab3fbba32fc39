// The loader driver: the main sequence from start-up to exit, the language
// choice, the loader window and the run of the setup program, and the
// error reporting. Owns the driver's state below for the whole run.
#pragma once

#include <memory>

#include "data/SetupData.h"
#include "messages/MsgIDs.h"
#include "support/win32/CmnFunc2.h"
#include "support/win32/FileClass.h"
#include "support/Base.h"
#include "support/Win32.h"

// --- The driver's state -----------------------------------------------------

extern bool SkipStartupPrompt;       // "/SP-" was given
extern Text RequestedLanguage;       // the last "/Lang=" value; empty for none
extern int32_t ActiveLanguage;       // index into LanguageEntries; -1 while none
extern int32_t LoaderExitCode;       // the process's exit code
extern TUniqueWindow LoaderWindow;   // the hidden window; empty while none
extern WNDPROC PreviousWindowProc;   // the class's procedure behind LoaderWindowProc
extern bool RestartRequested;        // the setup program asked for a restart
extern TSetupData SetupData;         // the setup header and LanguageEntries, read once

// --- Main sequence ------------------------------------------------------------

// Start-up that runs before the main sequence: the DLL search path, the
// platform identifier, the common controls, the redirection start-up.
void StartUp();
// Takes the installer's folder and the current directory out of the DLL
// search path before any library is loaded by name: installers start from
// download folders, where anything may lie beside them.
void RestrictDllSearchPath();
// The whole run; returns the exit code.
int32_t RunLoader();

// Reads and writes every committed, unguarded page of the image once. The
// written pages become private copies, so the running loader never pages
// its code in from the installer file again: the file may lie on a network
// share or a disc that goes away while the setup program runs.
void TouchImagePages(HMODULE imageBase);
// The 44 locked bytes of the offset table; raises the corrupted error.
const uint8_t* FindLoaderOffsetTable();

// --- The setup program's file -------------------------------------------------

// Called between the program's write and its opening again; tests change
// the file there as another process could.
using TExtractionGap = void (*)(const Text& programPath);

// What keeps the program's path on the file that was written until the
// setup program has started.
struct THeldProgram {
  // The temporary directory, from its making on, not shared for deletion:
  // it cannot be renamed away and replaced. Empty on the 9x family.
  TUniqueFileHandle Directory;
  // The program file, checked to be the one written, shared for reading only.
  std::unique_ptr<TFile> File;
  // Which file was written: the started image must be this one.
  TFileIdentity Identity = {};
  void Release() {
    File.reset();
    Directory.Reset();
  }
};

// Makes the private temporary directory and holds it, and writes the
// program into a new file there with the same descriptor; then opens it
// again for reading, shared for reading only, and returns both holds once
// that file is found to be the one written, with the program's size and
// CRC-32. Raises message 96 with message 97 and the error (1006 for a file
// that is not the one written), or the corrupted error for a damaged
// program block.
THeldProgram ExtractSetupProgram(const TLoaderOffsetTable& table, TCustomFile& installer,
                                 TExtractionGap gap = nullptr);
// Deletes the program file if the loader made it, removes the temporary
// directory if empty, and forgets both.
void RemoveExtractedFiles();

// --- Command line and language ------------------------------------------------

void ScanCommandLine();
void ScanCommandLineOf(const char* commandLine);

// The first entry named `requested`, or -1.
int32_t FindRequestedLanguage(const TSetupLanguageEntry* entries, int32_t count,
                              const Text& requested);
// The first entry whose LanguageId equals `languageId`, then the first that
// shares its primary language, among entries that fit `codePage`; else 0.
int32_t FindDetectedLanguage(const TSetupLanguageEntry* entries, int32_t count,
                             uint16_t languageId, uint32_t codePage);
// The system's LANGID for a LanguageDetection value; 0 for no detection.
uint16_t DetectSystemLanguage(uint8_t languageDetection);

// Activates the entry chosen by "/Lang=", the header's LanguageDetection and
// the system's language; raises what ActivateLanguage raises.
void ChooseLanguage();
void ActivateLanguage(int32_t index);

// --- Error reporting ----------------------------------------------------------

// Raises message 96 built from `step`, the Windows error number of its
// failure and that number's system text.
[[noreturn]] void RaiseStepError(MessageId step, uint32_t errorCode);
// Raises message 149, or the built-in text while message 149 is empty.
[[noreturn]] void RaiseSetupCorrupt();
// Shows the exception being handled in the error box; nothing for EAbort.
void ShowExceptionMessage();

// --- Loader window and the setup program --------------------------------------

constexpr UINT LoaderControlMessage = WM_USER + 150;
constexpr WPARAM RestartRequestCode = 10000;
constexpr WPARAM LanguageChangeCode = 10001;

LRESULT CALLBACK LoaderWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void CreateLoaderWindow();

// "/SL4 $<window> "<installer>" <setup data> <files> <tail>"
Text BuildSetupParameters(HWND window, const Text& installerPath, uint32_t setupDataOffset,
                          uint32_t filesOffset, const Text& commandTail);
// Starts the program, pumps messages until it ends, takes its exit code
// (1 when the system cannot tell it). Where the system allows, the new
// process is held at its first event until its image is found to be the
// held file; a process of another image is ended before it runs, and
// message 96 with message 97 and error 1006 is raised. `heldProgram` is
// released once the process is started and checked: the setup program may
// then remove its own directory.
void RunSetupProgram(const Text& programPath, const Text& parameters, int32_t& exitCode,
                     THeldProgram& heldProgram);
