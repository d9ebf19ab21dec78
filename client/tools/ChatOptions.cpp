/*
 * Moves the chat option sets between memory and sections of the settings file. Each per-world set
 * loads itself from the current world's section when constructed; after that the fields are the
 * working copy, and changes reach the file only through Save, which flushes at the end. Load and
 * Save of a set must agree on key names, numbering and defaults, because a value equal to its
 * default is stored as a missing key. The log's retention period belongs to no world and is
 * written as soon as it is set.
 */
#include "client/tools/ChatOptions.h"

#include <algorithm>

#include "common/IniUtil.h"

namespace {

const wchar_t ChatPluginSection[] = L"ChatPlugin";

std::wstring Numbered(const wchar_t* key, int32_t n) { return key + std::to_wstring(n); }

// A text of the digits 0-9 only (at least one): its number's low byte.
bool OldChannelNumber(const std::wstring& text, uint8_t& lowByte) {
  if (text.empty()) return false;
  uint32_t value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    // Masking at each digit gives the same low byte as masking the full number, and a long text
    // cannot overflow: "258" goes 2, 25, 258 & 0xFF = 2.
    value = (value * 10 + static_cast<uint32_t>(c - L'0')) & 0xFF;
  }
  lowByte = static_cast<uint8_t>(value);
  return true;
}

}  // namespace

TChatSendChannel ChannelIndexByName(const std::wstring& text, TChatSendChannel defaultChannel) {
  // The result is taken from the lookup only on success, so an unknown or empty text gives the
  // caller's default.
  TChatSendChannel channel = defaultChannel;
  return ChatChannelOfName(text, channel) ? channel : defaultChannel;
}

// ---------------------------------------------------------------- TAbstractOptions

void TAbstractOptions::LoadCurrentWorld() { Load(GetSectionName(std::wstring()), Ini()); }

// World "5" of the macro set gives "ChatMacrow5". With an empty world the id comes from the
// WorldText callback; if that is not set, the name ends in the bare "w". The result is therefore
// never empty, which matters because Save reads an empty name as the current world.
std::wstring TAbstractOptions::GetSectionName(const std::wstring& world) {
  std::wstring id = world;
  if (id.empty() && FStore.WorldText) id = FStore.WorldText();
  return GetSectionBaseName() + L"w" + id;
}

void TAbstractOptions::Import(const std::wstring& iniFileName,
                              const std::vector<std::wstring>& worldIds) {
  TIniFileOptions options;
  // The other file is only a source: Load reads from it, while Save writes through Ini() to the
  // client's own file.
  options.ReadOnly = true;
  TUnicodeIniFile other(iniFileName, options);
  for (const std::wstring& world : worldIds) {
    const std::wstring section = GetSectionName(world);
    if (!other.SectionExists(section)) continue;
    // The object's own fields carry the values from one file to the other, so after the call they
    // hold the last world whose section was found.
    Load(section, other);
    Save(section);
  }
}

// ---------------------------------------------------------------- TMacroOptions

TMacroOptions::TMacroOptions(const TChatOptionsStore& store) : TAbstractOptions(store) {
  // The load has to start in this constructor and not in the base class: Load and
  // GetSectionBaseName are virtual and would still be pure there. The other option sets do the
  // same.
  LoadCurrentWorld();
}

void TMacroOptions::Load(const std::wstring& sectionName, TUnicodeIniFile& ini) {
  const int32_t count =
      std::clamp(ini.ReadInteger(sectionName, L"Count", 0), 0, MaxChatMacroCount);
  // Old macros are dropped before reading, so a section without Count gives an empty list. The
  // clamp bounds the allocation against a negative or huge Count in the file.
  Macros.assign(static_cast<size_t>(count), TMacroRec());
  for (int32_t i = 0; i < count; ++i) {
    Macros[i].Msg = ini.ReadString(sectionName, Numbered(L"Name", i), std::wstring());
    Macros[i].ShortCut =
        static_cast<uint16_t>(ini.ReadInteger(sectionName, Numbered(L"ShortCut", i), 0));
  }
}

