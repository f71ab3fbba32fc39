// kesh's one seam to the file system: TFileHandle, the owner of an open
// file with its one write loop, and the questions kesh asks about paths.
// The halves are files/posix/ and files/win32/; CMake builds one. Paths are
// UTF-8 everywhere. Every failure raises EFileFailure with a finished text.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

// "PATH: cannot ACTION: REASON", REASON the system's own text; ErrorCode is
// the Windows error number (the POSIX half maps errno onto the common ones).
class EFileFailure : public std::runtime_error {
public:
  EFileFailure(const std::string& text, uint32_t errorCode)
      : std::runtime_error(text), ErrorCode(errorCode) {}
  uint32_t ErrorCode;
};

// What makes a file itself whatever names it has: device and inode, or
// volume serial number and file index.
struct TFileIdentity {
  uint64_t Volume = 0;
  uint64_t Index = 0;
  bool operator==(const TFileIdentity& other) const {
    return Volume == other.Volume && Index == other.Index;
  }
  bool operator!=(const TFileIdentity& other) const { return !(*this == other); }
};

// An open file, closed when the owner goes. Move-only.
class TFileHandle {
public:
  enum class Mode { Read, CreateWrite };
  TFileHandle() = default;
  TFileHandle(const std::string& path, Mode mode);  // raises naming the path
  ~TFileHandle();
  TFileHandle(TFileHandle&& other) noexcept;
  TFileHandle& operator=(TFileHandle&& other) noexcept;
  TFileHandle(const TFileHandle&) = delete;
  TFileHandle& operator=(const TFileHandle&) = delete;

  // A new file beside `path` (its name plus ".kesh-" and a unique tail),
  // made only if no file has that name; `Path()` tells the name taken.
  static TFileHandle CreateBeside(const std::string& path);
  // Takes over a descriptor or HANDLE opened elsewhere (a pipe's end, say);
  // `name` stands for its path in the texts of its failures.
  static TFileHandle Adopt(intptr_t native, std::string name) {
    TFileHandle file;
    file.Native_ = native;
    file.Path_ = std::move(name);
    return file;
  }

  bool IsOpen() const { return Native_ != -1; }
  const std::string& Path() const { return Path_; }
  // The descriptor or HANDLE, for the system's calls the seam does not
  // make (poll, fcntl); the owner still closes it.
  intptr_t Native() const { return Native_; }
  // Reads up to `count` bytes; fewer only at the end of the file.
  uint32_t Read(void* buffer, uint32_t count);
  // Writes every byte or raises: the one write loop of kesh.
  void WriteAll(const void* bytes, size_t size);
  uint64_t Size();
  uint64_t Position();
  void Seek(uint64_t offset);
  TFileIdentity Identity();
  // Gives the file the mode of a new file (executable or not) where the
  // system has modes; nothing on Windows.
  void SetExecutable(bool executable);
#ifndef _WIN32
  // Waits until this process alone holds the whole file; the lock goes
  // with the handle. POSIX only, as TryLockExclusive: they guard the Wine
  // prefixes, which kesh.exe never makes.
  void LockExclusive();
  // Takes that lock only if no other process holds the file; false if one does.
  bool TryLockExclusive();
#endif
  // Closes now, so that a late write error is reported, not lost.
  void Close();

private:
  static void CloseNative(intptr_t native) noexcept;  // the platform's close

  // A descriptor or a HANDLE; -1 is both "none" (INVALID_HANDLE_VALUE).
  intptr_t Native_ = -1;
  std::string Path_;
};

// Puts the complete file `temporary` in the place of `path`, replacing a
// file there; raises naming `path`.
void MoveIntoPlace(const std::string& temporary, const std::string& path);
// Removes a file; quiet, for clean-up.
void RemoveFileQuietly(const std::string& path) noexcept;

bool FileExists(const std::string& path);
bool IsFolder(const std::string& path);
// The identity of the file at `path`; none when there is none to open.
std::optional<TFileIdentity> IdentityOf(const std::string& path);
// The identity of what the name `path` itself is: a link there is not
// followed. None when nothing has that name.
std::optional<TFileIdentity> IdentityOfName(const std::string& path);
// Whether others than the owner may write to the folder that holds `path`
// while it lacks the sticky bit: then any of them can put a file of theirs
// in the place of one that kesh writes there. Always false on Windows,
// whose folders have no such bits (their ACLs are not judged here).
bool FolderOpenToOthers(const std::string& path);
// Whether two paths name the same place as the system compares paths,
// whether or not a file is there.
bool IsSamePath(const std::string& first, const std::string& second);
// The folder part of a path with its trailing separator; empty for a bare name.
std::string FolderOf(const std::string& path);
// The file that `name`, written in a text file that lies in `folder` (as
// FolderOf gives it), means: a relative name, with / or \ between its
// parts, is relative to `folder`. On Windows every absolute form stays as
// it is (C:\ or C:/, \\?\, \\server\share, a rooted \); on Linux a
// drive-letter or UNC name raises std::runtime_error saying what to write.
std::string PathNamedIn(const std::string& folder, const std::string& name);
// The path without "." and ".." steps (on Windows also made absolute).
std::string NormalPath(const std::string& path);
// The running executable's own path; empty when the system does not say.
std::string OwnExecutablePath();
// Whether standard error is a terminal (a console on Windows).
bool StandardErrorIsTerminal();
