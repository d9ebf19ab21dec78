// The project's MPEG-4 compressor for the tests that record video: its two
// DLLs, built beside the test programs, and its Video for Windows driver
// registered for the machine as the set-up does (the platform reads the
// drivers of the machine only). Header-only, like the other small helpers.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "common/OSUtil.h"

namespace testsupport {

// The codec's files, the core before the driver that imports it.
inline constexpr const wchar_t* VideoCodecFiles[] = {L"xvidcore.dll", L"xvidvfw.dll"};

// "vidc.XVID" = "xvidvfw.dll" among the machine's drivers.
inline ::testing::AssertionResult RegisterVideoCodecDriver() {
  HKEY key = nullptr;
  const LONG opened = RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                                      L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\drivers32",
                                      0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (opened != ERROR_SUCCESS)
    return ::testing::AssertionFailure() << "the drivers key does not open: " << opened;
  const wchar_t name[] = L"xvidvfw.dll";
  const LONG written = RegSetValueExW(key, L"vidc.XVID", 0, REG_SZ,
                                      reinterpret_cast<const BYTE*>(name), sizeof(name));
  RegCloseKey(key);
  if (written != ERROR_SUCCESS)
    return ::testing::AssertionFailure() << "vidc.XVID is not written: " << written;
  return ::testing::AssertionSuccess();
}

// For a test program that records itself: the program's DLL search leaves
// out its own folder, so the codec is loaded by its full path first (as
// the client does at start); the compressor manager's load by name then
// finds the loaded module. The driver is registered too.
inline ::testing::AssertionResult LoadVideoCodec() {
  for (const wchar_t* dll : VideoCodecFiles)
    if (!LoadLibraryW((GetExeFolder() + dll).c_str()))
      return ::testing::AssertionFailure() << "cannot load " << std::string(dll, dll + wcslen(dll))
                                           << ": error " << GetLastError();
  return RegisterVideoCodecDriver();
}

// For a program started from another folder (the client of the end-to-end
// tests): the codec copied into that folder, and the driver registered.
inline ::testing::AssertionResult InstallVideoCodec(const std::wstring& folder) {
  for (const wchar_t* dll : VideoCodecFiles) {
    std::wstring to = folder;
    if (!to.empty() && to.back() != L'\\') to += L'\\';
    if (!CopyFileW((GetExeFolder() + dll).c_str(), (to + dll).c_str(), FALSE))
      return ::testing::AssertionFailure() << "cannot copy " << std::string(dll, dll + wcslen(dll))
                                           << ": error " << GetLastError();
  }
  return RegisterVideoCodecDriver();
}

}  // namespace testsupport
