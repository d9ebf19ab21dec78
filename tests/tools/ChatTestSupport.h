// The world around a chat plug-in in the chat tests: a clock and tick the
// test moves, a fake game page that reads the scripts the plug-in runs (with
// a small reader of script string literals that refuses a script whose
// literals are broken), answers its requests through the bridge, and
// records what was sent and typed; a chat log that rejects repeats as the
// log window does; and the notices and signals the plug-in raised.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/shell/ClientSeams.h"
#include "client/services/i18n.h"
#include "client/tools/ChatUtil.h"
#include "common/IniUtil.h"
#include "common/si18n.h"

namespace chattest {

// ---------------------------------------------------------------- script reader

// The string literals of a script, decoded, in order. Ok is false (with the
// reason) for an unterminated literal, a raw line break inside one, or
// brackets outside literals that do not pair up.
struct TJsScan {
  bool Ok = true;
  std::string Error;
  std::vector<std::wstring> Strings;
};

inline int HexValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

inline bool IsLineTerminator(wchar_t c) {
  return c == L'\r' || c == L'\n' || c == 0x2028 || c == 0x2029;
}

inline TJsScan ScanScript(const std::wstring& code) {
  TJsScan scan;
  std::wstring brackets;
  const auto fail = [&scan](const char* why) {
    scan.Ok = false;
    scan.Error = why;
    return scan;
  };
  for (size_t i = 0; i < code.size(); ++i) {
    const wchar_t c = code[i];
    if (c == L'(' || c == L'[' || c == L'{') {
      brackets += c;
    } else if (c == L')' || c == L']' || c == L'}') {
      const wchar_t open = c == L')' ? L'(' : c == L']' ? L'[' : L'{';
      if (brackets.empty() || brackets.back() != open) return fail("brackets do not pair");
      brackets.pop_back();
    } else if (c == L'\'' || c == L'"') {
      std::wstring value;
      size_t j = i + 1;
      for (;; ++j) {
        if (j >= code.size()) return fail("unterminated literal");
        const wchar_t d = code[j];
        if (d == c) break;
        if (IsLineTerminator(d)) return fail("line break inside a literal");
        if (d != L'\\') {
          value += d;
          continue;
        }
        if (++j >= code.size()) return fail("unterminated escape");
        const wchar_t e = code[j];
        int digits = 0;
        switch (e) {
          case L'n': value += L'\n'; break;
          case L'r': value += L'\r'; break;
          case L't': value += L'\t'; break;
          case L'b': value += L'\b'; break;
          case L'f': value += L'\f'; break;
          case L'v': value += L'\v'; break;
          case L'0': value += L'\0'; break;
          case L'u': digits = 4; break;
          case L'x': digits = 2; break;
          default:
            if (IsLineTerminator(e)) return fail("line continuation inside a literal");
            value += e;
        }
        if (digits) {
          unsigned u = 0;
          for (int k = 0; k < digits; ++k) {
            if (j + 1 >= code.size() || HexValue(code[j + 1]) < 0) return fail("bad escape");
            u = u * 16 + static_cast<unsigned>(HexValue(code[++j]));
          }
          value += static_cast<wchar_t>(u);
        }
      }
      scan.Strings.push_back(value);
      i = j;
    }
  }
  if (!brackets.empty()) return fail("brackets left open");
  return scan;
}

// The literal after the first literal equal to key; empty when none.
inline std::wstring After(const TJsScan& scan, const std::wstring& key) {
  for (size_t i = 0; i + 1 < scan.Strings.size(); ++i)
    if (scan.Strings[i] == key) return scan.Strings[i + 1];
  return std::wstring();
}

// ---------------------------------------------------------------- the world

// One text the page sent into the chat.
struct TSentChat {
  uint32_t Tick = 0;
  std::wstring Type;  // the page's type name, or the HTML channel code
  std::wstring Msg;
  std::vector<std::wstring> Recipients;
};

class TChatWorld {
 public:
  TChatWorld() : Ini(std::wstring()) {}

  // ---- what the test sets
  uint32_t Tick = 50000000;
  int64_t Unix = 1700000000;
  double Idle = 0;
  std::wstring Nick = L"Me";
  bool MainTab = true;
  std::wstring InInstance = L"false";
  std::wstring ChatDataAnswer;  // the page's getTestChatData() value
  TChatNoticeOptions Notice;
  uint32_t Features = 0x4;
  TUnicodeIniFile Ini;
  TChatInstance* Chat = nullptr;

  // ---- what happened
  std::vector<std::wstring> Scripts;
  std::vector<TSentChat> Sent;
  std::vector<std::wstring> Inputs;  // texts typed into the chat input
  std::vector<std::unique_ptr<TChatRecord>> Log;
  std::vector<std::wstring> Notices;
  std::vector<std::pair<TChatSignal, std::wstring>> Signals;
  std::wstring FarmText;
  int Polls = 0;
  int Focused = 0;