void TMacroOptions::Save(const std::wstring& sectionName) {
  const std::wstring section = SectionOrCurrent(sectionName);
  TUnicodeIniFile& ini = Ini();
  // Count decides how many numbered keys Load reads, so it must match the entries written below;
  // macro i keeps its place as Name<i> and ShortCut<i>.
  ini.WriteIntegerDef(section, L"Count", static_cast<int32_t>(Macros.size()), 0);
  for (size_t i = 0; i < Macros.size(); ++i) {
    const int32_t n = static_cast<int32_t>(i);
    ini.WriteStringDef(section, Numbered(L"Name", n), Macros[i].Msg, std::wstring());
    ini.WriteIntegerDef(section, Numbered(L"ShortCut", n), Macros[i].ShortCut, 0);
  }
  ini.FlushToFile();
}

// ---------------------------------------------------------------- TAutoAnswerOptions

TAutoAnswerOptions::TAutoAnswerOptions(const TChatOptionsStore& store) : TAbstractOptions(store) {
  LoadCurrentWorld();
}

void TAutoAnswerOptions::Load(const std::wstring& sectionName, TUnicodeIniFile& ini) {
  // Without this return the defaults below would overwrite the present values when a world has no
  // section yet.
  if (!ini.SectionExists(sectionName)) return;
  // Only 1 switches the timed mode on; any other number in the file reads as off.
  FAutoAnswerMode = ini.ReadInteger(sectionName, L"Mode", 0) == 1 ? amTime : amOff;
  FAutoAnswerTime = ini.ReadInteger(sectionName, L"Time", 3);
  for (int i = 0; i < ChatChannelCount; ++i) {
    // The key is built from the channel's fixed name, for example "TradeMsg", so renaming a
    // channel would lose the stored answers.
    const std::wstring key =
        std::wstring(ChatChannelName(static_cast<TChatSendChannel>(i))) + L"Msg";
    FAA[i] = ini.ReadString(sectionName, key, std::wstring());
  }
}

void TAutoAnswerOptions::Save(const std::wstring& sectionName) {
  const std::wstring section = SectionOrCurrent(sectionName);
  TUnicodeIniFile& ini = Ini();
  ini.WriteIntegerDef(section, L"Mode", FAutoAnswerMode, 0);
  ini.WriteIntegerDef(section, L"Time", FAutoAnswerTime, 3);
  for (int i = 0; i < ChatChannelCount; ++i) {
    const std::wstring key =
        std::wstring(ChatChannelName(static_cast<TChatSendChannel>(i))) + L"Msg";
    ini.WriteStringDef(section, key, FAA[i], std::wstring());
  }
  ini.FlushToFile();
}

const std::wstring& TAutoAnswerOptions::GetAA(TChatSendChannel channel) const {
  // The remainder keeps the index inside the array for any enum value: 13 would wrap to 0. SetAA
  // wraps the same way, so both reach the same slot.
  return FAA[static_cast<size_t>(channel) % ChatChannelCount];
}

void TAutoAnswerOptions::SetAA(TChatSendChannel channel, const std::wstring& text) {
  FAA[static_cast<size_t>(channel) % ChatChannelCount] = text;
}

// ---------------------------------------------------------------- TFloodOptions

TFloodOptions::TFloodOptions(const TChatOptionsStore& store, const TFloodRules& rules)
    : TAbstractOptions(store), FRules(rules) {
  // Load uses FRules for the entry count, the minimum and the channel check, so the rules must be
  // initialised before this call.
  LoadCurrentWorld();
}

