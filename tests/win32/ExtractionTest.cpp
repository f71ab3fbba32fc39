// The driver's extraction of the setup program under Wine, on installer
// files written here: the hold on the file from its write to its start,
// the file that is held being the one written, the file's own descriptor,
// and the clean-up of what extraction made.

#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TestHelpers.h"
#include "data/CallTransform.h"
#include "loader/SetupLdr.h"
#include "messages/Msgs.h"
#include "support/Crc32.h"
#include "support/win32/FileClass.h"
#include "support/win32/PathFunc.h"

namespace {

// An installer file that holds only a program block, after some other
// bytes: stored chunks of at most 4096 bytes, each after its CRC-32, of
// the program with the call transform applied.
TLoaderOffsetTable WriteInstaller(const Text& path, const Text& program) {
  const char before[] = "bytes before the program block";
  const uint32_t offset = sizeof before - 1;
  const uint32_t size = program.Length();
  const uint32_t payloadSize = size + (size + 4095) / 4096 * 4;
  Text file(before);
  file.Resize(offset + 9 + payloadSize);
  uint8_t* const header = reinterpret_cast<uint8_t*>(file.MutableData()) + offset;
  WriteLE32(header + 4, payloadSize);
  header[8] = 0;  // stored
  WriteLE32(header, ComputeCrc32(header + 4, 5));
  // The transform runs over the program as one piece, then each chunk gets
  // the CRC-32 of its bytes.
  Text encoded = program;
  ConvertCallTargets(reinterpret_cast<uint8_t*>(encoded.MutableData()), int32_t(size), true);
  uint8_t* out = header + 9;
  for (uint32_t at = 0; at < size; at += 4096) {
    const uint32_t count = size - at < 4096 ? size - at : 4096;
    memcpy(out + 4, encoded.Data() + at, count);
    WriteLE32(out, ComputeCrc32(out + 4, count));
    out += 4 + count;
  }
  EXPECT_TRUE(WriteWholeFile(path, file));
  TLoaderOffsetTable table;
  table.ProgramOffset = offset;
  table.ProgramSize = size;
  table.ProgramCrc = ComputeCrc32(program.Data(), size);
  return table;
}

// Files directly inside `directory`, "name" for a file and "name\" for a
// directory, each followed by what it holds.
std::vector<std::string> ListTree(const Text& directory) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA((directory + Text("\\*")).CStr(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if (strcmp(found.cFileName, ".") == 0 || strcmp(found.cFileName, "..") == 0) continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      names.push_back(std::string(found.cFileName) + "\\");
      for (const std::string& inner : ListTree(directory + Text("\\") + Text(found.cFileName)))
        names.push_back(std::string(found.cFileName) + "\\" + inner);
    } else {
      names.push_back(found.cFileName);
    }
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return names;
}

// What the gap between the write and the opening again does in a test.
std::function<void(const Text&)> Gap;
void RunGap(const Text& programPath) {
  if (Gap) Gap(programPath);
}

DWORD OpenResult(const Text& path, DWORD access, DWORD sharing) {
  TUniqueFileHandle file(CreateFileA(path.CStr(), access, sharing, nullptr, OPEN_EXISTING, 0,
                                     nullptr));
  return file.Valid() ? DWORD(NO_ERROR) : GetLastError();
}

DWORD ResultOf(BOOL succeeded) { return succeeded ? DWORD(NO_ERROR) : GetLastError(); }

constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

// A fresh TMP per test, an installer in its own folder, and the driver's
// extraction state forgotten at the end.
class ExtractionTest : public testing::Test {
protected:
  ExtractionTest()
      : Tmp("ExtractTmp"), Work("ExtractWork"), TmpOverride("TMP", Tmp.Path().CStr()) {}

  void SetUp() override {
    MessageTable[96] = "%1 | %2 | %3";
    MessageTable[97] = "Extract failed";
    MessageTable[98] = "Start failed";
  }
  void TearDown() override {
    Gap = nullptr;
    RemoveExtractedFiles();
    ClearMessages();
  }

  // This test executable with bytes after its image: a program that runs
  // and that no copy of the executable alone equals.
  static Text RunnableProgram() {
    return ReadWholeFile(TestExecutablePath()) + Text("-- the program as it was packed --");
  }

