// The page bridge without an engine: the snippet, the dispatch of the
// shell's own texts and of everything else to every plug-in in order, the
// resource filter's local answer (only game-domain pages are dispatched),
// and the hand-over from another thread in posting order.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/browser/CEFWrapClient.h"
#include "client/shell/Common.h"
#include "client/shell/PageBridge.h"
#include "client/shell/PluginInstance.h"
#include "client/shell/SelectLanguage.h"
#include "client/shell/VelMainFrm.h"
#include "tests/shell/ShellFixture.h"
#include "tests/support/TestLog.h"
#include "tests/support/TestSupport.h"

namespace {

// Reference counting of the fakes below.
class TFakeCounted : public virtual ICefBase {
 public:
  void IntfAddRef() override { ++FCount; }
  // Decrement and test are one atomic step, so only one caller can see the count reach zero and
  // delete the object.
  void IntfRelease() override {
    if (--FCount == 0) delete this;
  }
  void* Wrap() override { return nullptr; }

 private:
  // Starts at 0 and rises to 1 with the first TCefPtr. The object deletes itself on the last
  // release, so a fake must be created with new and handed to a TCefPtr.
  std::atomic<int> FCount{0};
};

// One piece of a post body, held as raw bytes; the reading calls work and the changing ones do
// nothing.
class TFakeElement : public TFakeCounted, public ICefPostDataElement {
 public:
  explicit TFakeElement(std::string bytes) : FBytes(std::move(bytes)) {}
  bool IsReadOnly() override { return true; }
  void SetToEmpty() override {}
  void SetToFile(const std::wstring&) override {}
  void SetToBytes(size_t, const void*) override {}
  cef_postdataelement_type_t GetType() override { return PDE_TYPE_BYTES; }
  std::wstring GetFile() override { return std::wstring(); }
  size_t GetBytesCount() override { return FBytes.size(); }
  // Copies no more than the caller's buffer holds and returns the number copied: a size of 4 on an
  // 11-byte element gives 4.
  size_t GetBytes(size_t size, void* bytes) override {
    const size_t n = std::min(size, FBytes.size());
    memcpy(bytes, FBytes.data(), n);
    return n;
  }

 private:
  std::string FBytes;
};

class TFakePostData : public TFakeCounted, public ICefPostData {
 public:
  explicit TFakePostData(std::vector<std::string> elements) : FElements(std::move(elements)) {}
  bool IsReadOnly() override { return true; }
  bool HasExcludedElements() override { return false; }
  size_t GetElementCount() override { return FElements.size(); }
  // As the engine: fills at most as many elements as the vector holds.
  void GetElements(std::vector<TCefPtr<ICefPostDataElement>>& elements) override {
    // The caller has to size the vector first, for instance from GetElementCount: with three
    // elements stored, a vector of one receives one and an empty vector receives none.
    const size_t count = std::min(elements.size(), FElements.size());
    elements.resize(count);
    // Each call makes new elements with their own copy of the bytes, so they may outlive the post
    // data.
    for (size_t i = 0; i < count; ++i) elements[i] = TCefPtr<ICefPostDataElement>(new TFakeElement(FElements[i]));
  }
  bool RemoveElement(const TCefPtr<ICefPostDataElement>&) override { return false; }
  bool AddElement(const TCefPtr<ICefPostDataElement>&) override { return false; }
  void RemoveElements() override {}

