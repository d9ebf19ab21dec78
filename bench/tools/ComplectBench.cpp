// Benchmark of putting a clothing set on against the local game site
// (tests/e2e/game_site.py, started by run-complect-bench.sh):
//   - complect-put-on-20: a set of 20 items, all in the backpack, put on
//     (the item-list POST, then 20 PUT_ON requests, the status texts);
//   - bare-requests-20: the same POST and 20 PUT_ON GETs sent one after
//     the other over the same plain loopback client, nothing else;
//   - engine-put-on-20 and engine-bare-requests-20: the same two through
//     the client's own requests (TEngineComplectSite: the engine stand-in
//     with the shell's default wait, which the application hook's pump
//     timer drives), as the running client sends them.
// The passes add no waits of their own: the goal is within 10 % of the
// bare requests. The character file is written afresh before each run.
// Each figure is the median of several runs, printed as "<name> <value>".
// Usage: ComplectBench <runs> <port> <site folder>
#include <winsock2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "client/browser/CEFUtil.h"
#include "client/shell/ClientSeams.h"
#include "client/shell/ClientUtils.h"
#include "client/shell/EngineRequests.h"
#include "client/shell/EngineStart.h"
#include "client/shell/UpdatePhase.h"
#include "client/shell/VelMainFrm.h"
#include "client/tools/ComplectApply.h"
#include "common/OSUtil.h"
#include "common/PathUtil.h"
#include "common/TextConvert.h"
#include "platform/vcl/Forms.h"
#include "tests/support/EngineSubProcess.h"
#include "tests/support/LoopbackHttp.h"

namespace {

std::wstring StandInFolder() { return ExtractFolderPart(GetExePath()) + L"platform\\libcef"; }

// The engine stand-in starts this program again as its sub-process.
const int SubProcessHook = testsupport::RunAsEngineSubProcess(IsCefSubProcess(), StandInFolder());

// The site over plain loopback HTTP/1.0 with the product's URL templates.
class TBenchSite : public TComplectSite {
 public:
  explicit TBenchSite(int port) : FPort(port) {}
  std::unique_ptr<TNOMNode> RequestItems(const std::wstring& urlOrKey, bool isKey) override {
    std::string body;
    if (Send("POST", isKey ? Url(urlOrKey) : urlOrKey, ItemsPost, body) / 100 != 2) return nullptr;
    TMemoryStream stream;
    stream.WriteBuffer(body.data(), static_cast<int32_t>(body.size()));
    stream.SetPosition(0);
    return ParseItemsXml(stream);
  }
  int32_t Get(const std::wstring& url) override {
    std::string body;
    return Send("GET", url, "", body);
  }
  std::wstring Url(const std::wstring& key) override {
    const std::wstring host = L"http://127.0.0.1:" + std::to_wstring(FPort);
    const std::wstring tail = L"&url_error=error.php&url_success=about%3ablank&artifact_id=";
    if (key == L"ComplectPutOnSlot") return host + L"/action_run.php?code=PUT_ON" + tail;
    if (key == L"ComplectPutOffSlot") return host + L"/action_run.php?code=PUT_OFF" + tail;
    if (key == L"ComplectParamSlot") return L"&in[slot_num]=";
    if (key == L"ComplectParamVariantSlot") return L"&in[variant_effect]=1";
    return host + L"/user_conf.php?mode=artifacts";
  }
  void Status(const std::wstring&, uint32_t, uint32_t) override {}
  void BackpackError() override {}
  void RunPageScript(const std::wstring&) override {}

  static constexpr char ItemsPost[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?><ItemsRequest/>";

  int32_t Send(const char* method, const std::wstring& url, const std::string& post, std::string& body) {
    return testsupport::LoopbackRequest(method, TextToUtf8(url), post, body);
  }

 private:
  int FPort;
};

// The client's own site calls (the engine and its default wait) with the
// bench site's URL templates; status texts and page scripts go nowhere.
class TBenchEngineSite : public TEngineComplectSite {
 public:
  explicit TBenchEngineSite(TBenchSite& templates) : FTemplates(templates) {}
  std::unique_ptr<TNOMNode> RequestItems(const std::wstring& urlOrKey, bool isKey) override {
    return TEngineComplectSite::RequestItems(isKey ? Url(urlOrKey) : urlOrKey, false);
  }
  std::wstring Url(const std::wstring& key) override { return FTemplates.Url(key); }
  void Status(const std::wstring&, uint32_t, uint32_t) override {}
  void BackpackError() override {}
  void RunPageScript(const std::wstring&) override {}

