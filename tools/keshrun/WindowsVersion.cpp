// The per-program Windows version: Wine reads it when a process starts, so
// it is set before the program is created and holds for its whole run.

#include "tools/keshrun/WindowsVersion.h"

#include <vector>

#include "tools/keshrun/Launch.h"

namespace {

const wchar_t AppDefaults[] = L"Software\\Wine\\AppDefaults\\";
const wchar_t VersionValue[] = L"Version";

bool ReadString(HKEY key, std::wstring& value) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, VersionValue, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      type != REG_SZ)
    return false;
  std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, 0);
  if (RegQueryValueExW(key, VersionValue, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                       &size) != ERROR_SUCCESS)
    return false;
  value.assign(buffer.data());
  return true;
}

LONG WriteString(HKEY key, const std::wstring& value) {
  return RegSetValueExW(key, VersionValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        DWORD((value.size() + 1) * sizeof(wchar_t)));
}

}  // namespace

bool TWindowsVersion::Apply(const TJob& job, TRunLog& log) {
  if (job.WindowsVersion.empty()) return true;
  std::wstring image, version;
  if (!WideOfUtf8(job.WindowsVersionImage, image) || !WideOfUtf8(job.WindowsVersion, version)) {
    log.Error("WindowsVersion", ERROR_NO_UNICODE_TRANSLATION);
    return false;
  }
  const std::wstring path = AppDefaults + image;
  TUniqueRegistryKey key;
  DWORD disposition = 0;
  LONG error = RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0,
                               KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, key.Receive(), &disposition);
  if (error == ERROR_SUCCESS) {
    Key_ = path;
    CreatedKey_ = disposition == REG_CREATED_NEW_KEY;
    HadValue_ = ReadString(key.Get(), OldValue_);
    error = WriteString(key.Get(), version);
  }
  if (error != ERROR_SUCCESS) {
    log.Error("RegSetValueExW", DWORD(error));
    return false;
  }
  log.Line("{\"event\":\"windows-version\"," + HexMember("version", job.WindowsVersion) + "}");
  return true;
}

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
}
