/*
 * Finds the standard Windows folders, cleans up and checks typed folder paths, and tries out a
 * folder as an install target. Known folders come from a table indexed by kind, asked first by
 * folder id, then by CSIDL, then built from another kind. TInstallFolderHelper normalizes its
 * folder and creates it if missing, so that space and file system can be measured on the real
 * place. Created folders stay on disk only once IsUsable has answered true; otherwise the next
 * different folder or the destructor removes them. The system calls behind this go through
 * replaceable operation objects.
 */
#include "common/FolderUtil.h"

#include <shlobj.h>

#include <algorithm>
#include <array>
#include <atomic>

#include "common/DebugUtil.h"
#include "common/FileUtil.h"
#include "common/OSUtil.h"
#include "common/PathUtil.h"
#include "common/SysInfoUtil.h"
#include "common/TextUtil.h"

namespace {

// Marks a row without a folder id; GetKnownFolderPath then goes straight to the CSIDL.
constexpr GUID NoFolderId = {};
constexpr GUID FolderIdProfile = {0x5E6C858F, 0x0E22, 0x4760, {0x9A, 0xFE, 0xEA, 0x33, 0x17, 0xB6, 0x71, 0x73}};
constexpr GUID FolderIdDownloads = {0x374DE290, 0x123F, 0x4565, {0x91, 0x64, 0x39, 0xC4, 0x92, 0x5E, 0x46, 0x7B}};
constexpr GUID FolderIdPictures = {0x33E28130, 0x4E1E, 0x4676, {0x83, 0x5A, 0x98, 0x39, 0x5C, 0x3B, 0xC3, 0xBB}};
constexpr GUID FolderIdDocuments = {0xFDD39AD0, 0x238F, 0x46AF, {0xAD, 0xB4, 0x6C, 0x85, 0x48, 0x03, 0x69, 0xC7}};
constexpr GUID FolderIdDesktop = {0xB4BFCC3A, 0xDB2C, 0x424C, {0xB0, 0x29, 0x7F, 0xE9, 0x9A, 0x87, 0xC6, 0x41}};
constexpr GUID FolderIdRoamingAppData = {0x3EB685DB, 0x65F9, 0x4CF6, {0xA0, 0x3A, 0xE3, 0xEF, 0x65, 0x72, 0x9F, 0x3D}};
constexpr GUID FolderIdLocalAppData = {0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};
constexpr GUID FolderIdVideos = {0x18989B1D, 0x99B5, 0x455B, {0x84, 0x1C, 0xAB, 0x7C, 0x74, 0xE4, 0xDD, 0xFC}};
constexpr GUID FolderIdPrograms = {0xA77F5D77, 0x2E2B, 0x44C3, {0xA6, 0xA2, 0xAB, 0xA6, 0x01, 0x05, 0x4A, 0x51}};
constexpr GUID FolderIdStartup = {0xB97D20BB, 0xF46A, 0x4C97, {0xBA, 0x10, 0x5E, 0x36, 0x08, 0x43, 0x08, 0x54}};
constexpr GUID FolderIdWindows = {0xF38BF404, 0x1D43, 0x42F2, {0x93, 0x05, 0x67, 0xDE, 0x0B, 0x28, 0xFC, 0x23}};
constexpr GUID FolderIdSavedGames = {0x4C5C32FF, 0xBB9D, 0x43B0, {0xB5, 0xB4, 0x2D, 0x72, 0xE5, 0x4E, 0xAA, 0xA4}};
constexpr GUID FolderIdQuickLaunch = {0x52A4F021, 0x7B75, 0x48A9, {0x9F, 0x6B, 0x4B, 0x87, 0xA2, 0x10, 0xBC, 0x8F}};
constexpr GUID FolderIdProgramFilesX86 = {0x7C5A40EF, 0xA0FB, 0x4BFC, {0x87, 0x4A, 0xC0, 0xF2, 0xE0, 0xB9, 0xFA, 0x8E}};
constexpr GUID FolderIdProgramData = {0x62AB5D82, 0xFDC1, 0x4DC3, {0xA9, 0xDD, 0x07, 0x0D, 0x1D, 0x49, 0x5D, 0x97}};

// Cannot clash with a real kind, because GetKnownPath cuts kinds down to 0 to 127.
constexpr uint8_t NoFallback = 0xFF;

// One row of GetKnownPath: the known folder, its CSIDL (or -1), and when
// both fail, another kind with a sub-folder.
struct TKnownPathRow {
  GUID Id;
  int32_t Csidl;
  uint8_t FallbackKind;
  const wchar_t* SubFolder;
};

// The kind is the index, so the row order must match the kind constants. The system drive and
// temporary folder rows only hold their places, as GetKnownPath answers those two before reading
// the table. The kinds used as fallback have no fallback themselves, which ends the recursion
// after one step.
const std::array<TKnownPathRow, 15>& KnownPathRows() {
  static const std::array<TKnownPathRow, 15> rows = {{
      {NoFolderId, -1, NoFallback, nullptr},                        // system drive
      {FolderIdProfile, CSIDL_PROFILE, NoFallback, nullptr},
      {FolderIdDownloads, -1, kpkUserProfile, L"Downloads"},
      {FolderIdPictures, CSIDL_MYPICTURES, kpkUserProfile, L"Pictures"},
      {FolderIdDocuments, CSIDL_PERSONAL, NoFallback, nullptr},
      {FolderIdDesktop, CSIDL_DESKTOPDIRECTORY, NoFallback, nullptr},
      {FolderIdRoamingAppData, CSIDL_APPDATA, NoFallback, nullptr},
      {FolderIdLocalAppData, CSIDL_LOCAL_APPDATA, NoFallback, nullptr},
      {FolderIdVideos, CSIDL_MYVIDEO, NoFallback, nullptr},
      {FolderIdPrograms, CSIDL_PROGRAMS, NoFallback, nullptr},
      {FolderIdStartup, CSIDL_STARTUP, NoFallback, nullptr},
      {NoFolderId, -1, NoFallback, nullptr},                        // temporary folder
      {FolderIdWindows, CSIDL_WINDOWS, NoFallback, nullptr},
      {FolderIdSavedGames, -1, kpkUserProfile, L"Saved Games"},
      {FolderIdQuickLaunch, -1, kpkRoamingAppData,
       L"Microsoft\\Internet Explorer\\Quick Launch"},
  }};
  return rows;
}

TKnownFolderOps SystemKnownFolderOps;
std::atomic<TKnownFolderOps*> CurrentKnownFolderOps{&SystemKnownFolderOps};
TInstallFolderOps SystemInstallFolderOps;
std::atomic<TInstallFolderOps*> CurrentInstallFolderOps{&SystemInstallFolderOps};

TInstallFolderOps& InstallOps() { return *CurrentInstallFolderOps.load(); }

// Read once and then kept, so later changes of the variable are not seen. With the variable unset
// the answer is "c:\".
const std::wstring& SystemDriveText() {
  static const std::wstring drive = [] {
    std::wstring value = GetEnvVar(L"SystemDrive");
    if (value.empty()) value = L"c:";
    return IncludeTrailingSlash(value);
  }();
  return drive;
}

// Covers tabs, line breaks and other control characters as well as the space.
bool IsBlank(wchar_t c) { return c <= L' '; }

std::wstring TrimBlanks(const std::wstring& s) {
  size_t first = 0, last = s.size();
  while (first < last && IsBlank(s[first])) ++first;
  while (last > first && IsBlank(s[last - 1])) --last;
  return s.substr(first, last - first);
}

// Strips spaces only, unlike TrimBlanks. A control character at the edge of a component therefore
// survives and makes IsValidPathComponent refuse it.
std::wstring TrimSpaces(const std::wstring& s) {
  const size_t first = s.find_first_not_of(L' ');
  if (first == std::wstring::npos) return std::wstring();
  return s.substr(first, s.find_last_not_of(L' ') - first + 1);
}

// "X:" of a drive path or "\\server\share" of a share path (both parts
// present); empty otherwise.
std::wstring DriveOrSharePart(const std::wstring& s) {
  // Setting bit 0x20 turns "A" to "Z" into lower case, so one range test covers both cases.
  if (s.size() >= 2 && s[1] == L':' && ((s[0] | 0x20) >= L'a' && (s[0] | 0x20) <= L'z'))
    return s.substr(0, 2);
  // The shortest share path, "\\a\b", has five characters.
  if (s.size() < 5 || s[0] != L'\\' || s[1] != L'\\') return std::wstring();
  const size_t serverEnd = s.find(L'\\', 2);
  // In "\\srv\data\x" serverEnd is 5 and shareEnd is 10, which gives "\\srv\data". A serverEnd of
  // 2 means the server name is empty.
  if (serverEnd == std::wstring::npos || serverEnd == 2) return std::wstring();
  size_t shareEnd = s.find(L'\\', serverEnd + 1);
  if (shareEnd == std::wstring::npos) shareEnd = s.size();
  if (shareEnd == serverEnd + 1) return std::wstring();
  return s.substr(0, shareEnd);
}

// The components after the drive or share part of a normalised path.
std::vector<std::wstring> ComponentsAfterRoot(const std::wstring& path) {
  const std::wstring root = DriveOrSharePart(path);
  // The extra 1 skips the "\" after the root. The minimum keeps substr from throwing when the path
  // is a bare "C:".
  return SplitString(path.substr(std::min(path.size(), root.size() + 1)), L"\\");
}

// The known folders a system folder test runs against, in order.
struct TSystemFolderCheck {
  std::wstring Folder;
  const wchar_t* Label;
  bool Inside;  // prefix test; else equality
};

std::vector<TSystemFolderCheck> SystemFolderChecks() {
  // Windows leaves an unset variable in the text as it stands, so a remaining "%" means there is
  // no such folder. The empty text then matches nothing in IsSameOrInside.
  std::wstring programW6432 = ExpandEnvVars(L"%ProgramW6432%");
  if (programW6432.find(L'%') != std::wstring::npos) programW6432.clear();
  return {
      {GetKnownFolderPath(CSIDL_PROGRAM_FILESX86, FolderIdProgramFilesX86),
       L" FOLDERID_ProgramFilesX86", true},
      {programW6432, L" %ProgramW6432%", true},
      {GetKnownFolderPath(CSIDL_WINDOWS, FolderIdWindows), L" FOLDERID_Windows", true},
      {GetKnownFolderPath(CSIDL_COMMON_APPDATA, FolderIdProgramData), L" FOLDERID_ProgramData",
       true},
      {ExtractFolderPart(GetKnownPath(kpkUserProfile)), L" kpkUserProfile", false},
  };
}

// folder (with its trailing "\") is the system folder or lies inside it
// (inside), or equals it. The system folder is compared with a trailing
// "\", so "C:\WindowsGames\" is not inside "C:\Windows".
bool MatchesSystemFolder(const std::wstring& folder, const std::wstring& system, bool inside) {
  // The inside test relies on folder already ending in "\": only then does "C:\Windows\" itself
  // match as well as its sub-folders. The length test rules out a shorter path such as "C:\".
  const std::wstring base = IncludeTrailingSlash(system);
  if (!inside) return CompareFileNames(IncludeTrailingSlash(folder), base) == 0;
  return folder.size() >= base.size() &&
         CompareFileNames(folder.substr(0, base.size()), base) == 0;
}

// The same or inside test, then once more on the resolved paths (links and
// junctions followed). Sets out on a match.
bool IsSameOrInside(const std::wstring& folder, const std::wstring& system, bool inside,
                    std::wstring& out) {
  // A known folder that could not be found is empty and must not match.
  if (system.empty()) return false;
  if (MatchesSystemFolder(folder, system, inside)) {
    out = system;
    return true;
  }
  const std::wstring finalFolder = GetFinalPath(folder);
  const std::wstring finalSystem = GetFinalPath(system);
  // With neither path resolved, a second test would only repeat the first. If just one resolves,
  // the other takes part as it was given.
  if (finalFolder.empty() && finalSystem.empty()) return false;
  const std::wstring a = finalFolder.empty() ? folder : IncludeTrailingSlash(finalFolder);
  const std::wstring b = finalSystem.empty() ? system : IncludeTrailingSlash(finalSystem);
  if (!MatchesSystemFolder(a, b, inside)) return false;
  out = folder;
  return true;
}

}  // namespace

