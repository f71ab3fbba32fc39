// The per-program Windows version: Wine reads it when a process starts, so
// it is set before the program is created and holds for its whole run.

#include "tools/keshrun/WindowsVersion.h"

#include <stdio.h>

#include <vector>

#include "tools/HexText.h"
#include "tools/keshrun/WideText.h"

namespace {

// Also the prefix that a journal's key must have before Restore may write or delete there.
const wchar_t AppDefaults[] = L"Software\\Wine\\AppDefaults\\";
const wchar_t VersionValue[] = L"Version";

// A value of a type other than REG_SZ counts as none.
bool ReadString(HKEY key, std::wstring& value) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, VersionValue, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      type != REG_SZ)
    return false;
  // Registry strings may be stored without a terminator, so one zero is added: "win7" stored with
  // its null is 10 bytes, which makes 5 + 1 elements. The assign below then stops at the first
  // null.
  std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, 0);
  if (RegQueryValueExW(key, VersionValue, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                       &size) != ERROR_SUCCESS)
    return false;
  value.assign(buffer.data());
  return true;
}

// The size is in bytes and includes the terminator: 10 for "win7".
LONG WriteString(HKEY key, const std::wstring& value) {
  return RegSetValueExW(key, VersionValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        DWORD((value.size() + 1) * sizeof(wchar_t)));
}

// The journal's lines: "key HEX", "created 0|1", "value HEX" or "value
// none", the texts UTF-8 in hex.
std::string JournalText(const std::wstring& key, bool created, bool hadValue,
                        const std::wstring& value) {
  // Hex keeps any character of a key or value from breaking the line form, and "none" is no hex
  // text, so it cannot be mistaken for a value.
  return "key " + HexOf(Utf8OfWide(key)) + "\ncreated " + (created ? "1" : "0") + "\nvalue " +
         (hadValue ? HexOf(Utf8OfWide(value)) : std::string("none")) + "\n";
}

// Reads the next line and wants it to begin with `key` and a space, so the lines must come in the
// order JournalText writes them. "created 1" read for "created" gives "1".
bool ReadJournalLine(FILE* file, const char* key, std::string& value) {
  char line[8192];
  if (!fgets(line, sizeof line, file)) return false;
  std::string text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const std::string head = std::string(key) + " ";
  if (text.rfind(head, 0) != 0) return false;
  value = text.substr(head.size());
  return true;
}

}  // namespace