 private:
  TBenchSite& FTemplates;
};

// One request through the engine with the shell's default wait; its status.
int32_t EngineRequest(const std::wstring& url, const char* post) {
  TWebUrlRequestParams params;
  ResetWebUrlRequestParams(params);
  params.Url = url;
  if (post) {
    params.Method = L"POST";
    params.PostData = post;
  }
  params.AllowCredentials = true;
  TMemoryStream body;
  params.ResponseStream = &body;
  ExecuteWebUrlRequest(params);
  return params.StatusCode;
}

constexpr int Items = 20;

// 20 items in the backpack, each with its own wear slot.
void WriteCharacter(const std::string& folder) {
  std::ofstream file(folder + "\\complect-character", std::ios::binary | std::ios::trunc);
  for (int i = 0; i < Items; ++i)
    file << "id=" << 100 + i << "\tartikul_id=" << 500 + i << "\tkey=k" << i << "\tpicture=p" << i
         << ".png\tslot_id=\tboe=0\twear_slot=S" << i << "\n";
}

// The put-on request of the character's item i, as the passes send it.
std::wstring PutOnUrl(TComplectSite& site, int i) {
  return ComplectPutOnUrl(site, std::to_wstring(100 + i), L"", L"", false);
}

double Median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int port = argc > 2 ? std::atoi(argv[2]) : 0;
  const std::string folder = argc > 3 ? argv[3] : ".";
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  TBenchSite site(port);
  TDressItem set;
  set.Name = L"bench";
  for (int i = 0; i < Items; ++i) {
    set.Artikuls.push_back(std::to_wstring(500 + i));
    set.Key.push_back(L"k" + std::to_wstring(i));
    set.Imgs.push_back(L"p" + std::to_wstring(i) + L".png");
  }
  using Clock = std::chrono::steady_clock;
  std::vector<double> putOn, bare;
  int32_t missing = 0;
  for (int run = 0; run < runs; ++run) {
    WriteCharacter(folder);
    TComplectApplier applier(site);
    Clock::time_point start = Clock::now();
    missing += applier.ApplyClothingSet(&set);
    putOn.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());

    WriteCharacter(folder);
    start = Clock::now();
    std::string body;
    site.Send("POST", site.Url(L"ComplectService"), TBenchSite::ItemsPost, body);
    for (int i = 0; i < Items; ++i) site.Get(PutOnUrl(site, i));
    bare.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  const double ours = Median(putOn), base = Median(bare);
  std::printf("complect-put-on-20 %.3f ms\n", ours);
  std::printf("bare-requests-20 %.3f ms\n", base);
  std::printf("complect-overhead %.1f %%\n", base > 0 ? (ours / base - 1) * 100 : 0.0);

  // The same through the engine stand-in, as the client sends them.
  vcl::Application->Initialize();
  TVelAppSettings settings;
  SetAppSettings(&settings);
  TAppParams params;
  InitAppParams(params);
  params.EngineFolder = StandInFolder();
  params.ExternalMessagePump = true;
  if (!InitializeCef(params, L"", L"", L"", L"", L"", 0, L"", 0)) {
    std::printf("engine: the stand-in did not start\n");
  } else {
    CreateAppHandlers(&UpdatePhaseRunning, &ShowUpdateSplashAgain);
    AppHandlers()->StartPump();
    ResetApplicationTerminated();
    TBenchEngineSite engineSite(site);
    std::vector<double> enginePutOn, engineBare;
    int32_t failedBare = 0;
    for (int run = 0; run < runs; ++run) {
      WriteCharacter(folder);
      TComplectApplier applier(engineSite);
      Clock::time_point start = Clock::now();
      missing += applier.ApplyClothingSet(&set);
      enginePutOn.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());

      WriteCharacter(folder);
      start = Clock::now();
      if (EngineRequest(site.Url(L"ComplectService"), TBenchSite::ItemsPost) != 200) ++failedBare;
      for (int i = 0; i < Items; ++i)
        if (EngineRequest(PutOnUrl(site, i), nullptr) != 200) ++failedBare;
      engineBare.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    FreeAppHandlers();
    ShutdownBrowserEngine();
    const double engineOurs = Median(enginePutOn), engineBase = Median(engineBare);
    std::printf("engine-put-on-20 %.3f ms\n", engineOurs);
    std::printf("engine-bare-requests-20 %.3f ms\n", engineBase);
    std::printf("engine-complect-overhead %.1f %%\n", engineBase > 0 ? (engineOurs / engineBase - 1) * 100 : 0.0);
    if (failedBare) std::printf("bare engine requests not answered 200: %d\n", failedBare);
  }
  SetAppSettings(nullptr);
  if (missing) std::printf("missing items: %d\n", missing);
  WSACleanup();
  return 0;
}
