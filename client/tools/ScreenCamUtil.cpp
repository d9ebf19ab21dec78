// ScreenCamUtil: see ScreenCamUtil.h.
#include "client/tools/ScreenCamUtil.h"

#include <vfw.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <exception>

#include "common/DebugUtil.h"
#include "common/OSUtil.h"
#include "common/ThreadUtil.h"

namespace {

const wchar_t Section[] = L"ScreenCam";
const wchar_t LogTag[] = L"ScreanCam: ";

void LogLine(TBaseDebugLevel level, const std::wstring& text) {
  GlobalDebug().Log(level, LogTag + text);
}

std::wstring Hex8(uint32_t value) {
  wchar_t text[16];
  swprintf(text, 16, L"%08X", value);
  return text;
}

// An even value within [low, high].
int32_t ClampEven(int32_t value, int32_t low, int32_t high) {
  return std::clamp(value, low, high) & ~1;
}

}  // namespace

const TScreenCamResolution ScreenCamResolutions[8] = {
    {320, 240}, {352, 288}, {576, 432}, {640, 480}, {720, 480}, {768, 576}, {1024, 768}, {1280, 720}};
const int32_t ScreenCamFrameRates[5] = {5, 10, 15, 20, 25};

std::vector<TCodecData> EnumerateCodecs() {
  std::vector<TCodecData> codecs;
  static_assert(sizeof(ICINFO) == 568);
  const uint32_t skipped[] = {MakeFourCC('y', 'v', '1', '2'), MakeFourCC('M', 'R', 'L', 'E'),
                              MakeFourCC('c', 'v', 'i', 'd')};
  try {
    for (DWORD i = 0;; ++i) {
      ICINFO listed{};
      listed.dwSize = sizeof(listed);
      if (!ICInfo(MakeFourCC('v', 'i', 'd', 'c'), i, &listed)) break;
      HIC hic = ICOpen(listed.fccType, listed.fccHandler, ICMODE_FASTCOMPRESS);
      if (!hic) continue;
      ICINFO info{};
      info.dwSize = sizeof(info);
      if (ICGetInfo(hic, &info, sizeof(info)) != 0) {
        const uint32_t fcc = info.fccHandler;
        const bool known = std::any_of(codecs.begin(), codecs.end(),
                                       [&](const TCodecData& c) { return c.fccHandler == fcc; });
        const bool excluded = std::find(std::begin(skipped), std::end(skipped), fcc) !=
                              std::end(skipped);
        if (!known && !excluded) {
          const std::wstring name(info.szName, wcsnlen(info.szName, 16));
          const std::wstring description(info.szDescription, wcsnlen(info.szDescription, 128));
          codecs.push_back({description + L" [" + name + L"]", name, fcc});
        }
      }
      ICClose(hic);
    }
  } catch (const std::exception& e) {
    LogLine(dlException, L"EnumerateCodecs: " + std::wstring(e.what(), e.what() + std::strlen(e.what())));
  }
  return codecs;
}

TScreenCamSettings ReadScreenCamSettings(TUnicodeIniFile& ini, const std::wstring& defaultPath,
                                         uint32_t defaultFcc) {
  TScreenCamSettings s;
  s.Path = ini.ReadString(Section, L"Path", defaultPath);
  s.FCCHandler = static_cast<uint32_t>(
      ini.ReadInteger(Section, L"FCCHandler", static_cast<int32_t>(defaultFcc)));
  s.Width = ClampEven(ini.ReadInteger(Section, L"Width", 320), 320, 1280);
  s.Height = ClampEven(ini.ReadInteger(Section, L"Height", 240), 240, 768);
  s.FrameRate = std::clamp(ini.ReadInteger(Section, L"FrameRate", 15), 5, 25);
  s.UseFrame = ini.ReadBool(Section, L"UseFrame", false);
  s.FrameRect.left = ini.ReadInteger(Section, L"Frame_Left", 0);
  s.FrameRect.top = ini.ReadInteger(Section, L"Frame_Top", 0);
  s.FrameRect.right = ini.ReadInteger(Section, L"Frame_Right", 320);
  s.FrameRect.bottom = ini.ReadInteger(Section, L"Frame_Bottom", 200);
  return s;
}