// ---------------------------------------------------------------- known folders

bool TKnownFolderOps::KnownFolder(const GUID& folderId, std::wstring& path) {
  wchar_t* text = nullptr;
  // The flag returns the path without checking that the folder exists.
  const HRESULT result = SHGetKnownFolderPath(folderId, KF_FLAG_DONT_VERIFY, nullptr, &text);
  if (result == S_OK && text) path = text;
  // The shell allocates this text and the caller must free it, also when the call failed.
  if (text) CoTaskMemFree(text);
  return result == S_OK && !path.empty();
}

bool TKnownFolderOps::ShellFolder(int32_t csidl, std::wstring& path) {
  wchar_t buffer[MAX_PATH + 1] = {};
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer)))
    return false;
  path = buffer;
  return true;
}

void SetKnownFolderOps(TKnownFolderOps* ops) {
  CurrentKnownFolderOps.store(ops ? ops : &SystemKnownFolderOps);
}

// Empty when neither way finds the folder. A csidl below zero means there is none to try.
std::wstring GetKnownFolderPath(int32_t csidl, const GUID& folderId) {
  TKnownFolderOps& ops = *CurrentKnownFolderOps.load();
  std::wstring path;
  if (!IsEqualGUID(folderId, NoFolderId) && ops.KnownFolder(folderId, path)) return path;
  // Drops anything a failed KnownFolder call may have left in path.
  path.clear();
  if (csidl >= 0 && !ops.ShellFolder(csidl, path)) path.clear();
  return path;
}

