// Kill tests of the files the programs keep and a player would miss: the
// settings file, the chat log, the program logs, the game tools' data
// files (sets, eating sets, reminders, notes, the statistics log), a
// content cache package (its list, version file and files), the client's
// self-update through the update library, the favourites and the client's
// persisted cookies (kept in the registry). A child program
// (KillWriter.exe) writes the file generation after generation through the
// programs' own code and reports each generation it wrote; the test ends it
// with TerminateProcess at moments spread over the writes, checks the file,
// and starts it again on what is there, as the program's next start would.
// After each kill the file is the old or the new generation, never a mix,
// never empty, and nothing the writer reported written is lost.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "client/services/CacheV2.h"
#include "client/services/QuillPatchApi.h"
#include "client/tools/ChatLog.h"
#include "client/tools/ChatRecord.h"
#include "client/tools/ComplectModel.h"
#include "client/tools/EatingModel.h"
#include "client/tools/FavoritesUtil.h"
#include "client/tools/NotepadFrm.h"
#include "client/tools/ReminderFrm.h"
#include "client/tools/StatsUtil.h"
#include "common/FileUtil.h"
#include "common/HasherUtil.h"
#include "common/IniUtil.h"
#include "common/OSUtil.h"
#include "common/TextConvert.h"
#include "tests/killwrite/KillCookie.h"
#include "tests/support/TestSupport.h"

namespace {

// Waits after the writer's first report of a run, in milliseconds: the
// kills land at different points of a write.
constexpr DWORD KillDelays[] = {0, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144};

std::string ReadShared(const std::wstring& path) {
  std::string bytes;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  char buffer[65536];
  DWORD read = 0;
  while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) bytes.append(buffer, read);
  CloseHandle(file);
  return bytes;
}

// The whole lines of a text (a last line without its end is left out).
std::vector<std::string> WholeLines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

class KillWrite : public ::testing::TestWithParam<const wchar_t*> {
 protected:
  std::wstring Target() const { return Folder.File(L"target.dat"); }
  std::wstring Progress() const { return Folder.File(L"progress.txt"); }
  std::vector<std::string> Reports() const { return WholeLines(ReadShared(Progress())); }

