// The pipe service over real pipes: a raw Win32 client speaking the wire
// format by hand against the running client's server (acknowledgement,
// malformed packets, the body cap), the self-service client's hand-over,
// the URL check, the pipe name, and the server's recoveries (a refused
// security text, a failed first instance).
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

#include "client/shell/ClientInterComUtil.h"
#include "client/shell/Common.h"
#include "client/shell/InterComSelfService.h"
#include "client/shell/VelMainFrm.h"
#include "client/shell/ClientUtils.h"
#include "client/services/i18n.h"
#include "tests/shell/ShellFixture.h"
#include "tests/support/TestLog.h"
#include "tests/support/TestSupport.h"

namespace {

std::atomic<int> PipeCounter{0};

std::wstring UniquePipeName() {
  return L"VelTestPipe_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
         std::to_wstring(++PipeCounter);
}

std::string Packet(uint8_t format, uint8_t kind, const std::string& payload) {
  std::string bytes{static_cast<char>(format), static_cast<char>(kind)};
  const uint32_t length = static_cast<uint32_t>(payload.size());
  bytes.append(reinterpret_cast<const char*>(&length), format == ICLongFormat ? 4 : 2);
  return bytes + payload;
}

std::string CommandXml(const std::string& text) {
  return "\xEF\xBB\xBF<SelfServiceProtocolCommand Text=\"" + text + "\"/>";
}

// A client written against the wire format only: synchronous handle,
// message read mode, packets built by hand.
class TRawPipe {
 public:
  explicit TRawPipe(const std::wstring& name) {
    const std::wstring path = L"\\\\.\\pipe\\" + name;
    for (int i = 0; i < 100 && FHandle == INVALID_HANDLE_VALUE; ++i) {
      FHandle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            0, nullptr);
      if (FHandle == INVALID_HANDLE_VALUE) Sleep(50);
    }
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (FHandle != INVALID_HANDLE_VALUE) SetNamedPipeHandleState(FHandle, &mode, nullptr, nullptr);
  }
  ~TRawPipe() {
    if (FHandle != INVALID_HANDLE_VALUE) CloseHandle(FHandle);
  }
  bool Open() const { return FHandle != INVALID_HANDLE_VALUE; }
  bool Write(const std::string& bytes) {
    DWORD written = 0;
    return WriteFile(FHandle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
  }
  void Init(int32_t word0, int32_t word1, int32_t role) {
    TICAddress address;
    address.Words[0] = word0;
    address.Words[1] = word1;
    address.Words[3] = role;
    ASSERT_TRUE(Write(Packet(ICShortFormat, ickInit,
                             std::string(reinterpret_cast<const char*>(&address), 20))));
  }
  // One pipe message, waited for up to ms; empty when none came. broken:
  // the server ended the connection.
  std::string Read(DWORD ms, bool* broken = nullptr) {
    for (DWORD waited = 0; waited <= ms; waited += 20) {
      DWORD available = 0;
      if (!PeekNamedPipe(FHandle, nullptr, 0, nullptr, &available, nullptr)) {
        if (broken) *broken = true;
        return std::string();
      }
      if (available) {
        std::string bytes(65536, '\0');
        DWORD read = 0;
        if (!ReadFile(FHandle, bytes.data(), 65536, &read, nullptr)) return std::string();
        bytes.resize(read);
        return bytes;
      }
      Sleep(20);
    }
    return std::string();
  }

 private:
  HANDLE FHandle = INVALID_HANDLE_VALUE;
};

// The running client's side with the test's settings; the drain runs
// through the test's message loop (Pump).
class PipeServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shelltest::ResetShellGlobals();
    SetClientIniFileForTests(Folder.File(L"VelClient.ini"));
    SetConfigClientFileForTests(Folder.File(L"configClient.xml"));
    TAppSettings::SetCommandLineForTests(L"VelClient.exe");
    ResetDataFolderForTests(Folder.Path());
    Settings = CreateAppSettings<TVelAppSettings>();
    SetAppSettings(Settings.get());
  }
  void TearDown() override {
    StopSelfServiceServer();
    shelltest::ResetShellGlobals();
    Settings.reset();
  }
  void Start() {
    StartSelfServiceServer(Name, *Settings, [this](const std::wstring& url) { Delivered.push_back(url); });
  }
  // Runs the thread's messages (the drain timer) for ms.
  static void Pump(DWORD ms) {
    const uint64_t end = GetTickCount64() + ms;
    while (GetTickCount64() < end) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      Sleep(10);
    }
  }
  // Reads while pumping, so the server's drain can answer.
  std::string ReadPumping(TRawPipe& pipe, DWORD ms, bool* broken = nullptr) {
    for (DWORD waited = 0; waited < ms; waited += 100) {
      Pump(80);
      std::string bytes = pipe.Read(20, broken);
      if (!bytes.empty() || (broken && *broken)) return bytes;
    }
    return std::string();
  }

  testsupport::TTempFolder Folder;
  testsupport::TCapturingDebug Log;
  std::unique_ptr<TVelAppSettings> Settings;
  std::wstring Name = UniquePipeName();
  std::vector<std::wstring> Delivered;
};

