// UninstallUtils: "-uninstall" (the per-user uninstall entry runs it): the
// question, closing a running client (WM_QUIT, up to 100 x 100 ms, then
// terminate), then removing the data folder, the desktop and start-menu
// shortcuts, the uninstall entry and the program folder (locked files moved
// aside for deletion at reboot); and the client's three message boxes.
//
// A program folder that is a drive root or a known shell folder (Desktop,
// Downloads, Documents, the profile...) is never removed: the uninstall
// refuses and removes nothing. After a removal the settings file is dropped
// without saving and the log stops writing, so nothing is recreated in the
// deleted folder.
//
// Threads: user-interface thread.
#pragma once

#include <string>

bool IsUninstallRequested();
void RunUninstall();
// True once RunUninstall removed the program folder (the start-up then
// drops the settings file and the log instead of writing them).
bool ProgramFolderRemoved();
// A drive root or a known shell folder (the refusal of the uninstall).
bool IsProtectedProgramFolder(const std::wstring& folder);

int ShowInformationBox(const std::wstring& text);
int ShowQuestionBox(const std::wstring& text);
int ShowWarningBox(const std::wstring& text);
