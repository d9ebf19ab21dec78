// xvid.ax: an empty library that the setup's file list names beside the
// codec's two DLLs. It exports nothing and does nothing when loaded.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
