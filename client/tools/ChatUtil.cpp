/*
 * Moves chat messages between a game page in the main browser tab and the client, and adds macros,
 * automatic answers and repeated flood messages on top. In JSON mode a timer polls the page and
 * the replies come back through PageMessage(); otherwise PageLoaded() fetches an HTML log that is
 * cut into lines. Both routes end in QueueChatRecord(), and DrainChatQueue() later hands each
 * record to the host, notifies, answers and raises signals. Outgoing text goes through
 * SendChatText(), which picks the protocol. Install() has to run before the options exist, and
 * RunTimers(), called from ProcessActions(), drives polling, queue and floods.
 */
#include "client/tools/ChatUtil.h"

#include <algorithm>
#include <cmath>

#include "client/shell/ClientAlertScript.h"
#include "client/shell/ClientIni.h"
#include "client/shell/ClientUtils.h"
#include "client/shell/Common.h"
#include "common/DateTimeConvert.h"
#include "common/DebugUtil.h"
#include "common/FileUtil.h"
#include "common/JSON.h"
#include "common/TextConvert.h"
#include "common/TextUtil.h"

namespace {

constexpr size_t npos = std::wstring::npos;

// ---------------------------------------------------------------- script requests

// Completes a send once the page answered "isInInstance()".
class TFlashChatWaitJS : public TWaitJSEvent {
 public:
  // Holds a finished script back while the page is asked a question; the script runs later, or is
  // dropped, depending on the answer.
  TFlashChatWaitJS(std::wstring script, TChatSendChannel channel)
      : FScript(std::move(script)), FChannel(channel) {}
  void Fire(TPluginInstance* plugin, const std::wstring& result) override {
    // The cast yields null for a plugin of another type, and the pending send is then dropped.
    if (auto* chat = dynamic_cast<TChatInstance*>(plugin)) chat->CompleteSend(result, FScript, FChannel);
  }

 private:
  // The complete clientReceive() call, already escaped, so it can be run as it stands.
  std::wstring FScript;
  // The channel after addressees were evaluated: a "prv[" in the text has already turned it into
  // csPrivate.
  TChatSendChannel FChannel;
};

// The answer to an input insertion: nothing to do.
class TChatTypeWaitJS : public TWaitJSEvent {
 public:
  void Fire(TPluginInstance*, const std::wstring&) override {}
};

// The HTML protocol's chat data.
class TChatDataWaitJS : public TWaitJSEvent {
 public:
  void Fire(TPluginInstance* plugin, const std::wstring& result) override {
    if (auto* chat = dynamic_cast<TChatInstance*>(plugin)) chat->ReceiveHtmlChatData(result);
  }
};

// ---------------------------------------------------------------- page scripts

const wchar_t GetTestChatDataScript[] =
    L"function getTestChatData() {"
    L" var logTxt = '', ignoreTxt = '';"
    L" try {"
    L" var frame = document.getElementById('chat');"
    L" var win = frame ? frame.contentWindow : null;"
    L" if (win && typeof win.chatTextHtml != 'undefined') logTxt = String(win.chatTextHtml);"
    L" } catch (e) {}"
    L" try {"
    L" if (typeof chatIgnoreRe == 'function') ignoreTxt = String(chatIgnoreRe());"
    L" } catch (e) {}"
    L" return JSON.stringify({\"ignoreTxt\": ignoreTxt, \"logTxt\": logTxt});"
    L" }\n";

// The definition of getTestChatType() that puts the text into the chat
// frame's input.
std::wstring GetTestChatTypeScript(const std::wstring& text, bool inFront) {
  // Quoting comes first because the text is pasted into script source; a bare apostrophe or line
  // break would end the literal early.
  const std::wstring literal = QuoteJsText(text);
  // The placeholder is emptied before the text is joined, otherwise it would become part of the
  // message. Errors, such as a missing frame, are swallowed and the function still returns an
  // empty string.
  return L"function getTestChatType() {"
         L" try {"
         L" var frame = document.getElementById('chat');"
         L" var input = frame.contentWindow.document.getElementById('message');"
         L" if (input.value == 'Введите сообщение') { input.value = ''; input.style.color = '#ffc'; }"
         L" input.value = " +
         (inFront ? literal + L" + input.value;" : L"input.value + " + literal + L";") +
         L" input.focus();"
         L" } catch (e) {}"
         L" return '';"
         L" }\n";
}

// ---------------------------------------------------------------- texts

bool IsBlank(wchar_t c) { return c <= L' '; }

// Blank means any character up to and including the space, so control characters go too, while a
// no-break space stays. For an all-blank text the two indexes meet and the result is empty.
std::wstring Trim(const std::wstring& text) {
  size_t first = 0, last = text.size();
  while (first < last && IsBlank(text[first])) ++first;
  while (last > first && IsBlank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

// A text shorter than the prefix compares as unequal, so no length check is needed before the
// call.
bool StartsWithText(const std::wstring& text, const std::wstring& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool Contains(const std::wstring& text, const std::wstring& part) { return text.find(part) != npos; }

std::wstring RemoveChar(std::wstring text, wchar_t c) {
  text.erase(std::remove(text.begin(), text.end(), c), text.end());
  return text;
}

// Keeps empty parts: "a,,b" gives "a", "" and "b", and an empty text gives one empty part. Callers
// that want real names must therefore filter out the empty ones.
std::vector<std::wstring> Split(const std::wstring& text, wchar_t separator) {
  std::vector<std::wstring> parts;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == npos ? npos : at - start));
    if (at == npos) return parts;
    start = at + 1;
  }
}

// Digits only, fits 32 bits.
bool ParseUnsigned(const std::wstring& text, uint32_t& value) {
  // Ten digits are enough for 4294967295 and keep the 64-bit sum far from overflowing. A ten-digit
  // number above that limit is caught after the loop. On failure the caller's value stays
  // untouched.
  if (text.empty() || text.size() > 10) return false;
  uint64_t n = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    n = n * 10 + static_cast<uint64_t>(c - L'0');
  }
  if (n > 0xFFFFFFFFull) return false;
  value = static_cast<uint32_t>(n);
  return true;
}