void WriteScreenCamSettings(TUnicodeIniFile& ini, const TScreenCamSettings& s,
                            const std::wstring& defaultPath, uint32_t defaultFcc) {
  ini.WriteStringDef(Section, L"Path", s.Path, defaultPath);
  ini.WriteIntegerDef(Section, L"FCCHandler", static_cast<int32_t>(s.FCCHandler),
                      static_cast<int32_t>(defaultFcc));
  ini.WriteIntegerDef(Section, L"Width", s.Width, 320);
  ini.WriteIntegerDef(Section, L"Height", s.Height, 240);
  ini.WriteIntegerDef(Section, L"FrameRate", s.FrameRate, 15);
  ini.WriteBoolDef(Section, L"UseFrame", s.UseFrame, false);
  ini.WriteIntegerDef(Section, L"Frame_Left", s.FrameRect.left, 0);
  ini.WriteIntegerDef(Section, L"Frame_Top", s.FrameRect.top, 0);
  ini.WriteIntegerDef(Section, L"Frame_Right", s.FrameRect.right, 320);
  ini.WriteIntegerDef(Section, L"Frame_Bottom", s.FrameRect.bottom, 200);
}

TLetterbox LetterboxRect(int32_t frameW, int32_t frameH, int32_t areaW, int32_t areaH) {
  if (frameW < 1 || frameH < 1 || areaW < 1 || areaH < 1) return {0, 0, 0, 0};
  const double scale = std::min(static_cast<double>(frameW) / areaW,
                                static_cast<double>(frameH) / areaH);
  const auto dw = static_cast<int32_t>(std::lround(areaW * scale));
  const auto dh = static_cast<int32_t>(std::lround(areaH * scale));
  return {(frameW - dw) / 2, (frameH - dh) / 2, dw, dh};
}

BITMAPINFOHEADER FrameHeader(int32_t width, int32_t height) {
  BITMAPINFOHEADER h{};
  h.biSize = sizeof(h);
  h.biWidth = width;
  h.biHeight = height;  // bottom-up, as the compressors expect
  h.biPlanes = 1;
  h.biBitCount = 32;
  h.biCompression = BI_RGB;
  h.biSizeImage = static_cast<DWORD>(width) * static_cast<DWORD>(height) * 4;
  return h;
}

