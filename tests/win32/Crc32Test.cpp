// The CRC-32 under Wine: the path this processor and system take (carry-
// less multiplication where SSE2 is run and PCLMULQDQ is there, else the
// tables) against the bitwise definition, and the tables alone where the
// system says it does not keep the vector registers.

#include <gtest/gtest.h>

#include <cpuid.h>
#include <string.h>

#include "TestHelpers.h"
#include "support/Win32.h"
#include "tests/unit/Crc32Reference.h"

TEST(Crc32Test, MatchesTheBitAtATimeDefinitionAtEveryLengthAndAlignment) {
  ExpectTheBitAtATimeDefinition();
}

namespace {

using TGetProcAddress = FARPROC(WINAPI*)(HMODULE, LPCSTR);
TGetProcAddress RealGetProcAddress = nullptr;

BOOL WINAPI NoFeaturePresent(DWORD) { return FALSE; }

// IsProcessorFeaturePresent, as the system gives it, says no to everything.
FARPROC WINAPI WithoutFeatures(HMODULE module, LPCSTR name) {
  if (HIWORD(reinterpret_cast<UINT_PTR>(name)) && strcmp(name, "IsProcessorFeaturePresent") == 0)
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&NoFeaturePresent));
  return RealGetProcAddress(module, name);
}

bool ProcessorHasPclmul() {
  unsigned eax, ebx, ecx, edx;
  return __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_PCLMUL) && (edx & bit_SSE2);
}

}  // namespace

int CrcWithoutVectorStateJob() {
  TImportHook hook("kernel32.dll", "GetProcAddress", reinterpret_cast<void*>(&WithoutFeatures));
  if (!hook.Installed()) return 3;
  RealGetProcAddress = reinterpret_cast<TGetProcAddress>(hook.Original());
  // The first use settles the path.
  const std::vector<uint8_t> noise = NoiseBytes(5000, 11);
  for (size_t length : {0, 63, 64, 65, 300, 4096, 4999})
    if (ComputeCrc32(noise.data() + 1, length) != ReferenceCrc32(noise.data() + 1, length))
      return 2;
  return Crc32Folds() ? 1 : 0;
}

// A system that does not keep the vector registers (Windows 95, NT 4.0
// without SSE support) says so through IsProcessorFeaturePresent; the CRC
// then never takes the carry-less path, whatever the processor has. A child
// process, since the path is settled once per process.
TEST(Crc32Test, TakesTheTablesWhereTheSystemKeepsNoVectorRegisters) {
  EXPECT_EQ(RunTestChild(Text(), "win32-tests --job crc-without-vector-state"), 0u)
      << "1: the carry-less path was taken; 2: a CRC differs from the definition";
  // Where the system keeps them, this processor's path is the one in use.
  EXPECT_EQ(Crc32Folds(), ProcessorHasPclmul());
}
