// The program block of VelSetup.exe: the units are initialised (the DLL
// search order hardened, the program path and main thread recorded), then
// RunSetup runs the whole setup with the product's classes (its installer
// files, program files, skin, fonts and cursors are resources of this
// program); the process logger goes last.
#include <windows.h>

#include "setup/GameRoomDebugUtil.h"
#include "setup/Main.h"
#include "setup/SetupAppUtil.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  RunSetup(VelSetupAppClass(), &CreateVelSetupSettings);
  FreeClientDebug();
  return 0;
}