const std::string Acknowledge =
    Packet(ICShortFormat, ickXmlLast, "\xEF\xBB\xBF<SelfServiceAcknowledge/>");

}  // namespace

TEST_F(PipeServiceTest, RawClientGetsTheAcknowledgementAndSurvivesAMalformedPacket) {
  Start();
  TRawPipe pipe(Name);
  ASSERT_TRUE(pipe.Open());
  pipe.Init(777, 1, SelfServiceRole);
  // Length one byte short of the payload: dropped, the connection stays.
  std::string malformed = Packet(ICShortFormat, ickXmlLast, CommandXml("https://game.vel.example/a"));
  malformed[2] = static_cast<char>(malformed[2] + 1);
  ASSERT_TRUE(pipe.Write(malformed));
  EXPECT_EQ(ReadPumping(pipe, 1000), "") << "nothing answers a malformed packet";
  // Split over a part and the last part, as a long body would be.
  const std::string xml = CommandXml("https://game.vel.example/news?id=5");
  ASSERT_TRUE(pipe.Write(Packet(ICShortFormat, ickXmlPart, xml.substr(0, 10))));
  ASSERT_TRUE(pipe.Write(Packet(ICShortFormat, ickXmlLast, xml.substr(10))));
  EXPECT_EQ(ReadPumping(pipe, 5000), Acknowledge);
  ASSERT_EQ(Delivered.size(), 1u);
  EXPECT_EQ(Delivered[0], L"https://game.vel.example/news?id=5");
}

TEST_F(PipeServiceTest, OnlyHttpUrlsOfGameHostsAreHandedOnButAllAreAcknowledged) {
  Start();
  const std::pair<const char*, bool> rows[] = {
      {"https://game.vel.example/x", true},
      {"HTTP://game.vel.example/y", true},
      {"javascript:alert(1)", false},
      {"file:///c:/windows/system32/calc.exe", false},
      {"https://evil.test/game.vel.example", false},
      {"https://game.vel.example.evil.test/", false},
      {"https://", false},
  };
  for (const auto& [url, accepted] : rows) {
    TRawPipe pipe(Name);
    ASSERT_TRUE(pipe.Open());
    pipe.Init(static_cast<int32_t>(GetCurrentProcessId()), 1, SelfServiceRole);
    Delivered.clear();
    ASSERT_TRUE(pipe.Write(Packet(ICShortFormat, ickXmlLast, CommandXml(url))));
    EXPECT_EQ(ReadPumping(pipe, 5000), Acknowledge) << url;
    EXPECT_EQ(Delivered.size(), accepted ? 1u : 0u) << url;
  }
  StopSelfServiceServer();
  EXPECT_TRUE(Log.Has(L"Protocol command dropped: javascript:alert(1)"));
}

TEST_F(PipeServiceTest, WrongRoleAndUnknownRootGetNoAnswer) {
  Start();
  TRawPipe pipe(Name);
  ASSERT_TRUE(pipe.Open());
  pipe.Init(1, 1, 3);
  ASSERT_TRUE(pipe.Write(Packet(ICShortFormat, ickXmlLast, CommandXml("https://game.vel.example/"))));
  EXPECT_EQ(ReadPumping(pipe, 1500), "");
  TRawPipe other(Name);
  other.Init(2, 1, SelfServiceRole);
  ASSERT_TRUE(other.Write(Packet(ICShortFormat, ickXmlLast, "<Nonsense/>")));
  EXPECT_EQ(ReadPumping(other, 1500), "");
  EXPECT_TRUE(Delivered.empty());
  StopSelfServiceServer();
  EXPECT_TRUE(Log.Has(L"Wrong Role: ref=7 vs 3"));
  EXPECT_TRUE(Log.Has(L"Unmapped Nonsense"));
}

