// Benchmark of the radio: the process's CPU time while the radio plugin
// plays a stream through bass.dll, against the same run muted (the plugin
// installed, the page loaded and the stream watched, but no stream).
// Each round makes a new plugin over the settings file, loads the game page,
// waits 3 s (connection and buffering), then measures the process's user +
// kernel time over the measuring window while this thread serves its
// windows (the plugin's watch timer). The rounds alternate playing and
// muted.
// Figures are printed as "<name> <value> <unit>", one line per round:
//   radio-play-cpu / radio-mute-cpu   CPU ms over the window
//   radio-play-share / radio-mute-share  percent of one core
// and a check line per playing round ("radio-play-state <1 playing>").
// bass.dll is bound from beside the program. Output "nosound": the program
// initialises the library first on its silent device, which plays at the
// real rate (the plugin then finds it initialised and uses it); "device":
// the plugin initialises the default device itself (wine's sound driver).
// Usage: RadioBench <rounds> <seconds> <stream URL> <settings file> [nosound|device]
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "client/shell/ClientIni.h"
#include "client/tools/Radio.h"
#include "common/IniUtil.h"
#include "common/TextConvert.h"
#include "platform/vcl/Forms.h"

namespace {

void Report(const char* name, double value, const char* unit) {
  std::printf("%s %.3f %s\n", name, value, unit);
  std::fflush(stdout);
}

template <class T>
bool Bind(HMODULE library, T& function, const char* name) {
  function = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(library, name)));
  return function != nullptr;
}

bool BindBass(TBassApi& api) {
  // By its full path: the program's libraries load DLLs from the system
  // folder only.
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder = path;
  folder.resize(folder.rfind(L'\\') + 1);
  HMODULE library = LoadLibraryW((folder + L"bass.dll").c_str());
  if (!library) return false;
  return Bind(library, api.Init, "BASS_Init") && Bind(library, api.ErrorGetCode, "BASS_ErrorGetCode") &&
         Bind(library, api.Free, "BASS_Free") &&
         Bind(library, api.StreamCreateURL, "BASS_StreamCreateURL") &&
         Bind(library, api.ChannelIsActive, "BASS_ChannelIsActive") &&
         Bind(library, api.ChannelPlay, "BASS_ChannelPlay") &&
         Bind(library, api.ChannelSetAttribute, "BASS_ChannelSetAttribute") &&
         Bind(library, api.StreamFree, "BASS_StreamFree");
}

// This process's user + kernel time in ms.
double ProcessCpuMs() {
  FILETIME created, ended, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
  const auto ms = [](const FILETIME& t) {
    return (static_cast<double>(t.dwHighDateTime) * 4294967296.0 + t.dwLowDateTime) / 10000.0;
  };
  return ms(kernel) + ms(user);
}

// Serves this thread's windows for ms milliseconds.
void Pump(DWORD ms) {
  const DWORD end = GetTickCount() + ms;
  for (;;) {
    const DWORD now = GetTickCount();
    if (static_cast<int32_t>(end - now) <= 0) return;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, end - now, QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
}

const wchar_t StartUrl[] = L"http://www.vel.example/";

void Round(const TBassApi& api, bool play, DWORD seconds, const std::wstring& url) {
  TUnicodeIniFile& ini = ClientIni();
  ini.WriteBool(L"Radio", L"Mute", !play);
  ini.WriteInteger(L"Radio", L"Volume", 50);
  ini.WriteString(L"Radio", L"Url", url);
  auto radio = std::make_unique<TVelRadioInstance>(
      L"TVelRadioInstance", api, MakeWindowRadioTimer(),
      []() -> TUnicodeIniFile& { return ClientIni(); }, [] { return std::wstring(StartUrl); },
      []() -> vcl::TComponent* { return nullptr; });
  radio->Install();
  radio->PageLoaded(StartUrl);
  Pump(3000);
  const double before = ProcessCpuMs();
  Pump(seconds * 1000);
  const double used = ProcessCpuMs() - before;
  if (play)
    Report("radio-play-state",
           radio->Stream != 0 && api.ChannelIsActive(radio->Stream) == BASS_ACTIVE_PLAYING ? 1 : 0,
           "playing");
  Report(play ? "radio-play-cpu" : "radio-mute-cpu", used, "ms");
  Report(play ? "radio-play-share" : "radio-mute-share", used / (seconds * 10.0), "%");
  radio.reset();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: RadioBench <rounds> <seconds> <stream URL> <settings file> [nosound|device]\n");
    return 2;
  }
  const int rounds = std::max(1, std::atoi(argv[1]));
  const DWORD seconds = static_cast<DWORD>(std::max(1, std::atoi(argv[2])));
  const std::wstring url = Utf8ToText(argv[3]);
  SetClientIniFileForTests(Utf8ToText(argv[4]));
  TBassApi api;
  if (!BindBass(api)) {
    std::fprintf(stderr, "bass.dll is missing or incomplete (error %lu)\n", GetLastError());
    return 1;
  }
  if (argc < 6 || std::string(argv[5]) != "device") {
    if (!api.Init(0, 44100, 0, nullptr, nullptr)) {
      std::fprintf(stderr, "the silent device failed: %d\n", api.ErrorGetCode());
      return 1;
    }
  }
  vcl::Application->Initialize();
  for (int i = 0; i < rounds; ++i) {
    Round(api, true, seconds, url);
    Round(api, false, seconds, url);
  }
  return 0;
}
