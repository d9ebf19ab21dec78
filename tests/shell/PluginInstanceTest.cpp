// The tool plug-in base: the action queue, the numbered script requests and
// their answers, the data folder and file names, the one string format of
// the tools' data files (also crafted files that lie about their lengths)
// and the client's log class.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/shell/ClientLog.h"
#include "client/shell/ClientSeams.h"
#include "client/shell/Common.h"
#include "client/shell/PageBridge.h"
#include "client/shell/PluginInstance.h"
#include "client/shell/VelMainFrm.h"
#include "common/Exceptions.h"
#include "common/Streams.h"
#include "tests/shell/ShellFixture.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TestLog.h"
#include "tests/support/TestSupport.h"

namespace {

// Stands in for a tool: the base class calls the overrides, which only note the call, and the
// tests read Ran, Loaded and Saves. Actions 2, 3 and 4 also have an effect that a test relies on.
class TRecordingPlugin : public TPluginInstance {
 public:
  TRecordingPlugin() : TPluginInstance(L"TRecordingPlugin") {}
  void RunAction(int32_t action) override {
    // Recorded before the special cases, so an action that throws still appears in Ran.
    Ran.push_back(action);
    // Queued while ProcessActions is still emptying the queue, so 20 goes behind whatever is
    // already waiting.
    if (action == 2) QueueAction(20);  // runs in the same tick
    if (action == 3) throw Exception(L"action 3 failed");
    if (action == 4) throw std::runtime_error("not a client exception");
  }
  std::wstring GetDataFileName() override { return L"ChatLog.chat"; }
  bool IsPerWorld() override { return PerWorld; }
  void LoadFromFile(const std::wstring& path) override { Loaded.push_back(path); }
  void SaveData() override { ++Saves; }

  // Tests switch this to see the data file name with and without the world suffix.
  bool PerWorld = true;
  std::vector<int32_t> Ran;
  std::vector<std::wstring> Loaded;
  int Saves = 0;
};

// The plug-in takes ownership of each request, so the answers go to a vector that the test keeps.
// Number belongs to the base class and is put in the text to show which request was answered.
class TRecordingRequest : public TWaitJSEvent {
 public:
  explicit TRecordingRequest(std::vector<std::wstring>& answers) : FAnswers(answers) {}
  void Fire(TPluginInstance* plugin, const std::wstring& result) override {
    FAnswers.push_back(plugin->ClassName() + L"#" + std::to_wstring(Number) + L"=" + result);
  }

 private:
  std::vector<std::wstring>& FAnswers;
};

// The stream is rewound because writing leaves the position at the end, where a reader would find
// nothing left. Empty input gives an empty stream without a write call.
std::unique_ptr<TMemoryStream> StreamOf(const std::string& bytes) {
  auto stream = std::make_unique<TMemoryStream>();
  if (!bytes.empty()) stream->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  stream->SetPosition(0);
  return stream;
}

// Returns the whole content whatever the position was, and leaves the position at the end. Callers
// must rewind before they read the stream again.
std::string BytesOf(TMemoryStream& stream) {
  std::string bytes(static_cast<size_t>(stream.GetStreamSize()), '\0');
  stream.SetPosition(0);
  if (!bytes.empty()) stream.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  return bytes;
}

// Settings of the product with two game worlds, without the start-up.
class PluginTest : public ::testing::Test {
 protected:
  // The reset has to come first, since it also clears the settings file path, the settings pointer
  // and the plug-in data folder that the lines below set.
  void SetUp() override {
    shelltest::ResetShellGlobals();
    SetClientIniFileForTests(Folder.File(L"VelClient.ini"));
    Settings = std::make_unique<TVelAppSettings>();
    Settings->AddDomain(L"one.vel.test", 1, 1, L"One", L"O");
    Settings->AddDomain(L"two.vel.test", 2, 2, L"Two", L"T");
    SetAppSettings(Settings.get());
    SetPluginDataFolderForTests(Folder.Path(), L"VelClient.exe");
  }
  // The reset drops the global pointer to the settings object before that object is destroyed; the
  // other way round the shell would hold a dangling pointer in between.
  void TearDown() override {
    shelltest::ResetShellGlobals();
    Settings.reset();
  }

