// Shared by the tests of the setup's folder checks and folder dialogs:
// scripted answers for the install-folder checks (writable or not, the
// volume's file system), a look at whether a folder exists, the test
// application the dialogs run in and the drive look-ups that show C: alone
// (so no other drive, above all Z:, is ever walked).
// Test-thread only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "common/FolderUtil.h"
#include "setup/FolderTree.h"
#include "setup/ui/sapplication.h"

namespace testsupport {

// Installed with SetInstallFolderOps; every folder answers as the fields
// say.
class TScriptedInstallOps : public TInstallFolderOps {
 public:
  bool Writable = true;
  std::wstring FileSystem = L"NTFS";
  bool IsWritable(const std::wstring&, uint32_t) override { return Writable; }
  std::wstring FileSystemName(const std::wstring&) override { return FileSystem; }
};

inline bool FolderExists(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The application of the dialog tests: at 96 dpi, closed forms stay with
// the test that made them.
class TFolderTestApp : public TApplication {
 public:
  std::wstring GetAppName() override { return L"VelTests"; }
  std::wstring ClassName() const override { return L"TFolderTestApp"; }
  bool IsDpiAware() override { return true; }
  void GetDpiOverride(int32_t& dpi, int32_t, const RECT&) override { dpi = 96; }
  bool FreesClosedForms() override { return false; }
};

// The tree's drive list: a fixed C: and nothing else.
class TOnlyDriveC : public TFolderTreeOps {
 public:
  uint32_t LogicalDrives() override { return 1u << 2; }
  uint32_t DriveType(const std::wstring&) override { return DRIVE_FIXED; }
};

}  // namespace testsupport
