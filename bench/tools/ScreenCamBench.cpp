// Benchmark of the screen-capture engine:
//   - CaptureFrame at 1280 x 720 from a 1000 x 600 area of the screen
//     (goal: well under 40 ms, the frame period at 25 frames per second),
//     through the browser area's window as the plug-in takes it when
//     nothing covers it, and from the screen as it takes a covered area,
//     and the plain copy of that area from the screen alone (a grab at the
//     area's own size), the part of it that the platform's copy takes;
//   - the XVID compressor driver's encode time per 1280 x 720 frame, through
//     the compressor manager as a recording uses it (key frame every 5);
//   - frames written during 10 s of recording at 15 and 25 frames per second
//     (640 x 480 and 1280 x 720 from the 1000 x 600 area, paced on a 20 ms
//     tick as the plug-in is; goal: at least 95 % of the frames due).
// Figures are printed as "<name> <ms> ms" (medians of the runs), the
// recordings as "<name> <written> of <due> (<percent> %), <dropped> dropped".
// Usage: ScreenCamBench <runs>
#include <windows.h>
#include <vfw.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/BenchTiming.h"
#include "client/tools/ScreenCamUtil.h"

namespace {

void Report(const char* name, double ms) {
  std::printf("%s %.3f ms\n", name, ms);
  std::fflush(stdout);
}

// The codec by its full path first (the program's DLL search leaves out
// its own folder), then the driver's registration.
void RegisterDriver() {
  wchar_t exe[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring folder(exe, n);
  folder.erase(folder.rfind(L'\\') + 1);
  for (const wchar_t* dll : {L"xvidcore.dll", L"xvidvfw.dll"}) LoadLibraryW((folder + dll).c_str());
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                      L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\drivers32", 0, nullptr,
                      0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return;
  const wchar_t name[] = L"xvidvfw.dll";
  RegSetValueExW(key, L"vidc.XVID", 0, REG_SZ, reinterpret_cast<const BYTE*>(name), sizeof(name));
  RegCloseKey(key);
}

// The browser area of the benchmark: a window of its own at 10, 10,
// 1000 x 600, grey.
HWND MakeAreaWindow() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"ScreenCamBenchArea";
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, wc.lpszClassName, L"", WS_POPUP | WS_VISIBLE, 10, 10,
                                1000, 600, nullptr, nullptr, wc.hInstance, nullptr);
  UpdateWindow(window);
  MSG msg;
  for (int i = 0; i < 10; ++i) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(20);
  }
  return window;
}

// Ten seconds of recording at the rate into a file of the folder of the
// program, paced like the plug-in's tick.
void RecordTenSeconds(HWND window, int32_t rate, int32_t width, int32_t height) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring file = std::wstring(temp) + L"ScreenCamBench.avi";
  DeleteFileW(file.c_str());
  TFrameGrabber grabber(width, height);
  TScreenCamRecording recording;
  if (!grabber.Valid() || !recording.Start(file, FccXVID, rate, grabber.Header())) {
    std::printf("written-%dfps-%dx%d failed to start\n", rate, width, height);
    return;
  }
  const RECT area{10, 10, 1010, 610};
  const DWORD start = GetTickCount();
  const double period = 1000.0 / rate;
  double due = 0;  // as the plug-in keeps its frames to their schedule
  while (GetTickCount() - start < 10000) {
    const double elapsed = GetTickCount() - start;
    if (elapsed >= due) {
      due += period;
      if (due <= elapsed) due = elapsed + period;
      if (grabber.CaptureFrame(area, window)) recording.AddFrame(grabber.Bits(), grabber.Header().biSizeImage);
    }
    Sleep(20);
  }
  Sleep(200);  // the last frame's write
  const int64_t written = recording.FramesWritten();
  const int expected = rate * 10;
  std::printf("written-%dfps-%dx%d %lld of %d (%.1f %%), %lld dropped\n", rate, width, height,
              static_cast<long long>(written), expected, 100.0 * static_cast<double>(written) / expected,
              static_cast<long long>(recording.FramesDropped()));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  HWND window = MakeAreaWindow();
  TFrameGrabber grabber(1280, 720);
  if (!grabber.Valid()) return 1;
  const RECT area{10, 10, 1010, 610};
  // As the plug-in captures the browser's window when nothing covers it.
  Report("capture-1280x720-from-1000x600", bench::MedianMs(runs * 20, [&] {
           grabber.CaptureFrame(area, window);
         }));
  // As it captures a covered area: from the screen.
  Report("capture-1280x720-from-1000x600-screen", bench::MedianMs(runs * 20, [&] {
           grabber.CaptureFrame(area);
         }));
  // The plain copy from the screen alone (a grab at the area's size).
  TFrameGrabber plain(1000, 600);
  if (!plain.Valid()) return 1;
  Report("screen-copy-1000x600", bench::MedianMs(runs * 20, [&] { plain.CaptureFrame(area); }));

  RegisterDriver();
  HIC hic = ICOpen(ICTYPE_VIDEO, FccXVID, ICMODE_COMPRESS);
  if (!hic) return 2;
  BITMAPINFOHEADER in = FrameHeader(1280, 720);
  BITMAPINFOHEADER out{};
  ICCompressGetFormat(hic, reinterpret_cast<BITMAPINFO*>(&in), reinterpret_cast<BITMAPINFO*>(&out));
  if (ICCompressBegin(hic, reinterpret_cast<BITMAPINFO*>(&in), reinterpret_cast<BITMAPINFO*>(&out)) !=
      ICERR_OK)
    return 3;
  std::vector<uint8_t> buffer(ICCompressGetSize(hic, reinterpret_cast<BITMAPINFO*>(&in),
                                                reinterpret_cast<BITMAPINFO*>(&out)));
  // A moving picture: the grabbed screen with a band that shifts per frame.
  std::vector<uint8_t> frame(grabber.Bits(), grabber.Bits() + in.biSizeImage);
  int n = 0;
  Report("xvid-encode-1280x720", bench::MedianMs(runs * 20, [&] {
           for (int x = 0; x < 1280; ++x) frame[(static_cast<size_t>(n % 720) * 1280 + x) * 4] ^= 0xFF;
           DWORD flags = 0;
           ICCompress(hic, n % 5 == 0 ? ICCOMPRESS_KEYFRAME : 0, &out, buffer.data(), &in,
                      frame.data(), nullptr, &flags, n, 0, ICQUALITY_DEFAULT, nullptr, nullptr);
           ++n;
         }));
  ICCompressEnd(hic);
  ICClose(hic);
  for (int32_t rate : {15, 25}) {
    RecordTenSeconds(window, rate, 640, 480);
    RecordTenSeconds(window, rate, 1280, 720);
  }
  DestroyWindow(window);
  return 0;
}
