// The update library's recovery of a swap cut short: the folder is left as
// a kill would leave it at each step of an update (staged ".qpnew" files,
// the journal, the renames done so far), and the next Start either finishes
// the swap or puts the old build back, never leaving a mix or a file
// missing.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "client/services/QuillPatchApi.h"
#include "common/FileUtil.h"
#include "common/HasherUtil.h"
#include "common/OSUtil.h"
#include "common/TextConvert.h"
#include "tests/support/TestSupport.h"

using testsupport::ReadFileBytes;
using testsupport::TTempFolder;
using testsupport::WriteFileBytes;

namespace {

const char* const Paths[] = {"VelClient.exe", "data/a.dat", "b.txt"};
constexpr int FileCount = 3;
constexpr int NewBuild = 8;

std::string Content(bool fresh, int i) {
  return std::string(fresh ? "new " : "old ") + std::to_string(i) + " " +
         std::string(static_cast<size_t>(1000 + i * 700), fresh ? 'n' : 'o');
}

std::wstring Local(const char* path) {
  std::wstring text = Utf8ToText(path);
  for (wchar_t& c : text)
    if (c == L'/') c = L'\\';
  return text;
}

std::string Journal() {
  std::string text = "quillpatch 1\nbuild " + std::to_string(NewBuild) + "\n";
  for (int i = 0; i < FileCount; ++i) {
    const std::string content = Content(true, i);
    text += "file " + std::to_string(content.size()) + " " +
            TextToUtf8(SHA256DigestToHex(ThreadSHA256Hasher().HashRawString(content))) + " " +
            Paths[i] + "\n";
  }
  return text + "# end\n";
}

// How far an update got when it was killed.
struct TCutCase {
  const char* Name;
  bool JournalInPlace;  // false: only a journal cut while it was written
  bool JournalCut;      // the journal in place lacks its end
  int Renames;          // renames of the swap done (two a file: aside, in)
  bool OldDeleted;      // the ".qpold" files deleted afterwards
  int Damaged;          // a staged file damaged (-1: none)
  bool WantNew;         // the new build is expected, else the old one
};

void PrintTo(const TCutCase& cut, std::ostream* out) { *out << cut.Name; }

const TCutCase Cases[] = {
    {"killed before the journal", false, false, 0, false, -1, false},
    {"journal in place, nothing renamed", true, false, 0, false, -1, true},
    {"the client moved aside, its new file not yet in", true, false, 1, false, -1, true},
    {"two files swapped, the third moved aside", true, false, 5, false, -1, true},
    {"every rename done", true, false, 6, false, -1, true},
    {"old files deleted, the journal not yet", true, false, 6, true, -1, true},
    {"a staged file damaged: the old build comes back", true, false, 3, false, 2, false},
    {"a journal without its end touches no file", true, true, 0, false, -1, false},
};

class QuillPatchRecovery : public ::testing::TestWithParam<TCutCase> {
 protected:
  void TearDown() override { UnbindQuillPatchApi(); }
  std::wstring In(const char* path, const wchar_t* suffix = L"") const {
    return Folder.File(Local(path) + suffix);
  }
  TTempFolder Folder;
};

TEST_P(QuillPatchRecovery, StartFinishesOrPutsBackACutSwap) {
  const TCutCase& cut = GetParam();
  ASSERT_TRUE(ForceFolder(Folder.File(L"data")));
  for (int i = 0; i < FileCount; ++i) {
    WriteFileBytes(In(Paths[i]), Content(false, i));
    std::string staged = Content(true, i);
    if (i == cut.Damaged) staged[10] ^= 1;
    WriteFileBytes(In(Paths[i], L".qpnew"), staged);
  }
  for (int step = 0; step < cut.Renames; ++step) {
    const int i = step / 2;
    if (step % 2 == 0) ASSERT_TRUE(MovePath(In(Paths[i]), In(Paths[i], L".qpold")));
    else ASSERT_TRUE(MovePath(In(Paths[i], L".qpnew"), In(Paths[i])));
  }
  for (int i = 0; cut.OldDeleted && i < FileCount; ++i)
    ASSERT_TRUE(DeleteFileW(In(Paths[i], L".qpold").c_str()));
  const std::string journal = Journal();
  if (cut.JournalInPlace)
    WriteFileBytes(Folder.File(L"QuillPatch.journal"),
                   cut.JournalCut ? journal.substr(0, journal.size() - 6) : journal);
  else WriteFileBytes(Folder.File(L"QuillPatch.journal.qpnew"), journal.substr(0, 70));

  ASSERT_TRUE(BindQuillPatchApi(GetExeFolder(), true));
  std::vector<int32_t> versions;
  ASSERT_EQ(StartQuillPatch(Folder.Path(), nullptr, nullptr,
                            [&](int32_t version) { versions.push_back(version); }, nullptr),
            1);

  for (int i = 0; i < FileCount; ++i) {
    SCOPED_TRACE(Paths[i]);
    EXPECT_EQ(ReadFileBytes(In(Paths[i])), Content(cut.WantNew, i));
    EXPECT_FALSE(FileExistsTimed(In(Paths[i], L".qpold")));
    if (cut.JournalInPlace && !cut.JournalCut) {
      EXPECT_FALSE(FileExistsTimed(In(Paths[i], L".qpnew")));
    }
  }
  EXPECT_EQ(versions, cut.WantNew ? std::vector<int32_t>{NewBuild} : std::vector<int32_t>{});
  EXPECT_FALSE(FileExistsTimed(Folder.File(L"QuillPatch.journal")));
  EXPECT_FALSE(FileExistsTimed(Folder.File(L"QuillPatch.journal.qpnew")));
}

INSTANTIATE_TEST_SUITE_P(Cuts, QuillPatchRecovery, ::testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<TCutCase>& info) {
                           std::string name;
                           for (const char* c = info.param.Name; *c; ++c)
                             if (isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });

}  // namespace