TEST_F(PipeServiceTest, APeerSendingBeyondTheCapIsCutOff) {
  Start();
  TRawPipe pipe(Name);
  ASSERT_TRUE(pipe.Open());
  pipe.Init(5, 1, SelfServiceRole);
  const std::string part = Packet(ICLongFormat, ickBlobPart, std::string(1048570, 'x'));
  // The writes block while the pipe is full, so they run on a thread of
  // their own and this thread keeps the client's message pump going.
  std::atomic<bool> writing{true};
  std::atomic<bool> brokenByWrite{false};
  std::atomic<int> sent{0};
  std::atomic<DWORD> writerId{0};
  std::thread writer([&] {
    writerId = GetCurrentThreadId();
    for (; sent < 40 && !brokenByWrite; ++sent)
      if (!pipe.Write(part)) brokenByWrite = true;
    writing = false;
  });
  for (DWORD start = GetTickCount(); writing && GetTickCount() - start < 60000;) Pump(5);
  if (writing) {
    // Still blocked after a minute: the server neither read nor cut it off.
    if (HANDLE thread = OpenThread(THREAD_TERMINATE, FALSE, writerId)) {
      CancelSynchronousIo(thread);
      CloseHandle(thread);
    }
  }
  writer.join();
  bool broken = brokenByWrite;
  if (!broken) ReadPumping(pipe, 3000, &broken);
  EXPECT_TRUE(broken) << "still connected after " << sent.load() << " MiB";
  EXPECT_GE(sent.load(), 16) << "cut off before the cap";
  // The server still serves others.
  TRawPipe next(Name);
  ASSERT_TRUE(next.Open());
  next.Init(6, 1, SelfServiceRole);
  ASSERT_TRUE(next.Write(Packet(ICShortFormat, ickXmlLast, CommandXml("https://game.vel.example/"))));
  EXPECT_EQ(ReadPumping(next, 5000), Acknowledge);
}

// A peer whose packet announces more than a packet of its format carries
// (a 2 GiB blob, a short packet past its 32764 bytes) is cut off at once
// with a log line, before anything is gathered; a peer connected at the
// same time is still served.
TEST_F(PipeServiceTest, ALengthPrefixBeyondThePacketLimitEndsThatConnectionOnly) {
  Start();
  const std::pair<const char*, std::string> rows[] = {
      {"long format, 2 GiB", std::string("\x03\x04\x00\x00\x00\x80", 6) + "<a/>"},
      {"short format, 40000 bytes", std::string("\x02\x02\x40\x9C", 4) + "<a/>"},
  };
  for (const auto& [name, packet] : rows) {
    TRawPipe other(Name);
    ASSERT_TRUE(other.Open()) << name;
    other.Init(9, 1, SelfServiceRole);
    TRawPipe pipe(Name);
    ASSERT_TRUE(pipe.Open()) << name;
    pipe.Init(8, 1, SelfServiceRole);
    ASSERT_TRUE(pipe.Write(packet)) << name;
    bool broken = false;
    ReadPumping(pipe, 5000, &broken);
    EXPECT_TRUE(broken) << name << ": still connected";
    ASSERT_TRUE(other.Write(Packet(ICShortFormat, ickXmlLast, CommandXml("https://game.vel.example/"))));
    EXPECT_EQ(ReadPumping(other, 5000), Acknowledge) << name;
  }
  StopSelfServiceServer();
  EXPECT_TRUE(Log.Has(L"a packet announcing 2147483648 bytes: connection ended"));
  EXPECT_TRUE(Log.Has(L"a packet announcing 40000 bytes: connection ended"));
}

TEST_F(PipeServiceTest, SelfServiceClientHandsOverAndTimesOutWithoutAServer) {
  // No server: failed after the waits, logged.
  EXPECT_EQ(TryActivateRunningInstanceOn(Name, L"https://game.vel.example/", 300, 300),
            THandOverResult::Failed);
  EXPECT_EQ(TryActivateRunningInstanceOn(Name, L"", 300, 300), THandOverResult::NoCommand)
      << "no command, no try";
  Start();
  std::atomic<bool> done{false};
  THandOverResult result = THandOverResult::NoCommand;
  const std::wstring name = Name;
  std::thread starter([&] {
    result = TryActivateRunningInstanceOn(name, L"https://game.vel.example/page");
    done = true;
  });
  while (!done.load()) Pump(50);
  starter.join();
  EXPECT_EQ(result, THandOverResult::Acknowledged);
  ASSERT_EQ(Delivered.size(), 1u);
  EXPECT_EQ(Delivered[0], L"https://game.vel.example/page");
  StopSelfServiceServer();
  EXPECT_TRUE(Log.Has(L"Failed to send ProtocolCommand: https://game.vel.example/"));
}