 private:
  std::vector<std::string> FElements;
};

// Carries the three things the tests vary: address, method and post data. The other getters return
// fixed neutral values, and the setters ignore their arguments.
class TFakeRequest : public TFakeCounted, public ICefRequest {
 public:
  TFakeRequest(std::wstring url, std::wstring method, TCefPtr<ICefPostData> post)
      : FUrl(std::move(url)), FMethod(std::move(method)), FPost(std::move(post)) {}
  bool IsReadOnly() override { return true; }
  std::wstring GetUrl() override { return FUrl; }
  void SetUrl(const std::wstring&) override {}
  std::wstring GetMethod() override { return FMethod; }
  void SetMethod(const std::wstring&) override {}
  void SetReferrer(const std::wstring&, cef_referrer_policy_t) override {}
  std::wstring GetReferrerUrl() override { return std::wstring(); }
  cef_referrer_policy_t GetReferrerPolicy() override { return REFERRER_POLICY_DEFAULT; }
  TCefPtr<ICefPostData> GetPostData() override { return FPost; }
  void SetPostData(const TCefPtr<ICefPostData>&) override {}
  void GetHeaderMap(TCefStringMultimapWrap*) override {}
  void SetHeaderMap(TCefStringMultimapWrap*) override {}
  std::wstring GetHeaderByName(const std::wstring&) override { return std::wstring(); }
  void SetHeaderByName(const std::wstring&, const std::wstring&, bool) override {}
  void Set(const std::wstring&, const std::wstring&, const TCefPtr<ICefPostData>&,
           TCefStringMultimapWrap*) override {}
  int GetFlags() override { return 0; }
  void SetFlags(int) override {}
  std::wstring GetFirstPartyForCookies() override { return std::wstring(); }
  void SetFirstPartyForCookies(const std::wstring&) override {}
  cef_resource_type_t GetResourceType() override { return RT_XHR; }
  cef_transition_type_t GetTransitionType() override { return TT_LINK; }
  uint64 GetIdentifier() override { return 1; }

 private:
  std::wstring FUrl, FMethod;
  TCefPtr<ICefPostData> FPost;
};

// Stands for the page that sends the request; its address is the one property a test chooses, and
// it has no browser or script context behind it.
class TFakeFrame : public TFakeCounted, public ICefFrame {
 public:
  explicit TFakeFrame(std::wstring url) : FUrl(std::move(url)) {}
  bool IsValid() override { return true; }
  void Undo() override {}
  void Redo() override {}
  void Cut() override {}
  void Copy() override {}
  void Paste() override {}
  void Del() override {}
  void SelectAll() override {}
  void ViewSource() override {}
  void GetSource(const TCefPtr<ICefBase>&) override {}
  void GetText(const TCefPtr<ICefBase>&) override {}
  void LoadRequest(const TCefPtr<ICefRequest>&) override {}
  void LoadUrl(const std::wstring&) override {}
  void ExecuteJavaScript(const std::wstring&, const std::wstring&, int) override {}
  bool IsMain() override { return true; }
  bool IsFocused() override { return true; }
  std::wstring GetName() override { return std::wstring(); }
  int64 GetIdentifier() override { return 1; }
  TCefPtr<ICefFrame> GetParent() override { return nullptr; }
  std::wstring GetUrl() override { return FUrl; }
  TCefPtr<ICefBrowser> GetBrowser() override { return nullptr; }
  TCefPtr<ICefV8context> GetV8context() override { return nullptr; }
  void VisitDom(const TCefPtr<ICefBase>&) override {}
  TCefPtr<ICefUrlrequest> CreateUrlrequest(const TCefPtr<ICefRequest>&,
                                           const TCefPtr<ICefUrlrequestClient>&) override {
    return nullptr;
  }
  void SendProcessMessage(cef_process_id_t, const TCefPtr<ICefProcessMessage>&) override {}

 private:
  std::wstring FUrl;
};

// Each new object goes straight into a TCefPtr, which owns it from then on. An empty list still
// produces a post data object, with an element count of 0.
TCefPtr<ICefRequest> Post(const std::wstring& url, std::vector<std::string> elements) {
  return TCefPtr<ICefRequest>(
      new TFakeRequest(url, L"POST", TCefPtr<ICefPostData>(new TFakePostData(std::move(elements)))));
}

// Notes which plug-in heard which text, then calls the base class so that its own handling still
// runs.
class TListeningPlugin : public TPluginInstance {
 public:
  TListeningPlugin(const wchar_t* name, std::vector<std::wstring>& heard)
      : TPluginInstance(name), FHeard(heard) {}
  void PageMessage(const std::wstring& text) override {
    // The text arrives without the ClientAlert: prefix, so an entry reads like "TFirst|Lang:en".
    FHeard.push_back(ClassName() + L"|" + text);
    TPluginInstance::PageMessage(text);
  }

