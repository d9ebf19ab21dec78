// FolderUtil: well-known folders, folder-path syntax and the install-folder
// helper of the setup.
//
// Known folders: GetKnownPath answers a folder by TKnownPathKind, asking the
// known-folder look-up first and the older shell-folder (CSIDL) look-up
// when that fails (for example before Windows Vista).
// Install folders: TInstallFolderHelper normalises a folder typed by the
// user, tests it, refuses system folders, creates it and removes what it
// created when the folder is given up.
//
// Threads: the look-ups and path routines may be called from any thread;
// a TInstallFolderHelper belongs to one thread.
// Failures: look-ups answer an empty path; nothing raises.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/BaseObject.h"

// winbase.h keeps a 16-bit era macro of this name; the helper's method
// below takes it over.
#ifdef GetFreeSpace
#undef GetFreeSpace
#endif

// Values 0 to 14; only the low 7 bits of a value are used, any other value
// gives an empty path.
enum TKnownPathKind : uint8_t {
  kpkSystemDrive = 0,      // %SystemDrive% (or "c:") with a trailing "\"
  kpkUserProfile = 1,
  kpkDownloads = 2,
  kpkPictures = 3,
  kpkDocuments = 4,
  kpkDesktop = 5,
  kpkRoamingAppData = 6,
  kpkLocalAppData = 7,
  kpkVideos = 8,
  kpkPrograms = 9,
  kpkStartup = 10,
  kpkTemp = 11,            // the temporary folder without its trailing "\"
  kpkWindows = 12,
  kpkSavedGames = 13,
  kpkQuickLaunch = 14,
};

// The known folder id (unless all zero), else the CSIDL (unless negative);
// empty when both fail. The system's text, without a trailing "\".
std::wstring GetKnownFolderPath(int32_t csidl, const GUID& folderId);
// GetKnownFolderPath; when empty, GetKnownPath(fallbackKind) + "\" +
// subFolder (empty when that is empty too).
std::wstring GetKnownFolderWithFallback(int32_t csidl, const GUID& folderId,
                                        uint8_t fallbackKind, const std::wstring& subFolder);
// kind: a TKnownPathKind value.
std::wstring GetKnownPath(uint8_t kind);
// The file-system name ("NTFS", "FAT32" ...) of a volume root such as
// "C:\"; empty (and an error line) when it cannot be read.
std::wstring GetFileSystemName(const std::wstring& volumeRoot);

// The look-ups under GetKnownFolderPath; tests replace them to simulate
// systems without known folders. SetKnownFolderOps(nullptr) restores the
// system's. Install before use; the object must outlive its use.
class TKnownFolderOps {
 public:
  virtual ~TKnownFolderOps() = default;
  // SHGetKnownFolderPath (not verified); true with a path on S_OK.
  virtual bool KnownFolder(const GUID& folderId, std::wstring& path);
  // SHGetFolderPathW (current value); true on success.
  virtual bool ShellFolder(int32_t csidl, std::wstring& path);
};
void SetKnownFolderOps(TKnownFolderOps* ops);

// ---------------------------------------------------------------- path syntax

// No character is U+0000..U+001F or one of " * / : < > ? \ |.
bool IsValidPathComponent(const std::wstring& text);
// Trims; adds a trailing "\"; empty without a drive ("X:") or share
// ("\\server\share") part; inserts "\" after a drive's ":" when missing;
// trims the spaces around every component after the first; collapses
// doubled "\" after the first two characters. An empty text stays empty.
void NormalizeFolderPath(std::wstring& path);
// Trims and normalises path; true when it is not empty and every component
// after the drive or share passes IsValidPathComponent.
bool IsValidPathSyntax(std::wstring& path);
// Trims and normalises path, then keeps the drive or share part, "\" and
// the valid components up to the first invalid one (empty ones left out),
// joined by "\"; empty when the drive or share does not exist.
void TruncateToValidPath(std::wstring& path);

// ---------------------------------------------------------------- install folder

// The largest file a file system takes: size itself up to 2 GiB; above
// that 2 GiB on "FAT16" and "HFS" (any case), 4 GiB on "FAT32", else
// 0x7FFFFFFFFFFFFFFF.
uint64_t MaxFileSizeForFileSystem(const std::wstring& fileSystem, uint64_t size);

// The checks of TInstallFolderHelper that the system answers the same way
// under every test (the write test, the volume's file system); tests
// replace them. SetInstallFolderOps(nullptr) restores the system's.
class TInstallFolderOps {
 public:
  virtual ~TInstallFolderOps() = default;
  virtual bool IsWritable(const std::wstring& folder, uint32_t writeTestFlags);
  virtual std::wstring FileSystemName(const std::wstring& volumeRoot);
};
void SetInstallFolderOps(TInstallFolderOps* ops);

class TInstallFolderHelper : public TObject {
 public:
  // writeTestFlags: the tests of IsFolderWritable (FileUtil.h).
  TInstallFolderHelper(const std::wstring& folder, uint8_t writeTestFlags);
  // RemoveCreatedFolders.
  ~TInstallFolderHelper() override;
  TInstallFolderHelper(const TInstallFolderHelper&) = delete;
  TInstallFolderHelper& operator=(const TInstallFolderHelper&) = delete;

  // Takes a new folder (normalised, with a trailing "\"): nothing when it
  // equals the current one; else gives up the current one
  // (RemoveCreatedFolders) and tests the new one, creating it with its
  // missing parents when it does not exist.
  void AssignFolder(const std::wstring& folder);
  // Valid, and the requirements that are set are met.
  bool Check();
  // True once Check has answered true.
  bool IsUsable();
  // Free bytes available to the caller; 0 without a folder or on failure.
  uint64_t GetFreeSpace();
  // 0 without a folder; else MaxFileSizeForFileSystem of the folder's
  // volume.
  uint64_t MaxFileSizeOnDrive(uint64_t size);
  // Whether the folder is or lies in a folder of the system (Program
  // Files, Windows, ProgramData, System Volume Information) or is the folder
  // that holds the user profiles; systemFolder names it.
  bool IsSystemFolder(std::wstring& systemFolder);
  // Unless confirmed: removes the folders the helper created (first
  // failure logged, the rest left). Clears the list and the folder.
  void RemoveCreatedFolders();

  const std::wstring& Folder() const { return FFolder; }
  const std::vector<std::wstring>& CreatedFolders() const { return FCreatedFolders; }
  bool Created() const { return FCreated; }
  bool Confirmed() const { return FConfirmed; }
  bool Valid() const { return FValid; }

  // Requirements of Check; 0 / false: none.
  uint64_t RequiredFreeSpace = 0;
  uint64_t RequiredLargestFile = 0;
  bool RequireNtfsOrReFS = false;

 private:
  std::wstring VolumeRoot() const;

  std::wstring FFolder;
  std::vector<std::wstring> FCreatedFolders;
  uint8_t FWriteTestFlags;
  bool FCreated = false;
  bool FConfirmed = false;
  bool FValid = false;
};
