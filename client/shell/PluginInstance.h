// PluginInstance: the base of the main window's tool plug-ins, the one
// string format of their data files and their data folder.
//   TPluginInstance  the shell calls every plug-in through its virtual
//                    operations (declared in the order of its virtual
//                    table): install, the 20 ms tick (the action queue),
//                    page messages, page loads and keys. It numbers its
//                    script requests (RunWaitJS) and matches the page's
//                    answers to them in PageMessage.
//   WriteStreamString / ReadStreamString / ReadStreamAnsiString /
//   ReadChatLogString
//                    a string is a length (1 byte; 255 announces a 4-byte
//                    signed length, used for every n >= 255) and then n
//                    UTF-16LE code units (n bytes for the byte string).
//                    Every reader checks the length against the bytes the
//                    stream still holds before it allocates anything.
//
// Threads: user-interface thread only (the tick and keys are timer and
// window messages; page messages are handed over by the page bridge in
// posting order). The string routines work on the caller's stream on any
// thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/BaseObject.h"
#include "common/DebugUtil.h"
#include "common/Streams.h"

class TPluginInstance;

// One script request of a plug-in waiting for its answer. Owned by the
// plug-in from RunWaitJS until it is answered (Fire, then freed) or the
// plug-in goes.
class TWaitJSEvent : public TObject {
 public:
  virtual void Fire(TPluginInstance* plugin, const std::wstring& result) = 0;
  int32_t Number = 0;
};

struct TImportPluginInfo {
  TPluginInstance* Plugin = nullptr;
  std::wstring Caption;
  std::wstring Section;
};
using TImportPluginInfoArray = std::vector<TImportPluginInfo>;

class TPluginInstance : public TObject {
 public:
  // className: the plug-in's class name as the page protocol spells it
  // ("TVelChatInstance"); it makes WaitJsPrefix.
  explicit TPluginInstance(const std::wstring& className);
  ~TPluginInstance() override;
  TPluginInstance(const TPluginInstance&) = delete;
  TPluginInstance& operator=(const TPluginInstance&) = delete;

  // ---- virtual operations, in the order of the virtual table
  virtual void RunAction(int32_t /*action*/) {}
  virtual std::wstring GetDataFileName() { return std::wstring(); }
  virtual bool IsPerWorld() { return false; }
  virtual void LoadFromFile(const std::wstring& /*path*/) {}
  virtual void SaveData() {}
  // A key none of the tab list's shortcuts took; true when taken.
  virtual bool HotKey(uint16_t /*shortcut*/) { return false; }
  virtual void Install() {}
  // Runs the queued actions, oldest first, also those queued meanwhile; an
  // Exception in one action is logged and the next one runs.
  virtual void ProcessActions();
  // A bridge text the shell did not take. The base answers script requests.
  virtual void PageMessage(const std::wstring& text);
  virtual void PageLoaded(const std::wstring& /*url*/) {}
  virtual void Reserved10() {}
  virtual void WorldChanged() {}
  virtual void Stop() {}
  virtual std::wstring GetDisplayName() { return L"?"; }
  virtual bool CanImportSettings() { return false; }
  // Section "MainPlugin": loads the older client's data file (when it
  // exists) and saves it as this client's.
  virtual bool ImportSettings(const std::wstring& section);
  virtual void ListImportSections(TImportPluginInfoArray& list);

  // ---- non-virtual operations
  void QueueAction(int32_t action) { ActionQueue.push_back(action); }
  std::wstring GetDataFilePath() { return GetDataFilePathFor(true); }
  std::wstring GetDataFilePathFor(bool withSuffix);
  std::wstring GetNamedDataFilePath(const std::wstring& fileName, bool perWorld);
  void LoadData() { LoadFromFile(GetDataFilePath()); }
  // Takes the event, numbers it and returns the script that posts its
  // answer through the page bridge (the caller runs it in the page).
  std::wstring RunWaitJS(std::unique_ptr<TWaitJSEvent> event, const std::wstring& expression);
  void AddImportInfo(const std::wstring& caption, const std::wstring& section,
                     TImportPluginInfoArray& list);

  const std::wstring& ClassName() const { return FClassName; }

  std::vector<int32_t> ActionQueue;
  std::vector<std::unique_ptr<TWaitJSEvent>> WaitingRequests;
  int32_t RequestCounter = 0;
  std::wstring WaitJsPrefix;

 private:
  std::wstring FClassName;
};

// The tool data folder: roaming application data + "\Quarrystone\" + the
// program's name without extension + the product's data-folder suffix
// (withSuffix) + "\".
std::wstring GetPluginDataFolder(bool withSuffix);
// Tests: the program name and roaming folder the data folder is built from
// (empty: the process's own).
void SetPluginDataFolderForTests(const std::wstring& roaming, const std::wstring& exeName);

// The registered plug-ins of the settings, in registration order (empty
// without settings).
std::vector<TPluginInstance*> RegisteredPlugins();

// ---------------------------------------------------------------- data-file strings

void WriteStreamString(TStream& stream, const std::wstring& text);
void WriteStreamAnsiString(TStream& stream, const std::string& text);
// Raises Exception "Wrong data file string: SizeRead = <n> Size = <left>"
// when the length is negative or more than the stream holds.
std::wstring ReadStreamString(TStream& stream);
std::string ReadStreamAnsiString(TStream& stream);
// The same within [position, dataEnd), with reads that fail on a short
// stream; raises Exception "Wrong chat log datas: SizeRead = <n> Size =
// <left>" on a bad length.
std::wstring ReadChatLogString(TStream& stream, int64_t dataEnd);