 private:
  // Refers to the fixture's list, which must live longer than the plug-in.
  std::vector<std::wstring>& FHeard;
};

// Sets up one game domain and two listening plug-ins that share a single list, so the list shows
// both who was called and in what order.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Log.Verbose = true;
    shelltest::ResetShellGlobals();
    SetClientIniFileForTests(Folder.File(L"VelClient.ini"));
    Settings = std::make_unique<TVelAppSettings>();
    Settings->AddDomain(L"game.vel.test", 1, 1, L"Game", L"G");
    Settings->SetCurrentDomain(Settings->GetDomain(0));
    // The order of adding is the order of dispatch the tests expect: TFirst hears each text before
    // TSecond.
    Settings->AddPlugin(std::make_unique<TListeningPlugin>(L"TFirst", Heard));
    Settings->AddPlugin(std::make_unique<TListeningPlugin>(L"TSecond", Heard));
    SetAppSettings(Settings.get());
  }
  void TearDown() override {
    // The globals are reset first, while the settings they were given still exist. Releasing
    // Settings here also ends the plug-ins before Heard, which is declared later and would
    // otherwise be destroyed earlier than they are.
    shelltest::ResetShellGlobals();
    Settings.reset();
  }

  testsupport::TTempFolder Folder;
  testsupport::TCapturingDebug Log;
  std::unique_ptr<TVelAppSettings> Settings;
  std::vector<std::wstring> Heard;
};

}  // namespace

// The prefix goes into the script as a quoted literal and the expression stays unquoted, so the
// page evaluates it. If top.myNick is Fox, the posted body is ClientAlert:Nick:Fox. The argument
// false makes the request synchronous: the page waits for the answer.
TEST(BridgeScript, PostsThePrefixAndTheExpressionsValue) {
  EXPECT_EQ(BuildClientAlertScript(L"Nick:", L"top.myNick"),
            L"{ xmlhttp=new XMLHttpRequest(); xmlhttp.open(\"POST\",\"/client_alert_bridge.htm\","
            L"false); xmlhttp.send('ClientAlert:Nick:' + top.myNick); }");
  // The narrow variant passes UTF-8 through unchanged; the two bytes C3 A4 must come out as they
  // went in.
  EXPECT_EQ(BuildClientAlertScriptUtf8("\xC3\xA4:", "1"),
            "{ xmlhttp=new XMLHttpRequest(); xmlhttp.open(\"POST\",\"/client_alert_bridge.htm\","
            "false); xmlhttp.send('ClientAlert:\xC3\xA4:' + 1); }");
}