TEST_F(PipeServiceTest, RefusedSecurityTextFallsBackToTheDefaultSecurity) {
  SECURITY_ATTRIBUTES attributes;
  EXPECT_FALSE(MakePipeSecurity(L"D:(nonsense", attributes));
  EXPECT_EQ(attributes.lpSecurityDescriptor, nullptr) << "default security, never a null DACL";
  SetPipeSecurityTextForTests(L"D:(nonsense");
  Start();
  TRawPipe pipe(Name);
  ASSERT_TRUE(pipe.Open());
  pipe.Init(8, 1, SelfServiceRole);
  ASSERT_TRUE(pipe.Write(Packet(ICShortFormat, ickXmlLast, CommandXml("https://game.vel.example/"))));
  EXPECT_EQ(ReadPumping(pipe, 5000), Acknowledge);
}

TEST_F(PipeServiceTest, ServerRetriesAfterItsFirstInstanceFailed) {
  // Someone else holds the first instance: the server's creation fails.
  HANDLE blocker = CreateNamedPipeW((L"\\\\.\\pipe\\" + Name).c_str(),
                                    PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                    PIPE_TYPE_MESSAGE, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(blocker, INVALID_HANDLE_VALUE);
  Start();
  Pump(1200);
  CloseHandle(blocker);
  Pump(ICServerRetryMs * 3);
  TRawPipe pipe(Name);
  ASSERT_TRUE(pipe.Open()) << "the server made its instance again";
  pipe.Init(9, 1, SelfServiceRole);
  ASSERT_TRUE(pipe.Write(Packet(ICShortFormat, ickXmlLast, CommandXml("https://game.vel.example/"))));
  EXPECT_EQ(ReadPumping(pipe, 5000), Acknowledge);
  StopSelfServiceServer();
  EXPECT_TRUE(Log.Has(L"InterComServer: Unable to CreateNamedPipe"));
}

TEST(SelfServicePipeName, FolderDigestIgnoresCaseAndSeparatesFolders) {
  const std::wstring a = GetSelfServicePipeName(L"Velclient", L"C:\\Games\\Vel\\");
  EXPECT_EQ(a, GetSelfServicePipeName(L"Velclient", L"c:\\GAMES\\vel\\"));
  EXPECT_NE(a, GetSelfServicePipeName(L"Velclient", L"C:\\Games\\Vel2\\"));
  ASSERT_EQ(a.size(), 10u + 32u);
  EXPECT_EQ(a.substr(0, 10), L"Velclient_");
  // MD5 of "c:\" as UTF-16LE ("63 00 3A 00 5C 00").
  EXPECT_EQ(GetSelfServicePipeName(L"P", L"C:\\"), L"P_A372F8EA5D7D9C5DE268206A1B4D832C");
  for (wchar_t c : a.substr(10)) EXPECT_TRUE((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F'));
}

TEST_F(PipeServiceTest, APeerGoneBeforeTheDrainIsStillServedInOrder) {
  TICDispatchServer server(Name, false);
  std::vector<std::wstring> seen;
  server.RegisterHandler(L"Note", 0, nullptr, [&](TICDispatchClient&, TNOMNode& node) {
    seen.push_back(node.FindAttr(L"n") ? node.FindAttr(L"n")->Value : L"?");
    // A handler that runs a nested drain (a modal dialog would): reported once.
    server.ProcessMessages(0);
    return true;
  });
  {
    TRawPipe pipe(Name);
    ASSERT_TRUE(pipe.Open());
    pipe.Init(1, 1, 0);
    for (int i = 1; i <= 3; ++i)
      ASSERT_TRUE(pipe.Write(Packet(ICShortFormat, ickXmlLast, "<Note n=\"" + std::to_string(i) + "\"/>")));
  }
  Sleep(500);  // the pipe is closed before anything was drained
  server.ProcessMessages(0);
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"1", L"2", L"3"}));
  EXPECT_EQ(server.ClientCount(), 0) << "the disconnect freed the peer's client";
  EXPECT_TRUE(Log.Has(L"Reenter 1"));
}

TEST_F(PipeServiceTest, DestroyingTheServerDisconnectsItsPeers) {
  auto server = std::make_unique<TICDispatchServer>(Name, false);
  TRawPipe pipe(Name);
  ASSERT_TRUE(pipe.Open());
  pipe.Init(1, 1, 0);
  for (int i = 0; i < 100 && server->ChildCount() == 0; ++i) Sleep(20);
  EXPECT_EQ(server->ChildCount(), 1);
  const uint64_t start = GetTickCount64();
  server.reset();
  EXPECT_LT(GetTickCount64() - start, 2000u);
  bool broken = false;
  pipe.Read(200, &broken);
  EXPECT_TRUE(broken);
}
