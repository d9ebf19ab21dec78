/*
 * Loads the update library from different folders, checks that it is bound completely or not at
 * all, and calls the callbacks which the client hands to it. Binding fills the global QuillPatch
 * table, and unbinding clears it again, so the bind tests share state and the fixture unbinds
 * after each. The callbacks are taken from a start record filled by InitQuillPatchStart and called
 * directly, in the way the library would, with UTF-8 paths; their effects are then checked on the
 * disk through wide-character calls.
 */
#include "client/services/QuillPatchApi.h"

#include <gtest/gtest.h>

#include <string>

#include "common/Exceptions.h"
#include "common/OSUtil.h"
#include "common/TextConvert.h"
#include "tests/support/TestLog.h"
#include "tests/support/TestSupport.h"

using testsupport::TCapturingDebug;
using testsupport::TTempFolder;

namespace {


// GetModuleHandleW does not raise the module's reference count, so asking does not keep the
// library loaded. The folder must end with a backslash, since the file name is simply appended.
bool Loaded(const std::wstring& folder) {
  return GetModuleHandleW((folder + L"QuillPatch.dll").c_str()) != nullptr;
}

class QuillPatchBindTest : public ::testing::Test {
 protected:
  // Runs after a failed ASSERT too, so a bound library does not leak into the next test. It may
  // follow an unbind made by the test itself.
  void TearDown() override { UnbindQuillPatchApi(); }
  TCapturingDebug FLog;
};

}  // namespace

TEST_F(QuillPatchBindTest, RefusesAWrongVersionAndAMissingExport) {
  // The library in this folder reports API version 3, while the accepted one reports 2.
  const std::wstring v3 = GetExeFolder() + L"quillpatch-v3\\";
  EXPECT_FALSE(BindQuillPatchApi(v3, true));
  EXPECT_FALSE(IsQuillPatchBound());
  EXPECT_FALSE(Loaded(v3)) << "the refused library is unloaded";
  EXPECT_TRUE(FLog.Has(L"Unsupported QuillPatch API version 3"));

  const std::wstring noUpdate = GetExeFolder() + L"quillpatch-noupdate\\";
  EXPECT_FALSE(BindQuillPatchApi(noUpdate, true));
  EXPECT_FALSE(IsQuillPatchBound());
  EXPECT_FALSE(Loaded(noUpdate));
  EXPECT_TRUE(FLog.Has(L"Unable to resolve Update from"));
  EXPECT_EQ(QuillPatch.Start, nullptr) << "no pointer outlives a refused library";

  EXPECT_FALSE(BindQuillPatchApi(GetExeFolder() + L"no-such-folder", true));
  EXPECT_TRUE(FLog.Has(L"Unable to load"));
}

TEST_F(QuillPatchBindTest, BindsOnceAndStartsOnlyWhenBound) {
  EXPECT_EQ(StartQuillPatch(GetExeFolder(), nullptr, nullptr, nullptr, nullptr), 0)
      << "not bound: nothing called";
  ASSERT_TRUE(BindQuillPatchApi(GetExeFolder(), true));
  EXPECT_TRUE(IsQuillPatchBound());
  // The refused second call must leave the first binding in force, as the next two lines check.
  EXPECT_FALSE(BindQuillPatchApi(GetExeFolder(), true)) << "second bind";
  EXPECT_TRUE(IsQuillPatchBound());
  EXPECT_EQ(QuillPatch.GetAPIVer(), 2);

  // The start values differ from those expected later, so a handler that is never called shows up
  // as a failure.
  int32_t checkedBuild = 0, version = 0, updateResult = -1;
  std::string requested;
  ASSERT_EQ(StartQuillPatch(
                GetExeFolder(), [&](uint8_t, int32_t build, uint8_t) { checkedBuild = build; },
                [&](uint8_t result) { updateResult = result; },
                [&](int32_t v) { version = v; }, [&](const std::string& url) { requested = url; }),
            1);
  // The client callbacks of the start record reach the handlers.
  TQuillPatchStart start;
  std::string folder = "x";
  // The record is given no handlers: its callbacks reach the ones passed to StartQuillPatch above,
  // which therefore has to come first.
  InitQuillPatchStart(start, folder);
  EXPECT_EQ(start.Size, sizeof(TQuillPatchStart));
  int32_t build = 1234;
  start.OnUmsCheckVersion(0, &build, 1);
  EXPECT_EQ(checkedBuild, 1234);
  // A null build pointer is reported as -1 and not read.
  start.OnUmsCheckVersion(5, nullptr, 0);
  EXPECT_EQ(checkedBuild, -1);
  start.OnUmsUpdate(2);
  EXPECT_EQ(updateResult, 2);
  start.IniSetVersion(&build);
  EXPECT_EQ(version, 1234);
  EXPECT_EQ(start.DownloadRequest("http://127.0.0.1/x"), 1);
  EXPECT_EQ(requested, "http://127.0.0.1/x");

  UnbindQuillPatchApi();
  EXPECT_FALSE(IsQuillPatchBound());
  EXPECT_EQ(QuillPatch.CheckVersion, nullptr);
}

