// Unique names, the loader's temporary directory, deletion with retries and
// the computer restart. MakeUniqueName and MakeTempDirectory raise the
// general error with a text finished from the caller's templates; the
// others never raise.
#pragma once

#include "support/Base.h"

// Seeds the generator that MakeUniqueName draws its start values from.
void SeedUniqueNames(uint32_t seed);

// A value drawn uniformly from 0 to 0x1FFFFFF.
uint32_t NextUniqueNameValue();

// directory\ke-XXXXX<extension>, a name that did not exist when tested.
// Raises Exception(`noUniqueName` with %1 the directory) when every name in
// the directory is taken.
Text MakeUniqueName(bool suspendRedirection, const Text& directory, const Text& extension,
                    const Text& noUniqueName);

// MakeUniqueName from a given start value with its own existence test, so
// that the exhaustion of all names can be shown without making them.
using TPathTakenTest = bool (*)(bool suspendRedirection, const Text& path);
Text MakeUniqueNameFrom(uint32_t start, TPathTakenTest isTaken, bool suspendRedirection,
                        const Text& directory, const Text& extension, const Text& noUniqueName);

// The templates of the temporary directory's errors, in the loader's
// message table's words.
struct TTempDirectoryTexts {
  const Text& NoUniqueName;  // %1 the directory without a free name
  const Text& CreateFailed;  // %1 the directory whose creation failed
  const Text& ErrorReport;   // %1 the step, %2 the error number, %3 its system text
};

// Creates a fresh ke-XXXXX.tmp directory under the temporary directory and
// returns its path without a trailing backslash. Raises Exception
// (ErrorReport with CreateFailed) when the directory cannot be created.
Text MakeTempDirectory(const TTempDirectoryTexts& texts);

// Up to maxAttempts deletions, waiting firstRetryDelay ms before the second
// and laterRetryDelay ms before each later one; stops once the file is gone.
void DeleteFileWithRetries(bool suspendRedirection, const Text& path, int32_t maxAttempts,
                           uint32_t firstRetryDelay, uint32_t laterRetryDelay);

// The same loop over a given deletion and wait, so that tests can count
// the attempts and the waits.
using TDeleteAttempt = int (*)(bool suspendRedirection, const Text& path);
using TRetryWait = void (*)(uint32_t milliseconds);
void DeleteFileWithRetriesUsing(TDeleteAttempt deleteFile, TRetryWait wait,
                                bool suspendRedirection, const Text& path, int32_t maxAttempts,
                                uint32_t firstRetryDelay, uint32_t laterRetryDelay);

// Asks Windows to restart; false when the request could not be made.
bool RebootComputer();
