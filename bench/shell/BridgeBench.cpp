// Times the page bridge through the tabs over the engine stand-in:
//   - posts per second: the page posts N texts synchronously; the time runs
//     from the start until the registered plug-in has received the last one;
//   - round trip: the page posts "Ping:k", the plug-in answers with
//     TTab.ExecuteJavaScript("pong(k)"), the page notes the time and pings
//     again; the page measures each round trip (post → plug-in →
//     ExecuteJavaScript → page).
//   BridgeBench <bench page URL> <posts> <round trips>
// Prints "posts_per_second <n>", "post_ms_in_page <ms per post>" and
// "roundtrip_median_ms <ms>".
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "client/browser/CEFUtil.h"
#include "client/shell/Common.h"
#include "client/shell/PageBridge.h"
#include "client/shell/PluginInstance.h"
#include "client/shell/TabListUtil.h"
#include "client/shell/VelMainFrm.h"
#include "common/OSUtil.h"
#include "common/PathUtil.h"
#include "platform/vcl/Forms.h"
#include "tests/support/EngineSubProcess.h"

namespace {

std::wstring StandInFolder() { return ExtractFolderPart(GetExePath()) + L"platform\\libcef"; }

// Initialised before wmain starts, so a copy of this program launched as an engine sub-process
// meets this call before the argument check and the benchmark itself.
const int SubProcessHook = testsupport::RunAsEngineSubProcess(IsCefSubProcess(), StandInFolder());

// Milliseconds from the performance counter. The starting point is arbitrary, so only differences
// between two calls mean anything.
double Now() {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return 1000.0 * static_cast<double>(c.QuadPart) / static_cast<double>(f.QuadPart);
}

class TBenchPlugin : public TPluginInstance {
 public:
  TBenchPlugin() : TPluginInstance(L"TBenchPlugin") {}
  // rfind with position 0 matches only at the start of the text, so it is a prefix test. "Ping:7"
  // leaves "7" after the five-character prefix and runs pong(7) in the page.
  void PageMessage(const std::wstring& text) override {
    ++Received;
    if (text.rfind(L"Done:", 0) == 0) DoneAt = Now();
    if (text.rfind(L"Ping:", 0) == 0 && Tab) Tab->ExecuteJavaScript(L"pong(" + text.substr(5) + L")");
    if (text.rfind(L"Times:", 0) == 0) Times = text.substr(6);
  }
  // Null until wmain has opened the page; a ping that arrives earlier gets no answer.
  TTab* Tab = nullptr;
  int Received = 0;
  // Zero means that the closing "Done:" post has not arrived yet; wmain waits on this.
  double DoneAt = 0;
  std::wstring Times;
};

// Tests the condition before pumping, then drives both the window messages and the engine until it
// holds; false after timeoutMs milliseconds.
bool Pump(const std::function<bool()>& done, int timeoutMs) {
  const double start = Now();
  while (!done()) {
    vcl::Application->ProcessMessages();
    DoCefMessageLoopWork();
    if (Now() - start > timeoutMs) return false;
    // Gives up the rest of the time slice without a fixed delay, which would be added to the
    // measured times.
    Sleep(0);
  }
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: BridgeBench <bench page URL> <posts> <round trips>\n");
    return 2;
  }
  const std::wstring url = argv[1];
  const int posts = _wtoi(argv[2]);
  const int trips = _wtoi(argv[3]);
  vcl::Application->Initialize();
  TVelAppSettings settings;
  settings.AddDomain(L"127.0.0.1", 1, 1, L"Local", L"L");
  settings.SetCurrentDomain(settings.GetDomain(0));
  auto owned = std::make_unique<TBenchPlugin>();
  // Taken before the move, which leaves owned empty; the results are read through this pointer
  // later.
  TBenchPlugin* plugin = owned.get();
  settings.AddPlugin(std::move(owned));
  SetAppSettings(&settings);
  TAppParams params;
  InitAppParams(params);
  params.EngineFolder = StandInFolder();
  params.ExternalMessagePump = true;
  if (!InitializeCef(params, L"", L"", L"", L"", L"", 0, L"", 0)) return 1;
  int exitCode = 0;
  {
    auto* form = new vcl::TForm(nullptr);
    form->SetBounds(0, 0, 800, 600);
    auto* pages = new TClientPageControl(form);
    pages->SetParent(form);
    pages->SetAlign(vcl::alClient);
    form->Show();
    auto list = std::make_unique<TTabList>(pages, TTabListFormEvents());
    list->OpenUrl(url, false);
    TTab* tab = list->MainTab;
    plugin->Tab = tab;
    if (!Pump([&] { return tab->Title == L"Bench"; }, 30000)) {
      fprintf(stderr, "the page did not load\n");
      exitCode = 1;
    } else {
      const double start = Now();
      tab->ExecuteJavaScript(L"burst(" + std::to_wstring(posts) + L")");
      Pump([&] { return plugin->DoneAt > 0; }, 120000);
      // The end time is stamped inside PageMessage, so the polling in Pump adds nothing after the
      // last post.
      const double elapsed = plugin->DoneAt - start;
      // The extra one is the "Done:" post. With 999 posts in 500 ms this prints 2000 per second,
      // and 0.500 ms per post below.
      printf("posts_per_second %.0f\n", (posts + 1) * 1000.0 / elapsed);
      printf("post_ms %.3f\n", elapsed / (posts + 1));
      tab->ExecuteJavaScript(L"ping(" + std::to_wstring(trips) + L")");
      Pump([&] { return !plugin->Times.empty(); }, 120000);
      std::vector<double> times;
      // Splits at commas: "1.5,2" gives 1.5 from 0 to 3, then 2 from position 4. The last piece
      // ends at the text's size, which moves at past it and stops the loop.
      for (size_t at = 0; at < plugin->Times.size();) {
        size_t end = plugin->Times.find(L',', at);
        if (end == std::wstring::npos) end = plugin->Times.size();
        times.push_back(_wtof(plugin->Times.substr(at, end - at).c_str()));
        at = end + 1;
      }
      std::sort(times.begin(), times.end());
      // An even count takes the upper of the two middle values: index 2 of 4.
      printf("roundtrip_median_ms %.2f\n", times.empty() ? 0.0 : times[times.size() / 2]);
      // The index stays below the size: 9 of 10, 90 of 100.
      printf("roundtrip_p90_ms %.2f\n", times.empty() ? 0.0 : times[times.size() * 9 / 10]);
    }
    list.reset();
    delete form;
    // The condition never holds, so this pumps for the full 300 ms and lets pending work from
    // closing the tab run before the engine shuts down.
    Pump([] { return false; }, 300);
  }
  ShutdownCef();
  FreeCefContainer(false);
  SetAppSettings(nullptr);
  FreeClientIni();
  return exitCode;
}
