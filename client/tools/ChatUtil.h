// ChatUtil: the chat plug-in. It mirrors the game's chat into the client and
// talks back to it.
//   Receiving   JSON protocol: every second (PollTimer) the page is asked
//               for its chat data and posts it back as "FlashChat:" + JSON;
//               "ChatPrvTag:" / "ChatToTag:" put nick tags into the chat
//               input. HTML protocol: a page load of "/cht_data.php" reads
//               the chat frame's HTML and its ignore list (getTestChatData).
//               Received lines wait in PendingRecords until the queue timer
//               (10000 ms idle, 100 ms once a line waits) hands them to the
//               log (TChatHost::AddChatRecord), which rejects repeats. An
//               accepted line addressed to the player raises the private-
//               message notices and may get an automatic answer; a system
//               line may raise one of the main form's signals.
//   Sending     SendChatText asks the page "isInInstance()" first (JSON) and
//               drops Location and Trade texts inside an instance; flood
//               messages (per-channel 5 s timers) and automatic answers go
//               this way. InsertIntoChatInput puts a text into the page's
//               chat input (macros by hot key, through the action queue).
//   Safety      every text built into a script is escaped (QuoteJsText,
//               EscapeJsonText), so texts that carry other players' nicks
//               cannot break out of their literal; a chat message holding a
//               line break is never sent.
// Everything the plug-in needs of the program comes through TChatHost: the
// clock, the game page (run a script, the player's nick), the chat log, the
// notices, the signals and the settings file. There are no window timers:
// the plug-in's timers run from RunTimers, which ProcessActions (the tab
// list's 20 ms tick) calls, on the host's tick count.
//
// Threads: user-interface thread only (bridge texts arrive there in posting
// order).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/shell/PluginInstance.h"
#include "client/tools/ChatOptions.h"
#include "client/tools/ChatRecord.h"

// ---------------------------------------------------------------- texts

// "'" + text + "'" with "\" doubled first, then "'", CR, LF, U+2028 and
// U+2029 escaped: a single-quoted script literal that reads back as text.
std::wstring QuoteJsText(const std::wstring& text);
// The text for a double-quoted JSON or script literal: a backslash before
// every '"', "/" and "\"; control characters, U+2028 and U+2029 as escapes.
std::wstring EscapeJsonText(const std::wstring& text);
// One left-to-right pass over "&quot;", "&gt;", "&lt;", "&amp;" and "&nbsp;"
// (case-sensitive); a replacement is never read again ("&amp;lt;" gives
// "&lt;").
std::wstring DecodeHtmlEntities(const std::wstring& text);
// "%uXXXX" and "%XX" escapes of hexadecimal digits; any other "%" stays.
std::wstring UnescapeChatText(const std::wstring& text);
// A chat message of the HTML protocol as text: links become their text (and
// "[href]"), smileys ":name:", the known tags go, entities are decoded.
std::wstring StripChatHtml(const std::wstring& html);
// True when the text holds CR, LF, VT, FF, NEL, U+2028 or U+2029.
bool HasLineBreak(const std::wstring& text);
// Time of day "h:mm" or "h:mm:ss" as a fraction of a day; false otherwise.
bool TryParseChatTime(const std::wstring& text, double& dayFraction);

// One row of a channel table: the page's type name and the channel.
struct TFlashChannelName {
  const wchar_t* Name;
  TChatSendChannel Channel;
};

// The HTML protocol's channel code of chatRequestData.
int32_t HtmlChannelCode(TChatSendChannel channel);

// One line of the HTML chat frame.
struct THtmlChatLine {
  uint32_t MsgId = 0;
  std::wstring Sender;
  std::wstring Recipients;
  std::wstring Message;  // still HTML
  int64_t When = 0;
  TChatSendChannel Channel = TChatSendChannel::csUnknown;
};

// ---------------------------------------------------------------- host

class TChatInstance;

// The main form's signals that system lines raise.
enum class TChatSignal : uint8_t {
  InstanceStart,
  BeforeInstance,
  FarmFinish,
  Mail,
  FightStarted,
  Fight,
  ResetFight,
};

// What the options (and the main window's mode) ask for when a private
// message arrives.
struct TChatNoticeOptions {
  bool BeepOnMessage = false;
  bool BlinkOnMessage = false;
  bool TrayHintOnMessage = false;
  uint8_t WindowMode = 1;  // 2 minimised, 3 in the tray
};