// Every file-system callback against the disk, with Cyrillic paths.
TEST(QuillPatchFileCallbacks, WorkOnTheFileSystem) {
  TTempFolder temp;
  const std::wstring root = temp.Path() + L"\\\x041F\x0430\x043F\x043A\x0430";  // Папка
  TQuillPatchStart start;
  const std::string folder = TextToUtf8(root);
  InitQuillPatchStart(start, folder);
  // Returns a temporary string, so c_str() on it is valid until the end of the full expression;
  // that is enough for a direct call.
  auto path = [&](const std::wstring& name) { return TextToUtf8(root + L"\\" + name); };
  const std::wstring sub = L"\x0430\\\x0431";                      // а\б
  const std::wstring fileName = L"\x0444\x0430\x0439\x043B.bin";  // файл.bin

  // Folders.
  EXPECT_EQ(start.DirectoryExists(folder.c_str()), 0);
  // Creates several levels at once, here the root as well, which the line before showed to be
  // missing.
  EXPECT_EQ(start.ForceDirectories(path(sub).c_str()), 1);
  EXPECT_NE(GetFileAttributesW((root + L"\\" + sub).c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(start.DirectoryExists(path(sub).c_str()), 1);
  EXPECT_EQ(start.CreateDirectory(path(sub).c_str()), 0) << "exists";
  EXPECT_EQ(start.CreateDirectory(path(L"\x0432").c_str()), 1);
  EXPECT_EQ(start.RemoveDirectory(path(L"\x0432").c_str()), 1);
  EXPECT_EQ(start.DirectoryExists(path(L"\x0432").c_str()), 0);
  // The folder still holds the subfolder made by ForceDirectories.
  EXPECT_EQ(start.RemoveDirectory(path(L"\x0430").c_str()), 0) << "not empty";

  // Writing, size, reading.
  const std::string file = path(fileName);
  // Mode 1 opens an existing file for reading, and mode 0 creates one for writing.
  EXPECT_EQ(start.FileCreate(file.c_str(), 1), nullptr) << "a missing file cannot be read";
  void* handle = start.FileCreate(file.c_str(), 0);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(start.FileWrite(handle, "hello", 5), 5);
  EXPECT_EQ(start.FileGetSize(handle), 5);
  start.FileClose(handle);
  EXPECT_EQ(testsupport::ReadFileBytes(root + L"\\" + fileName), "hello");
  EXPECT_EQ(start.FileExists(file.c_str()), 1);
  handle = start.FileCreate(file.c_str(), 1);
  ASSERT_NE(handle, nullptr);
  char buffer[16] = {};
  // The result is the number of bytes read, so asking for 16 gives 5 and the next call gives 0.
  EXPECT_EQ(start.FileRead(handle, buffer, sizeof buffer), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  EXPECT_EQ(start.FileRead(handle, buffer, sizeof buffer), 0) << "at the end";
  EXPECT_EQ(start.FileWrite(handle, "x", 1), 0) << "opened for reading";
  start.FileClose(handle);
  EXPECT_EQ(start.FileGetSize(nullptr), -1);
  EXPECT_EQ(start.FileCreate(file.c_str(), 0x7777), nullptr) << "no such mode";

  // Renaming never replaces an existing target.
  const std::string other = path(L"\x0434\x0440\x0443\x0433\x043E\x0439.bin");  // другой.bin
  EXPECT_EQ(start.RenameFile(file.c_str(), other.c_str()), 1);
  EXPECT_EQ(start.FileExists(file.c_str()), 0);
  // Different content from the first file, so the target still reading "hello" proves that it was
  // not overwritten.
  testsupport::WriteFileBytes(root + L"\\" + fileName, "second");
  EXPECT_EQ(start.RenameFile(file.c_str(), other.c_str()), 0);
  EXPECT_EQ(testsupport::ReadFileBytes(root + L"\\\x0434\x0440\x0443\x0433\x043E\x0439.bin"),
            "hello");

  // Deleting, also a read-only file.
  SetFileAttributesW((root + L"\\" + fileName).c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(start.DeleteFile(file.c_str()), 1);
  EXPECT_EQ(start.FileExists(file.c_str()), 0);
  EXPECT_EQ(start.DeleteFile(file.c_str()), 0) << "missing";

  // Names compare without regard to case, Cyrillic letters included.
  EXPECT_EQ(start.CompareFileName(path(L"\x0424\x0410\x0419\x041B").c_str(),
                                  path(L"\x0444\x0430\x0439\x043B").c_str()),
            0);
  EXPECT_EQ(start.CompareFileName("a.txt", "b.txt"), -1);
  EXPECT_EQ(start.CompareFileName("b.txt", "a.txt"), 1);
}