TEST_F(BridgeTest, ShellTextsAreTakenEverythingElseGoesToEveryPlugin) {
  std::vector<std::wstring> nicks;
  int farmSignals = 0;
  // Without the exact, case-sensitive prefix ClientAlert: a text is refused and the dispatcher
  // returns false. With it the result is true, whether the shell takes the text or the plug-ins
  // receive it.
  EXPECT_FALSE(DispatchClientAlert(L"Nick:NoPrefix"));
  EXPECT_FALSE(DispatchClientAlert(L"clientalert:Nick:x"));
  EXPECT_TRUE(DispatchClientAlert(L"ClientAlert:Nick:Sm\u00F6rebr\u00F6d"));
  EXPECT_EQ(Settings->LastMyNick, L"Sm\u00F6rebr\u00F6d") << "without a tab list the settings take it";
  // Once this hook is set it receives the nick. It is installed after the first nick was
  // dispatched, so the list below holds only Second.
  PageBridgeHooks().SetNick = [&](const std::wstring& nick) { nicks.push_back(nick); };
  PageBridgeHooks().SignalFarmFinish = [&] { ++farmSignals; };
  struct TRow {
    const wchar_t* Text;
  } rows[] = {
      {L"ClientAlert:Nick:Second"},
      {L"ClientAlert:UserId:12345"},
      {L"ClientAlert:FarmFailed:done here"},
      {L"ClientAlert:ChatPrvTag:[\"a\",\"b\"]"},
      {L"ClientAlert:Lang:en"},  // language changes from the page are off
      {L"ClientAlert:nick:lower"},
      {L"ClientAlert:TFirstWaitJS:1:x"},
  };
  for (const TRow& row : rows) EXPECT_TRUE(DispatchClientAlert(row.Text)) << row.Text;
  EXPECT_EQ(nicks, (std::vector<std::wstring>{L"Second"}));
  EXPECT_EQ(Settings->UserIdText, L"12345");
  EXPECT_EQ(Settings->FarmText, L"done here");
  EXPECT_EQ(farmSignals, 1);
  // Four of the seven rows reach the plug-ins, which makes eight entries, and both plug-ins hear
  // one text before the next begins. The keyword is case-sensitive, so nick:lower is no nick for
  // the shell. TFirstWaitJS goes to TSecond as well: the name in the text does not choose the
  // receiver.
  EXPECT_EQ(Heard, (std::vector<std::wstring>{
                       L"TFirst|ChatPrvTag:[\"a\",\"b\"]", L"TSecond|ChatPrvTag:[\"a\",\"b\"]",
                       L"TFirst|Lang:en", L"TSecond|Lang:en",
                       L"TFirst|nick:lower", L"TSecond|nick:lower",
                       L"TFirst|TFirstWaitJS:1:x", L"TSecond|TFirstWaitJS:1:x"}));
  // With the feature bit the page switches the language.
  Settings->Features |= cfPageLanguage;
  // Emptied so that the next check proves the shell now keeps the Lang text to itself.
  Heard.clear();
  EXPECT_TRUE(DispatchClientAlert(L"ClientAlert:Lang:EN"));
  EXPECT_TRUE(Heard.empty());
  // The page sent EN; the language is kept in lower case.
  EXPECT_EQ(GetLanguageOptions().CurrentLanguage(), L"en");
}

