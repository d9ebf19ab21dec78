// PlayHarborDetectUtil: whether the partner's game launcher is installed for
// this user. The launcher is a separate program; the client relies only on
// its two files in one of three folders under the user's local application
// data folder, and on the section "UMS" of its settings file.
//
// Threads: any thread (files only, no shared state).
#pragma once

#include <string>
#include <vector>

// The launcher's program and settings file names.
extern const wchar_t* const PlayHarborExeName;  // "PlayHarbor.exe"
extern const wchar_t* const PlayHarborIniName;  // "PlayHarbor.ini"
// The program must be larger than this many bytes to count.
constexpr long long PlayHarborMinExeSize = 256000;

// The candidate folders under localAppData (without a trailing "\"), in the
// order they are tried: "PlayHarbor", "Kestrel\PlayHarbor", "PortGames".
std::vector<std::wstring> PlayHarborCandidateFolders(const std::wstring& localAppData);

// Chooses the first candidate that holds both files (else the first
// candidate) and answers whether the launcher is installed there: both
// files, the settings file has a section "UMS" with at least one line, and
// the program is larger than PlayHarborMinExeSize. folder, when given,
// receives the chosen folder.
bool DetectPlayHarborInstallIn(const std::wstring& localAppData, std::wstring* folder = nullptr);

// The same under the user's local application data folder.
bool DetectPlayHarborInstall(std::wstring* folder = nullptr);