  // Members are destroyed in reverse order, so the folder, declared first, outlives the log and
  // the settings.
  testsupport::TTempFolder Folder;
  testsupport::TCapturingDebug Log;
  std::unique_ptr<TVelAppSettings> Settings;
};

}  // namespace

TEST_F(PluginTest, ActionsRunInOrderAnExceptionStopsOnlyItsAction) {
  TRecordingPlugin plugin;
  plugin.ProcessActions();  // empty queue: nothing
  EXPECT_TRUE(plugin.Ran.empty());
  // Action 3 is recorded and its exception is caught, 2 then puts 20 behind 5, and the same call
  // goes on until 20 has run. This gives 1, 3, 2, 5, 20.
  for (int32_t action : {1, 3, 2, 5}) plugin.QueueAction(action);
  plugin.ProcessActions();
  EXPECT_EQ(plugin.Ran, (std::vector<int32_t>{1, 3, 2, 5, 20}));
  EXPECT_TRUE(plugin.ActionQueue.empty());
  EXPECT_TRUE(Log.Has(L"action 3 failed")) << "logged";
  // Anything that is not a client exception goes to the caller; the
  // actions behind it stay queued for the next tick.
  plugin.QueueAction(4);
  plugin.QueueAction(6);
  EXPECT_THROW(plugin.ProcessActions(), std::runtime_error);
  // Action 4 is gone although it threw, so an action leaves the queue before it runs. Otherwise it
  // would throw again on each later tick.
  EXPECT_EQ(plugin.ActionQueue, (std::vector<int32_t>{6}));
}

TEST_F(PluginTest, ScriptRequestsAreNumberedAndAnsweredOnce) {
  TRecordingPlugin plugin;
  std::vector<std::wstring> answers;
  EXPECT_EQ(plugin.WaitJsPrefix, L"TRecordingPluginWaitJS:");
  std::wstring script;
  // Each pass overwrites the script, so only the third is compared. Requests 1, 2 and 3 are all
  // waiting afterwards.
  for (int i = 0; i < 3; ++i)
    script = plugin.RunWaitJS(std::make_unique<TRecordingRequest>(answers), L"document.title");
  EXPECT_EQ(script, BuildClientAlertScript(L"TRecordingPluginWaitJS:3:", L"document.title"));
  EXPECT_EQ(plugin.RequestCounter, 3);
  struct TRow {
    const wchar_t* Text;
    // A running total over all rows so far, not the count of one row, so the order of the rows
    // matters: the total is 1 after the first row and becomes 2 only at the last.
    size_t AnswersAfter;
  } rows[] = {
      {L"TRecordingPluginWaitJS:3:a:b", 1},  // the result keeps its own colons
      {L"TRecordingPluginWaitJS:3:again", 1},  // answered already
      {L"TRecordingPluginWaitJS::x", 1},       // no number
      {L"TRecordingPluginWaitJS:2x:x", 1},     // not a number
      {L"TRecordingPluginWaitJS:-1:x", 1},
      {L"TRecordingPluginWaitJS:99999999999:x", 1},
      {L"trecordingpluginwaitjs:1:x", 1},      // prefix is case-sensitive
      {L"TOtherWaitJS:1:x", 1},
      {L"TRecordingPluginWaitJS:1:", 2},       // empty result
  };
  for (const TRow& row : rows) {
    plugin.PageMessage(row.Text);
    EXPECT_EQ(answers.size(), row.AnswersAfter) << row.Text;
  }
  // Answers are matched by number and not by order: 3 is answered before 1, and 2 is still waiting
  // at the end.
  EXPECT_EQ(answers, (std::vector<std::wstring>{L"TRecordingPlugin#3=a:b", L"TRecordingPlugin#1="}));
  ASSERT_EQ(plugin.WaitingRequests.size(), 1u);
  EXPECT_EQ(plugin.WaitingRequests[0]->Number, 2);
}

