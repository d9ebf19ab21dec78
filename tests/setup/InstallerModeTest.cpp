// Installer mode of the real VelSetup.exe: the program is copied into a
// folder of the test (beside its own ini and log) under the name a case
// needs and started with the temporary folder pointed at a folder of the
// test. It extracts its payload, binds the libraries, runs the framework
// and cleans up; a startup error is a real system message box, read and
// closed here. The application object itself is also checked in this
// process, on the built-in skin.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "common/FileUtil.h"
#include "common/FolderUtil.h"
#include "common/OSUtil.h"
#include "common/PathUtil.h"
#include "setup/GameRoomDebugUtil.h"
#include "setup/Main.h"
#include "setup/SetupAppUtil.h"
#include "setup/ui/PixwellAPI.h"
#include "setup/ui/SetupTexts.h"
#include "setup/ui/sfonts.h"
#include "setup/ui/simage.h"
#include "setup/ui/sskins.h"
#include "tests/setup/SetupProgramRun.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::ReadFileBytes;
using testsupport::TTempFolder;
using testsupport::WriteFileBytes;

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

class InstallerMode : public ::testing::Test {
 protected:
  void SetUp() override {
    SavedTmp = GetEnvVar(L"TMP");
    SavedTemp = GetEnvVar(L"TEMP");
    SetEnvironmentVariableW(L"TMP", Temp.Path().c_str());
    SetEnvironmentVariableW(L"TEMP", Temp.Path().c_str());
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"TMP", SavedTmp.c_str());
    SetEnvironmentVariableW(L"TEMP", SavedTemp.c_str());
  }

  // Copies the program (of the build folder, or of a variant's folder
  // below it) into the test's folder under name, with a setup ini that
  // points the installation at a folder that does not exist.
  std::wstring Place(const std::wstring& name, const std::wstring& variant = L"") {
    std::wstring source = ExtractFolderPart(GetModulePath());
    if (!variant.empty()) source += variant + L"\\";
    const std::wstring program = Root.File(name);
    EXPECT_TRUE(CopyFileW((source + L"VelSetup.exe").c_str(), program.c_str(), FALSE));
    std::wstring ini = L"[Main]\r\nInstallPath=" + Root.File(L"Game\\") + L"\r\n";
    std::string bytes = "\xFF\xFE";
    bytes.append(reinterpret_cast<const char*>(ini.data()), ini.size() * sizeof(wchar_t));
    WriteFileBytes(ReplaceExtension(program, L".ini"), bytes);
    return program;
  }

  static std::string Log(const std::wstring& program) {
    return ReadFileBytes(ReplaceExtension(program, L".log"));
  }
  static bool EndsWithFinished(std::string log) {
    while (!log.empty() && (log.back() == '\n' || log.back() == '\r')) log.pop_back();
    return log.size() >= 8 && log.compare(log.size() - 8, 8, "Finished") == 0;
  }
  // Folders under the test's temporary folder.
  std::vector<std::wstring> TempFolders() const {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(Temp.File(L"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
      std::wstring name = data.cFileName;
      if (name != L"." && name != L".." && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        names.push_back(name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return names;
  }

  std::wstring SavedTmp;
  std::wstring SavedTemp;
  TTempFolder Root;
  TTempFolder Temp;
};

// The program carries the six installer files and the client's nine
// program files as RCDATA named by file name (the libraries and the client
// are this build's own), the built-in skin with its fonts and icon, and
// the framework's cursors.
TEST_F(InstallerMode, ProgramCarriesItsPayload) {
  const std::wstring build = ExtractFolderPart(GetModulePath());
  HMODULE program = LoadLibraryExW((build + L"VelSetup.exe").c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(program, nullptr);
  auto resource = [&](const std::wstring& name, LPCWSTR type) {
    HRSRC found = FindResourceW(program, name.c_str(), type);
    if (!found) return std::string();
    const char* data = static_cast<const char*>(LockResource(LoadResource(program, found)));
    return std::string(data, SizeofResource(program, found));
  };
  EXPECT_TRUE(resource(L"VelClient.exe", RT_RCDATA) == ReadFileBytes(build + L"VelClient.exe"));
  TVelSetupSettings settings;
  std::vector<std::wstring> names = {L"bin.7z", L"binFlash.7z", L"Pixwell.dll"};
  for (const std::wstring& name : settings.GetAppFiles()) names.push_back(name);
  for (const std::wstring& name : names) {
    SCOPED_TRACE(Narrow(name));
    const std::string bytes = resource(name, RT_RCDATA);
    ASSERT_FALSE(bytes.empty());
    if (name.ends_with(L".7z")) {
      EXPECT_EQ(bytes.substr(0, 2), "7z");
      continue;
    }
    // The build's own files, where it made them (beside the programs).
    const std::string own = ReadFileBytes(build + name);
    if (!own.empty()) {
      EXPECT_TRUE(own == bytes);
    }
  }
  EXPECT_FALSE(resource(L"fonts.xml1", RT_RCDATA).empty());
  EXPECT_NE(FindResourceW(program, L"MAINICON", RT_GROUP_ICON), nullptr);
  EXPECT_NE(FindResourceW(program, MAKEINTRESOURCEW(32760), RT_GROUP_CURSOR), nullptr);
  FreeLibrary(program);
}

// The whole framework step runs: all six files extracted, every library
// bound (no startup error), and the clean-up frees them all before it
// deletes the folder, which is therefore gone. A folder of an earlier run
// is left alone and the next free name used.
TEST_F(InstallerMode, BindsEverythingAndDeletesItsFolder) {
  ASSERT_TRUE(ForceFolder(Temp.File(L"~TVelSetupApp")));
  const std::wstring program = Place(L"VelSetup.exe");
  setuptest::TProgramRun run = setuptest::RunSetupProgram(program);
  EXPECT_EQ(run.ExitCode, 0u);
  EXPECT_TRUE(run.MessageBoxes.empty()) << Narrow(run.MessageBoxes.front());
  const std::string log = Log(program);
  EXPECT_NE(log.find("Installer files path: " + Narrow(Temp.File(L"~TVelSetupApp~2\\"))),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Extract installer files: OK"), std::string::npos) << log;
  EXPECT_EQ(log.find("Unable to"), std::string::npos) << log;
  EXPECT_EQ(log.find("ExtractFile failed"), std::string::npos) << log;
  EXPECT_NE(log.find("Setup channel: 0"), std::string::npos) << log;
  EXPECT_TRUE(EndsWithFinished(log)) << log;
  EXPECT_EQ(TempFolders(), std::vector<std::wstring>{L"~TVelSetupApp"});
}

// The release channel comes from the program's own file name.
TEST_F(InstallerMode, ChannelFollowsTheFileName) {
  struct TCase {
    const wchar_t* Name;
    int Channel;
  } cases[] = {{L"setup_beta.exe", 1}, {L"Setup_ALPHA.exe", 2}, {L"my_live_beta.exe", 0},
               {L"setup.exe", 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(Narrow(c.Name));
    const std::wstring program = Place(c.Name);
    setuptest::TProgramRun run = setuptest::RunSetupProgram(program);
    EXPECT_EQ(run.ExitCode, 0u);
    const std::string log = Log(program);
    EXPECT_NE(log.find("Setup channel: " + std::to_string(c.Channel)), std::string::npos) << log;
    EXPECT_TRUE(EndsWithFinished(log)) << log;
  }
  EXPECT_TRUE(TempFolders().empty());
}

// Variants that fail before the framework: a drawing library or 7-Zip
// library that does not load (a text file in its place) is named in the
// message box, 7-Zip by the full path of the extracted file; a missing
// Flash archive ends installer mode without a message. The clean-up still
// unbinds what was bound and deletes the folder.
TEST_F(InstallerMode, StartupFailuresEndThroughTheCleanUp) {
  const std::wstring folder = Temp.File(L"~TVelSetupApp\\");
  struct TCase {
    std::wstring Variant;
    std::wstring Component;  // empty: no message box
    const char* LogLine;
  } cases[] = {
      {L"nopixwell", L"\"Pixwell.dll\"", "Extract installer files: OK"},
      {L"no7zxa", L"\"" + folder + L"7zxa.dll\"", "Extract installer files: OK"},
      {L"noflash", L"", "ExtractFile failed: binFlash.7z; resource opening error"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Narrow(c.Variant));
    const std::wstring program = Place(L"VelSetup.exe", L"setupvariants\\" + c.Variant);
    setuptest::TProgramRun run =
        setuptest::RunSetupProgram(program, L"InstallerMode-" + c.Variant + L".png");
    EXPECT_EQ(run.ExitCode, 0u);
    if (c.Component.empty()) {
      EXPECT_TRUE(run.MessageBoxes.empty());
    } else {
      ASSERT_EQ(run.MessageBoxes.size(), 1u);
      EXPECT_EQ(run.MessageBoxes[0].rfind(L"Установка - Amber Dominion v.5|", 0), 0u)
          << testing::PrintToString(run.MessageBoxes[0]);
      EXPECT_NE(run.MessageBoxes[0].find(c.Component), std::wstring::npos)
          << testing::PrintToString(run.MessageBoxes[0]);
    }
    const std::string log = Log(program);
    EXPECT_NE(log.find(c.LogLine), std::string::npos) << log;
    EXPECT_EQ(log.find("Setup channel:"), std::string::npos) << log;  // no application made
    EXPECT_TRUE(EndsWithFinished(log)) << log;
    EXPECT_TRUE(TempFolders().empty());
    DeleteFileW(ReplaceExtension(program, L".log").c_str());
  }
}

// The application object on the built-in skin, in this process: its names,
// resource suffix, icon, DPI awareness and the DPI that [Scale] ForceDPI
// forces (0 leaves the screen's).
TEST_F(InstallerMode, ApplicationObjectOfTheSetup) {
  InstallSetupTexts();
  SetExePath(Root.File(L"setup_alpha.exe"));
  if (!PixwellBound()) {
    ASSERT_TRUE(BindPixwell(ExtractFolderPart(GetModulePath()), true));
  }
  InitImageFormats();
  CreateFontsLibrary();
  for (int forced : {0, 144}) {
    SCOPED_TRACE(forced);
    TSetupSession session(&CreateVelSetupSettings);
    SetupIni()->WriteInteger(L"Scale", L"ForceDPI", forced);
    StartApplication(VelSetupAppClass().Create());
    auto* app = static_cast<TSetupApp*>(Application());
    EXPECT_EQ(app->GetAppName(), L"TVelSetupApp");
    EXPECT_EQ(app->GetAppTitle(), L"TVelSetupApp");
    EXPECT_EQ(app->GetResourceSuffix(), L"1");
    EXPECT_TRUE(app->IsDpiAware());
    EXPECT_NE(app->Icon(), nullptr);
    ASSERT_NE(SkinLibrary(), nullptr);
    EXPECT_EQ(SkinLibrary()->LibraryClassName(), L"TBrowserApplicationSkinLibrary");
    // Its fonts.xml1 brought the skin's own PT Sans, plain and bold: the
    // fonts library answers them from its custom fonts, not the system's.
    for (bool bold : {false, true}) {
      bool made = true;
      EXPECT_NE(FontsLibrary()->FindTypeface(L"PT Sans", true, made, bold, false), 0u) << bold;
      EXPECT_FALSE(made) << bold;
    }
    // The channel of the name the program was started by (this test
    // program's), not of the path the ini file follows.
    EXPECT_EQ(app->Channel, 0);
    EXPECT_EQ(app->Dpi(), forced ? forced : 96);
    FreeApplication();
  }
  FreeFontsLibrary();
  FreeImageFormats();
  FreeClientDebug();
  SetExePath(L"");
}

}  // namespace
