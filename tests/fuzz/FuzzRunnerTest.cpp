// The mutation runner over the readers of foreign data: for each reader, the
// inputs kept under tests/fuzz/regressions/<reader>/ (every input that once
// failed), then damaged copies of the valid inputs under
// tests/fuzz/corpus/<reader>/ (FuzzMutator.h, a fixed seed).
//
// Each input is written to <build>/fuzz-failures/<reader>/current.bin before
// the reader sees it. A failure keeps it as <kind>-<index>.bin beside it:
//   crash   an OS fault (the test programs' fault report copies the file,
//           then ends the program) or an exception that leaves a thread,
//   hang    a read longer than 2 s that again takes longer than 6 s when
//           read once more (a busy machine slows one read, a slow reader
//           every read), or a read still running after 20 s (the watchdog
//           copies it and ends the program),
//   alloc   one request of more than 256 MB from operator new (refused with
//           std::bad_alloc, the run goes on), or a private-heap request that
//           the system refused (PrivateHeap.h's HeapAllocErrorSize),
//   throw   an exception other than the project's own error classes.
//
// Environment: VEL_FUZZ_COUNT inputs per reader (default 2000), VEL_FUZZ_SEED
// (default 1). scripts/fuzz runs long passes of one reader or all.
#include <windows.h>
#include <winsock2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "client/services/CacheV2.h"
#include "client/services/GameClientCall.h"
#include "client/shell/InterComDispatchUtil.h"
#include "client/shell/InterComSelfService.h"
#include "client/shell/InterComSelfServiceScheme.h"
#include "client/shell/InterprocessWindow.h"
#include "client/tools/ChatLog.h"
#include "client/tools/ChatRecord.h"
#include "client/tools/ComplectModel.h"
#include "client/tools/EatingModel.h"
#include "client/tools/FavoritesUtil.h"
#include "client/tools/NotepadFrm.h"
#include "client/tools/ReminderFrm.h"
#include "client/tools/StatsUtil.h"
#include "client/tools/ToolDataFile.h"
#include "common/CompressUtil.h"
#include "common/Exceptions.h"
#include "common/FolderRemoval.h"
#include "common/IniUtil.h"
#include "common/JSON.h"
#include "common/NOMXML.h"
#include "common/OSUtil.h"
#include "common/PrivateHeap.h"
#include "common/StringLists.h"
#include "common/TextConvert.h"
#include "common/TarUtil.h"
#include "net/CurlUtil.h"
#include "net/EncodingUtil.h"
#include "platform/libcef/DevTools.h"
#include "platform/quillpatch/QuillManifest.h"
#include "setup/SevenZipUtil.h"
#include "setup/ui/PixwellAPI.h"
#include "setup/ui/sfonts.h"
#include "setup/ui/shtmllabel.h"
#include "setup/ui/sskindef.h"
#include "setup/ui/sskins.h"
#include "tests/fuzz/FuzzMutator.h"
#include "tests/setupui/ControlFormDouble.h"
#include "tests/support/TestCurl.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestZLib.h"
#include "tests/support/main/FaultReport.h"

// ------------------------------------------------------- the allocation cap