TEST_F(PluginTest, DataFilesLiveInTheRoamingFolderPerFirstWorld) {
  TRecordingPlugin plugin;
  Settings->SetCurrentDomain(Settings->GetDomain(0));
  const std::wstring folder = Folder.Path() + L"\\Quarrystone\\VelClient3\\";
  // The first path request fixes the world. Its number follows the whole file name, extension
  // included: ChatLog.chat becomes ChatLog.chatw1.
  EXPECT_EQ(plugin.GetDataFilePath(), folder + L"ChatLog.chatw1");
  // A later switch to another world keeps the first world's file.
  Settings->SetCurrentDomain(Settings->GetDomain(1));
  EXPECT_EQ(plugin.GetDataFilePath(), folder + L"ChatLog.chatw1");
  // With false the path leads to the VelClient folder instead of VelClient3, which is where the
  // import test puts the older client's file.
  EXPECT_EQ(plugin.GetDataFilePathFor(false),
            Folder.Path() + L"\\Quarrystone\\VelClient\\ChatLog.chatw1");
  // Here the argument decides about the suffix: PerWorld is still true, yet false gives the plain
  // name.
  EXPECT_EQ(plugin.GetNamedDataFilePath(L"Other.dat", false), folder + L"Other.dat");
  EXPECT_EQ(plugin.GetNamedDataFilePath(L"Other.dat", true), folder + L"Other.datw1");
  // IsPerWorld is asked again on each call, so the world remembered above no longer shows in the
  // name.
  plugin.PerWorld = false;
  EXPECT_EQ(plugin.GetDataFilePath(), folder + L"ChatLog.chat");
  plugin.LoadData();
  EXPECT_EQ(plugin.Loaded, (std::vector<std::wstring>{folder + L"ChatLog.chat"}));
}

TEST_F(PluginTest, ImportTakesTheOlderClientsFileOnlyForTheMainSection) {
  TRecordingPlugin plugin;
  plugin.PerWorld = false;
  EXPECT_FALSE(plugin.ImportSettings(L"MainPlugin")) << "no older file";
  // CreateDirectoryW makes one level at a time, so the parent folder comes first.
  CreateDirectoryW((Folder.Path() + L"\\Quarrystone").c_str(), nullptr);
  CreateDirectoryW((Folder.Path() + L"\\Quarrystone\\VelClient").c_str(), nullptr);
  const std::wstring older = Folder.Path() + L"\\Quarrystone\\VelClient\\ChatLog.chat";
  testsupport::WriteFileBytes(older, "x");
  // The file exists by now, so the section name alone causes this refusal.
  EXPECT_FALSE(plugin.ImportSettings(L"Other"));
  EXPECT_TRUE(plugin.ImportSettings(L"MainPlugin"));
  EXPECT_EQ(plugin.Loaded, (std::vector<std::wstring>{older}));
  // One load and one save in total: the two refused imports did neither, and the accepted one
  // saves what it loaded.
  EXPECT_EQ(plugin.Saves, 1);
  TImportPluginInfoArray list;
  plugin.ListImportSections(list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Plugin, &plugin);
  EXPECT_EQ(list[0].Caption, L"?");
  EXPECT_EQ(list[0].Section, L"MainPlugin");
}

// Up to 254 the length is one byte. From 255 on, a 0xFF byte is followed by the length as 32 bits,
// low byte first: 70000 is 0x00011170, stored as 70 11 01 00. The length counts UTF-16 units, so
// the text takes twice as many bytes.
TEST(DataFileString, LengthsAreWrittenShortOrLongAndReadBack) {
  struct TRow {
    size_t Units;
    std::string Prefix;
  } rows[] = {
      {0, std::string("\x00", 1)},
      {1, "\x01"},
      {254, "\xFE"},
      {255, std::string("\xFF\xFF\x00\x00\x00", 5)},
      {70000, std::string("\xFF\x70\x11\x01\x00", 5)},
  };
  for (const TRow& row : rows) {
    std::wstring text(row.Units, L'a');
    // Each unit has a non-zero high byte and differs from its neighbours, so lost, swapped or
    // shifted bytes would change the text.
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<wchar_t>(0x400 + i % 64);
    TMemoryStream stream;
    WriteStreamString(stream, text);
    const std::string bytes = BytesOf(stream);
    EXPECT_EQ(bytes.size(), row.Prefix.size() + 2 * row.Units) << row.Units;
    EXPECT_EQ(bytes.substr(0, row.Prefix.size()), row.Prefix) << row.Units;
    stream.SetPosition(0);
    EXPECT_EQ(ReadStreamString(stream), text) << row.Units;
    stream.SetPosition(0);
    EXPECT_EQ(ReadChatLogString(stream, stream.GetStreamSize()), text) << row.Units;
    TMemoryStream ansi;
    WriteStreamAnsiString(ansi, std::string(row.Units, 'b'));
    ansi.SetPosition(0);
    EXPECT_EQ(ReadStreamAnsiString(ansi), std::string(row.Units, 'b')) << row.Units;
  }
  // An empty stream reads as an empty string.
  TMemoryStream empty;
  EXPECT_EQ(ReadStreamString(empty), L"");
}

