// The writer of the kill tests: writes one kind of file the programs keep,
// generation after generation, through the programs' own code, until the
// test ends it with TerminateProcess. After every generation that its
// writer reported written, it appends the generation's number as a line to
// the progress file (a line cut by the kill is not a report).
//
//   KillWriter <kind> <target file> <progress file>
//
// Kinds:
//   ini      the settings file: [Gen] N=<g> and 400 keys holding <g>
//   chatlog  the chat log: 40 records of generation g appended as one
//            block, every fifth generation the whole file rewritten, as the
//            log window's timer and its flush do
//   log      the program log: 200 lines "run <r> line <i>" a generation
//            (r: the writer's run, one more than the progress file names)
//   trimlog  the same into a log cut to its newest lines past 48 KB
//   sets     "Clothes.dat": 30 pocket and 30 clothing sets named
//            "g<g> s<i>", saved whole by TComplectSets::SaveSets
//   eating   "AutoComplect.dat": 30 eating sets named "g<g> s<i>" with
//            their entries, saved by TEatingSets::Save
//   reminders "Reminder.dat": the full list of reminders, texts
//            "g<g> r<i> ...", written as the plug-in's SaveData does
//   notes    "NotepadData.dat": 40 notes "g<g> n<i> ...", written as the
//            plug-in's SaveData does
//   statslog "StatsLog.dat": one sample a generation, its latency the
//            generation, appended by AppendStatsRecord
//   cache    a content cache package (<target>.lst, <target>.ver, its
//            files in the folder "package" beside): generation g is the
//            server's build g, whose list names CacheFiles files holding
//            "b<g> f<i> ..."; each run of the cache's update downloads and
//            commits it. A run first finishes an update that a kill cut
//            (the version file's list build above the committed one).
//   update   the client's self-update through the update library: generation
//            g is build g, whose UpdateFiles files (one "VelClient.exe")
//            hold "b<g> f<i> ..."; the library installs it into the folder
//            "app" beside the target from a manifest the writer serves
//            itself, and the target is the settings file holding the build
//            ([Update] Build) given to IniSetVersion. A run first starts
//            the library, which finishes or puts back a swap a kill cut.
//   favorites the favourites in their settings file: 30 entries named
//            "g<g> f<i>", written by WriteFavorites
//   cookies  the client's persisted cookie "kestrelcom" (registry, under
//            CookieKeyOfTarget), generation g saved by SaveCookieTo as
//            CookieOfGeneration(g)
// Every run first reads what the file holds, as the program's next start
// would, and goes on from the last generation found.
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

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
#include "client/tools/ToolDataFile.h"
#include "common/DateTimeConvert.h"
#include "common/DebugUtil.h"
#include "common/HasherUtil.h"
#include "common/IniUtil.h"
#include "common/OSUtil.h"
#include "common/PathUtil.h"
#include "common/TextConvert.h"
#include "tests/killwrite/KillCookie.h"
#include "tests/services/CacheV2Fixture.h"