  TChatHost Host() {
    TChatHost host;
    host.UnixNow = [this] { return Unix; };
    host.TickCount = [this] { return Tick; };
    host.IdleMinutes = [this] { return Idle; };
    host.PlayerNick = [this] { return Nick; };
    host.MainTabExists = [this] { return MainTab; };
    host.RunScript = [this](const std::wstring& code) { PageRuns(code); };
    host.FocusBrowser = [this] { ++Focused; };
    host.AddChatRecord = [this](std::unique_ptr<TChatRecord> record) {
      for (const auto& kept : Log)
        if (kept->Compare(*record)) return false;
      Log.push_back(std::move(record));
      return true;
    };
    host.NoticeOptions = [this] { return Notice; };
    host.PlaySound = [this](const std::wstring& name) { Notices.push_back(L"sound " + name); };
    host.FlashMainWindow = [this] { Notices.push_back(L"flash"); };
    host.ShowTrayBalloon = [this](const std::wstring& title, const std::wstring& text) {
      Notices.push_back(L"balloon " + title + L"|" + text);
    };
    host.SetTrayAnimation = [this](int32_t kind) {
      Notices.push_back(L"tray " + std::to_wstring(kind));
    };
    host.Signal = [this](TChatSignal signal, const std::wstring& text) {
      Signals.emplace_back(signal, text);
    };
    host.SetFarmText = [this](const std::wstring& text) { FarmText = text; };
    host.FeatureMask = [this] { return Features; };
    host.Ini = &Ini;
    host.WorldText = [] { return std::wstring(L"1"); };
    return host;
  }

  // Delivers the page's answers, oldest first (answers may bring more).
  void Pump() {
    while (!FAnswers.empty()) {
      const std::wstring text = FAnswers.front();
      FAnswers.pop_front();
      Chat->PageMessage(text);
    }
  }

  // Moves the clock on, runs the 20 ms tick and delivers the answers.
  void Advance(uint32_t ms) {
    Tick += ms;
    Unix += ms / 1000;
    Chat->ProcessActions();
    Pump();
  }

  // Bridge text as the page posts it.
  void Post(const std::wstring& text) {
    Chat->PageMessage(text);
    Pump();
  }

  std::vector<std::wstring> LogLines() const {
    std::vector<std::wstring> lines;
    for (const auto& r : Log)
      lines.push_back(std::wstring(ChatChannelName(r->Channel())) + L" " + r->FromStr() + L">" +
                      r->ToStr() + L": " + r->Msg());
    return lines;
  }

 private:
  void PageRuns(const std::wstring& code) {
    Scripts.push_back(code);
    const TJsScan scan = ScanScript(code);
    ASSERT_TRUE(scan.Ok) << scan.Error;
    const std::wstring prefix = Chat->WaitJsPrefix;
    std::wstring request;
    for (const std::wstring& s : scan.Strings)
      if (s.rfind(L"ClientAlert:" + prefix, 0) == 0) request = s.substr(12);
    if (code.find(L"clientExchangeGet()") != std::wstring::npos) ++Polls;
    if (code.find(L"\"code\":100") != std::wstring::npos) {
      TSentChat sent;
      sent.Tick = Tick;
      sent.Msg = After(scan, L"msg");
      sent.Type = After(scan, L"type");
      bool inList = false;
      for (const std::wstring& s : scan.Strings) {
        if (s == L"code") inList = false;
        if (inList) sent.Recipients.push_back(s);
        if (s == L"recipient_list") inList = true;
      }
      Sent.push_back(sent);
    }
    if (code.find(L"chatRequestData(") != std::wstring::npos) {
      const size_t comma = code.rfind(L',');
      const size_t close = code.find(L')', comma);
      TSentChat sent;
      sent.Tick = Tick;
      sent.Msg = scan.Strings.empty() ? std::wstring() : scan.Strings.back();
      sent.Type = code.substr(comma + 1, close - comma - 1);
      Sent.push_back(sent);
    }
    if (request.empty()) return;
    if (code.find(L"isInInstance()") != std::wstring::npos) {
      FAnswers.push_back(request + InInstance);
    } else if (code.find(L"\"code\":101") != std::wstring::npos) {
      Inputs.push_back(After(scan, L"data"));
      FAnswers.push_back(request + L"undefined");
    } else if (code.find(L"getTestChatType()") != std::wstring::npos) {
      // The text is the literal after the placeholder colour.
      Inputs.push_back(After(scan, L"#ffc"));
      FAnswers.push_back(request);
    } else if (code.find(L"getTestChatData()") != std::wstring::npos) {
      FAnswers.push_back(request + ChatDataAnswer);
    }
  }

  std::deque<std::wstring> FAnswers;
};

// English texts through the program's seam while a test runs.
class TEnglishTexts {
 public:
  TEnglishTexts() : FLanguage(SI18NLanguage()) {
    ClientSeams().Text = [](int32_t id) { return I18NText(static_cast<TI18NTextId>(id)); };
    SetI18NLanguage(lEn);
  }
  ~TEnglishTexts() {
    ClientSeams().Text = nullptr;
    SetI18NLanguage(FLanguage);
  }

 private:
  TI18NLanguage FLanguage;
};

}  // namespace chattest