// The length is compared with the bytes left behind it before memory is taken. For 0x40000000
// units, doubling in signed 32 bits would turn negative and slip past a plain comparison. In the
// cut length the missing bytes count as zero, so FF 10 reads as 16.
TEST(DataFileString, CraftedLengthsRaiseWithoutAllocating) {
  struct TRow {
    const char* Name;
    // Explicit sizes keep the zero bytes. Some literals are split because a hex escape would
    // otherwise swallow following letters such as "abcd".
    std::string Bytes;
    const wchar_t* Message;
  } rows[] = {
      {"negative", std::string("\xFF\xFF\xFF\xFF\xFF", 5), L"SizeRead = -1 Size = 0"},
      {"most negative", std::string("\xFF\x00\x00\x00\x80", 5), L"SizeRead = -2147483648 Size = 0"},
      {"huge", std::string("\xFF\xFF\xFF\xFF\x7F" "abcd", 9), L"SizeRead = 2147483647 Size = 4"},
      {"2n overflows 32 bits", std::string("\xFF\x00\x00\x00\x40" "ab", 7),
       L"SizeRead = 1073741824 Size = 2"},
      {"one unit short", std::string("\x03" "abcd\x00", 6), L"SizeRead = 3 Size = 5"},
      {"cut long length", std::string("\xFF\x10", 2), L"SizeRead = 16 Size = 0"},
  };
  for (const TRow& row : rows) {
    auto stream = StreamOf(row.Bytes);
    // Taken after the stream is built, so only the read and its exception count. The limit of 20
    // leaves room for the message text.
    const int before = testsupport::AllocationCount();
    try {
      ReadStreamString(*stream);
      ADD_FAILURE() << row.Name << ": no exception";
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find(L"Wrong data file string: "), std::wstring::npos) << row.Name;
      EXPECT_NE(e.Message().find(row.Message), std::wstring::npos) << row.Name << " " << e.what();
    }
    EXPECT_LT(testsupport::AllocationCount() - before, 20) << row.Name;
  }
  // The byte-string reader checks n bytes, the chat log reader its data end.
  auto ansi = StreamOf(std::string("\x05" "abcd", 5));
  EXPECT_THROW(ReadStreamAnsiString(*ansi), Exception);
  auto chat = StreamOf(std::string("\x02" "abcd", 5));
  try {
    // The stream holds four bytes after the length, enough for two units, but the data end of 4
    // leaves only three. The given end is therefore the limit, not the stream's size.
    ReadChatLogString(*chat, 4);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), L"Wrong chat log datas: SizeRead = 2 Size = 3");
  }
}

TEST(ClientLog, TakesTheGlobalDebugFlag) {
  SetGlobalDebugFlag(true);
  {
    // Both logs get the same arguments, so the difference comes from the global flag, which must
    // be set before the log is constructed.
    TDebug log(L"", false, false);
    EXPECT_TRUE(log.Verbose);
    EXPECT_TRUE(log.EchoToDebugger);
  }
  SetGlobalDebugFlag(false);
  TDebug quiet(L"", false, false);
  EXPECT_FALSE(quiet.Verbose);
  EXPECT_FALSE(quiet.EchoToDebugger);
}
