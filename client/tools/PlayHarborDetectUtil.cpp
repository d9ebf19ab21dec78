/*
 * Decides from files on disk whether the launcher is installed for the current user. The first
 * candidate folder holding both the program and its settings file is chosen, and that folder alone
 * is then tested for the settings section and the program size.
 */
#include "client/tools/PlayHarborDetectUtil.h"

#include <windows.h>

#include <cstdint>

#include "common/FileUtil.h"
#include "common/FolderUtil.h"
#include "common/IniUtil.h"

const wchar_t* const PlayHarborExeName = L"PlayHarbor.exe";
const wchar_t* const PlayHarborIniName = L"PlayHarbor.ini";

namespace {

bool IsFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool HasBothFiles(const std::wstring& folder) {
  return IsFile(folder + L"\\" + PlayHarborExeName) && IsFile(folder + L"\\" + PlayHarborIniName);
}

bool HasUmsSection(const std::wstring& iniPath) {
  // The file belongs to another program, so it is opened read-only.
  TIniFileOptions options;
  options.ReadOnly = true;
  TUnicodeIniFile ini(iniPath, options);
  return ini.SectionExists(L"UMS");
}

}  // namespace

std::vector<std::wstring> PlayHarborCandidateFolders(const std::wstring& localAppData) {
  return {localAppData + L"\\PlayHarbor", localAppData + L"\\Kestrel\\PlayHarbor",
          localAppData + L"\\PortGames"};
}

bool DetectPlayHarborInstallIn(const std::wstring& localAppData, std::wstring* folder) {
  const std::vector<std::wstring> candidates = PlayHarborCandidateFolders(localAppData);
  // The first candidate is the fallback, so folder receives a usable path even when nothing is
  // installed.
  std::wstring chosen = candidates.front();
  for (const std::wstring& candidate : candidates) {
    if (HasBothFiles(candidate)) {
      chosen = candidate;
      break;
    }
  }
  if (folder) *folder = chosen;
  // This must be tested again because chosen may be the fallback. The size test below is strict: a
  // program of exactly 256000 bytes does not count.
  if (!HasBothFiles(chosen)) return false;
  if (!HasUmsSection(chosen + L"\\" + PlayHarborIniName)) return false;
  int64_t size = 0;
  return GetFileSize64(chosen + L"\\" + PlayHarborExeName, false, size) &&
         size > PlayHarborMinExeSize;
}

bool DetectPlayHarborInstall(std::wstring* folder) {
  return DetectPlayHarborInstallIn(GetKnownPath(kpkLocalAppData), folder);
}