std::wstring GetKnownFolderWithFallback(int32_t csidl, const GUID& folderId,
                                        uint8_t fallbackKind, const std::wstring& subFolder) {
  std::wstring path = GetKnownFolderPath(csidl, folderId);
  if (!path.empty()) return path;
  // If Downloads is not found, the profile "C:\Users\me" gives "C:\Users\me\Downloads". The result
  // is not checked for existence, and without a profile it stays empty.
  path = GetKnownPath(fallbackKind);
  if (path.empty()) return path;
  return IncludeTrailingSlash(path) + subFolder;
}

std::wstring GetKnownPath(uint8_t kind) {
  // The top bit is ignored: 0x81 is answered like 0x01.
  kind &= 0x7F;
  if (kind == kpkSystemDrive) return SystemDriveText();
  if (kind == kpkTemp) return ExcludeTrailingSlash(GetTempFolder());
  // A kind past the end of the table gives an empty path instead of an invalid read.
  if (kind >= KnownPathRows().size()) return std::wstring();
  const TKnownPathRow& row = KnownPathRows()[kind];
  if (row.FallbackKind == NoFallback) return GetKnownFolderPath(row.Csidl, row.Id);
  return GetKnownFolderWithFallback(row.Csidl, row.Id, row.FallbackKind, row.SubFolder);
}

