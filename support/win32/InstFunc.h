// Unique names, the loader's temporary directory and its hold, deletion
// with retries and the computer restart. MakeUniqueName and
// MakeTempDirectory raise the general error with a text finished from the
// caller's templates; the others never raise.
#pragma once

#include "support/Base.h"
#include "support/Win32.h"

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

// The security of the loader's temporary directory and of the program file
// in it: a DACL that grants full access to SYSTEM, the Administrators group
// and the token's default owner only, each ACE inherited by what is made
// inside, protected from the ACEs the parent would pass on.
class TPrivateSecurity {
public:
  // Builds the descriptor once, where the system has security (the NT
  // family); NO_ERROR, or the Windows error of the step that failed.
  DWORD Build();
  // For the creating calls: the built descriptor, or null where there is none.
  SECURITY_ATTRIBUTES* Attributes() { return Built ? &Attributes_ : nullptr; }

private:
  DWORD QueryTokenOwner();
  void ProtectDacl();

  // TOKEN_OWNER and its SID; SIDs are at most 68 bytes.
  alignas(8) uint8_t Owner[sizeof(TOKEN_OWNER) + 68] = {};
  // ACL header and three ACEs of at most 8 + 68 bytes each.
  alignas(8) uint8_t Acl[sizeof(ACL) + 3 * (8 + 68)] = {};
  SECURITY_DESCRIPTOR Security = {};
  SECURITY_ATTRIBUTES Attributes_ = {};
  bool Built = false;
};

// The loader's temporary directory: its path without a trailing backslash
// and, on the NT family, a handle on it taken in the step that made it,
// shared for reading and writing but not for deletion. While the handle is
// open nobody can rename or remove the directory, so the paths in it keep
// leading to what lies there; files in it can still be made, changed and
// deleted. The 9x family can hold no directory: there Hold is empty.
struct TTempDirectory {
  Text Path;
  TUniqueFileHandle Hold;
};

// Creates a fresh ke-XXXXX.tmp directory under the temporary directory with
// `security`, held from its making on. Raises Exception (ErrorReport with
// CreateFailed) when the directory cannot be created.
TTempDirectory MakeTempDirectory(const TTempDirectoryTexts& texts, TPrivateSecurity& security);

// Creates the directory `path` (a full path) with `security` and returns the
// hold described above in the same step, so that the directory held is the
// one made: a name someone else took fails with ERROR_ALREADY_EXISTS. Only
// on the NT family; `error` is NO_ERROR or the Windows error.
TUniqueFileHandle CreateHeldDirectory(const Text& path, SECURITY_ATTRIBUTES* security,
                                      DWORD& error);

// Up to maxAttempts deletions, waiting firstRetryDelay ms before the second
// and laterRetryDelay ms before each later one; retries only while the file
// is in use (sharing or lock violation, access denied) and stops at once on
// any other outcome.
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