namespace {

constexpr std::size_t AllocationCap = std::size_t{256} << 20;
std::atomic<bool> OverAllocation{false};

void* CappedAlloc(std::size_t size) {
  if (size > AllocationCap) {
    OverAllocation.store(true);
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return CappedAlloc(size); }
void* operator new[](std::size_t size) { return CappedAlloc(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return CappedAlloc(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using testsupport::ReadFileBytes;
using testsupport::SourcePath;
using testsupport::WriteFileBytes;

// A read over the first bound is read once more; over the second bound that
// time it is a hang. A read past the watchdog's bound never ends.
constexpr DWORD HangBoundMs = 2000;
constexpr DWORD RereadBoundMs = 6000;
constexpr DWORD WatchdogBoundMs = 20000;
const std::string ScrambleKey = "fuzz-container-key";

// ------------------------------------------- the current input's safe copy

// Paths of the current input and of its copies on a crash or hang, filled
// before the reader runs: the fault action must not allocate.
wchar_t CurrentPath[MAX_PATH];
wchar_t CrashPath[MAX_PATH];
wchar_t HangPath[MAX_PATH];
std::atomic<DWORD> InputStarted{0};
std::atomic<bool> InputRunning{false};

void KeepCrashInput() {
  CopyFileW(CurrentPath, CrashPath, FALSE);
  std::fwprintf(stderr, L"fuzz: crash; input kept as %ls\n", CrashPath);
}

// Ends the program when one input runs over its bound, after keeping it.
void WatchHangs() {
  for (;;) {
    Sleep(100);
    if (InputRunning.load() && GetTickCount() - InputStarted.load() > WatchdogBoundMs) {
      CopyFileW(CurrentPath, HangPath, FALSE);
      std::fwprintf(stderr, L"fuzz: hang over %lu ms; input kept as %ls\n", WatchdogBoundMs,
                    HangPath);
      std::fflush(stderr);
      TerminateProcess(GetCurrentProcess(), 3);
    }
  }
}

void SetPath(wchar_t* dest, const std::wstring& path) {
  wcsncpy(dest, path.c_str(), MAX_PATH - 1);
  dest[MAX_PATH - 1] = L'\0';
}

// ------------------------------------------------------------- the readers

std::unique_ptr<TMemoryStream> MemoryOf(const std::string& bytes) {
  auto s = std::make_unique<TMemoryStream>();
  if (!bytes.empty()) s->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  s->SetPosition(0);
  return s;
}

std::wstring WorkFolder(const wchar_t* reader) {
  return GetExeFolder() + L"fuzz-failures\\" + reader + L"\\work";
}

void ReadIni(const std::string& input) {
  const std::wstring path = WorkFolder(L"ini") + L"\\input.ini";
  WriteFileBytes(path, input);
  TUnicodeIniFile ini(path);
  TUnicodeStringList keys;
  ini.ReadSection(L"Main", keys);
  for (int32_t i = 0; i < keys.Count(); ++i) ini.ReadInt64(L"Main", keys.Get(i), 0);
  ini.WriteString(L"Main", L"fuzz", L"1");
  ini.UpdateFile();
}

void ReadXml(const std::string& input) {
  auto stream = MemoryOf(input);
  std::wstring error;
  std::unique_ptr<TNOMNode> root = LoadNOMTree(*stream, error, nullptr, 0, 0);
  if (root) {
    root->Validate();
    TMemoryStream out;
    WriteNOMXml(out, *root, 0);
  }
}

void ReadJson(const std::string& input) {
  TSimpleJsonLoader loader;
  ParseJSON(input, loader);
  TJSONObject* root = loader.Root.get();
  for (int32_t m = 0; root && m < root->MemberCount(); ++m)
    if (auto* s = dynamic_cast<TJSONstring*>(root->MemberValue(m))) s->AsString();
}

void ReadTar(const std::string& input) {
  const std::wstring folder = WorkFolder(L"tar") + L"\\out";
  auto stream = MemoryOf(input);
  ReadTarFileArchive(*stream, folder);
  DeleteFolderTree(folder, {}, false);
}

void ReadGzip(const std::string& input) {
  {
    auto source = MemoryOf(input);
    TMemoryStream target;
    GunzipMemoryStream(*source, target, 64 << 20);
  }
  TGZIPDecompressionStream2 gz(MemoryOf(input), true);
  char buffer[4096];
  int64_t total = 0;
  while (gz.Read(buffer, sizeof buffer) == static_cast<int32_t>(sizeof buffer))
    if ((total += sizeof buffer) > (64 << 20)) break;
}

void ReadScrambled(const std::string& input) {
  auto stream = MemoryOf(input);
  ReadScrambledStream(*stream, ScrambleKey);
  stream->SetPosition(0);
  ReadScrambledStream(*stream, "");
}

// The pipe server as the running client sets it up: role-7 peers read with
// the self-service class map, the protocol command acknowledged and its text
// read. Made once, on a pipe named after this process; no peer connects:
// the packets go through the reader and the queue as a child's would.
class TFuzzICClient : public TICDispatchClient {
 public:
  using TICDispatchClient::TICDispatchClient;
  TNOMNodeClassMapDynArray GetClassMap() override { return SelfServiceClassMap(); }
};

class TFuzzICServer : public TICDispatchServer {
 public:
  TFuzzICServer()
      : TICDispatchServer(L"VelFuzzInterCom" + std::to_wstring(GetCurrentProcessId()), true) {
    RegisterHandler(
        L"SelfServiceProtocolCommand", SelfServiceRole, [] { return true; },
        [this](TICDispatchClient& client, TNOMNode& node) {
          SendXml(client.Address,
                  std::make_unique<TXML_SelfServiceAcknowledge>(L"SelfServiceAcknowledge"));
          auto* command = dynamic_cast<TXML_SelfServiceProtocolCommand*>(&node);
          if (command) (void)command->GetText();
          return true;
        });
  }
  std::unique_ptr<TICDispatchClient> CreateClient(int32_t role,
                                                  const TICAddress& address) override {
    if (role == SelfServiceRole) return std::make_unique<TFuzzICClient>(this, address);
    return TICDispatchServer::CreateClient(role, address);
  }
  void Queue(std::unique_ptr<TICMessage> message) {
    std::lock_guard<TCriticalSection> lock(Lock());
    QueueMessage(std::move(message));
  }
};

// The input: pipe messages, each a 16-bit length and its bytes (a length
// past the end takes the rest). An overflow ends the connection as the
// pipe does; the end of the input is the peer's disconnection.
void ReadInterCom(const std::string& input) {
  static TFuzzICServer* const server = new TFuzzICServer;  // lives to the end
  TICPacketReader reader;
  const auto* bytes = reinterpret_cast<const uint8_t*>(input.data());
  for (size_t at = 0; at + 2 <= input.size();) {
    uint16_t size = 0;
    std::memcpy(&size, bytes + at, 2);
    at += 2;
    const uint32_t count = static_cast<uint32_t>(std::min<size_t>(size, input.size() - at));
    std::unique_ptr<TICMessage> message;
    const TICPacketReader::TResult result = reader.Handle(bytes + at, count, message);
    at += count;
    if (result == TICPacketReader::prOverflow) break;
    if (message) server->Queue(std::move(message));
  }
  server->Queue(std::make_unique<TICMessage>(icmDisconnect, nullptr, reader.PeerAddress()));
  server->ProcessMessages(0);
}

// The input as the data of a WM_COPYDATA message to the client's
// inter-process window (read on the calling thread), and to the record
// reader directly.
void ReadCopyData(const std::string& input) {
  static const HWND window = CreateInterprocessWindow(
      L"VelFuzzCopyData", [](int32_t, const std::wstring& text) { (void)text.size(); });
  std::string copy = input;  // the receiver may not write the sender's block
  COPYDATASTRUCT data{0, static_cast<DWORD>(copy.size()), copy.empty() ? nullptr : copy.data()};
  if (window) SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
  TCopyDataRecord record;
  std::wstring text;
  ReadCopyDataRecord(&data, record, text);
}

void ReadCacheList(const std::string& input) {
  TRawByteStringList entries;
  if (ParseCacheList(input, "/base/", L"fuzz.lst", entries))
    for (int32_t i = 0; i < entries.Count(); ++i)
      static_cast<TCachePackageEntry*>(entries.GetObject(i))->GetDisplayPath();
  entries.FreeObjectsAndClear();
}

void ReadQuillManifest(const std::string& input) {
  TQuillManifest manifest;
  std::string reason;
  if (ParseQuillManifest(input, "http://127.0.0.1/upd/manifest.txt?build=3&mode=1", manifest,
                         reason))
    for (const TQuillFile& file : manifest.Files) FileUrl(manifest, file);
  ReadQuillQuery(input);
}

// A raw loopback server, one connection at a time: it reads the request's
// head, sends the current answer's bytes as they are, ends its side and
// waits for the client to close. An upgrade answer first accepts the
// WebSocket upgrade and waits for the client's first frame.
class TRawHttpServer {
 public:
  TRawHttpServer() {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    FListen = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (bind(FListen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(FListen, 8) != 0 ||
        getsockname(FListen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    Port = ntohs(address.sin_port);
    std::thread([this] { Serve(); }).detach();
  }
  void SetAnswer(const std::string& answer, bool upgrade) {
    std::lock_guard<std::mutex> lock(FLock);
    FAnswer = answer;
    FUpgrade = upgrade;
  }
  uint16_t Port = 0;

 private:
  void Serve() {
    for (;;) {
      SOCKET peer = accept(FListen, nullptr, nullptr);
      if (peer == INVALID_SOCKET) continue;
      std::string head;
      char buffer[4096];
      int got = 0;
      while (head.find("\r\n\r\n") == std::string::npos &&
             (got = recv(peer, buffer, sizeof buffer, 0)) > 0)
        head.append(buffer, got);
      std::string answer;
      bool upgrade = false;
      {
        std::lock_guard<std::mutex> lock(FLock);
        answer = FAnswer;
        upgrade = FUpgrade;
      }
      if (upgrade && (!SendAll(peer, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                     "Connection: Upgrade\r\n\r\n") ||
                      recv(peer, buffer, sizeof buffer, 0) <= 0))
        answer.clear();
      SendAll(peer, answer);
      shutdown(peer, SD_SEND);
      while (recv(peer, buffer, sizeof buffer, 0) > 0) {
      }
      closesocket(peer);
    }
  }

  static bool SendAll(SOCKET peer, const std::string& bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
      const int n = send(peer, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
      if (n <= 0) return false;
      sent += n;
    }
    return true;
  }

  SOCKET FListen = INVALID_SOCKET;
  std::mutex FLock;
  std::string FAnswer;
  bool FUpgrade = false;
};

// The input as the whole answer of a loopback server to one request of the
// HTTP layer (status line, headers, chunked or sized body, gzip coding),
// then what the HTTP service reads of it.
TRawHttpServer& LoopbackServer() {
  static TRawHttpServer* const server = new TRawHttpServer;  // lives to the end
  return *server;
}

void ReadHttp(const std::string& input) {
  TRawHttpServer& server = LoopbackServer();
  static const bool bound = testsupport::BindTestCurl();
  ASSERT_TRUE(bound && server.Port) << "no curl or no loopback server";
  server.SetAnswer(input, false);
  TPerformEasyCurl perform(nullptr, -1, nullptr);
  TEasyCurl* easy = perform.Easy();
  ASSERT_NE(nullptr, easy);
  easy->Reset();
  easy->SetUrl("http://127.0.0.1:" + std::to_string(server.Port) + "/fuzz");
  easy->SetProxy("");
  easy->SetGzip();
  if (!perform.StartPerform()) return;
  while (perform.Perform()) Sleep(0);
  perform.FinishPerform();
  easy->GetResponseCode();
  easy->GetContentType();
  easy->GetFileTime();
  easy->GetHeaderLines();
}

// The input as what the browser sends on the engine stand-in's DevTools
// connection after the upgrade (WebSocket frames carrying the protocol's
// JSON), once the stand-in has sent its first command: replies, events of
// the browser and of a target session, until the browser ends it.
void ReadDevTools(const std::string& input) {
  using standin::json;
  TRawHttpServer& server = LoopbackServer();
  ASSERT_NE(0, server.Port) << "no loopback server";
  server.SetAnswer(input, true);
  HANDLE lost = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  {
    standin::TDevToolsSession session;
    session.SetOnLost([lost] { SetEvent(lost); });
    const auto read = [](const std::string& method, const json& params) {
      (void)method.size();
      (void)params.dump();
    };
    session.AddListener("", read);
    session.AddListener("S1", read);
    if (session.Open(server.Port, "/devtools/browser/fuzz")) {
      session.Send("Target.getTargets", json::object(), "", [](const json& reply) {
        (void)reply.value("result", json::object()).size();
      });
      WaitForSingleObject(lost, 10000);  // the watchdog ends a longer read
    }
  }
  CloseHandle(lost);
}

// The input through the drawing library's decoders as the setup's pictures
// use them: the codec (PNG, JPEG, GIF, WebP, ICO, BMP) with up to 8 frames
// into a buffer of the size it announces, and the SVG reader rendered onto
// a small canvas. Pictures of more than 4M pixels are opened only: the
// codec accepts up to 64M (a 256 MB buffer), and decoding such a picture
// under wine takes longer than the bound of a read by itself.
constexpr int64_t PictureDecodeBound = int64_t{1} << 22;
void ReadPicture(const std::string& input) {
  static const bool bound = PixwellBound() || BindPixwell(GetExeFolder(), true);
  ASSERT_TRUE(bound) << "Pixwell.dll cannot be bound";
  if (input.empty()) return;
  const auto size = static_cast<uint32_t>(input.size());
  if (TPixwellHandle codec = Pixwell.PixwellCodecCreate(input.data(), size)) {
    TCodecInfo info{};
    if (Pixwell.PixwellCodecGetInfo(codec, &info) && info.Width > 0 && info.Height > 0 &&
        int64_t{info.Width} * info.Height <= PictureDecodeBound) {
      std::unique_ptr<uint8_t[]> pixels(new uint8_t[size_t(info.Width) * info.Height * 4]);
      for (int32_t frame = 0; frame < std::min(info.FrameCount, 8); ++frame) {
        TCodecFrameInfo frameInfo{};
        Pixwell.PixwellCodecGetFrameInfo(codec, frame, &frameInfo);
        Pixwell.PixwellCodecGetPixels(codec, pixels.get(), frame & 1, frame, frame - 1);
      }
    }
    Pixwell.PixwellCodecDestroy(codec);
  }
  if (TPixwellHandle svg = Pixwell.PixwellSVGDOMCreateFromMemory(input.data(), size)) {
    std::vector<uint8_t> pixels(64 * 64 * 4);
    TPixelBufferDesc desc{pixels.data(), 64, 64, 2};
    TPixwellHandle props = Pixwell.PixwellSurfacePropsCreate(0, 1);
    if (TPixwellHandle canvas = Pixwell.PixwellCanvasCreate(&desc, props)) {
      const TPixwellPointF container{64, 64};
      Pixwell.PixwellSVGDOMSetContainerSize(svg, &container);
      Pixwell.PixwellSVGDOMRender(svg, canvas);
      Pixwell.PixwellCanvasDestroy(canvas);
    }
    if (props) Pixwell.PixwellSurfacePropsDestroy(props);
    Pixwell.PixwellSVGDOMDestroy(svg);
  }
}

// The display scales of the skin reader. Lengths are held to 2048 pixels:
// the grammar takes any size, and drawing a picture of hundreds of
// megabytes takes longer than the bound of a read by itself.
int32_t HeldLength(double value, uint8_t rounding) {
  return std::clamp(RoundByKind(std::clamp(value, -1e6, 1e6), rounding), -2048, 2048);
}
int32_t ScaleAt96(TObject*, uint8_t rounding, double value) { return HeldLength(value, rounding); }
int32_t ScaleAt144(TObject*, uint8_t rounding, double value) {
  return HeldLength(value * 1.5, rounding);
}

// Each line of the input (UTF-8) as a skin value: the procedural picture
// grammar with its sub-resources drawn at 96 and 144 DPI, the fill text and
// the font spec.
void ReadSkinValue(const std::string& input) {
  static const bool bound = PixwellBound() || BindPixwell(GetExeFolder(), true);
  ASSERT_TRUE(bound) << "Pixwell.dll cannot be bound";
  size_t start = 0;
  while (start <= input.size()) {
    const size_t end = std::min(input.find('\n', start), input.size());
    const std::wstring value = Utf8ToText(std::string_view(input).substr(start, end - start));
    start = end + 1;
    for (TScaleRoutine scale : {ScaleAt96, ScaleAt144}) {
      TImageScaleContext context;
      context.Scale = scale;
      try {
        CreateProceduralImage(value, context);
      } catch (const Exception&) {
        // a refused value, in the skin's own terms
      }
    }
    TSkinFill fill;
    TryParseSkinFill(value, fill);
    try {
      ParseFontSpec(value);
    } catch (const Exception&) {
    }
  }
}

// The data files of the game tools, each read from a file through the
// tool's own loader as the program's start does, then what the tool does
// with what it read (written back into memory, shown, searched).
std::wstring WorkFile(const wchar_t* reader, const std::string& input) {
  const std::wstring path = WorkFolder(reader) + L"\\input.dat";
  WriteFileBytes(path, input);
  return path;
}

void ReadClothes(const std::string& input) {
  TComplectSets sets;
  sets.LoadSets(ckClothing | ckPockets, WorkFile(L"clothes", input));
  TMemoryStream out;
  sets.WriteTo(out);
  sets.NextSlotName();
  sets.NextDressName();
  for (const auto& slot : sets.Slots) slot->RebuildSortedImgs();
}

void ReadAutoComplect(const std::string& input) {
  TEatingSets sets;
  sets.Load(WorkFile(L"autocomplect", input));
  TMemoryStream out;
  sets.WriteTo(out);
  sets.NextName();
  for (int32_t i = 0; i < sets.Count(); ++i) {
    sets.IsEmptySet(i);
    sets.IsPlaceholder(i);
  }
}

constexpr TDateTime FuzzNow = 46000.5;  // a fixed "now" for the reminders

void ReadReminder(const std::string& input) {
  TReminderHost host;
  host.Now = [] { return FuzzNow; };
  host.PageNick = [] { return std::wstring(L"Fuzz"); };
  host.LocalToServer = host.ServerToLocal = [](TDateTime date) { return date; };
  TReminderInstance reminders(host);
  reminders.LoadFromFile(WorkFile(L"reminder", input));
  (void)reminders.Serialize();
  for (int32_t i = 0; i < reminders.Count(); ++i) {
    const TReminderRecord& r = reminders.Reminder(i);
    AdvanceDueTime(r.When, r.Period, FuzzNow);
    ReminderTimeText(r.When, FuzzNow);
    ReminderHeaderText(r.Content);
    reminders.AnnouncementText(r, FuzzNow);
  }
}

void ReadNotepad(const std::string& input) {
  TNotepadInstance notepad;
  notepad.LoadFromFile(WorkFile(L"notepad", input));
  (void)notepad.Serialize();
  FindInNotes(notepad.Notes, L"\x0430" L"b", 0, 0, 0);
}

// A settings file's favourites (the legacy file is the input as well),
// written back into a file kept in memory.
void ReadFavorites(const std::string& input) {
  const std::wstring path = WorkFile(L"favorites", input);
  TUnicodeIniFile ini(path);
  const TFavorites list = ReadFavorites(ini, path);
  TUnicodeIniFile out(std::wstring{});
  WriteFavorites(out, list);
  ini.ForgetChanges();
}

void ReadStatsLog(const std::string& input) {
  TStatsSummary summary;
  AggregateStatsLog(summary, WorkFile(L"statslog", input));
}

void ReadChatLog(const std::string& input) {
  const std::wstring path = WorkFile(L"chatlog", input);
  TChatData records(true);
  TChatLogLoadInfo info;
  LoadChatLogFile(path, records, false, &info);
  LoadChatLogFile(path, records, true, &info);
  TMemoryStream out;
  records.SaveAll(out);
}

// ------------------------------------------------- the setup's own readers

bool BindPictures() {
  static const bool bound = PixwellBound() || BindPixwell(GetExeFolder(), true);
  return bound;
}

// A font list that the XML reader takes (the XML pass covers the rest).
bool FontsXmlParses(const std::string& input) {
  auto stream = MemoryOf(input);
  std::wstring error;
  return LoadNOMTree(*stream, error, nullptr, 0, 0) != nullptr;
}

// The inputs of the fonts.xml pass that added a custom font of the setup's
// face: the share that reached the fonts library's reader of font files.
int FontsXmlCustomFontsAdded = 0;

// The input as fonts.xml, read by the skin library into a fresh fonts
// library, then the fonts of the setup's face looked up through the
// aliases it added. The runner has the setup's two font files as resources
// ("PTSans-Reg.ttf", "PTSans-Bold.ttf"): a custom font that names one of
// them is read by the fonts library; other sources are looked up and
// skipped.
void ReadFontsXml(const std::string& input) {
  ASSERT_TRUE(BindPictures()) << "Pixwell.dll cannot be bound";
  CreateFontsLibrary();
  {
    TSkinLibrary library(L"1");
    auto stream = MemoryOf(input);
    library.ReadFontsXml(*stream);
    for (const bool bold : {false, true}) {
      bool made = false;
      const TPixwellHandle typeface =
          FontsLibrary()->FindTypeface(L"PT Sans", true, made, bold, false);
      if (made && typeface) Pixwell.PixwellTypefaceDestroy(typeface);
      if (typeface && !made) {
        ++FontsXmlCustomFontsAdded;
        break;
      }
    }
    for (const wchar_t* spec : {L"PT Sans_15b", L"Alias_9"}) {
      try {
        library.FindFont(spec, 0, ScaleAt96, nullptr);
      } catch (const Exception&) {
      }
    }
  }
  FreeFontsLibrary();
}

// The output of a 7z item in memory, refused past 16 MB (a short write:
// the item fails as on a full disk).
class TCappedOutput : public TMemoryStream {
 public:
  int32_t Write(const void* buffer, int32_t count) override {
    if (GetPosition() + count > (16 << 20)) return 0;
    return TMemoryStream::Write(buffer, count);
  }
};

// The input as a 7z archive opened from memory through 7zxa.dll (the
// password "fuzz" tried), every item's properties and output path read,
// then every item extracted into capped memory streams; folders are made
// under a work folder, removed after each input.
void ReadSevenZip(const std::string& input) {
  static const bool bound = BindSevenZipApi(GetExeFolder() + L"7zxa.dll", false, 0);
  ASSERT_TRUE(bound) << "7zxa.dll cannot be bound";
  const std::wstring folder = WorkFolder(L"sevenzip") + L"\\out";
  {
    TSevenZipDecompress archive;
    TStreamDynArray streams;
    streams.push_back(MemoryOf(input));
    TSevenZipDecompressOpenParams params;
    InitSevenZipOpenParams(params);
    params.Passwords = {L"fuzz"};
    if (!archive.Open(std::move(streams), params)) return;
    archive.OnProgress = [](int64_t, int64_t bytes) { return bytes < (int64_t{64} << 20); };
    archive.OnCreateFile = [](const std::wstring&, std::unique_ptr<TStream>& stream) {
      stream = std::make_unique<TCappedOutput>();
      return true;
    };
    archive.OnWriteError = [](TStream&, bool) { return false; };
    for (int32_t i = 0; i < archive.Count(); ++i) {
      archive.SetSelected(i, true);
      archive.GetItemPath(i);
    }
    archive.Extract(folder);
  }
  DeleteFolderTree(folder, {}, false);
}

// The input (UTF-8) as the text of the setup's HTML label: parsed, laid
// out at two widths, measured, its copy blocks collected and painted into
// the form's back buffer.
void ReadHtmlLabel(const std::string& input) {
  ASSERT_TRUE(BindPictures()) << "Pixwell.dll cannot be bound";
  static testsupport::TControlFormDouble* const form = [] {
    StartApplication(std::make_unique<testsupport::TClockApp>());
    static const std::string face =
        ReadFileBytes(L"Z:\\usr\\share\\fonts\\truetype\\paratype\\PTS55F.ttf");
    auto* fonts = new TFontsLibrary;  // lives to the end
    fonts->AddCustomFont(L"PT Sans", face.data(), uint32_t(face.size()), false, false);
    auto* made = testsupport::MakeControlForm(400, 300, 96).release();
    made->Fonts = fonts;
    return made;
  }();
  ASSERT_NE(nullptr, form->Fonts) << "no form";
  constexpr TSkinId LabelSkins[] = {33, 42};  // wrapping; single line with ellipsis
  std::unique_ptr<THtmlLabel> label(
      CreateElement<THtmlLabel>(LabelSkins[input.size() % 2], form));
  label->SetBoundsPx({10, 10, 390, 210});
  label->SetText(Utf8ToText(input));
  TPoint size{};
  label->GetContentSize(0, size);
  label->GetContentSize(2, size);
  (void)label->GetDisplayText();
  for (int32_t run = 0; run < static_cast<int32_t>(label->Runs.size()); ++run)
    (void)label->CollectCopyBlock(run);
  form->PaintBackBuffer(true);
  label->SetBoundsPx({0, 0, 37, 12});
  label->Relayout();
  form->PaintBackBuffer(true);
}

// The runner's own check: an input naming a failure makes it.
void ReadProbe(const std::string& input) {
  if (input.find("crash") != std::string::npos) *static_cast<volatile int*>(nullptr) = 1;
  if (input.find("hang") != std::string::npos)
    for (;;) Sleep(1000);
  if (input.find("slow") != std::string::npos) Sleep(RereadBoundMs + 500);
  static bool slowedOnce = false;
  if (input.find("busy") != std::string::npos && !slowedOnce) {
    slowedOnce = true;
    Sleep(HangBoundMs + 500);
  }
  if (input.find("alloc") != std::string::npos)
    delete[] new char[AllocationCap + 1];
}

struct TReader {
  const wchar_t* Name;
  std::function<void(const std::string&)> Read;
  std::vector<std::string> Tokens;
};

const std::vector<TReader>& Readers() {
  static const std::vector<TReader> readers = {
      {L"ini", ReadIni,
       {"[", "]", "=", "\r\n", "\n", std::string(1, '\0'), "\xFF\xFE", "\xFE\xFF",
        "\xEF\xBB\xBF", "\xD8", "\xDC", "\xC3", "#", ";", " ", "0x", "$", "-2147483648"}},
      {L"xml", ReadXml,
       {"<", ">", "/>", "</", "&", ";", "&#x", "&#", "&amp;", "\"", "'", "=", "<!--", "-->",
        "<![CDATA[", "]]>", "<?", "?>", "<?xml encoding='us-ascii'?>", "<!DOCTYPE [", "]",
        "\xF0\x9F\x98", "\xF4\x90\x80\x80", "\xC0\xAF", "\xFF\xFE", "\xEF\xBB\xBF", "<a>",
        "</a>", "&#xFFFFFFFF;", "&#99999999999;"}},
      {L"json", ReadJson,
       {"[", "]", "{", "}", ",", ":", "\"", "\\", "\\u", "\\ud83d", "\\ude00", "-", "+", ".",
        "e", "1e", "true", "false", "null", "99999999999999999999", "1e999", "\xEF\xBB\xBF",
        "[[[[[[[[", "{\"a\":", "\"\\u00"}},
      {L"tar", ReadTar,
       {"ustar", "ustar  ", "././@LongLink", "../", "/", "C:", "\\", "CON", "nul.txt",
        std::string(1, '\x80'), std::string(1, '\xFF'), "L", "K", "x", "g", "5", "0",
        "27 path=a/b/c\n", "99999999999 size=1\n", "77777777777", std::string(512, '\0')}},
      {L"gzip", ReadGzip,
       {"\x1F\x8B\x08", std::string("\x1F\x8B\x08\x1F\0\0\0\0\0\xFF", 10), std::string(1, '\0'),
        "\xFF\xFF\xFF\xFF", std::string("\x03\0", 2), "\x01\x00\x00\xFF\xFF"}},
      {L"scrambled", ReadScrambled,
       {"ROX", "RO", std::string(16, '\0'), ScrambleKey, std::string(19, '\xFF')}},
      {L"intercom", ReadInterCom,
       {std::string("\x02\x00\x14\x00", 4), std::string("\x03\x02", 2),
        std::string("\x02\x01", 2), std::string("\x02\x03", 2), std::string("\x02\x04", 2),
        std::string("\x07\0\0\0", 4), "\xFF\xFF", std::string("\0\0\0\x01", 4), "<SelfServiceProtocolCommand",
        "<SelfServiceAcknowledge/>", " Text=\"", "\"/>", "<", ">", "&#", "\xEF\xBB\xBF"}},
      {L"copydata", ReadCopyData,
       {std::string("\x01\0\0\0", 4), std::string("\x06\0\0\0", 4), std::string(2, '\0'),
        "\xFF\xFF\xFF\x7F", "\x00\xD8", "\x00\xDC", std::string(1802, 'A')}},
      {L"cachelist", ReadCacheList,
       {"\t", "\r\n", "\n", "\r", ".", "-1", "../", "/", "\\", ":", "%", "?", "*",
        "9223372036854775807", "-9223372036854775808", "99999999999999999999", "0123456789abcdef",
        "\xD0\x96", "\xC0\xAF", "CON", "a/./b"}},
      {L"quillmanifest", ReadQuillManifest,
       {"quillpatch 1\n", "build ", "base ", "file ", "\r\n", "\n", "#", " ", "://", "../",
        "./", "//", "\\", ":", std::string(1, '\0'), "2147483647", "2147483648", "-1",
        "9999999999999999999", std::string(64, 'f'), "\xD0\x96", "?build=", "&mode=1",
        "version=-1"}},
      {L"http", ReadHttp,
       {"HTTP/1.1 ", "HTTP/1.0 ", "HTTP/2 ", "200 OK", "100 Continue\r\n\r\n", "301", "304", "\r\n",
        "\r\n\r\n", "\n", ": ", "Content-Length: ", "Transfer-Encoding: chunked\r\n",
        "Content-Encoding: gzip\r\n", "Content-Type: text/html; charset=utf-8\r\n",
        "Last-Modified: Thu, 01 Jan 1970 00:00:00 GMT\r\n", "Location: /x\r\n",
        "Connection: close\r\n", "0\r\n\r\n", "ffffffff\r\n", "fffffffffffffffff", "-1",
        "99999999999", " ", "\t", std::string(1, '\0'), "\x1F\x8B\x08"}},
      {L"devtools", ReadDevTools,
       {"\x81", "\x01", "\x80", "\x89", "\x8A", "\x88", "\x7E", "\x7F", "\xFF\xFF",
        std::string("\x7F\0\0\0\0\x3F\xFF\xFF\xFF", 9), std::string("\x7F\xFF", 2),
        "{\"id\":", "1", "1.5", "-1", "\"method\":\"", "\"params\":", "\"sessionId\":\"S1\"",
        "\"result\":", "\"error\":", "{", "}", "[", "]", "\"", ",", ":", "null", "\\u00",
        "\xC3\x28", "\xED\xA0\x80"}},
      {L"picture", ReadPicture,
       {"\x89PNG\r\n\x1A\n", "IHDR", "IDAT", "IEND", "PLTE", "tRNS", "acTL", "fcTL",
        "\xFF\xD8\xFF", "\xFF\xC0", "\xFF\xC4", "\xFF\xDA", "\xFF\xD9", "GIF89a", "NETSCAPE2.0",
        "\x21\xF9\x04", "\x2C", "\x3B", "RIFF", "WEBP", "VP8 ", "VP8L", "VP8X", "ANIM", "ANMF",
        "<svg", "</svg>", " width=\"", " viewBox=\"0 0 ", "<path d=\"M", "<linearGradient",
        "99999", "-1", "1e38", std::string("\x00\x00\x20\x00", 4), "\xFF\xFF\xFF\x7F",
        std::string("\x00\x00\x00\x00", 4)}},
      {L"skin", ReadSkinValue,
       {"IMAGE:", "CREATEIMAGE:", "RRECT:", ";UPRRECT:", ";BOTTOMRRECT:", ";LEFTRRECT:",
        ";RIGHTRRECT:", ";FULLRRECT:", ";TRIANGLEUP:", ";FILE:", "vgrad-", "hgrad-", "FF102030",
        "00000000", ",", ";", "-", "_", "\n", "2147483647", "65535", "65536", "-1", "0x7FFFFFFF",
        "1e10", "\xD0\x96", "_15biuwa_150"}},
      {L"clothes", ReadClothes,
       {std::string("\x07\0\0\0", 4), std::string("\x06\0\0\0", 4), "\xFF\xFF\xFF\x7F",
        "\xFF\xFF\xFF\xFF", std::string("\0\0\0\x80", 4), "\r\0\n\0", "\n\0", "\r\0",
        "_\0", std::string(2, '\0'), "\x00\xD8", "\x00\xDC", "9\x009\x009\0"}},
      {L"autocomplect", ReadAutoComplect,
       {std::string("\x08\0\0\0", 4), "\xFF\xFF\xFF\x7F", "\xFF\xFF\xFF\xFF",
        std::string("\0\0\0\x80", 4), "\r\0\n\0", "\n\0", "1\0", "0\0",
        std::string(2, '\0'), "\x00\xD8", "\x00\xDC"}},
      {L"reminder", ReadReminder,
       {std::string("\x01\0\0\0", 4), "\xFF\xFF\xFF\x7F", "\xFF\xFF\xFF\xFF",
        std::string("\0\0\0\0\0\0\xF8\x7F", 8), std::string("\0\0\0\0\0\0\xF0\x7F", 8),
        std::string("\0\0\0\0\0\0\xF0\xFF", 8), std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xEF\x7F", 8),
        std::string("\x01\0\0\0\0\0\0\0", 8), std::string("\0\0\0\0\0\0\xE0\xC1", 8),
        "\r\0\n\0", std::string(2, '\0'), "\x00\xD8", "\x00\xDC"}},
      {L"notepad", ReadNotepad,
       {std::string("\x01\0\0\0", 4), "\xFF\xFF\xFF\x7F", "\xFF\xFF\xFF\xFF",
        std::string("\0\0\0\0\0\0\xF8\x7F", 8), std::string("\0\0\0\0\0\0\xF0\x7F", 8),
        "\x30\x04", "b\0", "\r\0\n\0", std::string(2, '\0'), "\x00\xD8", "\x00\xDC"}},
      {L"favorites", ReadFavorites,
       {"[Favorites]\r\n", "[FavoritesData]\r\n", "NewFavoriteForm_Left=1\r\n", "Count=",
        "Name", "Url", "ShortCut", "=", "\r\n", "2147483647", "-2147483648", "1001", "65536",
        "-1", "$FFFF", "0x", "\xFF\xFE", "\xEF\xBB\xBF", "\xD0\x96", std::string(1, '\0')}},
      {L"statslog", ReadStatsLog,
       {"\x04", "\x03", "\x05", "\xFF\xFF\xFF\x7F", "\xFF\xFF\xFF\xFF", std::string(4, '\0'),
        std::string("\0\0\0\0\0\0\xF8\x7F", 8), std::string("\0\0\0\0\0\0\xF0\x7F", 8),
        std::string("\0\0\0\0\0\0\xF0\xFF", 8), std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xEF\x7F", 8)}},
      {L"chatlog", ReadChatLog,
       {"\xFF\xFF\xFF\x7F", "\xFF\xFF\xFF\xFF", std::string(4, '\0'), std::string("\x01\0\0\0", 4),
        std::string("\x02\0\0\0", 4), std::string("\0\0\0\x80", 4), "\r\0\n\0",
        std::string(2, '\0'), "\x00\xD8", "\x00\xDC", std::string(8, '\xFF')}},
      {L"fontsxml", ReadFontsXml,
       {"<Fonts>", "</Fonts>", "<Alias Face=\"", "\" AltFace=\"", "<Custom Face=\"",
        "\" Source=\"", "PTSans-Reg.ttf", "PT Sans", " Bold=\"", " Italic=\"", "\"/>", "1", "0",
        "-1", "2147483648", "<", ">", "&#", "&amp;", "\xEF\xBB\xBF", "\xD0\x96"}},
      {L"sevenzip", ReadSevenZip,
       {"7z\xBC\xAF\x27\x1C", std::string("\x00\x04", 2), std::string("\x01\x04\x06\x00", 4),
        "\x17", "\x0B", "\x0C", "\x09", "\x0A", "\x05", "\x11", "\x19", "\x14", std::string(1, '\0'),
        "\xFF\xFF\xFF\xFF", std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x7F", 8),
        std::string("\x21\x01\x00", 3), std::string("\x03\x01\x01\x05\x5D", 5),
        std::string("\x06\xF1\x07\x01", 4), "..\\", "C:\\", std::string(".\0.\0/\0", 6)}},
      {L"htmllabel", ReadHtmlLabel,
       {"<html>", "</html>", "<b>", "</b>", "<i>", "</i>", "<u>", "</u>", "<strong>", "<br/>",
        "<a href=\"", "\" title=\"", "\">", "</a>", "<boxed>", "</boxed>", "<copytoclipboard>",
        "</copytoclipboard>", "<externalelem ind=\"", "2147483647", "-1", "&nbsp;", "&ndash;",
        "&#x", "&#", ";", " ", "\r\n", "\t", "\xE2\x80\xA6", "\xD0\x96", "\xF0\x9F\x98\x80",
        std::string(200, 'w')}},
      {L"probe", ReadProbe, {}},
  };
  return readers;
}

// The front end of a reader that another reader's pass covers: a damaged
// input that it refuses is drawn again (up to 32 times), so that the pass
// spends its inputs past it. None for most readers.
std::function<bool(const std::string&)> FrontEndOf(const std::wstring& name) {
  if (name == L"fontsxml") return FontsXmlParses;
  return nullptr;
}

// ---------------------------------------------------------- one reader's run

std::vector<std::string> FolderFiles(const std::wstring& folder) {
  std::vector<std::string> files;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return files;
  std::vector<std::wstring> names;
  do {
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && data.cFileName[0] != L'.')
      names.push_back(data.cFileName);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  std::sort(names.begin(), names.end());
  for (const std::wstring& name : names) files.push_back(ReadFileBytes(folder + L"\\" + name));
  return files;
}

int EnvInt(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::atoi(value) : fallback;
}

struct TTally {
  int Inputs = 0;
  int Failures = 0;
};

class TRun {
 public:
  explicit TRun(const TReader& reader) : FReader(reader) {
    FFolder = GetExeFolder() + L"fuzz-failures\\" + reader.Name;
    CreateDirectoryW((GetExeFolder() + L"fuzz-failures").c_str(), nullptr);
    CreateDirectoryW(FFolder.c_str(), nullptr);
    CreateDirectoryW((FFolder + L"\\work").c_str(), nullptr);
    SetPath(CurrentPath, FFolder + L"\\current.bin");
    FCurrent = CreateFileW(CurrentPath, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                           nullptr, CREATE_ALWAYS, 0, nullptr);
  }
  ~TRun() { CloseHandle(FCurrent); }
  TRun(const TRun&) = delete;
  TRun& operator=(const TRun&) = delete;

  // Runs one input; a failure keeps it and is reported under label.
  void Run(const std::string& input, const std::string& label) {
    ++FTally.Inputs;
    const std::wstring index = std::to_wstring(FTally.Inputs);
    SetPath(CrashPath, FFolder + L"\\crash-" + index + L".bin");
    SetPath(HangPath, FFolder + L"\\hang-" + index + L".bin");
    WriteCurrent(input);
    const int failures = FTally.Failures;
    DWORD took = Read(input, label, index);
    if (took > HangBoundMs && FTally.Failures == failures) {
      took = Read(input, label, index);
      if (took > RereadBoundMs)
        Keep(L"hang", index, label,
             "a read over " + std::to_string(HangBoundMs) + " ms that took " +
                 std::to_string(took) + " ms when read again");
    }
  }

  const TTally& Tally() const { return FTally; }

 private:
  // One read of the input; answers how long it took.
  DWORD Read(const std::string& input, const std::string& label, const std::wstring& index) {
    OverAllocation.store(false);
    HeapAllocErrorSize.store(0);
    const DWORD started = GetTickCount();
    InputStarted.store(started);
    InputRunning.store(true);
    std::string thrown;
    try {
      FReader.Read(input);
    } catch (const Exception&) {
      // a refusal in the reader's own terms
    } catch (const std::bad_alloc&) {
      if (!OverAllocation.load()) thrown = "std::bad_alloc";
    } catch (const std::exception& e) {
      thrown = e.what();
    } catch (...) {
      thrown = "an unknown exception";
    }
    InputRunning.store(false);
    const DWORD took = GetTickCount() - started;
    if (OverAllocation.load()) Keep(L"alloc", index, label, "a request over 256 MB");
    if (const int32_t refused = HeapAllocErrorSize.load())
      Keep(L"alloc", index, label, "a private-heap request of " + std::to_string(refused) +
                                       " bytes that the system refused");
    if (!thrown.empty()) Keep(L"throw", index, label, "threw " + thrown);
    return took;
  }

  // The input in current.bin, rewritten in place (cheaper than a new file
  // each time under wine). The file stays readable for the copies.
  void WriteCurrent(const std::string& input) {
    LARGE_INTEGER start{};
    DWORD written = 0;
    const bool ok =
        FCurrent != INVALID_HANDLE_VALUE && SetFilePointerEx(FCurrent, start, nullptr, FILE_BEGIN) &&
        (input.empty() || WriteFile(FCurrent, input.data(), static_cast<DWORD>(input.size()),
                                    &written, nullptr)) &&
        written == input.size() && SetEndOfFile(FCurrent);
    ASSERT_TRUE(ok) << "current.bin cannot be written";
  }

  void Keep(const wchar_t* kind, const std::wstring& index, const std::string& label,
            const std::string& what) {
    ++FTally.Failures;
    const std::wstring kept = FFolder + L"\\" + kind + L"-" + index + L".bin";
    CopyFileW(CurrentPath, kept.c_str(), FALSE);
    ADD_FAILURE() << label << ": " << what << "; input kept as "
                  << std::string(kept.begin(), kept.end());
  }

  const TReader& FReader;
  std::wstring FFolder;
  TTally FTally;
  HANDLE FCurrent = INVALID_HANDLE_VALUE;
};

// Runs the reader's inputs; inputs (when given) receives how many ran.
void RunReader(const std::wstring& name, int* inputs = nullptr) {
  static std::once_flag started;
  std::call_once(started, [] {
    AtTestFault(KeepCrashInput);
    // An exception that leaves a thread of the reader ends the program too.
    std::set_terminate([] {
      KeepCrashInput();
      std::fflush(stderr);
      TerminateProcess(GetCurrentProcess(), 3);
    });
    std::thread(WatchHangs).detach();
  });
  ASSERT_TRUE(testsupport::BindTestZLib()) << "zlib1.dll cannot be bound";
  const TReader* reader = nullptr;
  for (const TReader& r : Readers())
    if (name == r.Name) reader = &r;
  ASSERT_NE(nullptr, reader);
  const std::wstring root = SourcePath(L"tests\\fuzz\\");
  std::vector<std::string> corpus = FolderFiles(root + L"corpus\\" + name);
  if (name == L"probe") corpus = {std::string("probe ") + std::getenv("VEL_FUZZ_PROBE")};
  ASSERT_FALSE(corpus.empty()) << "no corpus for this reader";
  TRun run(*reader);
  int i = 0;
  for (const std::string& input : FolderFiles(root + L"regressions\\" + name))
    run.Run(input, "regression " + std::to_string(i++));
  i = 0;
  for (const std::string& input : corpus) run.Run(input, "seed " + std::to_string(i++));
  const int count = EnvInt("VEL_FUZZ_COUNT", 2000);
  fuzz::TFuzzMutator mutator(corpus, reader->Tokens,
                             static_cast<uint32_t>(EnvInt("VEL_FUZZ_SEED", 1)));
  const auto frontEnd = FrontEndOf(name);
  for (i = 0; i < count; ++i) {
    std::string input = mutator.Next();
    for (int draw = 1; frontEnd && draw < 32 && !frontEnd(input); ++draw) input = mutator.Next();
    run.Run(input, "input " + std::to_string(i));
  }
  std::printf("fuzz: %ls: %d inputs, %d failures\n", reader->Name, run.Tally().Inputs,
              run.Tally().Failures);
  if (inputs) *inputs = run.Tally().Inputs;
}

TEST(Fuzz, Ini) { RunReader(L"ini"); }
TEST(Fuzz, Xml) { RunReader(L"xml"); }
TEST(Fuzz, Json) { RunReader(L"json"); }
TEST(Fuzz, Tar) { RunReader(L"tar"); }
TEST(Fuzz, Gzip) { RunReader(L"gzip"); }
TEST(Fuzz, Scrambled) { RunReader(L"scrambled"); }
TEST(Fuzz, InterCom) { RunReader(L"intercom"); }
TEST(Fuzz, CopyData) { RunReader(L"copydata"); }
TEST(Fuzz, CacheList) { RunReader(L"cachelist"); }
TEST(Fuzz, QuillManifest) { RunReader(L"quillmanifest"); }
TEST(Fuzz, Http) { RunReader(L"http"); }
TEST(Fuzz, DevTools) { RunReader(L"devtools"); }
TEST(Fuzz, Picture) { RunReader(L"picture"); }
TEST(Fuzz, Skin) { RunReader(L"skin"); }
TEST(Fuzz, Clothes) { RunReader(L"clothes"); }
TEST(Fuzz, AutoComplect) { RunReader(L"autocomplect"); }
TEST(Fuzz, Reminder) { RunReader(L"reminder"); }
TEST(Fuzz, Notepad) { RunReader(L"notepad"); }
TEST(Fuzz, Favorites) { RunReader(L"favorites"); }
TEST(Fuzz, StatsLog) { RunReader(L"statslog"); }
TEST(Fuzz, ChatLog) { RunReader(L"chatlog"); }
// Most inputs keep a custom font entry that names a font file of the
// runner: the pass reaches the reader of font files, not only the XML.
TEST(Fuzz, FontsXml) {
  FontsXmlCustomFontsAdded = 0;
  int inputs = 0;
  RunReader(L"fontsxml", &inputs);
  std::printf("fuzz: fontsxml: %d inputs added a custom font\n", FontsXmlCustomFontsAdded);
  EXPECT_GT(FontsXmlCustomFontsAdded * 4, inputs) << "too few inputs reach the fonts";
}
TEST(Fuzz, SevenZip) { RunReader(L"sevenzip"); }
TEST(Fuzz, HtmlLabel) { RunReader(L"htmllabel"); }

// ------------------------------------------- seeds of the tools' data files

// The seeds of the tools' readers, written by the tools' own writers into
// tests/fuzz/corpus/<reader>/ (run through scripts/fuzz seeds).
std::wstring SeedPath(const wchar_t* reader, const wchar_t* name) {
  const std::wstring folder = SourcePath(L"tests\\fuzz\\corpus\\") + reader;
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder + L"\\" + name;
}

void MakeClothesSeeds() {
  TComplectSets empty;
  ASSERT_TRUE(empty.SaveSets(SeedPath(L"clothes", L"empty.dat")));
  TComplectSets sets;
  for (int i = 0; i < 2; ++i) {
    auto slot = std::make_unique<TSlotItem>();
    slot->Name = std::to_wstring(i + 1);
    slot->Imgs = {L"p1.png", L"p2.png"};
    slot->Cnts = {L"3", L"1"};
    slot->Nums = {L"2", L"10"};
    slot->Types = {L"1", L"1"};
    slot->Artikuls = {L"700", L""};
    sets.Slots.push_back(std::move(slot));
    auto dress = std::make_unique<TDressItem>();
    dress->Name = i ? L"\x0411\x043e\x0439" : L"Walk";
    dress->Artikuls = {L"a1", L"a2", L"a3"};
    dress->Imgs = {L"d1.png", L"d2.png", L"d3.png"};
    dress->Key = {L"k", L"", L"k3"};
    sets.Dresses.push_back(std::move(dress));
  }
  ASSERT_TRUE(sets.SaveSets(SeedPath(L"clothes", L"sets.dat")));
}

void MakeAutoComplectSeeds() {
  TEatingSets empty;
  ASSERT_TRUE(empty.Save(SeedPath(L"autocomplect", L"empty.dat")));
  TEatingSets sets;
  sets.AddSet(L"1", L"1", L"0");
  sets.AddEntry(0, L"e1.png", L"101", L"art1", L"1", L"5", L"\x0425\x043b\x0435\x0431");
  sets.AddEntry(0, L"e2.png", L"102", L"art2", L"2", L"9", L"drink");
  sets.AddSet(L"2", L"0", L"1");
  sets.AddEntry(1, L"", L"", L"", L"", L"", L"");
  sets.AddSet(L"Feast", L"0", L"0");
  sets.AddEntry(2, L"e3.png", L"103", L"art3", L"1", L"0", L"");
  ASSERT_TRUE(sets.Save(SeedPath(L"autocomplect", L"sets.dat")));
}

void MakeReminderSeeds() {
  TReminderHost host;
  host.Now = [] { return FuzzNow; };
  TReminderInstance reminders(host);
  ASSERT_TRUE(WriteToolDataFile(SeedPath(L"reminder", L"empty.dat"), reminders.Serialize(), false));
  const struct {
    TDateTime When;
    double Period;
    bool Disabled, ServerTime;
    const wchar_t* Content;
  } rows[] = {
      {FuzzNow + 0.25, 0, false, false, L"once"},
      {FuzzNow - 3, 1, false, true, L"daily\r\nsecond line"},
      {FuzzNow + 10, 7, true, false, L"\x043d\x0435\x0434\x0435\x043b\x044f"},
  };
  for (const auto& row : rows) {
    auto r = std::make_unique<TReminderRecord>();
    r->When = row.When;
    r->Period = row.Period;
    r->Disabled = row.Disabled;
    r->ServerTime = row.ServerTime;
    r->Content = row.Content;
    ASSERT_TRUE(reminders.AddReminder(std::move(r)));
  }
  ASSERT_TRUE(WriteToolDataFile(SeedPath(L"reminder", L"three.dat"), reminders.Serialize(), false));
}

void MakeNotepadSeeds() {
  TNotepadInstance notepad;
  notepad.Now = [] { return FuzzNow; };
  ASSERT_TRUE(WriteToolDataFile(SeedPath(L"notepad", L"empty.dat"), notepad.Serialize(), false));
  notepad.NewNote().Content = L"first note\r\nab \x0430" L"b";
  notepad.NewNote().Content = L"";
  notepad.NewNote().Content = std::wstring(40, L'\x044F');
  ASSERT_TRUE(WriteToolDataFile(SeedPath(L"notepad", L"notes.dat"), notepad.Serialize(), false));
}

void MakeStatsLogSeeds() {
  const std::wstring empty = SeedPath(L"statslog", L"empty.dat");
  ResetStatsLog(empty);
  const std::wstring path = SeedPath(L"statslog", L"samples.dat");
  ResetStatsLog(path);
  AppendStatsRecord(120, 35, 180000000, 2.5, 12.5, 1000, path);
  AppendStatsRecord(90, -1, 190000000, 0, 99.9, 2000, path);
  AppendStatsRecord(0, 0, 0, 1e6, 0, 0, path);
}

void MakeChatLogSeeds() {
  TChatData records(true);
  for (int i = 0; i < 4; ++i) {
    auto* record = new TChatRecord;
    record->Assign(static_cast<uint32_t>(100 + i), 1700000000 + i * 60,
                   L"line " + std::to_wstring(i) + L" \x043f\x0440\x0438\x0432\x0435\x0442",
                   L"From", i % 2 ? L"To" : L"", static_cast<TChatSendChannel>(i * 3));
    records.Add(record);
  }
  const std::wstring whole = SeedPath(L"chatlog", L"whole.chat");
  ASSERT_TRUE(SaveChatLogFile(whole, records));
  const std::wstring blocks = SeedPath(L"chatlog", L"blocks.chat");
  DeleteFileW(blocks.c_str());
  TChatData appended(true);
  for (int block = 0; block < 2; ++block) {
    for (int i = 0; i < 2; ++i) {
      auto* record = new TChatRecord;
      record->Assign(static_cast<uint32_t>(200 + block * 2 + i), 1700001000 + block * 60 + i,
                     L"block " + std::to_wstring(block), L"Sender", L"", TChatSendChannel::csPrivate);
      appended.Add(record);
    }
    ASSERT_GT(AppendChatLogBlock(blocks, appended), 0);
  }
}

// Writes the seeds; skipped unless VEL_FUZZ_MAKE_SEEDS is set.
TEST(Fuzz, MakeToolSeeds) {
  if (!std::getenv("VEL_FUZZ_MAKE_SEEDS")) GTEST_SKIP() << "run by scripts/fuzz seeds";
  MakeClothesSeeds();
  MakeAutoComplectSeeds();
  MakeReminderSeeds();
  MakeNotepadSeeds();
  MakeStatsLogSeeds();
  MakeChatLogSeeds();
}

// Started by the test below only.
TEST(Fuzz, Probe) {
  if (!std::getenv("VEL_FUZZ_PROBE")) GTEST_SKIP() << "runs as the child of RunnerKeepsFailures";
  RunReader(L"probe");
}

// A crash, a hang and an over-allocation each fail the run and leave the
// input that caused it under its kind's name; one read slowed by a busy
// machine does not.
TEST(Fuzz, RunnerKeepsFailures) {
  const std::wstring folder = GetExeFolder() + L"fuzz-failures\\probe\\";
  struct TCase {
    const char* Probe;
    const wchar_t* Kept;  // nullptr: the run passes and keeps nothing
  };
  const TCase cases[] = {
      {"crash", L"crash"}, {"hang", L"hang"}, {"slow", L"hang"}, {"alloc", L"alloc"},
      {"busy", nullptr}};
  for (const TCase& c : cases) {
    for (const wchar_t* kind : {L"crash", L"hang", L"alloc"})
      DeleteFileW((folder + kind + L"-1.bin").c_str());
    SetEnvironmentVariableA("VEL_FUZZ_PROBE", c.Probe);
    SetEnvironmentVariableA("VEL_FUZZ_COUNT", "0");
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(exe) + L"\" --gtest_filter=Fuzz.Probe";
    // The child's own report (a failing test) would read as this run's.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = startup.hStdError = nul;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &process);
    CloseHandle(nul);
    ASSERT_TRUE(started) << c.Probe;
    const DWORD waited = WaitForSingleObject(process.hProcess, WatchdogBoundMs + 60000);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    if (waited != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 9);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    SetEnvironmentVariableA("VEL_FUZZ_PROBE", nullptr);
    SetEnvironmentVariableA("VEL_FUZZ_COUNT", nullptr);
    EXPECT_EQ(WAIT_OBJECT_0, waited) << c.Probe << ": the run did not end";
    if (c.Kept) {
      EXPECT_NE(0u, code) << c.Probe << ": the run passed";
      EXPECT_EQ(std::string("probe ") + c.Probe, ReadFileBytes(folder + c.Kept + L"-1.bin"))
          << c.Probe << ": input not kept";
    } else {
      EXPECT_EQ(0u, code) << c.Probe << ": the run failed";
      for (const wchar_t* kind : {L"crash", L"hang", L"alloc"})
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((folder + kind + L"-1.bin").c_str()))
            << c.Probe << ": an input was kept";
    }
  }
}

}  // namespace