  // Extracts `program` from an installer file, with the gap the test set;
  // the path of the program file is in Extracted.
  THeldProgram Extract(const Text& program) {
    const Text installerPath = Work.Path("setup.exe");
    const TLoaderOffsetTable table = WriteInstaller(installerPath, program);
    TFile installer(installerPath, FileDisposition::OpenExisting, FileAccess::AccessRead,
                    FileSharing::ShareRead);
    std::function<void(const Text&)> testGap = Gap;
    Gap = [this, testGap](const Text& path) {
      Extracted = path;
      if (testGap) testGap(path);
    };
    return ExtractSetupProgram(table, installer, RunGap);
  }

  TTestDirectory Tmp;
  TTestDirectory Work;
  TEnvironmentOverride TmpOverride;
  Text Extracted;
};

TEST_F(ExtractionTest, TheProgramIsWrittenAndHeldThenRemovedWithItsDirectory) {
  const Text program = RunnableProgram();
  THeldProgram held = Extract(program);
  ASSERT_NE(held.File, nullptr);
  EXPECT_EQ(ReadWholeFile(Extracted), program);
  // TMP\ke-XXXXX.tmp\ke-XXXXX.tmp
  const std::vector<std::string> made = ListTree(Tmp.Path());
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(Tmp.Path() + Text("\\") + Text(made[1].c_str()), Extracted);
  held.Release();
  RemoveExtractedFiles();
  EXPECT_EQ(ListTree(Tmp.Path()), std::vector<std::string>());
}

// The loader's own hold: the file can be read and started, but nobody can
// write, delete, rename or replace it until the loader lets go.
TEST_F(ExtractionTest, TheHeldProgramCanBeReadAndStartedButNotChanged) {
  THeldProgram held = Extract(RunnableProgram());
  ASSERT_NE(held.File, nullptr);
  const Text program = Extracted;
  const Text other = Work.Path("other.exe");
  ASSERT_TRUE(CopyFileA(TestExecutablePath().CStr(), other.CStr(), TRUE));

  const struct {
    const char* Name;
    std::function<DWORD()> Attempt;
    DWORD Expected;
  } cases[] = {
      {"open for writing", [&] { return OpenResult(program, GENERIC_WRITE, ShareAll); },
       ERROR_SHARING_VIOLATION},
      {"open for deletion", [&] { return OpenResult(program, DELETE, ShareAll); },
       ERROR_SHARING_VIOLATION},
      {"delete", [&] { return ResultOf(DeleteFileA(program.CStr())); }, ERROR_SHARING_VIOLATION},
      {"rename",
       [&] { return ResultOf(MoveFileA(program.CStr(), Work.Path("moved.exe").CStr())); },
       ERROR_SHARING_VIOLATION},
      {"replace by a copy",
       [&] { return ResultOf(CopyFileA(other.CStr(), program.CStr(), FALSE)); },
       ERROR_SHARING_VIOLATION},
      {"open for reading, shared for reading",
       [&] { return OpenResult(program, GENERIC_READ, FILE_SHARE_READ); }, NO_ERROR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Attempt(), c.Expected);
  }
  // The system still starts it; the child itself finds it held (the job's
  // own exit code is the error of its one attempt).
  EXPECT_EQ(RunTestChild(program, Text("\"") + program + Text("\" --job open-own-image 0")),
            DWORD(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(PathExists(program));

  held.Release();
  EXPECT_EQ(ResultOf(DeleteFileA(program.CStr())), DWORD(NO_ERROR));
}

// The directory is held from its making on: Wine, unlike Windows, would
// let it be renamed away with the program file open in it, and another
// directory put in its place. Files in it can still be made and deleted.
TEST_F(ExtractionTest, TheHeldDirectoryCannotBeRenamedUntilTheLoaderLetsGo) {
  Text directory;
  const Text moved = Work.Path("moved.tmp");
  DWORD renameInGap = 0;
  Gap = [&](const Text& path) {
    directory = path.Left(path.Length() - 13);  // without "\ke-XXXXX.tmp"
    renameInGap = ResultOf(MoveFileA(directory.CStr(), moved.CStr()));
  };
  THeldProgram held = Extract(RunnableProgram());
  ASSERT_NE(held.File, nullptr);
  ASSERT_TRUE(held.Directory.Valid());
  EXPECT_EQ(renameInGap, DWORD(ERROR_SHARING_VIOLATION)) << "renamed before the file was held";

  const Text inner = directory + Text("\\other.tmp");
  const struct {
    const char* Name;
    std::function<DWORD()> Attempt;
    DWORD Expected;
  } cases[] = {
      {"rename", [&] { return ResultOf(MoveFileA(directory.CStr(), moved.CStr())); },
       ERROR_SHARING_VIOLATION},
      {"open for deletion",
       [&] {
         TUniqueFileHandle file(CreateFileA(directory.CStr(), DELETE, ShareAll, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
         return file.Valid() ? DWORD(NO_ERROR) : GetLastError();
       },
       ERROR_SHARING_VIOLATION},
      {"make a file in it", [&] { return ResultOf(WriteWholeFile(inner, "x")); }, NO_ERROR},
      {"delete that file", [&] { return ResultOf(DeleteFileA(inner.CStr())); }, NO_ERROR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Attempt(), c.Expected);
  }

  held.Release();
  EXPECT_EQ(ResultOf(MoveFileA(directory.CStr(), moved.CStr())), DWORD(NO_ERROR));
  EXPECT_EQ(ResultOf(MoveFileA(moved.CStr(), directory.CStr())), DWORD(NO_ERROR));
}

// The child opens its own image, and then its folder, for deletion, which
// only the loader's holds could prevent: both succeed while the loader
// still waits for it.
TEST_F(ExtractionTest, RunSetupProgramLetsGoOfTheProgramAndItsDirectoryOnceItHasStarted) {
  for (const char* job : {"open-own-image", "open-own-folder"}) {
    SCOPED_TRACE(job);
    THeldProgram held = Extract(RunnableProgram());
    ASSERT_NE(held.File, nullptr);
    int32_t exitCode = -1;
    RunSetupProgram(Extracted, Text("--job ") + Text(job) + Text(" 10000"), exitCode, held);
    EXPECT_EQ(held.File, nullptr);
    EXPECT_FALSE(held.Directory.Valid());
    EXPECT_EQ(exitCode, 0) << "the child still found it held (exit code = its last error)";
    RemoveExtractedFiles();
  }
}

TEST_F(ExtractionTest, RunSetupProgramLetsGoOfTheProgramWhenItCannotStart) {
  THeldProgram held = Extract("This is a text file, not a program.\r\n");
  ASSERT_NE(held.File, nullptr);
  int32_t exitCode = -1;
  const auto error = Raised<Exception>([&] { RunSetupProgram(Extracted, "", exitCode, held); });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->Message(), Text("Start failed | 193 | ") + SystemErrorText(193));
  EXPECT_EQ(held.File, nullptr);
  EXPECT_FALSE(held.Directory.Valid());
  EXPECT_EQ(ResultOf(DeleteFileA(Extracted.CStr())), DWORD(NO_ERROR));
}

// Wine lets the folders above the held directory be renamed and the path
// rebuilt, so that the path started leads to another file than the one
// held. Told here by a held identity of another file: the process is ended
// at its first event, before it runs, with the box of a changed file, and
// the clean-up leaves alone what the paths lead to.
TEST_F(ExtractionTest, AStartedImageThatIsNotTheHeldFileNeverRuns) {
  const Text marker = Work.Path("foreign-ran.txt");
  THeldProgram held = Extract(RunnableProgram());
  ASSERT_NE(held.File, nullptr);
  const Text other = Work.Path("other.exe");
  ASSERT_TRUE(CopyFileA(TestExecutablePath().CStr(), other.CStr(), FALSE));
  held.Identity = TFile(other, FileDisposition::OpenExisting, FileAccess::AccessRead,
                        FileSharing::ShareRead)
                      .Identity();
  int32_t exitCode = -1;
  const auto error = Raised<Exception>([&] {
    RunSetupProgram(Extracted, Text("--job command-line \"") + marker + Text("\""), exitCode,
                    held);
  });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->Message(), Text("Extract failed | 1006 | ") + SystemErrorText(ERROR_FILE_INVALID));
  EXPECT_FALSE(PathExists(marker)) << "the process ran";
  EXPECT_EQ(held.File, nullptr);
  EXPECT_FALSE(held.Directory.Valid());
  RemoveExtractedFiles();
  EXPECT_TRUE(PathExists(Extracted)) << "the clean-up went by the paths";
  EXPECT_EQ(ResultOf(DeleteFileA(Extracted.CStr())), DWORD(NO_ERROR));
}

// Another process of the user changes the file between its write and its
// opening again. Whatever is then in its place never starts: the loader
// reports that it could not extract the setup program and removes all.
TEST_F(ExtractionTest, AFileChangedBeforeTheHoldIsNeverStarted) {
  const Text substitute = ReadWholeFile(TestExecutablePath());
  const Text fileInvalid = Text("Extract failed | 1006 | ") + SystemErrorText(ERROR_FILE_INVALID);
  const struct {
    const char* Name;
    std::function<void(const Text&)> Change;
    Text Expected;
  } cases[] = {
      // Only the file's identity tells this one apart: size and CRC-32 match.
      {"a copy of the written file renamed over it",
       [&](const Text& path) {
         const Text copy = Work.Path("copy.exe");
         ASSERT_TRUE(CopyFileA(path.CStr(), copy.CStr(), FALSE)) << GetLastError();
         ASSERT_EQ(ReadWholeFile(copy), ReadWholeFile(path));
         ASSERT_TRUE(MoveFileExA(copy.CStr(), path.CStr(), MOVEFILE_REPLACE_EXISTING))
             << GetLastError();
       },
       fileInvalid},
      {"another file renamed over it",
       [&](const Text& path) {
         const Text other = Work.Path("substitute.exe");
         ASSERT_TRUE(WriteWholeFile(other, substitute));
         ASSERT_TRUE(MoveFileExA(other.CStr(), path.CStr(), MOVEFILE_REPLACE_EXISTING))
             << GetLastError();
       },
       fileInvalid},
      {"deleted and made again under its name",
       [&](const Text& path) {
         ASSERT_TRUE(DeleteFileA(path.CStr()));
         ASSERT_TRUE(WriteWholeFile(path, substitute));
       },
       fileInvalid},
      {"rewritten in place",
       [&](const Text& path) { ASSERT_TRUE(WriteWholeFile(path, substitute)); }, fileInvalid},
      {"one byte changed in place",
       [&](const Text& path) {
         TUniqueFileHandle file(CreateFileA(path.CStr(), GENERIC_WRITE, 0, nullptr,
                                            OPEN_EXISTING, 0, nullptr));
         ASSERT_TRUE(file.Valid());
         ASSERT_NE(SetFilePointer(file.Get(), -2, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
         DWORD written = 0;
         ASSERT_TRUE(WriteFile(file.Get(), "!", 1, &written, nullptr));
       },
       fileInvalid},
      {"deleted",
       [&](const Text& path) { ASSERT_TRUE(DeleteFileA(path.CStr())); },
       Text("Extract failed | 2 | ") + SystemErrorText(ERROR_FILE_NOT_FOUND)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const Text marker = Work.Path("substitute-ran.txt");
    Gap = c.Change;
    THeldProgram held;
    const auto error = Raised<Exception>([&] { held = Extract(RunnableProgram()); });
    if (held.File) {
      // What the loader does with a program it holds.
      int32_t exitCode = -1;
      RunSetupProgram(Extracted, Text("--job command-line \"") + marker + Text("\""), exitCode,
                      held);
    }
    EXPECT_FALSE(PathExists(marker)) << "the substitute ran";
    EXPECT_TRUE(error.has_value());
    if (error) {
      EXPECT_EQ(error->Message(), c.Expected);
    }
    RemoveExtractedFiles();
    EXPECT_EQ(ListTree(Tmp.Path()), std::vector<std::string>());
    DeleteFileA(marker.CStr());
  }
}

namespace {

// The security each CreateFileA that makes a new file was given, as SDDL
// ("none" without attributes).
std::vector<std::string> NewFileSecurity;
using TCreateFileA = HANDLE(WINAPI*)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                                     HANDLE);
TCreateFileA RealCreateFile = nullptr;

HANDLE WINAPI RecordingCreateFile(LPCSTR path, DWORD access, DWORD sharing,
                                  LPSECURITY_ATTRIBUTES attributes, DWORD disposition,
                                  DWORD flags, HANDLE model) {
  if (disposition == CREATE_NEW)
    NewFileSecurity.push_back(attributes ? SddlOf(attributes->lpSecurityDescriptor,
                                                  OWNER_SECURITY_INFORMATION |
                                                      GROUP_SECURITY_INFORMATION |
                                                      DACL_SECURITY_INFORMATION)
                                         : std::string("none"));
  return RealCreateFile(path, access, sharing, attributes, disposition, flags, model);
}

// The SIDs of the ACEs of an SDDL DACL, "(A;flags;rights;;;SID)" each.
std::vector<std::string> AceSids(const std::string& sddl) {
  std::vector<std::string> sids;
  for (size_t end = sddl.find(')'); end != std::string::npos; end = sddl.find(')', end + 1))
    sids.push_back(sddl.substr(sddl.rfind(';', end) + 1, end - sddl.rfind(';', end) - 1));
  return sids;
}

}  // namespace

// The program file is given its directory's private descriptor itself:
// Wine, for one, applies no inheritance, and a file made without it reads
// back with a read ACE for Everyone.
TEST_F(ExtractionTest, TheProgramFileGetsThePrivateDescriptorItself) {
  ASSERT_EQ(PlatformId(), DWORD(VER_PLATFORM_WIN32_NT));
  const std::string owner = DefaultOwnerSddl();
  ASSERT_FALSE(owner.empty());
  NewFileSecurity.clear();
  THeldProgram held;
  {
    TImportHook hook("kernel32.dll", "CreateFileA", reinterpret_cast<void*>(&RecordingCreateFile));
    ASSERT_TRUE(hook.Installed());
    RealCreateFile = reinterpret_cast<TCreateFileA>(hook.Original());
    held = Extract(RunnableProgram());
  }
  ASSERT_NE(held.File, nullptr);
  EXPECT_EQ(NewFileSecurity,
            std::vector<std::string>{"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + owner +
                                     ")"});

  // What the system keeps of it: Wine maps the DACL to mode bits and
  // names the file's owner (the user) in it, so what can be compared is
  // who is granted anything: SYSTEM, the Administrators, the owner.
  const SECURITY_INFORMATION parts = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD needed = 0;
  GetFileSecurityA(Extracted.CStr(), parts, nullptr, 0, &needed);
  std::vector<uint8_t> descriptor(needed);
  ASSERT_TRUE(GetFileSecurityA(Extracted.CStr(), parts, descriptor.data(), needed, &needed))
      << GetLastError();
  const std::string kept = SddlOf(descriptor.data(), parts);
  SCOPED_TRACE(kept);
  ASSERT_EQ(kept.compare(0, 2, "O:"), 0);
  const std::string fileOwner = kept.substr(2, kept.find("D:") - 2);
  const std::vector<std::string> sids = AceSids(kept);
  EXPECT_FALSE(sids.empty());
  for (const std::string& sid : sids)
    EXPECT_TRUE(sid == "SY" || sid == "BA" || sid == owner || sid == fileOwner) << sid;
}

namespace {

uint32_t DeleteCalls = 0;
uint32_t SleepCalls = 0;
using TDeleteFileA = BOOL(WINAPI*)(LPCSTR);
TDeleteFileA RealDeleteFile = nullptr;

BOOL WINAPI CountingDeleteFile(LPCSTR path) {
  ++DeleteCalls;
  return RealDeleteFile(path);
}

void WINAPI CountingSleep(DWORD) { ++SleepCalls; }

}  // namespace

// A TMP whose path leaves room for the directory but not for the file in
// it: the file is never made, so the clean-up neither deletes nor waits,
// and the error comes at once.
TEST_F(ExtractionTest, ATmpTooLongForTheFileIsReportedWithoutDeletionOrWait) {
  Text deep = Tmp.Path();
  // Levels of up to 30 characters until the path is 240 long: 253 with the
  // directory, 266 with the file.
  while (deep.Length() < 240) {
    const uint32_t room = 240 - deep.Length() - 1;
    deep.Append("\\").Append(Text("dddddddddddddddddddddddddddddd").Left(room < 30 ? room : 30));
    ASSERT_TRUE(CreateDirectoryA(deep.CStr(), nullptr)) << GetLastError();
  }
  ASSERT_EQ(deep.Length(), 240u);
  TEnvironmentOverride tmp("TMP", deep.CStr());
  DeleteCalls = SleepCalls = 0;
  std::optional<Exception> error;
  {
    TImportHook deleteHook("kernel32.dll", "DeleteFileA",
                           reinterpret_cast<void*>(&CountingDeleteFile));
    TImportHook sleepHook("kernel32.dll", "Sleep", reinterpret_cast<void*>(&CountingSleep));
    ASSERT_TRUE(deleteHook.Installed());
    ASSERT_TRUE(sleepHook.Installed());
    RealDeleteFile = reinterpret_cast<TDeleteFileA>(deleteHook.Original());
    error = Raised<Exception>([&] { Extract(RunnableProgram()); });
    RemoveExtractedFiles();
  }
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->Message(),
            Text("Extract failed | 206 | ") + SystemErrorText(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_EQ(DeleteCalls, 0u);
  EXPECT_EQ(SleepCalls, 0u);
  EXPECT_EQ(ListTree(deep), std::vector<std::string>());
}
