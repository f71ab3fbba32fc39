// The entry point of the Win32 unit tests: the loader's own start-up, then
// GoogleTest. Started by a test as a child with "--job NAME ...", it does
// that helper job instead and exits with 0 when it succeeded.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include "TestHelpers.h"
#include "support/CmnFunc2.h"
#include "support/RedirFunc.h"
#include "support/Win32.h"

namespace {

// --job hold-open PATH READY RELEASE MS: holds PATH open without sharing,
// signals the event READY, and lets go when RELEASE is set or after MS ms.
int HoldOpenJob(int argc, char** argv) {
  if (argc < 7) return 3;
  TUniqueFileHandle file(CreateFileA(argv[3], GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return 4;
  TUniqueKernelHandle ready(OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[4]));
  TUniqueKernelHandle release(CreateEventA(nullptr, TRUE, FALSE, argv[5]));
  if (!ready.Valid() || !release.Valid()) return 5;
  SetEvent(ready.Get());
  WaitForSingleObject(release.Get(), DWORD(strtoul(argv[6], nullptr, 10)));
  return 0;
}

// --job find-temp OUT: writes the platform id and FindTempDirectory to OUT.
int FindTempJob(int argc, char** argv) {
  if (argc < 4) return 3;
  Text report = Text::FromUnsigned(PlatformId());
  report.Append('|').Append(FindTempDirectory());
  return WriteWholeFile(argv[3], report) ? 0 : 4;
}

// --job command-line OUT ...: writes CommandParam (0), the tail and the
// parameters as this process sees them, one to a line.
int CommandLineJob(int argc, char** argv) {
  if (argc < 4) return 3;
  Text report = CommandParam(0);
  report.Append('\n').Append(GetCommandTail()).Append('\n');
  const int32_t count = CommandParamCount();
  for (int32_t i = 1; i <= count; ++i) report.Append(CommandParam(i)).Append('\n');
  return WriteWholeFile(argv[3], report) ? 0 : 4;
}

int RunJob(int argc, char** argv) {
  if (strcmp(argv[2], "hold-open") == 0) return HoldOpenJob(argc, argv);
  if (strcmp(argv[2], "find-temp") == 0) return FindTempJob(argc, argv);
  if (strcmp(argv[2], "command-line") == 0) return CommandLineJob(argc, argv);
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  // The loader's own start-up, without pulling the whole loader in.
  InitPlatformId();
  InitRedirection();
  if (argc >= 3 && strcmp(argv[1], "--job") == 0) return RunJob(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