namespace {

constexpr int MaxGenerations = 100000;  // an end even if no test comes
constexpr int IniKeys = 400;
constexpr int ChatRecordsPerGeneration = 40;
constexpr int LogLinesPerGeneration = 200;

void Report(const std::wstring& progress, const std::string& text) {
  const std::string line = text + "\n";
  HANDLE file = CreateFileW(progress.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(file);
}

int WriteIni(const std::wstring& target, const std::wstring& progress) {
  int generation = 0;
  {
    TUnicodeIniFile ini(target);
    generation = ini.ReadInteger(L"Gen", L"N", 0);
  }
  while (++generation < MaxGenerations) {
    TUnicodeIniFile ini(target);
    ini.WriteInteger(L"Gen", L"N", generation);
    for (int key = 0; key < IniKeys; ++key)
      ini.WriteString(L"Keys", L"K" + std::to_wstring(key),
                      std::to_wstring(generation) + L" \x0434\x0430\x043D\x043D\x044B\x0435 " +
                          std::wstring(static_cast<size_t>(key % 40), L'x'));
    ini.UpdateFile();
    Report(progress, std::to_string(generation));
  }
  return 0;
}

// The generation a record of this writer belongs to ("g<g> r<i>").
int ChatGeneration(const TChatRecord& record) { return _wtoi(record.Msg().c_str() + 1); }

int WriteChatLog(const std::wstring& target, const std::wstring& progress) {
  TChatData records(true);
  TChatLog log(target, records);
  log.LoadOwnLog();
  int generation = 0;
  for (int i = 0; i < records.GetCount(); ++i)
    generation = std::max(generation, ChatGeneration(*records.GetChatRecord(i)));
  const int64_t now = GetUnixTimeNow();
  while (++generation < MaxGenerations) {
    for (int i = 0; i < ChatRecordsPerGeneration; ++i) {
      auto* record = new TChatRecord;
      record->Assign(static_cast<uint32_t>(generation * 100 + i), now + generation,
                     L"g" + std::to_wstring(generation) + L" r" + std::to_wstring(i) + L" " +
                         std::wstring(static_cast<size_t>(i * 3), L'\x044F'),
                     L"Writer", L"Reader", TChatSendChannel::csPrivate);
      records.Add(record);
    }
    const bool written = generation % 5 == 0 ? log.FlushChatLog(30) : log.AppendNewRecords() > 0;
    if (written) Report(progress, std::to_string(generation));
  }
  return 0;
}

// What the progress file holds (empty when there is none).
std::string ReadProgress(const std::wstring& progress) {
  std::string bytes;
  HANDLE file = CreateFileW(progress.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  char buffer[65536];
  DWORD read = 0;
  while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) bytes.append(buffer, read);
  CloseHandle(file);
  return bytes;
}

// A log whose file is cut to its newest lines past the limit, as the
// setup's log is.
class TTrimmedLog : public TBaseDebug {
 public:
  using TBaseDebug::TBaseDebug;
  int64_t MaxFileSize() override { return 48 * 1024; }
};

// Generations of log lines; a progress line "<run> <generation>" after
// each (the run: one more than the runs the progress file names).
int WriteLog(const std::wstring& target, const std::wstring& progress, bool trimmed) {
  const std::string before = ReadProgress(progress);
  int run = 1;
  for (size_t at = 0; at < before.size();) {
    const size_t end = before.find('\n', at);
    if (end == std::string::npos) break;
    run = std::max(run, atoi(before.c_str() + at) + 1);
    at = end + 1;
  }
  std::unique_ptr<TBaseDebug> debug =
      trimmed ? std::make_unique<TTrimmedLog>(target, false, false)
              : std::make_unique<TBaseDebug>(target, false, false);
  for (int generation = 1; generation < MaxGenerations; ++generation) {
    for (int i = 0; i < LogLinesPerGeneration; ++i)
      debug->Message(L"run " + std::to_wstring(run) + L" line " +
                     std::to_wstring(generation * LogLinesPerGeneration + i));
    Report(progress, std::to_string(run) + " " + std::to_string(generation));
  }
  return 0;
}

// ------------------------------------------------------- the tools' files

constexpr int SetsPerGeneration = 30;
constexpr int NotesPerGeneration = 40;

// The generation of a name or text "g<g> ..." (0 when it is not one).
int TextGeneration(const std::wstring& text) {
  return text.size() > 1 && text[0] == L'g' ? _wtoi(text.c_str() + 1) : 0;
}

std::wstring GenerationText(int generation, const wchar_t* kind, int i, size_t padding) {
  return L"g" + std::to_wstring(generation) + L" " + kind + std::to_wstring(i) + L" " +
         std::wstring(padding, L'\x0436');
}

int WriteSets(const std::wstring& target, const std::wstring& progress) {
  int generation = 0;
  {
    TComplectSets old;
    old.LoadSets(ckClothing | ckPockets, target);
    for (const auto& set : old.Dresses) generation = std::max(generation, TextGeneration(set->Name));
  }
  while (++generation < MaxGenerations) {
    TComplectSets sets;
    for (int i = 0; i < SetsPerGeneration; ++i) {
      auto slot = std::make_unique<TSlotItem>();
      slot->Name = GenerationText(generation, L"s", i, 0);
      slot->Imgs = {L"p1.png", GenerationText(generation, L"i", i, 40)};
      slot->Cnts = slot->Nums = slot->Types = {L"1", L"2"};
      slot->Artikuls = {L"a", L"b"};
      sets.Slots.push_back(std::move(slot));
      auto dress = std::make_unique<TDressItem>();
      dress->Name = GenerationText(generation, L"s", i, 0);
      dress->Artikuls = dress->Imgs = dress->Key = {GenerationText(generation, L"d", i, 60)};
      sets.Dresses.push_back(std::move(dress));
    }
    if (sets.SaveSets(target)) Report(progress, std::to_string(generation));
  }
  return 0;
}

int WriteEating(const std::wstring& target, const std::wstring& progress) {
  int generation = 0;
  {
    TEatingSets old;
    old.Load(target);
    for (const std::wstring& name : old.Names) generation = std::max(generation, TextGeneration(name));
  }
  while (++generation < MaxGenerations) {
    TEatingSets sets;
    for (int i = 0; i < SetsPerGeneration; ++i) {
      sets.AddSet(GenerationText(generation, L"s", i, 0), L"1", L"0");
      for (int e = 0; e < 3; ++e)
        sets.AddEntry(i, L"e.png", std::to_wstring(e), GenerationText(generation, L"a", e, 20),
                      L"1", L"2", GenerationText(generation, L"h", e, 30));
    }
    if (sets.Save(target)) Report(progress, std::to_string(generation));
  }
  return 0;
}

int WriteReminders(const std::wstring& target, const std::wstring& progress) {
  TReminderInstance reminders(TReminderHost{});
  reminders.LoadFromFile(target);
  int generation = 0;
  for (const auto& r : reminders.Reminders)
    generation = std::max(generation, TextGeneration(r->Content));
  while (++generation < MaxGenerations) {
    reminders.Reminders.clear();
    for (int i = 0; i < ReminderLimit; ++i) {
      auto r = std::make_unique<TReminderRecord>();
      r->When = 46000 + i;
      r->Period = i % 3;
      r->Content = GenerationText(generation, L"r", i, 300);
      reminders.Reminders.push_back(std::move(r));
    }
    if (WriteToolDataFile(target, reminders.Serialize(), reminders.KeepBackupOnSave))
      Report(progress, std::to_string(generation));
  }
  return 0;
}

int WriteNotes(const std::wstring& target, const std::wstring& progress) {
  TNotepadInstance notepad;
  notepad.Now = [] { return 46000.5; };
  notepad.LoadFromFile(target);
  int generation = 0;
  for (const auto& note : notepad.Notes)
    generation = std::max(generation, TextGeneration(note->Content));
  while (++generation < MaxGenerations) {
    notepad.Notes.clear();
    for (int i = 0; i < NotesPerGeneration; ++i)
      notepad.NewNote().Content = GenerationText(generation, L"n", i, 200);
    if (WriteToolDataFile(target, notepad.Serialize(), notepad.KeepBackupOnSave))
      Report(progress, std::to_string(generation));
  }
  return 0;
}

int WriteStatsLog(const std::wstring& target, const std::wstring& progress) {
  TStatsSummary summary;
  AggregateStatsLog(summary, target);
  if (summary.Count == 0) ResetStatsLog(target);
  for (int generation = static_cast<int>(summary.Count) + 1; generation < MaxGenerations;
       ++generation) {
    AppendStatsRecord(generation, 1, 2u, 3.0, 4.0, 5u, target);
    Report(progress, std::to_string(generation));
  }
  return 0;
}

// ------------------------------------------------------- the content cache

constexpr int CacheFiles = 12;

// The server's file i of build g.
std::string CacheContent(int build, int i) {
  return "b" + std::to_string(build) + " f" + std::to_string(i) + " " +
         std::string(static_cast<size_t>(3000 + i * 1500), static_cast<char>('a' + build % 26));
}

int WriteCache(const std::wstring& target, const std::wstring& progress) {
  using namespace cachetest;
  TTestCacheSettings settings;
  TCannedServer server;
  TCache cache(server.Func(), settings);
  auto made = std::make_unique<TFileSystemCachePackage>(
      L"Package", std::vector<std::string>{"pub.test"}, target, L"GameBuildList", L"GameFileList",
      "/", ExtractFolderPart(target) + L"package", 0, "");
  TFileSystemCachePackage* package = made.get();
  cache.AddPackage(std::move(made));
  int build = std::max({package->ListBuild(), package->CommittedBuild(), 0});
  if (package->ListBuild() <= package->CommittedBuild()) ++build;
  for (; build < MaxGenerations; ++build) {
    std::vector<std::string> lines;
    server.Answers.clear();
    for (int i = 0; i < CacheFiles; ++i) {
      const std::string name = "f" + std::to_string(i) + ".txt";
      const std::string content = CacheContent(build, i);
      lines.push_back(ListLine(name, T0 + build * int64_t{3600}, content));
      server.Answers["/" + name] = {200, content, UtcOf(T0 + build * int64_t{3600})};
    }
    server.Answers["/buildver.txt"] = {200, std::to_string(build) + "\r\n"};
    server.Answers["/hashlist.txt"] = {200, ListOf(lines)};
    cache.UpdateContentPackages(false, false);
    if (cache.UpdateResult() == TCacheUpdateResult::AllGood && package->CommittedBuild() == build)
      Report(progress, std::to_string(build));
  }
  return 0;
}

// ------------------------------------------------------- the self-update

constexpr int UpdateFiles = 4;
const char* const UpdateFileNames[UpdateFiles] = {"VelClient.exe", "lang/ru.lng", "data/pack.dat",
                                                  "readme.txt"};

// File i of build g.
std::string UpdateContent(int build, int i) {
  return "b" + std::to_string(build) + " f" + std::to_string(i) + " " +
         std::string(static_cast<size_t>(20000 + i * 30000), static_cast<char>('a' + build % 26));
}

int ReadUpdateBuild(const std::wstring& target) {
  TUnicodeIniFile ini(target);
  return ini.ReadInteger(L"Update", L"Build", 0);
}

void WriteUpdateBuild(const std::wstring& target, int32_t build) {
  TUnicodeIniFile ini(target);
  ini.WriteInteger(L"Update", L"Build", build);
  ini.UpdateFile();
}

int WriteUpdate(const std::wstring& target, const std::wstring& progress) {
  if (!BindQuillPatchApi(GetExeFolder(), true)) return 3;
  std::map<std::string, std::string> served;  // URL: body
  HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  int result = -1;
  // Starting the library finishes or puts back a swap that a kill cut.
  if (StartQuillPatch(
          ExtractFolderPart(target) + L"app", [](uint8_t, int32_t, uint8_t) {},
          [&](uint8_t r) {
            result = r;
            SetEvent(done);
          },
          [&](int32_t build) { WriteUpdateBuild(target, build); },
          [&](const std::string& url) {
            auto it = served.find(url);
            if (it == served.end()) return QuillPatch.DownloadCallback(nullptr, -1);
            QuillPatch.DownloadCallback(it->second.data(), static_cast<int32_t>(it->second.size()));
          }) != 1)
    return 3;
  for (int build = ReadUpdateBuild(target) + 1; build < MaxGenerations; ++build) {
    const std::string base = "http://updates.test/b" + std::to_string(build) + "/";
    std::string manifest = "quillpatch 1\nbuild " + std::to_string(build) + "\nbase " + base + "\n";
    served.clear();
    for (int i = 0; i < UpdateFiles; ++i) {
      const std::string content = UpdateContent(build, i);
      const std::string digest =
          TextToUtf8(SHA256DigestToHex(ThreadSHA256Hasher().HashRawString(content)));
      manifest += "file " + std::to_string(content.size()) + " " + digest + " " +
                  UpdateFileNames[i] + "\n";
      served[base + UpdateFileNames[i]] = content;
    }
    const std::string query =
        "http://updates.test/manifest.txt?build=" + std::to_string(build - 1);
    served[query] = manifest;
    result = -1;
    if (QuillPatch.Update(query.c_str()) != 0) return 3;
    WaitForSingleObject(done, 60000);
    if (result == 0 && ReadUpdateBuild(target) == build) Report(progress, std::to_string(build));
  }
  return 0;
}

constexpr int FavoritesPerGeneration = 30;

int WriteFavoritesFile(const std::wstring& target, const std::wstring& progress) {
  int generation = 0;
  {
    TUnicodeIniFile ini(target);
    const TFavorites list = ReadFavorites(ini, std::wstring());
    if (!list.empty()) generation = _wtoi(list.front().Name.c_str() + 1);
    ini.ForgetChanges();
  }
  while (++generation < MaxGenerations) {
    TFavorites list;
    for (int i = 0; i < FavoritesPerGeneration; ++i)
      AddFavoriteTo(list, L"g" + std::to_wstring(generation) + L" f" + std::to_wstring(i),
                    L"https://g" + std::to_wstring(generation) + L".vel.example/f" +
                        std::to_wstring(i),
                    static_cast<uint16_t>(i ? 0x4000 + 0x30 + i % 10 : 0));
    TUnicodeIniFile ini(target);
    WriteFavorites(ini, list);
    Report(progress, std::to_string(generation));
  }
  return 0;
}

int WriteCookies(const std::wstring& target, const std::wstring& progress) {
  const std::wstring key = killwrite::CookieKeyOfTarget(target);
  TCookieData record;
  LoadCookieFrom(key, record, PersistedCookieNames[0]);
  int generation = record.Value.empty() ? 0 : atoi(record.Value.c_str() + 1);
  while (++generation < MaxGenerations) {
    SaveCookieTo(key, killwrite::CookieOfGeneration(generation), PersistedCookieNames[0]);
    Report(progress, std::to_string(generation));
  }
  return 0;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc != 4) {
    fwprintf(stderr, L"usage: KillWriter <kind> <target> <progress>\n");
    return 2;
  }
  const std::wstring kind = argv[1];
  if (kind == L"ini") return WriteIni(argv[2], argv[3]);
  if (kind == L"chatlog") return WriteChatLog(argv[2], argv[3]);
  if (kind == L"log") return WriteLog(argv[2], argv[3], false);
  if (kind == L"trimlog") return WriteLog(argv[2], argv[3], true);
  if (kind == L"sets") return WriteSets(argv[2], argv[3]);
  if (kind == L"eating") return WriteEating(argv[2], argv[3]);
  if (kind == L"reminders") return WriteReminders(argv[2], argv[3]);
  if (kind == L"notes") return WriteNotes(argv[2], argv[3]);
  if (kind == L"statslog") return WriteStatsLog(argv[2], argv[3]);
  if (kind == L"cache") return WriteCache(argv[2], argv[3]);
  if (kind == L"update") return WriteUpdate(argv[2], argv[3]);
  if (kind == L"cookies") return WriteCookies(argv[2], argv[3]);
  if (kind == L"favorites") return WriteFavoritesFile(argv[2], argv[3]);
  return 2;
}