// Windows expects volumeRoot to end in "\", as VolumeRoot supplies it. After a failure the empty
// name counts as no size limit in MaxFileSizeForFileSystem, but fails the NTFS or ReFS requirement
// in Check.
std::wstring GetFileSystemName(const std::wstring& volumeRoot) {
  wchar_t name[MAX_PATH + 1] = {};
  if (!GetVolumeInformationW(volumeRoot.c_str(), nullptr, 0, nullptr, nullptr, nullptr, name,
                             MAX_PATH + 1)) {
    GlobalDebug().Error(L"Unable to get volume information. DriveName=" + volumeRoot);
    return std::wstring();
  }
  return name;
}

// ---------------------------------------------------------------- path syntax

bool IsValidPathComponent(const std::wstring& text) {
  // 32 control characters plus 9 marks make 41, so a new mark changes the array size and both 9s.
  // The table must stay sorted for binary_search. "\" is among the marks, so text must be a single
  // component; an empty one passes.
  static const std::array<wchar_t, 41> forbidden = [] {
    std::array<wchar_t, 41> table{};
    for (int i = 0; i < 32; ++i) table[i] = static_cast<wchar_t>(i);
    const wchar_t marks[] = L"\"*/:<>?\\|";
    std::copy(marks, marks + 9, table.begin() + 32);
    std::sort(table.begin(), table.end());
    return table;
  }();
  return std::none_of(text.begin(), text.end(), [](wchar_t c) {
    return std::binary_search(forbidden.begin(), forbidden.end(), c);
  });
}

void NormalizeFolderPath(std::wstring& path) {
  path = TrimBlanks(path);
  if (path.empty()) return;
  path = IncludeTrailingSlash(path);
  if (DriveOrSharePart(path).empty()) {
    path.clear();
    return;
  }
  // Index 2 exists because the closing "\" was added above: even "C:" is three characters long by
  // now.
  if (path[1] == L':' && path[2] != L'\\') path.insert(2, 1, L'\\');
  // Trim every component after the first, then collapse doubled "\" (a
  // component of blanks alone disappears with them).
  std::vector<std::wstring> parts = SplitString(path, L"\\");
  for (size_t i = 1; i < parts.size(); ++i) parts[i] = TrimSpaces(parts[i]);
  const std::wstring joined = JoinStrings(parts, L"\\");
  // The first two characters are copied unchecked, so the leading "\\" of a share path is not
  // collapsed.
  std::wstring result = joined.substr(0, 2);
  for (size_t i = 2; i < joined.size(); ++i)
    if (!(joined[i] == L'\\' && result.back() == L'\\' && result.size() >= 2)) result += joined[i];
  path = result;
}