// Reads exactly count digits or fails; "4G" with count 2 is refused. The value may already be
// changed when a bad digit turns up, so it counts only after true.
bool ParseHex(const std::wstring& text, size_t at, size_t count, uint32_t& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (size_t i = 0; i < count; ++i) {
    const int digit = HexDigitValue(text[at + i]);
    if (digit < 0) return false;
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  return true;
}

// The first occurrence of part at or after from, matched without regard to
// case.
size_t FindIgnoreCase(const std::wstring& upperText, const std::wstring& part, size_t from) {
  // The caller upper-cases the text once and searches it repeatedly. Positions found here are
  // applied to the original text, so both strings must stay aligned character by character.
  return upperText.find(UpperCaseText(part), from);
}

// The JSON tree of a bridge text; null when the text does not parse.
std::unique_ptr<TJSONObject> ParseJsonText(const std::wstring& text) {
  TSimpleJsonLoader loader;
  if (!ParseJSON(TextToUtf8(text), loader)) return nullptr;
  return std::move(loader.Root);
}

// A null pointer or a value that is not a string yields an empty text, which callers treat as
// absent.
std::wstring JsonText(const TJSONbase* value) {
  const auto* text = dynamic_cast<const TJSONstring*>(value);
  return text ? text->AsString() : std::wstring();
}

// Takes the leading "to[nick]" / "prv[nick]" addressees off the text (and the
// blanks before each); answers them as a list of JSON string literals.
std::wstring ExtractRecipients(std::wstring& text, bool& toPrivate) {
  // Example: "to[Ann] prv[Bob] hi" leaves "hi" in text, returns "Ann","Bob" with their quotes and
  // sets toPrivate. An addressee later in the sentence is not touched.
  std::wstring list;
  while (true) {
    const size_t first = text.find_first_not_of(L" \t");
    text.erase(0, first == npos ? text.size() : first);
    // Position of the opening bracket, which also tells the kind: 2 for "to[" and 3 for "prv[".
    size_t open = npos;
    if (StartsWithText(text, L"to[")) open = 2;
    else if (StartsWithText(text, L"prv[")) open = 3;
    if (open == npos) return list;
    const size_t close = text.find(L']', open + 1);
    // An addressee without its closing bracket stays in the message as ordinary text.
    if (close == npos) return list;
    // The flag is set and not cleared again, so a single "prv[" makes the whole message private,
    // whatever "to[" entries surround it.
    if (open == 3) toPrivate = true;
    if (!list.empty()) list += L",";
    list += L"\"" + EscapeJsonText(text.substr(open + 1, close - open - 1)) + L"\"";
    text.erase(0, close + 1);
  }
}

// Ties an opening tag of the HTML log to the channel whose lines carry it.
struct THtmlMarker {
  const wchar_t* Text;
  TChatSendChannel Channel;
};
// Row order has no meaning here, because the parser takes the marker that stands earliest in the
// line. The csSystem entry ends before the ">" so that further attributes may follow.
const THtmlMarker HtmlMarkers[] = {
    {L"<span class=\"cml_loc\">", TChatSendChannel::csLocation},
    {L"<span class=\"cml_trd\">", TChatSendChannel::csTrade},
    {L"<span class=\"cml_cln\">", TChatSendChannel::csClan},
    {L"<span class=\"cml_prv\">", TChatSendChannel::csPrivate},
    {L"<span class=\"cml_pty\">", TChatSendChannel::csGroup},
    {L"<div class=\"cml_spc\"", TChatSendChannel::csSystem},
    {L"<span class=\"cml_enm\">", TChatSendChannel::csForeign},
    {L"<span class=\"cml_rd\">", TChatSendChannel::csRaid},
    {L"<span class=\"cml_all\">", TChatSendChannel::csAlliance},
    {L"<span class=\"cml_kng\">", TChatSendChannel::csKing},
};

// Read in both directions: type name to channel on receiving, channel to name on sending. The
// second lookup takes the first matching row, so "system" must stay ahead of "help" and
// "broadcast". csKing has no row, hence no name to send under.
const TFlashChannelName BaseChannelTable[] = {
    {L"main", TChatSendChannel::csLocation},      {L"trade", TChatSendChannel::csTrade},
    {L"clan", TChatSendChannel::csClan},          {L"private", TChatSendChannel::csPrivate},
    {L"party", TChatSendChannel::csGroup},        {L"system", TChatSendChannel::csSystem},
    {L"help", TChatSendChannel::csSystem},        {L"broadcast", TChatSendChannel::csSystem},
    {L"foreign", TChatSendChannel::csForeign},    {L"raid", TChatSendChannel::csRaid},
    {L"kind", TChatSendChannel::csFraction},      {L"alliance", TChatSendChannel::csAlliance},
    {L"party_search", TChatSendChannel::csGroupSearch},
};

// One link of a chat message as text.
std::wstring LinkText(const std::wstring& link) {
  // A smiley replaces the whole link: an image named vel_smile.gif becomes ":smile:", and other
  // text in the same link is dropped.
  static const std::wstring smileyStart = L"<img src=\"/images/data/smiles/vel_";
  const size_t smiley = link.find(smileyStart);
  if (smiley != npos) {
    const size_t nameStart = smiley + smileyStart.size();
    const size_t nameEnd = link.find(L".gif\"", nameStart);
    if (nameEnd != npos) return L":" + link.substr(nameStart, nameEnd - nameStart) + L":";
  }
  // The caller has already cut off "</a>", so what follows the first ">" is the visible text. With
  // an href of "/x" and the text Sword the result is "Sword[/x]"; an href of "#" adds nothing.
  const size_t gt = link.find(L'>');
  std::wstring text = gt == npos ? std::wstring() : link.substr(gt + 1);
  const size_t href = link.find(L" href=\"");
  if (href != npos) {
    const size_t end = link.find(L'"', href + 7);
    if (end != npos) {
      const std::wstring target = link.substr(href + 7, end - href - 7);
      if (target != L"#") text += L"[" + target + L"]";
    }
  }
  return text;
}

// Removes every tag that opens with the text (matched ignoring case) up to
// its ">".
void RemoveTags(std::wstring& html, std::wstring& upper, const std::wstring& opening) {
  // The position is not advanced after an erase, because the following text moves up to it. Both
  // strings lose the same range, which keeps the upper-cased copy usable for the next search.
  size_t at = 0;
  while ((at = FindIgnoreCase(upper, opening, at)) != npos) {
    const size_t gt = html.find(L'>', at + opening.size());
    // An opening without a ">" is left in place and ends the search.
    if (gt == npos) return;
    html.erase(at, gt - at + 1);
    upper.erase(at, gt - at + 1);
  }
}

}  // namespace

// ---------------------------------------------------------------- texts

std::wstring QuoteJsText(const std::wstring& text) {
  // Returns the text with its surrounding apostrophes, so "It's" becomes 'It\'s'. U+2028 and
  // U+2029 are escaped as well, since older JavaScript treats them as line ends inside a literal.
  std::wstring out = L"'";
  for (wchar_t c : text) {
    switch (c) {
      case L'\\': out += L"\\\\"; break;
      case L'\'': out += L"\\'"; break;
      case L'\r': out += L"\\r"; break;
      case L'\n': out += L"\\n"; break;
      case 0x2028: out += L"\\u2028"; break;
      case 0x2029: out += L"\\u2029"; break;
      default: out += c;
    }
  }
  return out + L"'";
}

