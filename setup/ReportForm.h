// ReportForm: the dialog that makes a problem-report pack and saves it
// where the user wants.
//   CheckReportFolder  the check of the folder typed for the pack: syntax,
//                      drive, system folders, creation and the folder
//                      write test; a missing folder is created with its
//                      missing parents and kept when usable.
//
// Threads: main thread only.
#pragma once

#include <string>

// Empty when the folder is usable; folder then holds the expanded folder
// with a trailing "\". Otherwise the setup text of the first problem
// (folder unchanged; folders the check created are removed again).
std::wstring CheckReportFolder(std::wstring& folder);
