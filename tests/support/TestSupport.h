// Helpers shared by the test programs: temporary folders, paths of the
// source and build trees, and python3 servers on 127.0.0.1.
// Test-thread only; every object cleans up what it made when destroyed.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace testsupport {

// A file of the source tree, given relative to the repository ("tests\\x").
std::wstring SourcePath(const std::wstring& relative);

// "zlib1.dll" beside the test program (the build copies it there).
std::wstring ProgramZLibPath();

// The host's python3 (found when the build was configured) followed by the
// Unix path of a script of the source tree: the start of a command line.
std::wstring PythonCommand(const std::wstring& relativeScript);

// The Unix path of a Windows path under drive Z: (wine maps Z: to "/").
std::string UnixPath(const std::wstring& windowsPath);

// Reads/writes a whole file as bytes; ReadFileBytes answers empty when absent.
std::string ReadFileBytes(const std::wstring& path);
void WriteFileBytes(const std::wstring& path, const std::string& bytes);
// A text file as UTF-8: one saved as UTF-16LE (with its byte-order mark)
// is converted, any other is answered as it is.
std::string ReadTextFileUtf8(const std::wstring& path);

// Two figures of an executable image's optional header, read from its file
// (a loaded image's header holds the address it was given instead):
// Read is false when the file holds no 32- or 64-bit image.
struct TImageHeader {
  bool Read = false;
  unsigned long long ImageBase = 0;  // the preferred load address
  unsigned long FileAlignment = 0;
};
TImageHeader ReadImageHeader(const std::wstring& path);

// The modules of another process whose file names (without folders,
// compared without case) are in the list and that are loaded away from
// their preferred address ("name at address, preferred address"); the
// names of those found go to found when it is given.
std::vector<std::wstring> RelocatedModules(DWORD processId, const std::vector<std::wstring>& names,
                                           std::vector<std::wstring>* found = nullptr);

// Puts the mouse pointer at a screen point and waits (up to two seconds)
// until GetCursorPos reports it: under X the move lands a moment later, and
// a hit test in between reads the old place. False when it never arrived.
bool MoveCursorTo(int x, int y);

// Serves this thread's windows (timer messages included) for ms
// milliseconds.
void PumpFor(DWORD ms);

// A new empty folder, removed with everything in it on destruction.
class TTempFolder {
 public:
  // Under the build tree when underBuild is set (reachable from Linux tools
  // through UnixPath), else under the user's temporary folder.
  explicit TTempFolder(bool underBuild = false);
  ~TTempFolder();
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  const std::wstring& Path() const { return FPath; }  // without a final "\"
  std::wstring File(const std::wstring& name) const { return FPath + L"\\" + name; }

 private:
  std::wstring FPath;
};

// A python3 script of tests/support started as a server on 127.0.0.1 with a
// free port. The script receives "--port-file F --stop-file S" before the
// caller's arguments, writes its port to F when listening, and exits when S
// appears (or after its own time limit). The constructor waits for the port.
// A test program that crashes writes the stop files of its running servers
// before it ends (FaultReport.h), so that no server outlives it.
class TPythonServer {
 public:
  TPythonServer(const std::wstring& script, const std::vector<std::wstring>& args = {});
  ~TPythonServer();
  TPythonServer(const TPythonServer&) = delete;
  TPythonServer& operator=(const TPythonServer&) = delete;

  int Port() const { return FPort; }
  // A folder of the server's own (for request logs and canned answers).
  const TTempFolder& Folder() const { return FFolder; }

 private:
  TTempFolder FFolder{true};
  int FPort = 0;
  int FSlot = -1;  // its stop file's place in the crash clean-up
};

}  // namespace testsupport