TEST_F(BridgeTest, FilterAnswersBridgePostsLocallyAndDispatchesOnlyGamePages) {
  std::vector<std::wstring> served;
  // Does nothing on purpose: the posted texts stay in the queue, where Count can show whether a
  // row was accepted.
  PageBridgeHooks().RequestDrain = [] {};
  // Records the address and returns an empty handler, so a request that reaches the content cache
  // can be told from one answered or passed over earlier.
  PageBridgeHooks().ServeFromCache = [&](const TCefPtr<ICefBrowser>&, const TCefPtr<ICefFrame>&,
                                         const TCefPtr<ICefRequest>& request) {
    served.push_back(request->GetUrl());
    return TCefPtr<ICefResourceHandler>();
  };
  const std::string nick = "ClientAlert:Nick:Fox";
  struct TRow {
    const char* Name;
    std::wstring Url;
    std::vector<std::string> Elements;
    std::wstring PageUrl;  // empty: no frame
    // Separate from Queued because a refused post is still answered: the page's request is
    // synchronous and needs a reply even when its text is dropped.
    bool Answered;
    // A text is queued only if the address has the game's host and the page, where a frame is
    // given, does too. Port and query do not matter, and chat.game.vel.test passes as a subdomain.
    // The name game.vel.test.evil.example merely begins with the domain and is refused. Without an
    // element, or with an empty one, there is no text to queue.
    bool Queued;
  } rows[] = {
      {"game post", L"http://game.vel.test/client_alert_bridge.htm", {nick}, L"", true, true},
      {"game page with port", L"http://game.vel.test:8080/client_alert_bridge.htm?x", {nick},
       L"http://game.vel.test:8080/main.php", true, true},
      {"subdomain", L"https://chat.game.vel.test/client_alert_bridge.htm", {nick}, L"", true, true},
      {"no post data", L"http://game.vel.test/client_alert_bridge.htm", {}, L"", true, false},
      {"empty element", L"http://game.vel.test/client_alert_bridge.htm", {""}, L"", true, false},
      {"foreign host", L"http://evil.example/client_alert_bridge.htm", {nick}, L"", true, false},
      {"lookalike host", L"http://game.vel.test.evil.example/client_alert_bridge.htm", {nick}, L"",
       true, false},
      {"foreign page posting to the game", L"http://game.vel.test/client_alert_bridge.htm", {nick},
       L"http://evil.example/", true, false},
      {"video", L"http://game.vel.test/a/clip.mp4", {nick}, L"", false, false},
      {"video ogv", L"http://game.vel.test/a/clip.ogv?x=1", {}, L"", false, false},
  };
  for (const TRow& row : rows) {
    // Discards the text of the previous row, so the count is 0 or 1 for this row alone.
    PageBridgeQueue().Clear();
    TCefPtr<ICefFrame> frame;
    // Without a page address the frame stays null, and the request's own host decides.
    if (!row.PageUrl.empty()) frame = TCefPtr<ICefFrame>(new TFakeFrame(row.PageUrl));
    TCefPtr<ICefResourceHandler> answer = FilterTabResourceRequest(nullptr, nullptr, frame,
                                                                   Post(row.Url, row.Elements));
    EXPECT_EQ(static_cast<bool>(answer), row.Answered) << row.Name;
    EXPECT_EQ(PageBridgeQueue().Count(), row.Queued ? 1 : 0) << row.Name;
    // The video rows end here: they get no handler, so there is no answer to examine.
    if (!answer) continue;
    // The checks need the concrete handler type to read status, headers and stream; a handler of
    // another type ends the test.
    auto* stream = dynamic_cast<TCefStreamResourceHandler*>(answer.get());
    ASSERT_NE(stream, nullptr) << row.Name;
    EXPECT_EQ(stream->StatusCode, 200);
    EXPECT_EQ(stream->StatusText, L"OK");
    EXPECT_EQ(stream->MimeType, L"text/plain");
    // The reply has no body: status 200 is all that tells the page its post has arrived.
    EXPECT_EQ(stream->Stream->GetStreamSize(), 0);
    ASSERT_EQ(stream->Headers.size(), 2u);
    EXPECT_EQ(stream->Headers[0].Key + L"=" + stream->Headers[0].Value, L"Server=bridge");
    // A header name with a blank is no HTTP header: the engine refuses the
    // answer and the page's synchronous post never returns.
    EXPECT_EQ(stream->Headers[1].Key + L"=" + stream->Headers[1].Value, L"Cache-Control=no-cache");
  }
  EXPECT_TRUE(Log.Has(L"evil.example")) << "a dropped post is logged";
  EXPECT_TRUE(Log.Has(L"ext: .mp4 url: http://game.vel.test/a/clip.mp4"));
  // Upper-case video extensions and other URLs go to the content cache.
  FilterTabResourceRequest(nullptr, nullptr, nullptr, Post(L"http://game.vel.test/CLIP.MP4", {}));
  FilterTabResourceRequest(nullptr, nullptr, nullptr, Post(L"http://game.vel.test/main.php", {}));
  // Only the last two requests are listed, so neither the bridge posts nor the lower-case video
  // addresses above reached the cache hook.
  EXPECT_EQ(served, (std::vector<std::wstring>{L"http://game.vel.test/CLIP.MP4",
                                               L"http://game.vel.test/main.php"}));
  // A queued text reaches the settings on the drain.
  PageBridgeQueue().Clear();
  FilterTabResourceRequest(nullptr, nullptr, nullptr,
                           Post(L"http://game.vel.test/client_alert_bridge.htm", {nick}));
  // Draining dispatches the text on the calling thread. No SetNick hook is installed in this test,
  // so the settings take the nick.
  PageBridgeQueue().Drain();
  EXPECT_EQ(Settings->LastMyNick, L"Fox");
}