void TFloodOptions::Load(const std::wstring& sectionName, TUnicodeIniFile& ini) {
  const int32_t count = std::max(FRules.EntryCount, 0);
  const int32_t minInterval = FRules.MinInterval;
  // The list always has exactly EntryCount entries, whatever the file contains; entries without
  // keys become stopped ones with an empty text. Key numbers start at 1, list indexes at 0.
  FDatas.assign(static_cast<size_t>(count), TFloodOptionData());
  for (int32_t n = 1; n <= count; ++n) {
    TFloodOptionData& data = FDatas[n - 1];
    data.Run = ini.ReadBool(sectionName, Numbered(L"Run", n), false);
    data.Msg = ini.ReadString(sectionName, Numbered(L"Msg", n), std::wstring());
    // The minimum is applied on reading, so a smaller interval edited into the file is raised:
    // with a minimum of 5, a stored 2 becomes 5.
    data.Interval = std::max(ini.ReadInteger(sectionName, Numbered(L"Interval", n), 10), minInterval);
    std::wstring channelText = ini.ReadString(sectionName, Numbered(L"Channel", n), std::wstring());
    uint8_t oldNumber = 0;
    // A stored "1" is replaced by "Trade" if that channel can be sent to. Otherwise, or when no
    // callback is set, the digits stay, match no channel name below and the entry falls back to
    // Location.
    if (OldChannelNumber(channelText, oldNumber) && oldNumber < ChatChannelCount) {
      const auto channel = static_cast<TChatSendChannel>(oldNumber);
      if (FRules.IsAvailableForSending && FRules.IsAvailableForSending(channel))
        channelText = ChatChannelName(channel);
    }
    data.Channel = ChannelIndexByName(channelText, TChatSendChannel::csLocation);
  }
  // Several running trade entries share the trade channel's long gap.
  const auto runningTrade = [](const TFloodOptionData& d) {
    return d.Run && d.Channel == TChatSendChannel::csTrade;
  };
  const int32_t tradeCount =
      static_cast<int32_t>(std::count_if(FDatas.begin(), FDatas.end(), runningTrade));
  // With a minimum of 5 and three running trade entries, each gets at least 15 minutes: an
  // interval of 10 becomes 15, one of 20 stays. This runs after the loop because the count needs
  // all entries read.
  if (tradeCount > 1) {
    for (TFloodOptionData& data : FDatas)
      if (runningTrade(data)) data.Interval = std::max(data.Interval, minInterval * tradeCount);
  }
}

void TFloodOptions::Save(const std::wstring& sectionName) {
  const std::wstring section = SectionOrCurrent(sectionName);
  TUnicodeIniFile& ini = Ini();
  for (size_t i = 0; i < FDatas.size(); ++i) {
    const int32_t n = static_cast<int32_t>(i) + 1;
    const TFloodOptionData& data = FDatas[i];
    ini.WriteStringDef(section, Numbered(L"Channel", n), ChatChannelName(data.Channel),
                       std::wstring());
    // The default 10 must equal the one in Load, since an interval of 10 is stored by leaving the
    // key out. The channel goes out by name, so an old number is converted by the next save.
    ini.WriteIntegerDef(section, Numbered(L"Interval", n), data.Interval, 10);
    ini.WriteStringDef(section, Numbered(L"Msg", n), data.Msg, std::wstring());
    ini.WriteBoolDef(section, Numbered(L"Run", n), data.Run, false);
  }
  ini.FlushToFile();
}

// Returns copies, so the caller's list does not follow later changes of the entries. NeedRunTimer
// relies on the list being empty when nothing runs on the channel.
TFloodRecords TFloodOptions::GetActiveFloods(TChatSendChannel channel) const {
  TFloodRecords records;
  for (const TFloodOptionData& data : FDatas)
    if (data.Run && data.Channel == channel)
      records.push_back({data.Msg, static_cast<uint32_t>(data.Interval)});
  return records;
}

// Counts running entries over all channels, including those with an empty text.
int32_t TFloodOptions::TotalActiveCount() const {
  return static_cast<int32_t>(
      std::count_if(FDatas.begin(), FDatas.end(), [](const TFloodOptionData& d) { return d.Run; }));
}

// ---------------------------------------------------------------- TLogOptions

TLogOptions::TLogOptions(TUnicodeIniFile& ini)
    : FIni(ini), FObsoletePeriod(ini.ReadInteger(ChatPluginSection, L"ObsoletePeriod", 14)) {}

// The default 14 here and in the constructor must stay equal: setting 14 removes the key, and the
// next start reads 14 back.
void TLogOptions::SetObsoletePeriod(int32_t days) {
  FObsoletePeriod = days;
  FIni.WriteIntegerDef(ChatPluginSection, L"ObsoletePeriod", days, 14);
  FIni.FlushToFile();
}
