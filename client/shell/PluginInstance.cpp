/*
 * Implements the plug-in base: its action queue, its script requests, its data paths and the
 * length-prefixed strings of its files. RunWaitJS stores an event under a new number and returns a
 * script whose answer carries that number; PageMessage uses it to find the event, removes it and
 * fires it. ActionQueue and WaitingRequests are changed without a lock, so these methods must stay
 * on one thread.
 */
#include "client/shell/PluginInstance.h"

#include <cwctype>
#include <limits>

#include "client/shell/ClientAlertScript.h"
#include "client/shell/Common.h"
#include "common/Exceptions.h"
#include "common/FileUtil.h"
#include "common/OSUtil.h"
#include "common/PathUtil.h"
#include "common/ShellUtil.h"

namespace {

std::wstring GRoamingOverride, GExeNameOverride;

// A decimal number of at least one digit that fits 32 bits.
bool ParseRequestNumber(const std::wstring& text, int32_t& number) {
  // The limit of ten digits keeps the sum far inside 64 bits: 9999999999 still fits, and the range
  // check below then refuses it, as it does 2147483648.
  if (text.empty() || text.size() > 10) return false;
  int64_t value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    value = value * 10 + (c - L'0');
  }
  if (value > std::numeric_limits<int32_t>::max()) return false;
  number = static_cast<int32_t>(value);
  return true;
}

// The length prefix: 1 byte, 255 announcing a signed 32-bit length. A
// plain read that finds the end leaves the missing bytes 0.
int32_t ReadLengthPlain(TStream& stream) {
  // Starts at 0, so a stream already at its end yields an empty string instead of an error.
  uint8_t shortLength = 0;
  stream.Read(&shortLength, 1);
  if (shortLength != 255) return shortLength;
  int32_t longLength = 0;
  stream.Read(&longLength, 4);
  return longLength;
}

// A length cut off by the end raises here, so it cannot pass for a shorter one.
int32_t ReadLengthExact(TStream& stream) {
  uint8_t shortLength = 0;
  stream.ReadBuffer(&shortLength, 1);
  if (shortLength != 255) return shortLength;
  int32_t longLength = 0;
  stream.ReadBuffer(&longLength, 4);
  return longLength;
}

// 254 is the longest length that fits one byte, because 255 is the marker. A length of 300 is
// written as the bytes FF 2C 01 00 00.
void WriteLength(TStream& stream, size_t n) {
  if (n <= 254) {
    const uint8_t shortLength = static_cast<uint8_t>(n);
    stream.WriteBuffer(&shortLength, 1);
    return;
  }
  const uint8_t marker = 255;
  const int32_t longLength = static_cast<int32_t>(n);
  stream.WriteBuffer(&marker, 1);
  stream.WriteBuffer(&longLength, 4);
}

// Raises when n units of unitSize bytes do not fit in the bytes left.
void CheckLength(int32_t n, int64_t unitSize, int64_t left, const wchar_t* text) {
  // The product is taken in 64 bits, since 2147483647 units of 2 bytes would overflow 32. A
  // position already past the end makes left negative, and then even n = 0 is refused.
  if (n >= 0 && static_cast<int64_t>(n) * unitSize <= left) return;
  throw Exception(std::wstring(text) + L": SizeRead = " + std::to_wstring(n) + L" Size = " +
                  std::to_wstring(left < 0 ? 0 : left));
}

const wchar_t WrongDataString[] = L"Wrong data file string";

}  // namespace

// ---------------------------------------------------------------- TPluginInstance

TPluginInstance::TPluginInstance(const std::wstring& className)
    : WaitJsPrefix(className + L"WaitJS:"), FClassName(className) {}

TPluginInstance::~TPluginInstance() = default;

void TPluginInstance::ProcessActions() {
  while (!ActionQueue.empty()) {
    const int32_t action = ActionQueue.front();
    // Removed before it runs, so a failing action is not repeated. An action that queues itself
    // again each time keeps this loop from ending.
    ActionQueue.erase(ActionQueue.begin());
    try {
      RunAction(action);
    } catch (const Exception& e) {
      GlobalDebug().Exception(&e, FClassName + L".ProcessActions");
    }
  }
}

// For the prefix "TVelChatInstanceWaitJS:", the text "TVelChatInstanceWaitJS:7:a:b" gives number 7
// and result "a:b"; only the first colon after the prefix splits. Malformed or unknown numbers are
// ignored, and so is a second answer to the same request.
void TPluginInstance::PageMessage(const std::wstring& text) {
  if (text.compare(0, WaitJsPrefix.size(), WaitJsPrefix) != 0) return;
  const std::wstring rest = text.substr(WaitJsPrefix.size());
  const size_t colon = rest.find(L':');
  if (colon == std::wstring::npos || colon == 0) return;
  int32_t number = 0;
  if (!ParseRequestNumber(rest.substr(0, colon), number)) return;
  for (auto it = WaitingRequests.begin(); it != WaitingRequests.end(); ++it) {
    if ((*it)->Number != number) continue;
    // The event leaves the list before Fire, because Fire may call RunWaitJS, whose push_back can
    // invalidate the iterator.
    std::unique_ptr<TWaitJSEvent> event = std::move(*it);
    WaitingRequests.erase(it);
    event->Fire(this, rest.substr(colon + 1));
    return;
  }
}