// The program around the plug-in. An empty function means "absent": no nick,
// no main tab, nothing shown, nothing run.
struct TChatHost {
  // ---- clock
  std::function<int64_t()> UnixNow;     // seconds since 1970-01-01 UTC
  std::function<uint32_t()> TickCount;  // milliseconds, wrapping
  // Minutes since the player last used keyboard or mouse in the client.
  std::function<double()> IdleMinutes;
  // ---- the game page (main tab)
  std::function<std::wstring()> PlayerNick;  // empty while unknown
  std::function<bool()> MainTabExists;
  // Runs the code in the main tab's main frame (script URL "about:blank",
  // line 0); answers come back as bridge texts through PageMessage.
  std::function<void(const std::wstring& code)> RunScript;
  std::function<void()> FocusBrowser;
  // ---- chat log (the main log window, made on first use)
  // Takes the record; false when the log already holds an equal one (the
  // record is then freed).
  std::function<bool(std::unique_ptr<TChatRecord> record)> AddChatRecord;
  std::function<void()> OpenChatWindow;    // makes the main log window
  std::function<void()> CloseChatWindows;  // every log window, last first
  // Imports an older client's log file (it exists) into the main log.
  std::function<void(const std::wstring& path)> ImportChatLogFile;
  // ---- private-message notices
  std::function<TChatNoticeOptions()> NoticeOptions;
  std::function<void(const std::wstring& soundName)> PlaySound;  // asynchronous
  std::function<void()> FlashMainWindow;
  std::function<void(const std::wstring& title, const std::wstring& text)> ShowTrayBalloon;
  std::function<void(int32_t kind)> SetTrayAnimation;
  // ---- system texts
  std::function<void(TChatSignal signal, const std::wstring& text)> Signal;
  std::function<void(const std::wstring& text)> SetFarmText;
  std::function<uint32_t()> FeatureMask;  // the settings' feature bits
  // ---- settings
  TUnicodeIniFile* Ini = nullptr;              // null: the client settings file
  std::function<std::wstring()> WorldText;     // null: the settings' world id
  std::function<std::vector<std::wstring>()> ImportWorldIds;  // the domains' world ids
  bool UnescapeChatText = false;  // the settings' DecodeChatEntities
  // Builds the chat button's menu and the dialogs (Install, after the
  // options exist).
  std::function<void(TChatInstance& chat)> InstallUi;
};

// A timer on the host's tick: it fires when Interval milliseconds have passed
// since it was started or last fired (at most once per RunTimers).
struct TChatTimer {
  bool Enabled = false;
  uint32_t Interval = 1000;
  uint32_t Last = 0;
  void Start(uint32_t interval, uint32_t now) {
    Enabled = true;
    Interval = interval;
    Last = now;
  }
  void Stop() { Enabled = false; }
  bool Due(uint32_t now) {
    if (!Enabled || now - Last < Interval) return false;
    Last = now;
    return true;
  }
};

// Flood state of one channel.
struct TChannelControl {
  TChatTimer FloodTimer;
  uint32_t LastMessageTime = 0;
  std::vector<uint32_t> MsgIterations;
};
using TChannelControls = std::array<TChannelControl, ChatChannelCount>;

constexpr uint32_t ChatQueueIdleInterval = 10000;
constexpr uint32_t ChatQueueBusyInterval = 100;
constexpr uint32_t ChatPollInterval = 1000;
constexpr uint32_t FloodTickInterval = 5000;
constexpr uint32_t AnsweredNickMemory = 60000;
constexpr uint32_t MinFloodGap = 3000;

// ---------------------------------------------------------------- plug-in

class TChatInstance : public TPluginInstance {
 public:
  TChatInstance(const std::wstring& className, TChatHost host);
  ~TChatInstance() override;

  // ---- TPluginInstance
  void RunAction(int32_t action) override;
  std::wstring GetDataFileName() override { return L"ChatLog.chat"; }
  bool IsPerWorld() override { return true; }
  bool HotKey(uint16_t shortcut) override;
  void Install() override;
  // The queued actions, then the timers.
  void ProcessActions() override;
  void PageMessage(const std::wstring& text) override;
  void PageLoaded(const std::wstring& url) override;
  void WorldChanged() override;
  void Stop() override;
  std::wstring GetDisplayName() override;
  bool CanImportSettings() override { return true; }
  bool ImportSettings(const std::wstring& section) override;
  void ListImportSections(TImportPluginInfoArray& list) override;

  // ---- operations of the chat plug-in
  virtual bool IsJsonMode() = 0;
  virtual bool IsChannelAvailable(TChatSendChannel channel, bool forSending) = 0;
  virtual int32_t HtmlLinkSkipCount() { return 1; }
  virtual int32_t MinFloodInterval() { return 5; }
  virtual int32_t ChannelCaptionId(TChatSendChannel channel);
  virtual int32_t AutoAnswerLabelId(TChatSendChannel channel);
  virtual int32_t ChannelFilterHintId(TChatSendChannel channel);
  virtual uint32_t MinChannelGap(TChatSendChannel channel);
  virtual int32_t FloodEntryCount() { return 6; }
  // 0 none; 1 instance start, 2 before an instance, 3 farm finished, 4 mail,
  // 5 duel, 6 fight started, 7 fight over (only System lines match).
  virtual int32_t MatchSystemText(const std::wstring& text, TChatSendChannel channel);
  virtual int32_t ChannelTableCount();
  virtual TFlashChannelName ChannelTableEntry(int32_t index);

