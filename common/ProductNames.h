// Names the setup gives what it leaves for the user outside the program
// folder, which the client's uninstall removes with the folder: the key
// name of the per-user uninstall entry (under
// "Software\Microsoft\Windows\CurrentVersion\Uninstall") and the name of
// the desktop and start-menu shortcuts.
#pragma once

#define VEL_SETUP_UNINSTALL_KEY_NAME L"Vel"
#define VEL_SETUP_SHORTCUT_TITLE L"Amber Dominion v.5"
