// ChatOptions: the chat plug-in's option sets, kept in the client settings
// file: chat macros, automatic answers and flood messages (one section per
// game world: the set's base name + "w" + the world id) and the log's
// retention period (section "ChatPlugin").
//   TAbstractOptions    one option set of the current world: loads its
//                       section when made, saves into a named section (empty:
//                       the current world's). Every write passes the key's
//                       default, so a value equal to it removes the key.
//   TMacroOptions       "ChatMacro": Count, Name<i>, ShortCut<i> (i from 0).
//                       Count is taken as 0...1000.
//   TAutoAnswerOptions  "Autoanswer": Mode, Time and one text per channel
//                       (channel name + "Msg"); a missing section keeps the
//                       values as they were.
//   TFloodOptions       "ChatFlood": Run<n>, Msg<n>, Interval<n>, Channel<n>
//                       (n from 1). Intervals are at least the plug-in's
//                       minimum (and its multiple for several trade
//                       entries); a channel stored as an old channel number
//                       is read as that channel when it can be sent to.
//   TLogOptions         "ChatPlugin"/ObsoletePeriod, days.
// The option sets do not know the plug-in: what they need of it (the flood
// entry count, the minimum interval, which channels can be sent to) comes in
// a TFloodRules.
//
// Threads: user-interface thread only, like the settings file's other users.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "client/tools/ChatRecord.h"
#include "common/BaseObject.h"

class TUnicodeIniFile;

// The channel whose name equals the text exactly, else the default.
TChatSendChannel ChannelIndexByName(const std::wstring& text, TChatSendChannel defaultChannel);

// Where an option set lives: the settings file and the current world id.
struct TChatOptionsStore {
  TUnicodeIniFile* Ini = nullptr;
  std::function<std::wstring()> WorldText;
};

class TAbstractOptions : public TObject {
 public:
  explicit TAbstractOptions(const TChatOptionsStore& store) : FStore(store) {}
  TAbstractOptions(const TAbstractOptions&) = delete;
  TAbstractOptions& operator=(const TAbstractOptions&) = delete;

  virtual std::wstring GetSectionBaseName() = 0;
  virtual void Load(const std::wstring& sectionName, TUnicodeIniFile& ini) = 0;
  // sectionName empty: the current world's section.
  virtual void Save(const std::wstring& sectionName) = 0;

  void LoadCurrentWorld();
  // Takes this set over from another settings file: for every world id, its
  // section there (when present) is loaded and saved into the client's file.
  void Import(const std::wstring& iniFileName, const std::vector<std::wstring>& worldIds);
  // Base name + "w" + world; an empty world: the current world id.
  std::wstring GetSectionName(const std::wstring& world);

 protected:
  TUnicodeIniFile& Ini() const { return *FStore.Ini; }
  std::wstring SectionOrCurrent(const std::wstring& sectionName) {
    return sectionName.empty() ? GetSectionName(std::wstring()) : sectionName;
  }

 private:
  TChatOptionsStore FStore;
};

// ---------------------------------------------------------------- macros

struct TMacroRec {
  uint16_t ShortCut = 0;  // key code with modifier bits; 0: no hot key
  std::wstring Msg;
};
using TMacros = std::vector<TMacroRec>;

constexpr int32_t MaxChatMacroCount = 1000;

class TMacroOptions : public TAbstractOptions {
 public:
  explicit TMacroOptions(const TChatOptionsStore& store);
  std::wstring GetSectionBaseName() override { return L"ChatMacro"; }
  void Load(const std::wstring& sectionName, TUnicodeIniFile& ini) override;
  void Save(const std::wstring& sectionName) override;

  TMacros Macros;
};

// ---------------------------------------------------------------- automatic answers

enum TAutoAnswerMode : uint8_t { amOff = 0, amTime = 1 };

class TAutoAnswerOptions : public TAbstractOptions {
 public:
  explicit TAutoAnswerOptions(const TChatOptionsStore& store);
  std::wstring GetSectionBaseName() override { return L"Autoanswer"; }
  void Load(const std::wstring& sectionName, TUnicodeIniFile& ini) override;
  void Save(const std::wstring& sectionName) override;

  TAutoAnswerMode AutoAnswerMode() const { return FAutoAnswerMode; }
  void SetAutoAnswerMode(TAutoAnswerMode mode) { FAutoAnswerMode = mode; }
  int32_t AutoAnswerTime() const { return FAutoAnswerTime; }
  void SetAutoAnswerTime(int32_t minutes) { FAutoAnswerTime = minutes; }
  const std::wstring& GetAA(TChatSendChannel channel) const;
  void SetAA(TChatSendChannel channel, const std::wstring& text);

 private:
  TAutoAnswerMode FAutoAnswerMode = amOff;
  int32_t FAutoAnswerTime = 3;
  std::wstring FAA[ChatChannelCount];
};

// ---------------------------------------------------------------- flood messages

struct TFloodOptionData {
  bool Run = false;
  std::wstring Msg;
  TChatSendChannel Channel = TChatSendChannel::csLocation;
  int32_t Interval = 10;  // minutes
};
using TFloodOptionDatas = std::vector<TFloodOptionData>;

struct TFloodRecord {
  std::wstring Msg;
  uint32_t Interval = 0;
};
using TFloodRecords = std::vector<TFloodRecord>;

// What the flood options need of the chat plug-in.
struct TFloodRules {
  int32_t EntryCount = 6;
  int32_t MinInterval = 5;  // minutes
  std::function<bool(TChatSendChannel)> IsAvailableForSending;
};

class TFloodOptions : public TAbstractOptions {
 public:
  TFloodOptions(const TChatOptionsStore& store, const TFloodRules& rules);
  std::wstring GetSectionBaseName() override { return L"ChatFlood"; }
  void Load(const std::wstring& sectionName, TUnicodeIniFile& ini) override;
  void Save(const std::wstring& sectionName) override;

  // Msg and Interval of every running entry of the channel, in entry order.
  TFloodRecords GetActiveFloods(TChatSendChannel channel) const;
  bool NeedRunTimer(TChatSendChannel channel) const { return !GetActiveFloods(channel).empty(); }
  int32_t TotalActiveCount() const;

  int32_t Count() const { return static_cast<int32_t>(FDatas.size()); }
  bool GetFloodRun(int32_t i) const { return FDatas.at(i).Run; }
  const std::wstring& GetFloodMsg(int32_t i) const { return FDatas.at(i).Msg; }
  TChatSendChannel GetFloodChannel(int32_t i) const { return FDatas.at(i).Channel; }
  int32_t GetFloodInterval(int32_t i) const { return FDatas.at(i).Interval; }
  TFloodOptionData& Data(int32_t i) { return FDatas.at(i); }

 private:
  TFloodRules FRules;
  TFloodOptionDatas FDatas;
};

// ---------------------------------------------------------------- log

class TLogOptions : public TObject {
 public:
  explicit TLogOptions(TUnicodeIniFile& ini);
  int32_t ObsoletePeriod() const { return FObsoletePeriod; }
  // Stores and writes the key at once.
  void SetObsoletePeriod(int32_t days);

 private:
  TUnicodeIniFile& FIni;
  int32_t FObsoletePeriod = 14;
};