  // One run of the writer, ended by a kill the delay after its first report.
  void RunAndKill(DWORD delay) {
    const size_t before = Reports().size();
    std::wstring command = L"\"" + GetExeFolder() + L"KillWriter.exe\" " + GetParam() +
                           L" \"" + Target() + L"\" \"" + Progress() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               Folder.Path().c_str(), &startup, &info));
    for (int i = 0; i < 3000 && Reports().size() <= before; ++i) {
      if (WaitForSingleObject(info.hProcess, 0) == WAIT_OBJECT_0) break;
      Sleep(10);
    }
    Sleep(delay);
    const bool ranOn = WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT;
    TerminateProcess(info.hProcess, 9);
    WaitForSingleObject(info.hProcess, 10000);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    EXPECT_TRUE(ranOn) << "the writer ended by itself";
    EXPECT_GT(Reports().size(), before) << "the writer reported nothing";
  }

  int LastGeneration() const {
    const std::vector<std::string> reports = Reports();
    return reports.empty() ? 0 : atoi(reports.back().c_str());
  }

  // The settings file holds one generation whole, at least the last one
  // reported.
  void CheckIni() {
    ASSERT_FALSE(ReadShared(Target()).empty());
    TUnicodeIniFile ini(Target());
    const int generation = ini.ReadInteger(L"Gen", L"N", 0);
    EXPECT_GE(generation, LastGeneration());
    const std::wstring prefix = std::to_wstring(generation) + L" ";
    for (int key = 0; key < 400; ++key) {
      const std::wstring value = ini.ReadString(L"Keys", L"K" + std::to_wstring(key), L"");
      ASSERT_EQ(value.compare(0, prefix.size(), prefix), 0)
          << "key " << key << " of generation " << generation << ": " << TextToUtf8(value);
    }
  }

  // The chat log holds generations 1..G, each with its 40 records, G at
  // least the last one reported.
  void CheckChatLog() {
    TChatData records(true);
    TChatLogLoadInfo info;
    LoadChatLogFile(Target(), records, false, &info);
    std::map<int, int> counts;
    for (int i = 0; i < records.GetCount(); ++i)
      ++counts[_wtoi(records.GetChatRecord(i)->Msg().c_str() + 1)];
    ASSERT_FALSE(counts.empty()) << ReadShared(Target()).size() << " bytes, the chain ends at "
                                 << info.ChainEnd << ", " << info.SkippedBlocks << " blocks skipped";
    EXPECT_EQ(counts.begin()->first, 1);
    EXPECT_GE(counts.rbegin()->first, LastGeneration());
    int expected = 1;
    for (const auto& [generation, count] : counts) {
      EXPECT_EQ(generation, expected++) << "a generation is missing";
      EXPECT_EQ(count, 40) << "generation " << generation;
    }
  }

  // Every line of the log is whole and in the order written; every
  // generation reported is there (for the cut log: the last one).
  void CheckLog(bool trimmed) {
    std::vector<std::pair<int, int>> seen;
    const std::string text = ReadShared(Target());
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(text.back(), '\n') << "the log ends inside a line";
    for (const std::string& line : WholeLines(text)) {
      const size_t at = line.find("run ");
      if (at == std::string::npos) continue;
      int run = 0, number = 0;
      char rest = 0;
      ASSERT_EQ(sscanf(line.c_str() + at, "run %d line %d%c", &run, &number, &rest), 2)
          << "a cut or mixed line: " << line;
      if (!seen.empty()) {
        ASSERT_LT(seen.back(), std::make_pair(run, number)) << line;
      }
      seen.emplace_back(run, number);
    }
    const std::vector<std::string> reports = Reports();
    ASSERT_FALSE(reports.empty());
    std::vector<std::string> wanted = trimmed ? std::vector<std::string>{reports.back()} : reports;
    for (const std::string& report : wanted) {
      int run = 0, generation = 0;
      ASSERT_EQ(sscanf(report.c_str(), "%d %d", &run, &generation), 2) << report;
      const std::pair<int, int> last{run, generation * 200 + 199};
      EXPECT_TRUE(std::binary_search(seen.begin(), seen.end(), last))
          << "reported but not in the log: run " << run << " generation " << generation;
    }
  }

  // A tools' file rewritten whole each generation: read whole by its tool,
  // count items, every one of the same generation, at least the last one
  // reported; no backup, since no load was ever incomplete.
  void CheckGenerationFile(bool whole, const std::vector<std::wstring>& texts, size_t count) {
    ASSERT_FALSE(ReadShared(Target()).empty()) << "the file is empty or lost";
    EXPECT_TRUE(whole) << "the tool did not read the file whole";
    ASSERT_EQ(texts.size(), count);
    const int generation = _wtoi(texts.front().c_str() + 1);
    EXPECT_GE(generation, LastGeneration());
    for (const std::wstring& text : texts)
      ASSERT_EQ(_wtoi(text.c_str() + 1), generation) << "a mix: " << TextToUtf8(text);
    EXPECT_FALSE(FileExistsTimed(Target() + L".bak"));
  }

  void CheckToolFile(const std::wstring& kind) {
    std::vector<std::wstring> texts;
    if (kind == L"sets") {
      TComplectSets sets;
      const bool whole = sets.LoadSets(ckClothing | ckPockets, Target());
      for (const auto& set : sets.Slots) texts.push_back(set->Name);
      for (const auto& set : sets.Dresses) texts.push_back(set->Name);
      CheckGenerationFile(whole, texts, 60);
    } else if (kind == L"eating") {
      TEatingSets sets;
      const bool whole = sets.Load(Target());
      for (int32_t i = 0; i < sets.Count(); ++i) {
        texts.push_back(sets.Names[i]);
        for (const std::wstring& hint : sets.Hints[i]) texts.push_back(hint);
      }
      CheckGenerationFile(whole, texts, 120);
    } else if (kind == L"reminders") {
      TReminderInstance reminders(TReminderHost{});
      reminders.LoadFromFile(Target());
      for (const auto& r : reminders.Reminders) texts.push_back(r->Content);
      CheckGenerationFile(!reminders.KeepBackupOnSave, texts, ReminderLimit);
    } else if (kind == L"favorites") {
      TUnicodeIniFile ini(Target());
      for (const TFavoriteRecord& entry : ReadFavorites(ini, std::wstring())) {
        texts.push_back(entry.Name);
        texts.push_back(entry.Url.substr(std::wstring(L"https://").size()));
      }
      ini.ForgetChanges();
      CheckGenerationFile(true, texts, 60);
    } else if (kind == L"notes") {
      TNotepadInstance notepad;
      notepad.LoadFromFile(Target());
      for (const auto& note : notepad.Notes) texts.push_back(note->Content);
      CheckGenerationFile(!notepad.KeepBackupOnSave, texts, 40);
    }
  }

  // The statistics log holds samples 1..G whole and in order (the
  // latency of sample i is i), G at least the last one reported.
  void CheckStatsLog() {
    const std::string bytes = ReadShared(Target());
    ASSERT_FALSE(bytes.empty()) << "the log is empty or lost";
    ASSERT_EQ(bytes[0], 4);
    ASSERT_EQ((bytes.size() - 1) % sizeof(TStatsRecordData), 0u) << "a cut sample";
    const size_t count = (bytes.size() - 1) / sizeof(TStatsRecordData);
    EXPECT_GE(static_cast<int>(count), LastGeneration());
    for (size_t i = 0; i < count; ++i) {
      TStatsRecordData data;
      std::memcpy(&data, bytes.data() + 1 + i * sizeof data, sizeof data);
      ASSERT_EQ(data.AvgLatency, static_cast<int32_t>(i + 1)) << "sample " << i;
    }
  }

  // The content cache package: its version file whole, the committed build
  // at least the last one reported; while the version file names its list
  // build as committed, the list is that build's and every file of it is
  // whole on disk. Every file in the package's folder is one build's whole
  // file (the server's file i of build b: "b<b> f<i> " and 3000 + 1500 i
  // bytes of one letter).
  void CheckCache() {
    const std::string version = ReadShared(Target() + L".ver");
    const std::vector<std::string> builds = WholeLines(version);
    ASSERT_EQ(builds.size(), 2u) << "the version file is cut or lost: " << version;
    const int listBuild = atoi(builds[0].c_str()), committed = atoi(builds[1].c_str());
    EXPECT_GE(committed, LastGeneration());
    const std::wstring folder = Folder.File(L"package\\");
    TRawByteStringList entries;
    ASSERT_TRUE(ParseCacheList(ReadShared(Target() + L".lst"), "/", L"target.lst", entries))
        << "the list is cut or lost";
    for (int32_t i = 0; listBuild == committed && i < entries.Count(); ++i) {
      const auto* entry = static_cast<const TCachePackageEntry*>(entries.GetObject(i));
      const std::string bytes = ReadShared(folder + Utf8ToText(entry->Path.substr(1)));
      EXPECT_TRUE(SameMD5Digest(ThreadMD5Hasher().HashRawString(bytes), entry->Digest) &&
                  bytes.rfind("b" + std::to_string(committed) + " ", 0) == 0)
          << "build " << committed << " committed without its " << entry->Path;
    }
    EXPECT_TRUE(listBuild != committed || entries.Count() == 12) << "list of " << entries.Count();
    entries.FreeObjectsAndClear();
    for (int i = 0; i < 12; ++i) {
      const std::string bytes = ReadShared(folder + L"f" + std::to_wstring(i) + L".txt");
      if (bytes.empty()) continue;
      int build = 0, file = 0, prefix = 0;
      ASSERT_EQ(sscanf(bytes.c_str(), "b%d f%d %n", &build, &file, &prefix), 2) << "file " << i;
      EXPECT_EQ(file, i);
      EXPECT_EQ(bytes.size(), static_cast<size_t>(prefix + 3000 + 1500 * i)) << "file " << i;
      EXPECT_EQ(bytes.find_first_not_of(bytes.back(), prefix), std::string::npos)
          << "file " << i << " mixes builds";
    }
  }

  // The self-update: after what the next start does (the update library's
  // Start finishes or puts back a cut swap), every file of the program
  // folder is one build's whole file (file i of build b: "b<b> f<i> " and
  // 20000 + 30000 i bytes of one letter), all of the same build, none
  // missing, and that build is the one the settings file holds, at least
  // the last one reported.
  void CheckUpdate() {
    const std::wstring target = Target(), folder = Folder.File(L"app");
    ASSERT_TRUE(IsQuillPatchBound() || BindQuillPatchApi(GetExeFolder(), true));
    ASSERT_EQ(StartQuillPatch(
                  folder, [](uint8_t, int32_t, uint8_t) {}, [](uint8_t) {},
                  [target](int32_t build) {
                    TUnicodeIniFile ini(target);
                    ini.WriteInteger(L"Update", L"Build", build);
                    ini.UpdateFile();
                  },
                  [](const std::string&) { QuillPatch.DownloadCallback(nullptr, -1); }),
              1);
    int held = 0;
    {
      TUnicodeIniFile ini(target);
      held = ini.ReadInteger(L"Update", L"Build", 0);
    }
    EXPECT_GE(held, LastGeneration());
    const wchar_t* const names[] = {L"VelClient.exe", L"lang\\ru.lng", L"data\\pack.dat",
                                    L"readme.txt"};
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(TextToUtf8(names[i]));
      const std::string bytes = ReadShared(folder + L"\\" + names[i]);
      int build = 0, file = 0, prefix = 0;
      ASSERT_EQ(sscanf(bytes.c_str(), "b%d f%d %n", &build, &file, &prefix), 2)
          << "missing or cut: " << bytes.size() << " bytes";
      EXPECT_EQ(build, held) << "not the build the settings file holds";
      EXPECT_EQ(file, i);
      EXPECT_EQ(bytes.size(), static_cast<size_t>(prefix + 20000 + 30000 * i));
      EXPECT_EQ(bytes.find_first_not_of(static_cast<char>('a' + build % 26), prefix),
                std::string::npos);
    }
    EXPECT_FALSE(FileExistsTimed(folder + L"\\QuillPatch.journal"));
  }

  // The persisted cookie is one generation's record whole (every value of
  // the same save), at least the last one reported.
  void CheckCookies() {
    TCookieData loaded;
    LoadCookieFrom(killwrite::CookieKeyOfTarget(Target()), loaded, PersistedCookieNames[0]);
    ASSERT_FALSE(loaded.Value.empty()) << "the record is empty or lost";
    const int generation = atoi(loaded.Value.c_str() + 1);
    EXPECT_GE(generation, LastGeneration());
    const TCookieData wanted = killwrite::CookieOfGeneration(generation);
    EXPECT_TRUE(loaded == wanted) << "a mix: value " << loaded.Value << ", path " << loaded.Path
                                  << ", domain " << loaded.Domain << ", expires "
                                  << loaded.Expires << ", flags " << loaded.HttpOnly
                                  << loaded.Secure;
  }

  void TearDown() override {
    if (std::wstring(GetParam()) == L"cookies")
      RegDeleteTreeW(HKEY_CURRENT_USER, killwrite::CookieKeyOfTarget(Target()).c_str());
  }

  void Check() {
    const std::wstring kind = GetParam();
    if (kind == L"ini") CheckIni();
    if (kind == L"chatlog") CheckChatLog();
    if (kind == L"log" || kind == L"trimlog") CheckLog(kind == L"trimlog");
    if (kind == L"statslog") CheckStatsLog();
    if (kind == L"cache") CheckCache();
    if (kind == L"update") CheckUpdate();
    if (kind == L"cookies") CheckCookies();
    CheckToolFile(kind);
  }

  testsupport::TTempFolder Folder;
};

TEST_P(KillWrite, FileIsOldOrNewAfterEveryKillAndNothingReportedIsLost) {
  for (DWORD delay : KillDelays) {
    SCOPED_TRACE(testing::Message() << "killed " << delay << " ms after a report");
    RunAndKill(delay);
    Check();
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, KillWrite, ::testing::Values(L"ini", L"chatlog", L"log", L"trimlog", L"sets",
                                           L"eating", L"reminders", L"notes", L"statslog",
                                           L"cache", L"update", L"cookies", L"favorites"),
                         [](const testing::TestParamInfo<const wchar_t*>& info) {
                           return TextToUtf8(info.param);
                         });

}  // namespace
