// Unique names, the loader's temporary directory, deletion with retries and
// the computer restart. MakeUniqueName and MakeTempDirectory raise the
// general error with a finished text; the others never raise.
#pragma once

#include "support/Base.h"

// Exactly five base-32 digits ("0".."9", "A".."V") of the low 25 bits.
Text ToBase32Text(uint32_t value);

// Seeds the generator that MakeUniqueName draws its start values from.
void SeedUniqueNames(uint32_t seed);

// directory\ke-XXXXX<extension>, a name that did not exist when tested.
Text MakeUniqueName(bool suspendRedirection, const Text& directory, const Text& extension);

// Creates a fresh ke-XXXXX.tmp directory under the temporary directory and
// returns its path without a trailing backslash.
Text MakeTempDirectory();

void DeleteFileWithRetries(bool suspendRedirection, const Text& path, int32_t maxAttempts,
                           uint32_t firstRetryDelay, uint32_t laterRetryDelay);

// Asks Windows to restart; shows the restart warning when that fails.
void RebootComputer();
void ShowRestartFailure();