bool TPluginInstance::ImportSettings(const std::wstring& section) {
  if (section != L"MainPlugin") return false;
  // Without the suffix this is the older client's path, while SaveData is left to write to the
  // current one.
  const std::wstring older = GetDataFilePathFor(false);
  if (!FileExistsTimed(older)) return false;
  LoadFromFile(older);
  SaveData();
  return true;
}

void TPluginInstance::ListImportSections(TImportPluginInfoArray& list) {
  AddImportInfo(GetDisplayName(), L"MainPlugin", list);
}

// The world is appended after the whole file name, extension included: "Notes.dat" in world 12
// becomes "Notes.datw12".
std::wstring TPluginInstance::GetDataFilePathFor(bool withSuffix) {
  std::wstring name = GetPluginDataFolder(withSuffix) + GetDataFileName();
  if (IsPerWorld() && AppSettings()) name += L"w" + AppSettings()->WorldText();
  return name;
}

// Here the caller chooses the name and the per-world rule; GetDataFileName and IsPerWorld are not
// asked.
std::wstring TPluginInstance::GetNamedDataFilePath(const std::wstring& fileName, bool perWorld) {
  std::wstring name = GetPluginDataFolder(true) + fileName;
  if (perWorld && AppSettings()) name += L"w" + AppSettings()->WorldText();
  return name;
}

// Numbers start at 1. The event is in the list before the script is handed out, so even an
// immediate answer finds it. One that is never answered stays until the plug-in is destroyed.
std::wstring TPluginInstance::RunWaitJS(std::unique_ptr<TWaitJSEvent> event,
                                        const std::wstring& expression) {
  ++RequestCounter;
  event->Number = RequestCounter;
  WaitingRequests.push_back(std::move(event));
  return BuildClientAlertScript(WaitJsPrefix + std::to_wstring(RequestCounter) + L":", expression);
}

void TPluginInstance::AddImportInfo(const std::wstring& caption, const std::wstring& section,
                                    TImportPluginInfoArray& list) {
  list.push_back(TImportPluginInfo{this, caption, section});
}

std::wstring GetPluginDataFolder(bool withSuffix) {
  const std::wstring roaming =
      GRoamingOverride.empty() ? GetRoamingAppDataFolder() : GRoamingOverride;
  std::wstring name = GExeNameOverride.empty() ? ExtractFileNamePart(GetExePath()) : GExeNameOverride;
  // The extension goes before the suffix is added: "Client.exe" with suffix "2" gives the folder
  // "Client2".
  name = ReplaceExtension(name, std::wstring());
  if (withSuffix && AppSettings()) name += AppSettings()->GetDataFolderSuffix();
  return IncludeTrailingSlash(roaming) + L"Quarrystone\\" + name + L"\\";
}

void SetPluginDataFolderForTests(const std::wstring& roaming, const std::wstring& exeName) {
  GRoamingOverride = roaming;
  GExeNameOverride = exeName;
}

// The pointers are borrowed; the settings keep the objects. Entries of another type are skipped.
// As the list is a copy, a caller's loop is not disturbed when Plugins changes, but an object
// freed meanwhile leaves its pointer dangling.
std::vector<TPluginInstance*> RegisteredPlugins() {
  std::vector<TPluginInstance*> list;
  if (!AppSettings()) return list;
  for (const auto& object : AppSettings()->Plugins)
    if (auto* plugin = dynamic_cast<TPluginInstance*>(object.get())) list.push_back(plugin);
  return list;
}

// ---------------------------------------------------------------- data-file strings

void WriteStreamString(TStream& stream, const std::wstring& text) {
  // The length counts code units, not bytes. The readers take 2 bytes per unit, which matches the
  // wchar_t of Windows.
  WriteLength(stream, text.size());
  if (!text.empty())
    stream.WriteBuffer(text.data(), static_cast<int32_t>(text.size() * sizeof(wchar_t)));
}

void WriteStreamAnsiString(TStream& stream, const std::string& text) {
  WriteLength(stream, text.size());
  if (!text.empty()) stream.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
}

std::wstring ReadStreamString(TStream& stream) {
  const int32_t n = ReadLengthPlain(stream);
  // The bytes left are measured after the prefix was read, so a length of 3 needs 6 more bytes.
  CheckLength(n, 2, stream.GetStreamSize() - stream.GetPosition(), WrongDataString);
  std::wstring text(static_cast<size_t>(n), L'\0');
  if (n > 0) stream.Read(text.data(), n * 2);
  return text;
}

std::string ReadStreamAnsiString(TStream& stream) {
  const int32_t n = ReadLengthPlain(stream);
  CheckLength(n, 1, stream.GetStreamSize() - stream.GetPosition(), WrongDataString);
  std::string text(static_cast<size_t>(n), '\0');
  if (n > 0) stream.Read(text.data(), n);
  return text;
}

// dataEnd limits the string to the caller's block: one that would run into the following data is
// refused even if the stream holds enough bytes.
std::wstring ReadChatLogString(TStream& stream, int64_t dataEnd) {
  const int32_t n = ReadLengthExact(stream);
  CheckLength(n, 2, dataEnd - stream.GetPosition(), L"Wrong chat log datas");
  std::wstring text(static_cast<size_t>(n), L'\0');
  if (n > 0) stream.ReadBuffer(text.data(), n * 2);
  return text;
}