TEST_F(BridgeTest, PostsFromAnotherThreadReachThePluginsInOrder) {
  // Atomic because the hook runs on the posting thread while the test reads the count on its own.
  std::atomic<int> drainRequests{0};
  PageBridgeHooks().RequestDrain = [&] { ++drainRequests; };
  std::thread io([] {
    for (int i = 0; i < 500; ++i)
      FilterTabResourceRequest(
          nullptr, nullptr, nullptr,
          Post(L"http://game.vel.test/client_alert_bridge.htm",
               {"ClientAlert:Seq:" + std::to_string(i)}));
  });
  // Drains while the poster runs, as the user-interface thread would.
  while (io.joinable()) {
    // The plug-ins are called from within Drain, on this thread, so Heard needs no lock; only the
    // queue is shared with the poster.
    PageBridgeQueue().Drain();
    // 500 texts for two plug-ins make 1000 entries. joinable() stays true until join is called,
    // even after the thread has finished, so this count is what ends the loop.
    if (Heard.size() >= 1000) break;
    Sleep(1);
  }
  io.join();
  // Picks up whatever might still be queued after the join, so a surplus text would show in the
  // exact count below.
  PageBridgeQueue().Drain();
  ASSERT_EQ(Heard.size(), 1000u);
  for (int i = 0; i < 500; ++i) {
    // Text i fills the entries 2i and 2i + 1: for i = 3, entry 6 is TFirst|Seq:3 and entry 7 is
    // TSecond|Seq:3. A lost, doubled or overtaken text would shift the pattern.
    EXPECT_EQ(Heard[2 * i], L"TFirst|Seq:" + std::to_wstring(i));
    EXPECT_EQ(Heard[2 * i + 1], L"TSecond|Seq:" + std::to_wstring(i));
  }
  // How often a drain is requested is left open, so only the lower bound is checked.
  EXPECT_GE(drainRequests.load(), 1);
}

TEST_F(BridgeTest, ANestedDrainKeepsTheOrder) {
  // The first plug-in drains again while it handles a text (a dispatch
  // that pumps messages): the later text must not overtake.
  std::vector<std::wstring> order;
  class TPumpingPlugin : public TPluginInstance {
   public:
    explicit TPumpingPlugin(std::vector<std::wstring>& order)
        : TPluginInstance(L"TPumping"), FOrder(order) {}
    void PageMessage(const std::wstring& text) override {
      // The two marks enclose the nested drain, so a text dispatched inside it would show up
      // between them.
      FOrder.push_back(L"begin " + text);
      PageBridgeQueue().Drain();
      FOrder.push_back(L"end " + text);
    }

   private:
    std::vector<std::wstring>& FOrder;
  };
  // Removes the fixture's listeners, leaving the pumping plug-in as the only receiver.
  Settings->Plugins.clear();
  Settings->AddPlugin(std::make_unique<TPumpingPlugin>(order));
  PageBridgeHooks().RequestDrain = [] {};
  PageBridgeQueue().Post(L"ClientAlert:a");
  PageBridgeQueue().Post(L"ClientAlert:b");
  PageBridgeQueue().Drain();
  // The nested drain must return without dispatching b, and the outer one continues with it after
  // a is finished. Dispatching b inside would give begin a, begin b, end b, end a.
  EXPECT_EQ(order, (std::vector<std::wstring>{L"begin a", L"end a", L"begin b", L"end b"}));
}