  // Only while the main tab exists. JSON protocol: the leading "to[nick]" /
  // "prv[nick]" addressees go to the recipient list and a "prv[" addressee
  // makes the text private; a channel without a table row sends nothing;
  // the page is asked "isInInstance()" and the text goes out when it
  // answers (Location and Trade texts are dropped inside an instance). HTML
  // protocol: chatRequestData with the whole text. A message holding a line
  // break is never sent (logged).
  void SendChatText(const std::wstring& text, TChatSendChannel channel);
  // Only while the main tab exists; focuses the browser first.
  void InsertIntoChatInput(const std::wstring& text, bool inFront);
  static std::wstring FormatAddressee(bool isPrivate, const std::wstring& nick);
  static bool IsPrivateReplyChannel(TChatSendChannel channel);
  void QueueChatRecord(uint32_t msgId, const std::wstring& message, TChatSendChannel channel,
                       const std::wstring& recipients, const std::wstring& sender, int64_t when);
  void DrainChatQueue();
  void NotifyPrivateMessage(const std::wstring& sender, const std::wstring& message);
  // False when the nick was answered in the last minute; otherwise
  // remembers it now.
  bool RememberAnsweredNick(const std::wstring& nick);
  void AutoAnswer(const std::wstring& message, const std::wstring& sender,
                  TChatSendChannel channel);
  std::wstring AutoAnswerPrefix();
  void ArmFloodTimers();
  void FloodTimerTick(TChatSendChannel channel);
  // Runs every due timer: the poll, the queue, the flood timers.
  void RunTimers();
  // Takes an option set over from an older client's settings file.
  bool ImportSettingsFrom(const std::wstring& section, const std::wstring& iniFileName);
  // The name of the first channel-table row of the channel; false for none.
  bool ChannelTypeName(TChatSendChannel channel, std::wstring& name);

  // ---- the option dialogs, modal, each freed after use (defined in the
  // dialogs' units ChatOptionsFrm, ChatAutoanswerOptionsFrm,
  // ChatFloodOptionsFrm and ChatMacroListFrm)
  void ShowChatLogOptions();
  void ShowAutoAnswerDialog();
  void ShowFloodDialog();
  void ShowMacroListDialog();
  // The player's nick as the game page told it; empty while unknown.
  std::wstring PlayerNick() const { return Nick(); }

  // ---- page data (bridge texts and script answers)
  void ReceiveChatData(const std::wstring& json);
  void ReceiveNickTags(const std::wstring& json, bool isPrivate);
  void ReceiveHtmlChatData(const std::wstring& json);
  // The next line from pos on; false when no "<msg_end>" follows. Every
  // marker counts only within the line; the recipients are the links of
  // the line's head, before its message.
  bool ParseHtmlChatLine(const std::wstring& log, size_t& pos, THtmlChatLine& line);
  // The answer to "isInInstance()" of a send.
  void CompleteSend(const std::wstring& answer, const std::wstring& script,
                    TChatSendChannel channel);

  // ---- state
  std::unique_ptr<TMacroOptions> MacroOptions;
  std::unique_ptr<TAutoAnswerOptions> AutoAnswerOptions;
  std::unique_ptr<TFloodOptions> FloodOptions;
  std::unique_ptr<TLogOptions> LogOptions;
  // Answered senders with the tick of their answer, sorted without regard
  // to case.
  std::vector<std::pair<std::wstring, uint32_t>> AnsweredNicks;
  TChannelControls ChannelControls;
  uint32_t LastFloodTick = 0;
  TChatTimer PollTimer;
  TChatTimer QueueTimer;
  std::vector<std::unique_ptr<TChatRecord>> PendingRecords;

 private:
  uint32_t Tick() const { return FHost.TickCount ? FHost.TickCount() : 0; }
  int64_t UnixNow() const { return FHost.UnixNow ? FHost.UnixNow() : 0; }
  std::wstring Nick() const { return FHost.PlayerNick ? FHost.PlayerNick() : std::wstring(); }
  bool HasMainTab() const { return FHost.MainTabExists && FHost.MainTabExists(); }
  void Run(const std::wstring& code) const {
    if (FHost.RunScript) FHost.RunScript(code);
  }
  TChatOptionsStore Store() const;
  void PollChatData();
  void RaiseSystemSignal(int32_t match, const std::wstring& text);
  void SendFlashChat(const std::wstring& text, TChatSendChannel channel);
  void SendHtmlChat(const std::wstring& text, TChatSendChannel channel);

  TChatHost FHost;
};

// The chat plug-in among the registered plug-ins; null when absent.
TChatInstance* FindChatInstance();
