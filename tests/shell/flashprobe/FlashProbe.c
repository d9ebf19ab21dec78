/* A plug-in stand-in for the process guard's tests: it starts processes
   through its own import of kernel32.dll "CreateProcessA". */
#include <windows.h>

__declspec(dllexport) DWORD ProbeStartProcess(char* commandLine) {
  STARTUPINFOA startup;
  PROCESS_INFORMATION info;
  ZeroMemory(&startup, sizeof(startup));
  startup.cb = sizeof(startup);
  if (!CreateProcessA(NULL, commandLine, NULL, NULL, FALSE, CREATE_NO_WINDOW, NULL, NULL,
                      &startup, &info))
    return GetLastError();
  WaitForSingleObject(info.hProcess, 10000);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return 0;
}