std::wstring NextMovieFileName(const std::wstring& folder) {
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (folder.empty() || attributes == INVALID_FILE_ATTRIBUTES ||
      !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return L"";
  std::wstring base = folder;
  if (base.back() != L'\\') base += L'\\';
  for (uint32_t n = 0;; ++n) {
    std::wstring name = base + L"Movie" + std::to_wstring(n) + L".avi";
    if (GetFileAttributesW(name.c_str()) == INVALID_FILE_ATTRIBUTES) return name;
  }
}

// ---------------------------------------------------------------- grabber

TFrameGrabber::TFrameGrabber(int32_t width, int32_t height) : FHeader(FrameHeader(width, height)) {
  if (width < 1 || height < 1) return;
  FDC = CreateCompatibleDC(nullptr);
  if (!FDC) return;
  BITMAPINFO info{};
  info.bmiHeader = FHeader;
  void* bits = nullptr;
  FBitmap = CreateDIBSection(FDC, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!FBitmap) return;
  FBits = static_cast<uint8_t*>(bits);
  FOldBitmap = SelectObject(FDC, FBitmap);
}

TFrameGrabber::~TFrameGrabber() {
  if (FSourceDC && FOldSource) SelectObject(FSourceDC, FOldSource);
  if (FSourceBitmap) DeleteObject(FSourceBitmap);
  if (FSourceDC) DeleteDC(FSourceDC);
  if (FDC && FOldBitmap) SelectObject(FDC, FOldBitmap);
  if (FBitmap) DeleteObject(FBitmap);
  if (FDC) DeleteDC(FDC);
}

bool TFrameGrabber::EnsureSource(int32_t w, int32_t h) {
  if (FSourceBitmap && FSourceW == w && FSourceH == h) return true;
  if (!FSourceDC) FSourceDC = CreateCompatibleDC(nullptr);
  if (!FSourceDC) return false;
  if (FSourceBitmap) {
    SelectObject(FSourceDC, FOldSource);
    DeleteObject(FSourceBitmap);
    FSourceBitmap = nullptr;
  }
  BITMAPINFO info{};
  info.bmiHeader = FrameHeader(w, h);
  info.bmiHeader.biHeight = -h;  // top-down
  void* bits = nullptr;
  FSourceBitmap = CreateDIBSection(FSourceDC, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!FSourceBitmap) return false;
  FOldSource = SelectObject(FSourceDC, FSourceBitmap);
  FSourceBits = static_cast<uint8_t*>(bits);
  FSourceW = w;
  FSourceH = h;
  return true;
}

void TFrameGrabber::ScaleInto(const TLetterbox& box) {
  FColumns.resize(box.Width);
  for (int32_t x = 0; x < box.Width; ++x)
    FColumns[x] = static_cast<int32_t>((static_cast<int64_t>(2 * x + 1) * FSourceW) / (2 * box.Width));
  const auto* source = reinterpret_cast<const uint32_t*>(FSourceBits);
  auto* frame = reinterpret_cast<uint32_t*>(FBits);
  const int32_t frameW = FHeader.biWidth, frameH = FHeader.biHeight;
  for (int32_t y = 0; y < box.Height; ++y) {
    const int32_t sy = static_cast<int32_t>((static_cast<int64_t>(2 * y + 1) * FSourceH) / (2 * box.Height));
    const uint32_t* in = source + static_cast<size_t>(sy) * FSourceW;
    // The frame is bottom-up: picture row y is stored from the end.
    uint32_t* out = frame + static_cast<size_t>(frameH - 1 - (box.Y + y)) * frameW + box.X;
    for (int32_t x = 0; x < box.Width; ++x) out[x] = in[FColumns[x]];
  }
}

bool TFrameGrabber::CaptureFrame(const RECT& source) {
  if (!Valid()) return false;
  const int32_t w = std::abs(source.right - source.left), h = std::abs(source.bottom - source.top);
  const TLetterbox box = LetterboxRect(FHeader.biWidth, FHeader.biHeight, w, h);
  if (box.Width < 1 || box.Height < 1 || !EnsureSource(w, h)) return false;
  HDC screen = GetDC(nullptr);
  if (!screen) return false;
  const BOOL copied = BitBlt(FSourceDC, 0, 0, w, h, screen, std::min(source.left, source.right),
                             std::min(source.top, source.bottom), SRCCOPY);
  ReleaseDC(nullptr, screen);
  GdiFlush();
  if (!copied) return false;
  std::memset(FBits, 0, FHeader.biSizeImage);  // the black bars
  ScaleInto(box);
  return true;
}

// ---------------------------------------------------------------- writer

class TScreenCamThread : public TThreadEx {
 public:
  TScreenCamThread(std::wstring fileName, uint32_t fcc, int32_t frameRate,
                   const BITMAPINFOHEADER& header)
      : TThreadEx(false, 2000),
        FFileName(std::move(fileName)),
        FFcc(fcc),
        FFrameRate(frameRate),
        FHeader(header),
        FStartEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    SetPriority(tpHigher);
    SetDestroyWait(20000);
  }
  ~TScreenCamThread() override {
    StopThread();
    if (FStartEvent) CloseHandle(FStartEvent);
  }

  HANDLE StartEvent() const { return FStartEvent; }
  int64_t Written() const { return FWritten.load(); }
  bool Started() const { return FStarted.load(); }

  // The two lists; the side that took an entry owns it until it appends it
  // to the other list.
  RBitmapPool* TakeFree() { return Take(FFreeLock, FFree); }
  void AddFree(RBitmapPool* e) { Add(FFreeLock, FFree, e); }
  void AddFilled(RBitmapPool* e) { Add(FFilledLock, FFilled, e); }

 protected:
  void Execute() override {
    SetCurrentThreadName(L"TScreenCamThread");
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
    AVIFileInit();
    if (OpenStreams()) {
      FStarted.store(true);
      SetEvent(FStartEvent);
      WriteFrames();
    }
    ReleaseStreams();
    AVIFileExit();
    SetEvent(FStartEvent);  // a failed start ends the starter's wait too
  }

 private:
  static RBitmapPool* Take(std::mutex& lock, std::deque<RBitmapPool*>& list) {
    std::lock_guard<std::mutex> guard(lock);
    if (list.empty()) return nullptr;
    RBitmapPool* e = list.front();
    list.pop_front();
    return e;
  }
  static void Add(std::mutex& lock, std::deque<RBitmapPool*>& list, RBitmapPool* e) {
    std::lock_guard<std::mutex> guard(lock);
    list.push_back(e);
  }

  bool Fail(const std::wstring& what, HRESULT code) {
    LogLine(dlError, L"Unable to " + what + Hex8(static_cast<uint32_t>(code)));
    return false;
  }

  bool OpenStreams() {
    HRESULT rc = AVIFileOpenW(&FAviFile, FFileName.c_str(), OF_WRITE | OF_CREATE, nullptr);
    if (rc != 0) return Fail(L"AVIFileOpenW " + FFileName + L" ", rc);
    AVISTREAMINFOW info{};
    info.fccType = streamtypeVIDEO;
    info.fccHandler = FFcc;
    info.dwScale = 1;
    info.dwRate = static_cast<DWORD>(FFrameRate);
    info.dwSuggestedBufferSize = FHeader.biWidth * FHeader.biHeight * 4;
    info.dwQuality = static_cast<DWORD>(-1);
    SetRect(&info.rcFrame, 0, 0, FHeader.biWidth, FHeader.biHeight);
    rc = AVIFileCreateStreamW(FAviFile, &FAviStream, &info);
    if (rc != 0) return Fail(L"AVIFileCreateStreamW ", rc);
    AVICOMPRESSOPTIONS options{};
    options.fccType = streamtypeVIDEO;
    options.fccHandler = FFcc;
    options.dwKeyFrameEvery = 5;
    options.dwQuality = static_cast<DWORD>(-1);
    options.dwFlags = AVICOMPRESSF_KEYFRAMES | AVICOMPRESSF_VALID;
    rc = AVIMakeCompressedStream(&FCompressedStream, FAviStream, &options, nullptr);
    if (rc != 0) return Fail(L"AVIMakeCompressedStream ", rc);
    BITMAPINFOHEADER format = FHeader;
    rc = AVIStreamSetFormat(FCompressedStream, 0, &format, sizeof(format));
    if (rc != 0) return Fail(L"AVIStreamSetFormat ", rc);
    return true;
  }

  void WriteFrames() {
    LONG index = 0;
    const DWORD wait = 1000 / static_cast<DWORD>(FFrameRate);
    while (WaitWake(wait)) {
      while (RBitmapPool* e = Take(FFilledLock, FFilled)) {
        const HRESULT rc = AVIStreamWrite(FCompressedStream, index, 1, e->p,
                                          static_cast<LONG>(e->Size), AVIIF_KEYFRAME, nullptr,
                                          nullptr);
        if (rc != 0) {
          Fail(L"AVIStreamWrite ", rc);
          Terminate();
          return;
        }
        AddFree(e);
        ++index;
        FWritten.store(index);
      }
    }
  }

  void ReleaseStreams() {
    if (FCompressedStream) AVIStreamRelease(FCompressedStream);
    if (FAviStream) AVIStreamRelease(FAviStream);
    if (FAviFile) AVIFileRelease(FAviFile);
    FCompressedStream = nullptr;
    FAviStream = nullptr;
    FAviFile = nullptr;
  }

  const std::wstring FFileName;
  const uint32_t FFcc;
  const int32_t FFrameRate;
  const BITMAPINFOHEADER FHeader;
  HANDLE FStartEvent;
  std::atomic<bool> FStarted{false};
  std::atomic<int64_t> FWritten{0};
  PAVIFILE FAviFile = nullptr;
  PAVISTREAM FAviStream = nullptr;
  PAVISTREAM FCompressedStream = nullptr;
  std::mutex FFreeLock, FFilledLock;
  std::deque<RBitmapPool*> FFree, FFilled;
};

