// Shared by the tests of the setup's folder checks: scripted answers for the
// install-folder checks (writable or not, the volume's file system) and a
// look at whether a folder exists.
// Test-thread only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "common/FolderUtil.h"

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

}  // namespace testsupport