// Path is rewritten in normalized form even when the answer is false.
bool IsValidPathSyntax(std::wstring& path) {
  NormalizeFolderPath(path);
  if (path.empty()) return false;
  const std::vector<std::wstring> parts = ComponentsAfterRoot(path);
  return std::all_of(parts.begin(), parts.end(), IsValidPathComponent);
}

// Keeps the longest valid beginning: "D:\Games\a?b\c" becomes "D:\Games". Apart from a bare root
// such as "D:\", the result has no closing "\", unlike that of NormalizeFolderPath.
void TruncateToValidPath(std::wstring& path) {
  NormalizeFolderPath(path);
  const std::wstring root = DriveOrSharePart(path);
  // Without an existing drive or share no part of the path is usable, so it is emptied.
  if (root.empty() || !FolderExistsTimed(root + L"\\")) {
    path.clear();
    return;
  }
  std::wstring result = root + L"\\";
  bool first = true;
  for (const std::wstring& part : ComponentsAfterRoot(path)) {
    if (part.empty()) continue;
    // Stops here rather than skipping the part, because later components would otherwise end up
    // under the wrong parent.
    if (!IsValidPathComponent(part)) break;
    // The root already ends in "\", so a separator is needed only from the second component on.
    if (!first) result += L"\\";
    result += part;
    first = false;
  }
  path = result;
}

// ---------------------------------------------------------------- install folder

uint64_t MaxFileSizeForFileSystem(const std::wstring& fileSystem, uint64_t size) {
  constexpr uint64_t TwoGiB = 0x80000000ull;
  // Answers size itself or a limit to compare it with: 3 GiB on FAT16 gives 2 GiB, which Check
  // then finds too small. Up to 2 GiB the file system name plays no part.
  if (size <= TwoGiB) return size;
  const std::wstring name = AsciiUpperCase(fileSystem);
  if (name == L"FAT16" || name == L"HFS") return TwoGiB;
  if (fileSystem == L"FAT32") return 0x100000000ull;
  // Other names, and the empty name of a failed query, count as having no practical limit.
  return 0x7FFFFFFFFFFFFFFFull;
}

bool TInstallFolderOps::IsWritable(const std::wstring& folder, uint32_t writeTestFlags) {
  return IsFolderWritable(folder, writeTestFlags);
}

std::wstring TInstallFolderOps::FileSystemName(const std::wstring& volumeRoot) {
  return GetFileSystemName(volumeRoot);
}

void SetInstallFolderOps(TInstallFolderOps* ops) {
  CurrentInstallFolderOps.store(ops ? ops : &SystemInstallFolderOps);
}

// Constructing the helper may already create the folder on disk, through AssignFolder.
TInstallFolderHelper::TInstallFolderHelper(const std::wstring& folder, uint8_t writeTestFlags)
    : FWriteTestFlags(writeTestFlags) {
  AssignFolder(folder);
}

TInstallFolderHelper::~TInstallFolderHelper() { RemoveCreatedFolders(); }

void TInstallFolderHelper::AssignFolder(const std::wstring& folder) {
  std::wstring normalized = folder;
  NormalizeFolderPath(normalized);
  // The same folder again keeps its state, including a confirmation and the list of created
  // folders.
  if (!FFolder.empty() && CompareFileNames(normalized, FFolder) == 0) return;
  // Must run before the fields below are overwritten, since it decides by the old folder's flags
  // and list. An unusable new path also gives up the old folder.
  RemoveCreatedFolders();
  FFolder = normalized;
  FCreated = FConfirmed = FValid = false;
  if (FFolder.empty()) return;
  if (FolderExistsTimed(FFolder)) {
    // An existing folder is only tested for writing. The created list stays empty, so this folder
    // is never removed.
    FValid = InstallOps().IsWritable(FFolder, FWriteTestFlags);
    return;
  }
  // The missing parents must be collected before ForceFolder, after which they would all exist. If
  // only "D:\A" exists, "D:\A\B\C\" lists itself and then "D:\A\B", innermost first as the removal
  // needs it.
  FCreatedFolders = {FFolder};
  for (std::wstring parent = ExcludeTrailingSlash(ExtractFolderPart(ExcludeTrailingSlash(FFolder)));
       !parent.empty() && !IsRootPath(parent) && !FolderExistsTimed(parent);
       parent = ExcludeTrailingSlash(ExtractFolderPart(parent)))
    FCreatedFolders.push_back(parent);
  // A folder that could be created counts as valid without a separate write test.
  FCreated = FValid = ForceFolder(FFolder);
}