// The text goes to a side file that is then moved over the journal, so a kill during writing
// leaves a stray .part file and not a half-written journal.
bool TWindowsVersion::WriteJournal() const {
  const std::string text = JournalText(Key_, CreatedKey_, HadValue_, OldValue_);
  const std::wstring part = Journal_ + L".part";
  TUniqueFileHandle file(CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  // On disk before the registry changes: the journal must outlive a kill.
  const bool ok = file.Valid() && WriteFile(file.Get(), text.data(), DWORD(text.size()), &written, nullptr) &&
                  written == text.size() && FlushFileBuffers(file.Get());
  // The file was opened without sharing, so it must be closed before it can be moved.
  file.Reset();
  if (!ok || !MoveFileExW(part.c_str(), Journal_.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileW(part.c_str());
    return false;
  }
  return true;
}

// Loads the dead run's state into the members as if this object had made the change, then lets
// Restore undo it. A missing journal is success.
bool TWindowsVersion::RestoreJournal(TRunLog& log) {
  FILE* file = _wfopen(Journal_.c_str(), L"rb");
  if (!file) return true;   // no dead run's journal
  std::string key, created, value;
  const bool read = ReadJournalLine(file, "key", key) && ReadJournalLine(file, "created", created) &&
                    ReadJournalLine(file, "value", value);
  fclose(file);
  std::string keyText, valueText;
  // Every field is checked before anything is undone, since Restore deletes or writes whatever key
  // it is given.
  if (!read || (created != "0" && created != "1") || !BytesOfHex(key, keyText) ||
      !WideOfUtf8(keyText, Key_) || Key_.rfind(AppDefaults, 0) != 0 ||
      (value != "none" && (!BytesOfHex(value, valueText) || !WideOfUtf8(valueText, OldValue_)))) {
    // Reported once and kept aside, for the user to read: left in place, it
    // would fail every later run in the prefix.
    Key_.clear();
    // With Key_ emptied, the destructor's Restore does nothing for a journal that was only partly
    // decoded.
    MoveFileExW(Journal_.c_str(), (Journal_ + L".damaged").c_str(), MOVEFILE_REPLACE_EXISTING);
    log.Error("WindowsVersionJournal", ERROR_INVALID_DATA);
    return false;
  }
  CreatedKey_ = created == "1";
  HadValue_ = value != "none";
  Restore();
  log.WindowsVersionRestored();
  return true;
}

// The dead run's journal has to be undone first. Otherwise the version it left behind would be
// read below as the old value, and the new journal would replace the only record of the real one.
bool TWindowsVersion::Apply(const TJob& job, TRunLog& log) {
  if (!job.VersionJournal.empty()) {
    if (!WideOfUtf8(job.VersionJournal, Journal_)) {
      log.Error("WindowsVersionJournal", ERROR_NO_UNICODE_TRANSLATION);
      return false;
    }
    if (!RestoreJournal(log)) return false;
  }
  if (job.WindowsVersion.empty()) return true;
  std::wstring image, version;
  if (!WideOfUtf8(job.WindowsVersionImage, image) || !WideOfUtf8(job.WindowsVersion, version)) {
    log.Error("WindowsVersion", ERROR_NO_UNICODE_TRANSLATION);
    return false;
  }
  const std::wstring path = AppDefaults + image;
  {
    TUniqueRegistryKey existing;
    // Looked up before RegCreateKeyExW, which would create the key and hide that it was missing. A
    // key that exists without a Version gives CreatedKey_ false and HadValue_ false, so Restore
    // removes just the value.
    CreatedKey_ = RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_QUERY_VALUE,
                                existing.Receive()) != ERROR_SUCCESS;
    HadValue_ = !CreatedKey_ && ReadString(existing.Get(), OldValue_);
  }
  // WriteJournal reads Key_, and from here on the destructor would put the key back.
  Key_ = path;
  // The registry is still unchanged here, so a failure clears Key_ and leaves nothing to undo.
  if (!Journal_.empty() && !WriteJournal()) {
    const DWORD error = GetLastError();
    Key_.clear();
    log.Error("WindowsVersionJournal", error);
    return false;
  }
  TUniqueRegistryKey key;
  LONG error = RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                               nullptr, key.Receive(), nullptr);
  if (error == ERROR_SUCCESS) error = WriteString(key.Get(), version);
  // Key_ stays set on failure, so the destructor still removes a key that was created but got no
  // value.
  if (error != ERROR_SUCCESS) {
    log.Error("RegSetValueExW", DWORD(error));
    return false;
  }
  log.WindowsVersion(job.WindowsVersion);
  return true;
}

// Key_ is emptied at the end, so a second call, such as the destructor's after RestoreJournal,
// does nothing.
void TWindowsVersion::Restore() {
  if (Key_.empty()) return;
  if (CreatedKey_) {
    RegDeleteKeyW(HKEY_CURRENT_USER, Key_.c_str());
  } else {
    TUniqueRegistryKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, Key_.c_str(), 0, KEY_SET_VALUE, key.Receive()) ==
        ERROR_SUCCESS) {
      if (HadValue_)
        WriteString(key.Get(), OldValue_);
      else
        RegDeleteValueW(key.Get(), VersionValue);
    }
  }
  Key_.clear();
  // Removed last: a run killed before this point leaves the journal, and the next run repeats the
  // same restore.
  if (!Journal_.empty()) DeleteFileW(Journal_.c_str());
}