// Returns the inside of a JSON string; the caller adds the quotes. The result is also embedded in
// script source, which is why the two Unicode line separators are escaped along with the control
// characters.
std::wstring EscapeJsonText(const std::wstring& text) {
  static const wchar_t hex[] = L"0123456789abcdef";
  std::wstring out;
  for (wchar_t c : text) {
    switch (c) {
      case L'"': out += L"\\\""; break;
      case L'/': out += L"\\/"; break;
      case L'\\': out += L"\\\\"; break;
      case L'\b': out += L"\\b"; break;
      case L'\f': out += L"\\f"; break;
      case L'\n': out += L"\\n"; break;
      case L'\r': out += L"\\r"; break;
      case L'\t': out += L"\\t"; break;
      default:
        if (c < 0x20 || c == 0x2028 || c == 0x2029) {
          const unsigned u = static_cast<unsigned>(c);
          out += L"\\u";
          for (int shift = 12; shift >= 0; shift -= 4) out += hex[(u >> shift) & 0xF];
        } else {
          out += c;
        }
    }
  }
  return out;
}

// Works in one pass and does not look at its own output again: "&amp;lt;" becomes "&lt;", not "<".
// Entities outside the table are copied unchanged.
std::wstring DecodeHtmlEntities(const std::wstring& text) {
  static const std::pair<const wchar_t*, const wchar_t*> entities[] = {
      {L"&quot;", L"\""}, {L"&gt;", L">"}, {L"&lt;", L"<"}, {L"&amp;", L"&"}, {L"&nbsp;", L" "},
  };
  std::wstring out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    bool replaced = false;
    if (text[i] == L'&') {
      for (const auto& [entity, character] : entities) {
        const size_t length = std::char_traits<wchar_t>::length(entity);
        if (text.compare(i, length, entity) == 0) {
          out += character;
          i += length;
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

// Example: "%u0416" gives one character and consumes six, "%20" gives a blank and consumes three.
// Two-digit codes are taken as character values, not as UTF-8 bytes. A malformed sequence keeps
// its percent sign.
std::wstring UnescapeChatText(const std::wstring& text) {
  std::wstring out;
  for (size_t i = 0; i < text.size();) {
    uint32_t value = 0;
    if (text[i] == L'%' && i + 1 < text.size() && text[i + 1] == L'u' && ParseHex(text, i + 2, 4, value)) {
      out += static_cast<wchar_t>(value);
      i += 6;
    } else if (text[i] == L'%' && ParseHex(text, i + 1, 2, value)) {
      out += static_cast<wchar_t>(value);
      i += 3;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// The order of steps matters. Links are turned into text while their tags are whole, then the
// remaining tags go, and entities are decoded last; decoded earlier, a typed "&lt;b&gt;" would
// become a tag and be removed.
std::wstring StripChatHtml(const std::wstring& html) {
  std::wstring text;
  size_t from = 0;
  while (true) {
    const size_t open = html.find(L"<a ", from);
    const size_t close = open == npos ? npos : html.find(L"</a>", open);
    // With no further complete link the rest is taken over as it is; an unclosed "<a" tag in it is
    // left to the tag removal below.
    if (close == npos) {
      text += html.substr(from);
      break;
    }
    text += html.substr(from, open - from) + LinkText(html.substr(open, close - open));
    // Continues behind "</a>", which is four characters long.
    from = close + 4;
  }
  std::wstring upper = UpperCaseText(text);
  // The openings are prefixes, so "<b" also takes "<br>" and "<i" also takes "<img ...>".
  for (const wchar_t* opening : {L"<msg_info", L"<a", L"<b", L"<i", L"<u", L"<div", L"<span", L"<strong"})
    RemoveTags(text, upper, opening);
  text = ReplaceAll(text, L"</strong", L">", false);
  for (const wchar_t* closing : {L"</span>", L"</div>", L"</a>", L"</b>", L"</i>", L"</u>"})
    text = ReplaceAll(text, closing, L"", false);
  return DecodeHtmlEntities(text);
}

// Covers vertical tab, form feed and the Unicode line ends besides CR and LF. Both send paths
// refuse a text for which this is true.
bool HasLineBreak(const std::wstring& text) {
  return std::any_of(text.begin(), text.end(), [](wchar_t c) {
    return c == L'\r' || c == L'\n' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 ||
           c == 0x2029;
  });
}

// Accepts "H:M" or "H:M:S" with one or two digits each, so the result is at least 0 and below 1.
// "18:30" gives 66600 / 86400, about 0.7708, and "24:00" is refused. On failure dayFraction keeps
// its old value.
bool TryParseChatTime(const std::wstring& text, double& dayFraction) {
  const std::vector<std::wstring> parts = Split(text, L':');
  if (parts.size() < 2 || parts.size() > 3) return false;
  static const uint32_t limits[] = {24, 60, 60};
  uint32_t values[3] = {0, 0, 0};
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].empty() || parts[i].size() > 2 || !ParseUnsigned(parts[i], values[i]) ||
        values[i] >= limits[i])
      return false;
  }
  dayFraction = (values[0] * 3600.0 + values[1] * 60.0 + values[2]) / 86400.0;
  return true;
}

// The number passed to the page's chatRequestData(). Channels not listed, csPrivate among them,
// share 0; on this path a "prv[nick]" addressee remains in the text itself.
int32_t HtmlChannelCode(TChatSendChannel channel) {
  switch (channel) {
    case TChatSendChannel::csLocation: return 1;
    case TChatSendChannel::csTrade: return 8;
    case TChatSendChannel::csClan: return 4;
    case TChatSendChannel::csGroup: return 16;
    case TChatSendChannel::csAlliance: return 64;
    default: return 0;
  }
}

// ---------------------------------------------------------------- TChatInstance

TChatInstance::TChatInstance(const std::wstring& className, TChatHost host)
    : TPluginInstance(className), FHost(std::move(host)) {}

TChatInstance::~TChatInstance() = default;

// Host settings take precedence and the client's own are the fallback. The fallback for WorldText
// looks at AppSettings() on each call, so it follows a change of world and copes with settings
// that do not exist.
TChatOptionsStore TChatInstance::Store() const {
  TChatOptionsStore store;
  store.Ini = FHost.Ini ? FHost.Ini : &ClientIni();
  store.WorldText = FHost.WorldText ? FHost.WorldText : [] {
    return AppSettings() ? AppSettings()->WorldText() : std::wstring();
  };
  return store;
}

// The options must be built before ArmFloodTimers() reads them, and the host's user interface
// comes last, when options and timers are ready.
void TChatInstance::Install() {
  const TChatOptionsStore store = Store();
  MacroOptions = std::make_unique<TMacroOptions>(store);
  AutoAnswerOptions = std::make_unique<TAutoAnswerOptions>(store);
  TFloodRules rules;
  rules.EntryCount = FloodEntryCount();
  rules.MinInterval = MinFloodInterval();
  // The rule captures this instance, so the flood options must not outlive it; FloodOptions is a
  // member for that matter.
  rules.IsAvailableForSending = [this](TChatSendChannel c) { return IsChannelAvailable(c, true); };
  FloodOptions = std::make_unique<TFloodOptions>(store, rules);
  LogOptions = std::make_unique<TLogOptions>(*store.Ini);
  const uint32_t now = Tick();
  // Polling belongs to JSON mode; in HTML mode PageLoaded() starts the fetch instead.
  if (IsJsonMode()) PollTimer.Start(ChatPollInterval, now);
  else PollTimer.Stop();
  QueueTimer.Start(ChatQueueIdleInterval, now);
  // Forgets old iteration counts and send times, so the channels start from a clean state before
  // they are armed.
  ChannelControls = TChannelControls();
  AnsweredNicks.clear();
  ArmFloodTimers();
  if (FHost.InstallUi) FHost.InstallUi(*this);
}

void TChatInstance::WorldChanged() {
  TPluginInstance::WorldChanged();
  // The mode is evaluated again because another world may use the other protocol.
  if (IsJsonMode()) PollTimer.Start(ChatPollInterval, Tick());
  else PollTimer.Stop();
  // The pointers are null until Install() has run. Reloading has to come before ArmFloodTimers(),
  // which sizes its counters by the floods of the new world.
  for (TAbstractOptions* options :
       {static_cast<TAbstractOptions*>(FloodOptions.get()),
        static_cast<TAbstractOptions*>(AutoAnswerOptions.get()),
        static_cast<TAbstractOptions*>(MacroOptions.get())})
    if (options) options->LoadCurrentWorld();
  ArmFloodTimers();
  if (FHost.OpenChatWindow) FHost.OpenChatWindow();
}

void TChatInstance::Stop() {
  if (FHost.CloseChatWindows) FHost.CloseChatWindows();
}

std::wstring TChatInstance::GetDisplayName() { return ClientText(172); }

void TChatInstance::ProcessActions() {
  TPluginInstance::ProcessActions();
  RunTimers();
}

void TChatInstance::RunTimers() {
  // The tick is read once, so the timers of one round are judged against the same moment.
  const uint32_t now = Tick();
  if (PollTimer.Due(now)) PollChatData();
  if (QueueTimer.Due(now)) DrainChatQueue();
  // The index doubles as the channel's enum value, so the first ChatChannelCount values of
  // TChatSendChannel must match the positions in ChannelControls.
  for (int i = 0; i < ChatChannelCount; ++i)
    if (ChannelControls[i].FloodTimer.Due(now)) FloodTimerTick(static_cast<TChatSendChannel>(i));
}

// ---------------------------------------------------------------- macros

bool TChatInstance::HotKey(uint16_t shortcut) {
  // Zero stands for "no shortcut" on both sides, so a macro without a key cannot match. The first
  // macro with the key wins, and its index is queued as an action for RunAction(). True tells the
  // caller that the key was taken.
  if (shortcut == 0 || !MacroOptions) return false;
  const TMacros& macros = MacroOptions->Macros;
  for (size_t i = 0; i < macros.size(); ++i) {
    if (macros[i].ShortCut != 0 && macros[i].ShortCut == shortcut) {
      QueueAction(static_cast<int32_t>(i));
      return true;
    }
  }
  return false;
}

void TChatInstance::RunAction(int32_t action) {
  TPluginInstance::RunAction(action);
  // The index is checked again because the macro list can be reloaded between the key press and
  // this call. The text is appended to the input, not sent.
  if (!MacroOptions || action < 0 || static_cast<size_t>(action) >= MacroOptions->Macros.size())
    return;
  InsertIntoChatInput(MacroOptions->Macros[action].Msg, false);
}

// ---------------------------------------------------------------- product answers

int32_t TChatInstance::ChannelCaptionId(TChatSendChannel channel) {
  // Indexed by the numeric enum value, so the order must follow TChatSendChannel. Values beyond
  // the table, including a negative one that the cast turns into a huge number, get the general
  // caption.
  static const int32_t ids[] = {196, 197, 198, 199, 485, 200};
  const auto i = static_cast<size_t>(channel);
  return i < std::size(ids) ? ids[i] : 486;
}

int32_t TChatInstance::AutoAnswerLabelId(TChatSendChannel channel) {
  static const int32_t ids[] = {179, 180, 181, 182, 482, 183, 484, 184};
  const auto i = static_cast<size_t>(channel);
  return i < std::size(ids) ? ids[i] : 483;
}

int32_t TChatInstance::ChannelFilterHintId(TChatSendChannel channel) {
  // The first eight enum values use the table; csSystem and csKing are then handled by name, and
  // whatever remains shares one hint.
  static const int32_t ids[] = {348, 349, 350, 351, 488, 353, 352, 355};
  const auto i = static_cast<size_t>(channel);
  if (i < std::size(ids)) return ids[i];
  if (channel == TChatSendChannel::csSystem) return 354;
  if (channel == TChatSendChannel::csKing) return 711;
  return 487;
}

// The smallest distance between two flood messages on one channel, in the units of Tick(). Trade
// gets the much longer one.
uint32_t TChatInstance::MinChannelGap(TChatSendChannel channel) {
  return channel == TChatSendChannel::csTrade ? 210000 : 45000;
}

int32_t TChatInstance::ChannelTableCount() { return static_cast<int32_t>(std::size(BaseChannelTable)); }

TFlashChannelName TChatInstance::ChannelTableEntry(int32_t index) {
  // An index out of range answers an empty name with csUnknown instead of reading outside the
  // table.
  if (index < 0 || index >= ChannelTableCount()) return {L"", TChatSendChannel::csUnknown};
  return BaseChannelTable[index];
}

// Without a matching row the name is left alone and false comes back; SendFlashChat() then drops
// the message.
bool TChatInstance::ChannelTypeName(TChatSendChannel channel, std::wstring& name) {
  for (int32_t i = 0; i < ChannelTableCount(); ++i) {
    const TFlashChannelName row = ChannelTableEntry(i);
    if (row.Channel == channel) {
      name = row.Name;
      return true;
    }
  }
  return false;
}

// The result is the case number that RaiseSystemSignal() switches on, with 0 for no match. The
// first test that fits decides, so the order settles texts that contain several phrases.
int32_t TChatInstance::MatchSystemText(const std::wstring& text, TChatSendChannel channel) {
  if (channel != TChatSendChannel::csSystem) return 0;
  if (StartsWithText(Trim(text), L"Для того, чтобы подтвердить свое участие в поле битвы")) {
    const size_t at = text.find(L"нажмите СЮДА");
    if (at != npos && at + 1 > 5) return 1;
  }
  if (Contains(text, L"Через 5 минут начнется событие")) return 2;
  if (StartsWithText(text, L"Вы получили вещь") || Contains(text, L"Вы добыли")) return 3;
  if (Contains(text, L"У вас новое письмо от игрока")) return 4;
  if (StartsWithText(text, L"Начался бой")) return 6;
  if (Contains(text, L"пригласил вас на дуэль.")) return 5;
  if (Contains(text, L"Окончен бой")) return 7;
  return 0;
}

void TChatInstance::RaiseSystemSignal(int32_t match, const std::wstring& text) {
  const auto signal = [&](TChatSignal which) {
    if (FHost.Signal) FHost.Signal(which, text);
  };
  // Where it is used, the text is stored before the signal goes out, so a receiver of the signal
  // finds it already in place.
  const auto farmText = [&] {
    if (FHost.SetFarmText) FHost.SetFarmText(text);
  };
  // Bit 0x4 of the mask enables cases 6 and 7. Without a FeatureMask callback both stay silent,
  // while case 5 does not depend on it.
  const bool fightSignals = FHost.FeatureMask && (FHost.FeatureMask() & 0x4) != 0;
  switch (match) {
    case 1: signal(TChatSignal::InstanceStart); break;
    case 2: farmText(); signal(TChatSignal::BeforeInstance); break;
    case 3: farmText(); signal(TChatSignal::FarmFinish); break;
    case 4: farmText(); signal(TChatSignal::Mail); break;
    case 5: signal(TChatSignal::Fight); break;
    case 6: if (fightSignals) signal(TChatSignal::FightStarted); break;
    case 7: if (fightSignals) signal(TChatSignal::ResetFight); break;
    default: break;
  }
}

// ---------------------------------------------------------------- receiving

void TChatInstance::PageMessage(const std::wstring& text) {
  TPluginInstance::PageMessage(text);
  // The prefix names the kind of message and is cut off before parsing. "FlashChat:" has to equal
  // the tag that PollChatData() hands to its script.
  static const std::wstring prvTag = L"ChatPrvTag:", toTag = L"ChatToTag:", flash = L"FlashChat:";
  if (StartsWithText(text, prvTag)) ReceiveNickTags(text.substr(prvTag.size()), true);
  else if (StartsWithText(text, toTag)) ReceiveNickTags(text.substr(toTag.size()), false);
  else if (StartsWithText(text, flash)) ReceiveChatData(text.substr(flash.size()));
}

void TChatInstance::PollChatData() {
  // Without a nick or a main tab there is nobody to read for; the next due tick tries again.
  if (Nick().empty() || !HasMainTab()) return;
  // This merely starts the request. The data arrives later as a page message and goes to
  // ReceiveChatData().
  Run(BuildClientAlertScript(L"FlashChat:", L"clientExchangeGet()"));
}

void TChatInstance::ReceiveNickTags(const std::wstring& json, bool isPrivate) {
  const std::unique_ptr<TJSONObject> root = ParseJsonText(json);
  if (!root) return;
  // Member names are ignored and the values are the nicks. In HTML mode each one is put in front
  // of the input, so Ann followed by Bob ends as "to[Bob] to[Ann] ".
  for (int32_t i = 0; i < root->MemberCount(); ++i) {
    const std::wstring nick = JsonText(root->MemberValue(i));
    if (!nick.empty()) InsertIntoChatInput(FormatAddressee(isPrivate, nick), true);
  }
}

void TChatInstance::ReceiveChatData(const std::wstring& json) {
  const std::unique_ptr<TJSONObject> root = ParseJsonText(json);
  const TJSONObject* data = root ? root->GetObjectByName("data") : nullptr;
  if (!data) return;
  std::wstring message = data->GetString("msg", std::wstring());
  // Replaces link placeholders, "[[type key]]" in percent-encoded form, with readable titles. It
  // must happen before the unescaping below, which would decode the brackets and leave nothing to
  // match.
  if (const TJSONObject* macros = data->GetObjectByName("macroses")) {
    for (int32_t i = 0; i < macros->MemberCount(); ++i) {
      const auto* macro = dynamic_cast<const TJSONObject*>(macros->MemberValue(i));
      if (!macro) continue;
      std::wstring nick = macro->GetString("nick", std::wstring());
      // A nick gets its level attached, so Ann at level 12 reads "Ann[12]"; without a nick the
      // level is left out.
      if (!nick.empty()) nick += L"[" + std::to_wstring(macro->GetInt64("level", 0)) + L"]";
      const std::wstring link = L"%5B%5B" + macro->GetString("macro_type", std::wstring()) +
                                L"%20" + macro->GetString("key_id", std::wstring()) + L"%5D%5D";
      // Checking first ensures that the replacement below gets a valid position; an npos there
      // would throw. One entry replaces one occurrence.
      if (!Contains(message, link)) continue;
      const size_t at = FindIgnoreCase(UpperCaseText(message), link, 0);
      message.replace(at, link.size(), macro->GetString("title", std::wstring()) + nick + L" ");
    }
  }
  // Percent codes are resolved before entities, so "%26lt;" first becomes "&lt;" and then "<".
  if (FHost.UnescapeChatText) message = UnescapeChatText(message);
  message = DecodeHtmlEntities(message);
  const std::wstring sender = data->GetString("from", std::wstring());
  const int64_t when = data->GetInt64("ctime", 0);
  // The table holds lower-case names and is compared exactly, hence the conversion.
  const std::wstring type = LowerCaseText(data->GetString("type", std::wstring()));
  std::wstring recipients;
  if (const TJSONObject* list = data->GetObjectByName("recipient_list")) {
    bool first = true;
    for (int32_t i = 0; i < list->Count(); ++i) {
      const auto* element = dynamic_cast<const TJSONstring*>(list->GetItem(i));
      if (!element) continue;
      // Each name is put in front of the earlier ones, so Ann and Bob become "Bob,Ann". Elements
      // that are not strings are skipped.
      recipients = first ? element->AsString() : element->AsString() + L"," + recipients;
      first = false;
    }
  }
  // An unknown type keeps csUnknown, and the message is queued all the same.
  TChatSendChannel channel = TChatSendChannel::csUnknown;
  for (int32_t i = 0; i < ChannelTableCount(); ++i) {
    const TFlashChannelName row = ChannelTableEntry(i);
    if (type == row.Name) {
      channel = row.Channel;
      break;
    }
  }
  // No message id is read from this protocol, so 0 is passed.
  QueueChatRecord(0, message, channel, recipients, sender, when);
}

void TChatInstance::PageLoaded(const std::wstring& url) {
  // Runs in HTML mode when the loaded address contains the chat data page; JSON mode is served by
  // polling.
  if (IsJsonMode() || Nick().empty() || !HasMainTab() || !Contains(url, L"/cht_data.php")) return;
  // The function definition is placed in front, so it exists when the waiting script calls it.
  Run(GetTestChatDataScript + RunWaitJS(std::make_unique<TChatDataWaitJS>(), L"getTestChatData()"));
}

void TChatInstance::ReceiveHtmlChatData(const std::wstring& json) {
  const std::unique_ptr<TJSONObject> root = ParseJsonText(json);
  if (!root) return;
  const std::wstring ignoreText = root->GetString("ignoreTxt", std::wstring());
  const std::wstring log = root->GetString("logTxt", std::wstring());
  std::vector<std::wstring> ignored;
  // The nicks are separated by "|". Empty parts are filtered out, otherwise a line without a
  // sender would count as ignored.
  if (!Trim(ignoreText).empty())
    for (const std::wstring& nick : Split(ignoreText, L'|'))
      if (!nick.empty()) ignored.push_back(nick);
  size_t pos = 0;
  THtmlChatLine line;
  while (ParseHtmlChatLine(log, pos, line)) {
    // Skipping is possible here because the parser has already moved pos past the line. The
    // comparison respects case.
    if (std::find(ignored.begin(), ignored.end(), line.Sender) != ignored.end()) continue;
    std::wstring recipients = RemoveChar(line.Recipients, L'\'');
    // Leading entries that name the sender are removed: "Ann,Bob" written by Ann becomes "Bob". A
    // lone "Ann" has no comma and stays.
    const std::wstring own = line.Sender + L",";
    while (StartsWithText(recipients, own)) recipients.erase(0, own.size());
    QueueChatRecord(line.MsgId, StripChatHtml(line.Message), line.Channel, recipients, line.Sender,
                    line.When);
  }
}

bool TChatInstance::ParseHtmlChatLine(const std::wstring& log, size_t& pos, THtmlChatLine& line) {
  // Cuts one line off the log and fills what it can find; missing parts keep their defaults and
  // the answer is still true. False means no further "<msg_end>", so a trailing incomplete line is
  // not read.
  const size_t start = pos;
  const size_t end = log.find(L"<msg_end>", start);
  if (end == npos) return false;
  // Moved before anything is parsed, by the nine characters of "<msg_end>", so each successful
  // call makes progress.
  pos = end + 9;
  line = THtmlChatLine();
  // The searches below run over the whole log, so a hit at or behind end belongs to a later line
  // and must be rejected.
  const auto within = [end](size_t at) { return at != npos && at < end; };
  // The quoted value after the marker, within the line.
  const auto quoted = [&](const std::wstring& marker, std::wstring& value) {
    const size_t at = log.find(marker, start);
    if (!within(at)) return false;
    const size_t close = log.find(L'"', at + marker.size());
    if (!within(close)) return false;
    value = log.substr(at + marker.size(), close - at - marker.size());
    return true;
  };
  std::wstring idText;
  // An attribute such as id="msg123" gives 123; anything that is not a plain 32-bit number gives
  // 0.
  if (quoted(L" id=\"msg", idText) && !ParseUnsigned(idText, line.MsgId)) line.MsgId = 0;
  quoted(L" nick=\"", line.Sender);

  // The time: the first link's text.
  line.When = UnixNow();
  const size_t firstClose = log.find(L"</a>", start);
  // The second condition keeps firstClose - 1 from wrapping around when the line begins with the
  // closing tag at position 0.
  if (within(firstClose) && firstClose > start) {
    const size_t gt = log.rfind(L'>', firstClose - 1);
    double fraction = 0;
    if (gt != npos && gt >= start) {
      const std::wstring timeText = log.substr(gt + 1, firstClose - gt - 1);
      if (TryParseChatTime(timeText, fraction)) {
        // The log carries a time of day without a date. The day comes from DateOfDayTimeAt(),
        // based on local time, and the parsed fraction is added before converting back to Unix
        // time.
        const double localNow = UnixToLocalDateTime(UnixNow());
        line.When = DateTimeToUnix(DateOfDayTimeAt(timeText, localNow) + fraction);
      }
    }
  }

  // The message: after the header's closing marker and its span's ">".
  size_t header = end;
  // The markers are tried in this order and the first one found in the line is used. Each ends
  // inside an open span tag, so the message begins after that tag's ">". If none fits, the message
  // stays empty.
  for (const wchar_t* marker : {L"&nbsp;:&nbsp;</span><span ", L"</a>&nbsp;&nbsp;</span><span ",
                                L"</a></b>&nbsp;&nbsp;</span><span "}) {
    const size_t at = log.find(marker, start);
    if (!within(at)) continue;
    const size_t gt = log.find(L'>', at + std::char_traits<wchar_t>::length(marker));
    if (within(gt)) {
      line.Message = log.substr(gt + 1, end - gt - 1);
      header = gt;
    }
    break;
  }

  // The recipients: the header's links after the skipped ones.
  size_t from = start;
  bool skipped = true;
  // The first links of a header are not recipients. When the line has fewer links than must be
  // skipped, no recipients are read at all.
  for (int32_t i = 0; i < HtmlLinkSkipCount(); ++i) {
    const size_t close = log.find(L"</a>", from);
    if (close == npos || close + 4 > end) {
      skipped = false;
      break;
    }
    from = close + 4;
  }
  std::vector<std::wstring> names;
  // Links count up to the end of the header, so those inside the message are not mistaken for
  // recipients. The step of the loop also runs on continue, which moves past a link without usable
  // text.
  for (size_t close; skipped && (close = log.find(L"</a>", from)) != npos && close + 4 <= header;
       from = close + 4) {
    const size_t gt = close > from ? log.rfind(L'>', close - 1) : npos;
    if (gt == npos || gt < from) continue;
    const std::wstring name = RemoveChar(Trim(log.substr(gt + 1, close - gt - 1)), L'\'');
    if (!name.empty()) names.push_back(name);
  }
  // Joined with commas, the form that DrainChatQueue() splits again.
  for (const std::wstring& name : names) line.Recipients += (line.Recipients.empty() ? L"" : L",") + name;

  // The channel: the earliest marker of the line.
  size_t best = npos;
  // The earliest marker decides because the message itself may contain spans of other channels.
  // Without a marker the default channel remains.
  for (const THtmlMarker& marker : HtmlMarkers) {
    const size_t at = log.find(marker.Text, start);
    if (within(at) && (best == npos || at < best)) {
      best = at;
      line.Channel = marker.Channel;
    }
  }
  return true;
}

// ---------------------------------------------------------------- the queue

void TChatInstance::QueueChatRecord(uint32_t msgId, const std::wstring& message,
                                    TChatSendChannel channel, const std::wstring& recipients,
                                    const std::wstring& sender, int64_t when) {
  auto record = std::make_unique<TChatRecord>();
  record->Assign(msgId, when, message, sender, recipients, channel);
  PendingRecords.push_back(std::move(record));
  // The timer is switched to the short interval when it was idle, but not restarted when already
  // busy; a steady stream of messages could otherwise put off the draining again and again.
  if (QueueTimer.Interval == ChatQueueIdleInterval) QueueTimer.Start(ChatQueueBusyInterval, Tick());
}

void TChatInstance::DrainChatQueue() {
  // Back to idle before the work begins, so a record queued by one of the callbacks can switch the
  // timer to busy again.
  QueueTimer.Start(ChatQueueIdleInterval, Tick());
  while (!PendingRecords.empty()) {
    // The record leaves the queue before any callback sees it, so a nested call cannot handle it
    // twice.
    std::unique_ptr<TChatRecord> record = std::move(PendingRecords.front());
    PendingRecords.erase(PendingRecords.begin());
    // Copied now because ownership of the record passes to the host below.
    const std::wstring message = record->Msg(), sender = record->FromStr();
    const std::wstring recipients = record->ToStr();
    const TChatSendChannel channel = record->Channel();
    // A host that answers false stops the handling of this record: no notice, no answer, no
    // signal. Without the callback the record is processed and then freed.
    if (FHost.AddChatRecord && !FHost.AddChatRecord(std::move(record))) continue;
    const std::wstring nick = Nick();
    if (!nick.empty()) {
      // Whole names are compared, so "Ann" is not found in "Anna".
      const std::vector<std::wstring> names = Split(recipients, L',');
      if (std::find(names.begin(), names.end(), nick) != names.end()) {
        NotifyPrivateMessage(sender, message);
        // The notice is given each time, but an answer is tried only for a nick not remembered at
        // present. The nick is stored before AutoAnswer() decides, so a refused answer uses up the
        // attempt too.
        if (RememberAnsweredNick(sender)) AutoAnswer(message, sender, channel);
      }
    }
    RaiseSystemSignal(MatchSystemText(message, channel), message);
  }
}

void TChatInstance::NotifyPrivateMessage(const std::wstring& sender, const std::wstring& message) {
  if (!FHost.NoticeOptions) return;
  const TChatNoticeOptions options = FHost.NoticeOptions();
  if (options.BeepOnMessage && FHost.PlaySound) FHost.PlaySound(L"SND_PRVMSGRECEIVED");
  // Flashing and the tray hint are bound to different window modes, so one message triggers at
  // most one of them; the sound does not depend on the mode.
  if (options.BlinkOnMessage && options.WindowMode == 2 && FHost.FlashMainWindow)
    FHost.FlashMainWindow();
  if (options.TrayHintOnMessage && options.WindowMode == 3) {
    if (FHost.ShowTrayBalloon)
      FHost.ShowTrayBalloon(ClientText(316), ClientText(317) + sender + L": " + message);
    if (FHost.SetTrayAnimation) FHost.SetTrayAnimation(2);
  }
}

// ---------------------------------------------------------------- automatic answers

bool TChatInstance::RememberAnsweredNick(const std::wstring& nick) {
  const uint32_t now = Tick();
  // Unsigned subtraction gives the right age even after the tick counter has wrapped around. Old
  // entries must go before the search, since erasing would invalidate its iterator.
  AnsweredNicks.erase(std::remove_if(AnsweredNicks.begin(), AnsweredNicks.end(),
                                     [now](const auto& entry) {
                                       return now - entry.second > AnsweredNickMemory;
                                     }),
                      AnsweredNicks.end());
  const auto less = [](const auto& entry, const std::wstring& text) {
    return CompareTextIgnoreCase(entry.first, text) < 0;
  };
  // The list is kept sorted without regard to case; inserting at the found position preserves that
  // order, which the binary search needs. A hit returns false and does not renew the time.
  const auto at = std::lower_bound(AnsweredNicks.begin(), AnsweredNicks.end(), nick, less);
  if (at != AnsweredNicks.end() && CompareTextIgnoreCase(at->first, nick) == 0) return false;
  AnsweredNicks.insert(at, {nick, now});
  return true;
}

// Marks automatic answers. AutoAnswer() ignores messages that begin with it, which keeps two
// clients from answering each other in turn.
std::wstring TChatInstance::AutoAnswerPrefix() { return ClientText(161) + L": "; }

// Decides whether an automatic answer is addressed with "prv[" or, for the remaining channels,
// with "to[".
bool TChatInstance::IsPrivateReplyChannel(TChatSendChannel channel) {
  return channel == TChatSendChannel::csLocation || channel == TChatSendChannel::csTrade ||
         channel == TChatSendChannel::csPrivate;
}

std::wstring TChatInstance::FormatAddressee(bool isPrivate, const std::wstring& nick) {
  // Gives "prv[Ann] " or "to[Ann] ", the form ExtractRecipients() takes apart again.
  return (isPrivate ? L"prv[" : L"to[") + nick + L"] ";
}

void TChatInstance::AutoAnswer(const std::wstring& message, const std::wstring& sender,
                               TChatSendChannel channel) {
  if (!AutoAnswerOptions || AutoAnswerOptions->AutoAnswerMode() == amOff) return;
  // Without an idle source the user counts as active, so an answer goes out only if the configured
  // time is not above 0.
  const double idle = FHost.IdleMinutes ? FHost.IdleMinutes() : 0;
  if (idle < AutoAnswerOptions->AutoAnswerTime()) return;
  const std::wstring prefix = AutoAnswerPrefix();
  const std::wstring& answer = AutoAnswerOptions->GetAA(channel);
  if (StartsWithText(message, prefix) || sender.empty() || !IsChannelAvailable(channel, true) ||
      answer.empty())
    return;
  // For a trade message from Ann this builds "prv[Ann] ", the prefix and the answer. In JSON mode
  // the addressee then moves the answer to the private channel.
  SendChatText(FormatAddressee(IsPrivateReplyChannel(channel), sender) + prefix + answer, channel);
}

// ---------------------------------------------------------------- flood messages

void TChatInstance::ArmFloodTimers() {
  const uint32_t now = Tick();
  for (int i = 0; i < ChatChannelCount; ++i) {
    const auto channel = static_cast<TChatSendChannel>(i);
    if (!IsChannelAvailable(channel, true)) continue;
    TChannelControl& control = ChannelControls[i];
    // Stopped first, so a channel whose last flood was switched off stays quiet.
    control.FloodTimer.Stop();
    if (!FloodOptions || !FloodOptions->NeedRunTimer(channel)) continue;
    // One counter per active flood, in the order of GetActiveFloods(); each starts again at zero.
    control.MsgIterations.assign(FloodOptions->GetActiveFloods(channel).size(), 0);
    control.FloodTimer.Start(FloodTickInterval, now);
  }
}

void TChatInstance::FloodTimerTick(TChatSendChannel channel) {
  if (!FloodOptions) return;
  TChannelControl& control = ChannelControls[static_cast<size_t>(channel)];
  const uint32_t now = Tick();
  const TFloodRecords floods = FloodOptions->GetActiveFloods(channel);
  // The list is fetched anew on each tick and may have grown since arming; added entries start at
  // zero.
  if (control.MsgIterations.size() < floods.size()) control.MsgIterations.resize(floods.size(), 0);
  for (size_t i = 0; i < floods.size(); ++i) {
    uint32_t& iterations = control.MsgIterations[i];
    ++iterations;
    // An Interval of 5 needs 60 ticks, and the 64-bit product cannot wrap. The channel gap and the
    // gap across channels must have passed too. A message held back keeps its count and goes out
    // on the first tick that allows it.
    if (static_cast<uint64_t>(iterations) < static_cast<uint64_t>(floods[i].Interval) * 12 ||
        now - control.LastMessageTime < MinChannelGap(channel) || now - LastFloodTick <= MinFloodGap)
      continue;
    SendChatText(floods[i].Msg, channel);
    iterations = 0;
    control.LastMessageTime = now;
    // With this set to the current tick, the remaining floods of the same round fail the
    // MinFloodGap test, so at most one message leaves per call.
    LastFloodTick = now;
  }
}

// ---------------------------------------------------------------- sending

void TChatInstance::SendChatText(const std::wstring& text, TChatSendChannel channel) {
  if (!HasMainTab()) return;
  if (IsJsonMode()) SendFlashChat(text, channel);
  else SendHtmlChat(text, channel);
}

void TChatInstance::SendFlashChat(const std::wstring& text, TChatSendChannel channel) {
  // Works on a copy, because the addressees are cut out of the message and travel in their own
  // list.
  std::wstring message = text;
  bool toPrivate = false;
  const std::wstring recipients = ExtractRecipients(message, toPrivate);
  // Must precede the name lookup, so that the type sent is the private one.
  if (toPrivate) channel = TChatSendChannel::csPrivate;
  std::wstring type;
  if (!ChannelTypeName(channel, type)) return;
  if (HasLineBreak(message)) {
    GlobalDebug().Error(L"Chat: a text of several lines is not sent", ClassName());
    return;
  }
  // For "prv[Ann] hi" the data holds the msg "hi", the type "private" and a recipient_list with
  // "Ann". The recipients are already escaped and quoted.
  std::wstring script = L"clientReceive(JSON.stringify({\"data\":{\"msg\":\"" +
                        EscapeJsonText(message) + L"\",\"type\":\"" + type +
                        L"\",\"recipient_list\":[" + recipients +
                        L"]}, \"code\":100}), \"SwfMain\")";
  // Nothing is sent yet: the page is asked first, and CompleteSend() runs the stored script when
  // the answer arrives.
  Run(RunWaitJS(std::make_unique<TFlashChatWaitJS>(std::move(script), channel), L"isInInstance()"));
}

void TChatInstance::SendHtmlChat(const std::wstring& text, TChatSendChannel channel) {
  if (HasLineBreak(text)) {
    GlobalDebug().Error(L"Chat: a text of several lines is not sent", ClassName());
    return;
  }
  // The text keeps its "to[" and "prv[" addressees here, and the channel travels as a number.
  Run(L"var chatFrame = getChatFrame(); try {  chatFrame.chatRequestData(" + QuoteJsText(text) +
      L"," + std::to_wstring(HtmlChannelCode(channel)) + L");} catch(e) {}");
}

void TChatInstance::CompleteSend(const std::wstring& answer, const std::wstring& script,
                                 TChatSendChannel channel) {
  // Any answer other than exactly "true" counts as not being in an instance, so an empty one lets
  // the message through. Inside an instance location and trade texts are discarded, not postponed.
  const bool inInstance = answer == L"true";
  if (inInstance &&
      (channel == TChatSendChannel::csLocation || channel == TChatSendChannel::csTrade))
    return;
  // Checked again because the tab may have gone while the page was answering.
  if (HasMainTab()) Run(script);
}

void TChatInstance::InsertIntoChatInput(const std::wstring& text, bool inFront) {
  if (!HasMainTab()) return;
  std::wstring definition, expression;
  if (IsJsonMode()) {
    // The message with code 101 carries no position, so inFront has an effect in HTML mode only.
    expression = L"clientReceive(JSON.stringify({\"data\":\"" + EscapeJsonText(text) +
                 L"\", \"code\":101}), \"SwfMain\")";
  } else {
    definition = GetTestChatTypeScript(text, inFront);
    expression = L"getTestChatType()";
  }
  if (FHost.FocusBrowser) FHost.FocusBrowser();
  // In JSON mode the definition is empty; in HTML mode it has to stand ahead of the expression
  // that calls it.
  Run(definition + RunWaitJS(std::make_unique<TChatTypeWaitJS>(), expression));
}

// ---------------------------------------------------------------- import

void TChatInstance::ListImportSections(TImportPluginInfoArray& list) {
  TPluginInstance::ListImportSections(list);
  // The section names must equal those tested in ImportSettingsFrom(), or a chosen section would
  // not find its options.
  AddImportInfo(ClientText(161), L"AutoanswerPlugin", list);
  AddImportInfo(ClientText(163), L"FloodPlugin", list);
  AddImportInfo(ClientText(165), L"MacroPlugin", list);
}

bool TChatInstance::ImportSettings(const std::wstring& section) {
  // Handles one section, the chat log itself; without the host's import callback or the file it
  // reports false.
  if (section != L"MainPlugin" || !FHost.ImportChatLogFile) return false;
  const std::wstring older = GetDataFilePathFor(false);
  if (!FileExistsTimed(older)) return false;
  if (FHost.OpenChatWindow) FHost.OpenChatWindow();
  FHost.ImportChatLogFile(older);
  return true;
}

bool TChatInstance::ImportSettingsFrom(const std::wstring& section, const std::wstring& iniFileName) {
  TAbstractOptions* options = nullptr;
  if (section == L"FloodPlugin") options = FloodOptions.get();
  else if (section == L"MacroPlugin") options = MacroOptions.get();
  else if (section == L"AutoanswerPlugin") options = AutoAnswerOptions.get();
  else return ImportSettings(section);
  // Before Install() there are no options to import into.
  if (!options) return false;
  std::vector<std::wstring> worlds;
  // The host's list of worlds replaces the one from the settings; with neither, the list stays
  // empty.
  if (FHost.ImportWorldIds) {
    worlds = FHost.ImportWorldIds();
  } else if (AppSettings()) {
    for (const auto& domain : AppSettings()->DomainList) worlds.push_back(std::to_wstring(domain->GameWorldId));
  }
  options->Import(iniFileName, worlds);
  // Reloads the current world after the import, so the options in memory match what was brought
  // in.
  options->LoadCurrentWorld();
  // Flood timers keep counters sized by the active floods, so a changed list needs them armed
  // again; the other options have no timers.
  if (options == FloodOptions.get()) ArmFloodTimers();
  return true;
}

// Returns the first chat instance in registration order, or null when there is none, so callers
// have to check.
TChatInstance* FindChatInstance() {
  for (TPluginInstance* plugin : RegisteredPlugins())
    if (auto* chat = dynamic_cast<TChatInstance*>(plugin)) return chat;
  return nullptr;
}