// Counts the bytes available to the current user, which a quota can make fewer than the free bytes
// of the disk. A failed query gives 0, so any space requirement then fails.
uint64_t TInstallFolderHelper::GetFreeSpace() {
  ULARGE_INTEGER available{};
  if (FFolder.empty() ||
      !GetDiskFreeSpaceExW(FFolder.c_str(), &available, nullptr, nullptr))
    return 0;
  return available.QuadPart;
}

std::wstring TInstallFolderHelper::VolumeRoot() const {
  // The volume's mount point, else the drive or share of the folder.
  std::wstring root = ExcludeTrailingSlash(GetVolumePathText(FFolder));
  // When no mount point is found, "d:\Games\" gives "D:\".
  if (root.empty()) root = UpperCaseText(DriveOrSharePart(FFolder));
  return root + L"\\";
}

uint64_t TInstallFolderHelper::MaxFileSizeOnDrive(uint64_t size) {
  if (FFolder.empty()) return 0;
  // Small sizes pass on every file system, so the volume is not queried for them.
  if (size <= 0x80000000ull) return size;
  return MaxFileSizeForFileSystem(InstallOps().FileSystemName(VolumeRoot()), size);
}

// Requirements left at zero or false pass. Free space exactly equal to the required amount is
// enough.
bool TInstallFolderHelper::Check() {
  if (!FValid) return false;
  if (RequiredFreeSpace > 0 && GetFreeSpace() < RequiredFreeSpace) return false;
  if (MaxFileSizeOnDrive(RequiredLargestFile) < RequiredLargestFile) return false;
  if (RequireNtfsOrReFS) {
    const std::wstring name = InstallOps().FileSystemName(VolumeRoot());
    if (name != L"NTFS" && name != L"ReFS") return false;
  }
  return true;
}

// Only success is remembered: a failed check runs again at the next call, for example after space
// was freed. Once confirmed, the answer holds until a different folder is assigned, even if the
// requirements change, and the created folders are kept.
bool TInstallFolderHelper::IsUsable() {
  if (!FConfirmed && Check()) FConfirmed = true;
  return FConfirmed;
}

bool TInstallFolderHelper::IsSystemFolder(std::wstring& systemFolder) {
  systemFolder.clear();
  if (FFolder.empty()) return false;
  // The first match ends the search, so the order of the checks decides which folder is reported.
  for (const TSystemFolderCheck& check : SystemFolderChecks()) {
    if (IsSameOrInside(FFolder, check.Folder, check.Inside, systemFolder)) {
      GlobalDebug().Message(FFolder + check.Label + L"=" + systemFolder,
                            L"! IsSystemFolder is true for:");
      return true;
    }
  }
  // This folder exists per drive, so it is looked for right after the colon instead of through a
  // known folder. For "D:\System Volume Information\x\" the answer is "D:\System Volume
  // Information\". A path without a colon, such as a share, skips the test.
  const std::wstring marker = L"\\System Volume Information\\";
  const size_t colon = FFolder.find(L':');
  if (colon != std::wstring::npos) {
    const std::wstring rest = FFolder.substr(colon + 1, marker.size());
    if (CompareFileNames(rest, marker) == 0) {
      systemFolder = FFolder.substr(0, colon + 1) + marker;
      GlobalDebug().Message(FFolder + L"=" + marker, L"! IsSystemFolder is true for:");
      return true;
    }
  }
  return false;
}

// Undoes what AssignFolder created, unless IsUsable confirmed it. Either way the helper has no
// folder afterwards.
void TInstallFolderHelper::RemoveCreatedFolders() {
  if (!FCreatedFolders.empty() && !FConfirmed && FCreated) {
    for (const std::wstring& folder : FCreatedFolders) {
      // Windows removes only empty folders here, so anything put into them meanwhile is kept. The
      // list runs from the inside out, and once one folder stays, its parents are not empty and
      // the loop can stop.
      if (!RemoveDirectoryW(folder.c_str())) {
        GlobalDebug().LastError(L"Unable to remove directory " + folder, L"InstallFolderHelper:");
        break;
      }
    }
  }
  FCreatedFolders.clear();
  FFolder.clear();
}