TScreenCamRecording::TScreenCamRecording() = default;

TScreenCamRecording::~TScreenCamRecording() {
  FThread.reset();  // stops the writer; queued frames are not written
  FPool.clear();
}

bool TScreenCamRecording::Start(const std::wstring& fileName, uint32_t fcc, int32_t frameRate,
                                const BITMAPINFOHEADER& header) {
  if (FThread || fileName.empty() || frameRate <= 0) return false;
  FPool.assign(PoolSize, RBitmapPool{});
  FThread = NewThread<TScreenCamThread>(fileName, fcc, frameRate, header);
  // The writer sets its start event when ready and also when it ends; its
  // handle is waited for as well, in case it ended without a word.
  const HANDLE waits[2] = {FThread->StartEvent(), FThread->Handle()};
  WaitForMultipleObjects(2, waits, FALSE, StartWaitMs);
  if (!FThread->Started() || FThread->WaitFinished(0)) {
    FThread.reset();
    FPool.clear();
    DeleteFileW(fileName.c_str());
    LogLine(dlError, L"Recording did not start: " + fileName);
    return false;
  }
  for (RBitmapPool& e : FPool) {
    e.Size = 0xFFFFFFFFu;
    FThread->AddFree(&e);
  }
  return true;
}

bool TScreenCamRecording::AddFrame(const uint8_t* bits, uint32_t size) {
  if (!FThread) return false;
  RBitmapPool* e = FThread->TakeFree();
  if (!e) {
    ++FDropped;
    return false;
  }
  if (e->Size != size) {
    e->Size = size;
    e->buf.resize(size);
    e->p = reinterpret_cast<uint8_t*>(e->buf.data());
  }
  if (size > 0) std::memcpy(e->p, bits, size);
  FThread->AddFilled(e);
  FThread->Wake();
  ++FAdded;
  return true;
}

int64_t TScreenCamRecording::FramesWritten() const { return FThread ? FThread->Written() : 0; }

bool TScreenCamRecording::WriterFailed() const { return FThread && FThread->WaitFinished(0); }
