// ScreenCamUtil: see ScreenCamUtil.h.
#include "client/tools/ScreenCamUtil.h"

#include <vfw.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <exception>
#include <shellapi.h>
#include <shlobj.h>

#include "client/shell/BaseClientFrm.h"
#include "client/shell/BaseClientSkin.h"
#include "client/shell/ClientIni.h"
#include "client/shell/Common.h"
#include "client/shell/Skin.h"
#include "client/shell/TabListUtil.h"
#include "client/tools/ScreenCamFrameFrm.h"
#include "common/DebugUtil.h"
#include "common/FileUtil.h"
#include "common/FolderUtil.h"
#include "common/OSUtil.h"
#include "common/PathUtil.h"
#include "common/ThreadUtil.h"
#include "platform/vcl/Buttons.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/StdCtrls.h"

using namespace vcl;

namespace {

// Every read and write of the settings below uses this one section name, so changing it would
// leave values that are already stored unread.
const wchar_t Section[] = L"ScreenCam";
const wchar_t LogTag[] = L"ScreanCam: ";

void LogLine(TBaseDebugLevel level, const std::wstring& text) {
  GlobalDebug().Log(level, LogTag + text);
}

// Formats a number as eight upper-case hex digits with leading zeros, so 5 becomes 00000005. The
// log lines use it for Windows error codes and HRESULTs.
std::wstring Hex8(uint32_t value) {
  wchar_t text[16];
  swprintf(text, 16, L"%08X", value);
  return text;
}

// An even value within [low, high].
int32_t ClampEven(int32_t value, int32_t low, int32_t high) {
  // Clearing the lowest bit rounds down after the clamp, so the result stays at or above low only
  // when low is even, as it is for both callers: 321 becomes 320 and 319 is first raised to 320.
  return std::clamp(value, low, high) & ~1;
}

}  // namespace

const TScreenCamResolution ScreenCamResolutions[8] = {
    {320, 240}, {352, 288}, {576, 432}, {640, 480}, {720, 480}, {768, 576}, {1024, 768}, {1280, 720}};
const int32_t ScreenCamFrameRates[5] = {5, 10, 15, 20, 25};

// Asks Video for Windows for each installed video compressor in turn, opens it to read its full
// description and keeps one entry per handler code. The order of the list is the order of the
// system's enumeration. An exception ends the walk early, and the entries gathered so far are
// still returned.
std::vector<TCodecData> EnumerateCodecs() {
  std::vector<TCodecData> codecs;
  static_assert(sizeof(ICINFO) == 568);
  // The codes are compared exactly, letter case included, with the code the opened compressor
  // reports about itself, not with the one it is listed under.
  const uint32_t skipped[] = {MakeFourCC('y', 'v', '1', '2'), MakeFourCC('M', 'R', 'L', 'E'),
                              MakeFourCC('c', 'v', 'i', 'd')};
  try {
    for (DWORD i = 0;; ++i) {
      ICINFO listed{};
      listed.dwSize = sizeof(listed);
      // ICInfo returns false once the index is past the last compressor, which is the only regular
      // way out of this endless loop.
      if (!ICInfo(MakeFourCC('v', 'i', 'd', 'c'), i, &listed)) break;
      HIC hic = ICOpen(listed.fccType, listed.fccHandler, ICMODE_FASTCOMPRESS);
      // A compressor that is listed but cannot be opened is passed over; the loop still moves to
      // the next index.
      if (!hic) continue;
      ICINFO info{};
      info.dwSize = sizeof(info);
      // ICGetInfo returns the number of bytes it filled in, so zero means failure here, unlike
      // most calls in this file.
      if (ICGetInfo(hic, &info, sizeof(info)) != 0) {
        const uint32_t fcc = info.fccHandler;
        // Several listed drivers can report the same handler code. The first one wins, which keeps
        // a lookup by code unambiguous.
        const bool known = std::any_of(codecs.begin(), codecs.end(),
                                       [&](const TCodecData& c) { return c.fccHandler == fcc; });
        const bool excluded = std::find(std::begin(skipped), std::end(skipped), fcc) !=
                              std::end(skipped);
        if (!known && !excluded) {
          // The names are arrays of fixed size, 16 and 128 characters. The bounded length keeps
          // the read inside the array even when the text fills it without a terminator.
          const std::wstring name(info.szName, wcsnlen(info.szName, 16));
          const std::wstring description(info.szDescription, wcsnlen(info.szDescription, 128));
          codecs.push_back({description + L" [" + name + L"]", name, fcc});
        }
      }
      // Reached for duplicates, excluded codes and failed queries alike, so that each compressor
      // opened in this pass is closed again.
      ICClose(hic);
    }
  } catch (const std::exception& e) {
    LogLine(dlException, L"EnumerateCodecs: " + std::wstring(e.what(), e.what() + std::strlen(e.what())));
  }
  return codecs;
}

// Builds the settings from the ini file and brings size and rate into their ranges, so a value
// edited by hand cannot get past this point: a width of 5000 becomes 1280 and a frame rate of 0
// becomes 5. The path, the compressor and the frame rectangle are taken as they stand.
TScreenCamSettings ReadScreenCamSettings(TUnicodeIniFile& ini, const std::wstring& defaultPath,
                                         uint32_t defaultFcc) {
  TScreenCamSettings s;
  s.Path = ini.ReadString(Section, L"Path", defaultPath);
  // The ini file holds signed integers, so the code makes a round trip through int32_t. A code
  // with the top bit set is stored as a negative number and comes back with the same 32 bits.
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

// The defaults given here must match those in ReadScreenCamSettings, the path and compressor
// included; otherwise a value equal to one default could be read back as the other.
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

// Fits the area into the frame at its own proportions and centres it. An area of 1920 x 1080 in a
// frame of 640 x 480 gives the scale min(0.333, 0.444) = 0.333, so the picture is 640 x 360 at (0,
// 60), with bars of 60 rows above and below. A side below 1 gives an all-zero box, which
// CaptureFrame takes as nothing to copy.
TLetterbox LetterboxRect(int32_t frameW, int32_t frameH, int32_t areaW, int32_t areaH) {
  if (frameW < 1 || frameH < 1 || areaW < 1 || areaH < 1) return {0, 0, 0, 0};
  const double scale = std::min(static_cast<double>(frameW) / areaW,
                                static_cast<double>(frameH) / areaH);
  // A very thin area can round to zero on one side: 1 x 1000 in a frame of 320 x 240 has the scale
  // 0.24 and a width of 0. The caller therefore checks the box as well.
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
  // At 32 bits a pixel the rows need no padding, so width times height times 4 is the exact size:
  // 320 x 240 takes 307200 bytes. ClearBars and AddFrame both rely on this as the length of the
  // buffer.
  h.biSizeImage = static_cast<DWORD>(width) * static_cast<DWORD>(height) * 4;
  return h;
}

// Returns the first free name, counting from Movie0.avi, so a gap is filled again: with Movie0 and
// Movie2 present the result is Movie1.avi. An empty text means that the folder is empty, absent or
// not a directory. The name is not reserved; the file only comes into being when the writer opens
// it.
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
  // The bitmap that was in the device context is kept, because it must be selected back before
  // ours can be deleted.
  FOldBitmap = SelectObject(FDC, FBitmap);
}

// For both contexts the order is the same: select the old bitmap back, delete our bitmap, then
// delete the context. GDI does not delete a bitmap that is still selected.
TFrameGrabber::~TFrameGrabber() {
  if (FSourceDC && FOldSource) SelectObject(FSourceDC, FOldSource);
  if (FSourceBitmap) DeleteObject(FSourceBitmap);
  if (FSourceDC) DeleteDC(FSourceDC);
  if (FDC && FOldBitmap) SelectObject(FDC, FOldBitmap);
  if (FBitmap) DeleteObject(FBitmap);
  if (FDC) DeleteDC(FDC);
}

// Keeps a bitmap of the size of the captured area and makes a new one only when that size changes,
// for instance when the browser window is resized during a recording. FSourceBits is valid only
// after this has returned true.
bool TFrameGrabber::EnsureSource(int32_t w, int32_t h) {
  if (FSourceBitmap && FSourceW == w && FSourceH == h) return true;
  if (!FSourceDC) FSourceDC = CreateCompatibleDC(nullptr);
  if (!FSourceDC) return false;
  if (FSourceBitmap) {
    SelectObject(FSourceDC, FOldSource);
    DeleteObject(FSourceBitmap);
    // Cleared at once, so that if the creation below fails the next call does not take the old
    // size for a usable bitmap and the destructor does not delete it twice.
    FSourceBitmap = nullptr;
  }
  BITMAPINFO info{};
  info.bmiHeader = FrameHeader(w, h);
  // The negative height makes row 0 the top row, which lets ScaleInto index the source rows
  // directly, while the frame itself stays bottom-up.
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

void TFrameGrabber::ClearBars(const TLetterbox& box) {
  // Nothing but this writes the bars: they are cleared once for a place of
  // the picture, not every frame.
  if (box.X == FBarsBox.X && box.Y == FBarsBox.Y && box.Width == FBarsBox.Width &&
      box.Height == FBarsBox.Height)
    return;
  // This blanks the whole frame, picture included, so it has to run before the picture is drawn.
  // Both paths of CaptureFrame keep that order.
  std::memset(FBits, 0, FHeader.biSizeImage);
  FBarsBox = box;
}

// Works out once which source column feeds each picture column, so that ScaleInto needs only a
// table lookup per pixel. The table depends on the two widths alone and is kept until one of them
// changes.
void TFrameGrabber::MapColumns(int32_t pictureW) {
  if (static_cast<int32_t>(FColumns.size()) == pictureW && FColumnsSourceW == FSourceW) return;
  // The source column of each picture column: the centre of the picture
  // pixel mapped back, as the stretching copy picks it.
  FColumns.resize(pictureW);
  for (int32_t x = 0; x < pictureW; ++x)
    FColumns[x] = static_cast<int32_t>((static_cast<int64_t>(2 * x + 1) * FSourceW) / (2 * pictureW));
  FColumnsSourceW = FSourceW;
}

// Copies the source into the box by picking the nearest pixel, without blending. It needs
// EnsureSource and MapColumns to have run for the same sizes, and a box that lies inside the
// frame.
void TFrameGrabber::ScaleInto(const TLetterbox& box) {
  const auto* source = reinterpret_cast<const uint32_t*>(FSourceBits);
  auto* frame = reinterpret_cast<uint32_t*>(FBits);
  const int32_t frameW = FHeader.biWidth, frameH = FHeader.biHeight;
  const int32_t* columns = FColumns.data();
  const size_t rowBytes = static_cast<size_t>(box.Width) * sizeof(uint32_t);
  const bool sameWidth = box.Width == FSourceW;
  // No source row is -1, so the first pass always takes the copying branch and sets lastOut before
  // it can be read.
  int32_t lastSy = -1;
  const uint32_t* lastOut = nullptr;
  for (int32_t y = 0; y < box.Height; ++y) {
    // The same centre rule as for the columns. A source of 2 rows enlarged to 4 gives 0, 0, 1, 1,
    // so every second row is a plain copy of its neighbour.
    const int32_t sy = static_cast<int32_t>((static_cast<int64_t>(2 * y + 1) * FSourceH) / (2 * box.Height));
    // The frame is bottom-up: picture row y is stored from the end.
    uint32_t* out = frame + static_cast<size_t>(frameH - 1 - (box.Y + y)) * frameW + box.X;
    if (sy == lastSy) {
      // Enlarged: this row repeats the one above.
      std::memcpy(out, lastOut, rowBytes);
    } else {
      const uint32_t* in = source + static_cast<size_t>(sy) * FSourceW;
      if (sameWidth) {
        std::memcpy(out, in, rowBytes);
      } else {
        for (int32_t x = 0; x < box.Width; ++x) out[x] = in[columns[x]];
      }
    }
    lastSy = sy;
    lastOut = out;
  }
}

namespace {

// No other shown window lies over the screen rectangle r, where window's
// top-level window is: nothing above it in the order of windows meets r.
bool Unobscured(HWND window, const RECT& r) {
  // The order of windows has to be walked from the top-level window, since a browser window nested
  // in a form has only its siblings as neighbours.
  HWND top = GetAncestor(window, GA_ROOT);
  if (!top || !IsWindowVisible(top) || IsIconic(top)) return false;
  for (HWND above = GetWindow(top, GW_HWNDPREV); above; above = GetWindow(above, GW_HWNDPREV)) {
    RECT bounds, common;
    // Hidden and minimised windows cover nothing and are passed over. Windows that merely touch
    // the edge of r do not count either, because IntersectRect reports an empty intersection as
    // false.
    if (IsWindowVisible(above) && !IsIconic(above) && GetWindowRect(above, &bounds) &&
        IntersectRect(&common, &bounds, &r))
      return false;
  }
  return true;
}

}  // namespace

// Takes one picture of a screen rectangle into the frame, letterboxed. It reads from the window
// when that shows the same pixels and from the screen otherwise, then either copies straight into
// the frame or goes through the source bitmap and ScaleInto. False means that no new picture was
// taken, and the caller must not use the frame.
bool TFrameGrabber::CaptureFrame(const RECT& source, HWND window) {
  if (!Valid()) return false;
  // A rectangle with swapped edges is accepted: the size is taken without its sign here, and the
  // smaller edges become the top left corner below.
  const int32_t w = std::abs(source.right - source.left), h = std::abs(source.bottom - source.top);
  const TLetterbox box = LetterboxRect(FHeader.biWidth, FHeader.biHeight, w, h);
  if (box.Width < 1 || box.Height < 1) return false;
  RECT area{std::min(source.left, source.right), std::min(source.top, source.bottom), 0, 0};
  area.right = area.left + w;
  area.bottom = area.top + h;
  // The window's own pixels are what the screen shows there while the area
  // lies inside it and nothing covers it, and reading them is a copy in
  // memory where the screen's may be a round trip to the display.
  HWND from = nullptr;
  // These are screen coordinates, which fit the screen's device context that GetDC returns for a
  // null window. They are replaced together with the window below, and the two must always change
  // as a pair.
  POINT at{area.left, area.top};
  if (window) {
    RECT client{};
    POINT origin{0, 0};
    if (GetClientRect(window, &client) && ClientToScreen(window, &origin)) {
      OffsetRect(&client, origin.x, origin.y);
      RECT inside{};
      if (IntersectRect(&inside, &client, &area) && EqualRect(&inside, &area) && Unobscured(window, area)) {
        from = window;
        // The window's context counts from its client corner: an area starting at 110 in a window
        // whose client area starts at 100 is read from 10.
        at = POINT{area.left - origin.x, area.top - origin.y};
      }
    }
  }
  HDC screen = GetDC(from);
  if (!screen) return false;
  BOOL copied = FALSE;
  if (box.Width == w && box.Height == h) {
    // The picture at its own size: straight into the frame.
    ClearBars(box);
    copied = BitBlt(FDC, box.X, box.Y, w, h, screen, at.x, at.y, SRCCOPY);
    ReleaseDC(from, screen);
    // GDI may hold drawing calls back in a batch. The flush makes sure the pixels are in the DIB's
    // memory before anyone reads it through the pointer.
    GdiFlush();
    return copied != FALSE;
  }
  // Copied at its original size and scaled by our own code afterwards. If there is no source
  // bitmap, copied stays FALSE and the context is still released below.
  if (EnsureSource(w, h)) copied = BitBlt(FSourceDC, 0, 0, w, h, screen, at.x, at.y, SRCCOPY);
  ReleaseDC(from, screen);
  GdiFlush();
  if (!copied) return false;
  ClearBars(box);
  MapColumns(box.Width);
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
  // The thread has to be stopped while this class is still whole: Execute uses its members to the
  // end and sets the start event as its last step, so the handle is closed after that.
  ~TScreenCamThread() override {
    StopThread();
    if (FStartEvent) CloseHandle(FStartEvent);
  }

  // A manual-reset event, so it stays set once signalled and a second SetEvent does no harm.
  HANDLE StartEvent() const { return FStartEvent; }
  int64_t Written() const { return FWritten.load(); }
  // The priority the writer found itself at after raising it (read once
  // the start event is set).
  int Priority() const { return FPriority.load(); }
  bool Started() const { return FStarted.load(); }

  // The two lists; the side that took an entry owns it until it appends it
  // to the other list.
  RBitmapPool* TakeFree() { return Take(FFreeLock, FFree); }
  void AddFree(RBitmapPool* e) { Add(FFreeLock, FFree, e); }
  void AddFilled(RBitmapPool* e) { Add(FFilledLock, FFilled, e); }

 protected:
  // Opens the file, writes until told to stop and closes everything, all on this one thread, so
  // the AVI library is set up, used and shut down in the same place. Streams that were opened
  // before a failure are released as well.
  void Execute() override {
    SetCurrentThreadName(L"TScreenCamThread");
    if (!SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST))
      LogLine(dlError, L"Unable to raise the writer's priority " + Hex8(GetLastError()));
    FPriority.store(GetThreadPriority(GetCurrentThread()));
    AVIFileInit();
    if (OpenStreams()) {
      // Stored before the event is set, so that the starter, once woken by the event, sees whether
      // the streams were opened.
      FStarted.store(true);
      SetEvent(FStartEvent);
      WriteFrames();
    }
    ReleaseStreams();
    AVIFileExit();
    SetEvent(FStartEvent);  // a failed start ends the starter's wait too
  }

 private:
  // Entries leave at the front and are added at the back, so filled frames are written in the
  // order in which they were captured. An empty list gives null without waiting.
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

  // Logs the failed step with its code and returns false, which lets OpenStreams report and leave
  // in one statement.
  bool Fail(const std::wstring& what, HRESULT code) {
    LogLine(dlError, L"Unable to " + what + Hex8(static_cast<uint32_t>(code)));
    return false;
  }

  // Builds the chain from the file through the plain stream to the compressing stream, which then
  // takes uncompressed frames. Any failure returns at once and leaves what is already open to
  // ReleaseStreams.
  bool OpenStreams() {
    HRESULT rc = AVIFileOpenW(&FAviFile, FFileName.c_str(), OF_WRITE | OF_CREATE, nullptr);
    if (rc != 0) return Fail(L"AVIFileOpenW " + FFileName + L" ", rc);
    AVISTREAMINFOW info{};
    info.fccType = streamtypeVIDEO;
    info.fccHandler = FFcc;
    // Rate divided by scale is the number of frames per second, so a scale of 1 lets the rate be
    // the plain frame rate.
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
    // As with the stream above, -1 asks the compressor for its default quality.
    options.dwQuality = static_cast<DWORD>(-1);
    options.dwFlags = AVICOMPRESSF_KEYFRAMES | AVICOMPRESSF_VALID;
    rc = AVIMakeCompressedStream(&FCompressedStream, FAviStream, &options, nullptr);
    if (rc != 0) return Fail(L"AVIMakeCompressedStream ", rc);
    BITMAPINFOHEADER format = FHeader;
    // The compressing stream has to know the layout of the incoming frames before the first one is
    // written. This is the grabber's own header, so the buffers and the format agree.
    rc = AVIStreamSetFormat(FCompressedStream, 0, &format, sizeof(format));
    if (rc != 0) return Fail(L"AVIStreamSetFormat ", rc);
    return true;
  }

  void WriteFrames() {
    LONG index = 0;
    // At 15 frames per second this is 66 ms. The division needs a rate of at least 1, which Start
    // checks, and a rate above 1000 would make the wait zero, which StartRecording prevents by its
    // clamp.
    const DWORD wait = 1000 / static_cast<DWORD>(FFrameRate);
    while (WaitWake(wait)) {
      // One wake-up may stand for several queued frames, so the list is emptied completely before
      // the next wait.
      while (RBitmapPool* e = Take(FFilledLock, FFilled)) {
        const HRESULT rc = AVIStreamWrite(FCompressedStream, index, 1, e->p,
                                          static_cast<LONG>(e->Size), AVIIF_KEYFRAME, nullptr,
                                          nullptr);
        if (rc != 0) {
          Fail(L"AVIStreamWrite ", rc);
          Terminate();
          // Leaving here ends the thread, and that is how the failure becomes known: WriterFailed
          // sees the finished thread. The entry is not handed back, but its memory belongs to the
          // recording's pool and is freed there.
          return;
        }
        AddFree(e);
        // Only written frames take a number, so a frame that was dropped for want of a free buffer
        // leaves no gap in the movie's numbering.
        ++index;
        FWritten.store(index);
      }
    }
  }

  void ReleaseStreams() {
    // Released in the reverse order of their creation, since the compressing stream was made from
    // the plain one and that one from the file. The null checks cover a start that failed halfway.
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
  std::atomic<int> FPriority{THREAD_PRIORITY_ERROR_RETURN};
  PAVIFILE FAviFile = nullptr;
  PAVISTREAM FAviStream = nullptr;
  PAVISTREAM FCompressedStream = nullptr;
  std::mutex FFreeLock, FFilledLock;
  std::deque<RBitmapPool*> FFree, FFilled;
};

TScreenCamRecording::TScreenCamRecording() = default;

TScreenCamRecording::~TScreenCamRecording() {
  // The thread has to go before the pool, because its lists hold pointers to the pool's entries.
  FThread.reset();  // stops the writer; queued frames are not written
  FPool.clear();
}

// Starts the writer and waits until it has opened the file or given up. Only one start per object
// can succeed, as a second call finds FThread set. The free list is filled after success, so no
// frame can be queued before that.
bool TScreenCamRecording::Start(const std::wstring& fileName, uint32_t fcc, int32_t frameRate,
                                const BITMAPINFOHEADER& header) {
  if (FThread || fileName.empty() || frameRate <= 0) return false;
  // The pool gets its full size here and must not grow while the thread lives, because the lists
  // hold the addresses of its elements.
  FPool.assign(PoolSize, RBitmapPool{});
  FThread = NewThread<TScreenCamThread>(fileName, fcc, frameRate, header);
  // The writer sets its start event when ready and also when it ends; its
  // handle is waited for as well, in case it ended without a word.
  const HANDLE waits[2] = {FThread->StartEvent(), FThread->Handle()};
  WaitForMultipleObjects(2, waits, FALSE, StartWaitMs);
  // The event alone does not tell success from failure, and the wait may also have timed out. Only
  // the flag together with a thread that is still running counts as started.
  if (!FThread->Started() || FThread->WaitFinished(0)) {
    FThread.reset();
    FPool.clear();
    // Deleted after the thread is gone, because until then the writer may still hold the file
    // open.
    DeleteFileW(fileName.c_str());
    LogLine(dlError, L"Recording did not start: " + fileName);
    return false;
  }
  for (RBitmapPool& e : FPool) {
    // A size that no frame has, so the first AddFrame on each entry finds a difference and
    // allocates its buffer.
    e.Size = 0xFFFFFFFFu;
    FThread->AddFree(&e);
  }
  return true;
}

// Copies the frame into a free buffer and hands it to the writer, so the caller may draw over its
// own memory as soon as this returns. It never waits for the writer: when all buffers are still
// queued, the frame is counted as dropped and false is returned.
bool TScreenCamRecording::AddFrame(const uint8_t* bits, uint32_t size) {
  if (!FThread) return false;
  RBitmapPool* e = FThread->TakeFree();
  if (!e) {
    ++FDropped;
    return false;
  }
  // Memory is allocated only when the size changes. Within one recording the frames have one size,
  // so each entry is allocated once and then reused.
  if (e->Size != size) {
    e->Size = size;
    e->buf.resize(size);
    e->p = reinterpret_cast<uint8_t*>(e->buf.data());
  }
  if (size > 0) std::memcpy(e->p, bits, size);
  FThread->AddFilled(e);
  // Wakes the writer only after the entry is in the list; the other way round it could find
  // nothing and sleep for another interval.
  FThread->Wake();
  ++FAdded;
  return true;
}

int64_t TScreenCamRecording::FramesWritten() const { return FThread ? FThread->Written() : 0; }

int TScreenCamRecording::WriterPriority() const {
  return FThread ? FThread->Priority() : THREAD_PRIORITY_ERROR_RETURN;
}

// The writer normally ends only when the recording is destroyed, so a thread that has finished
// while FThread is still set means that writing failed.
bool TScreenCamRecording::WriterFailed() const { return FThread && FThread->WaitFinished(0); }

// ---------------------------------------------------------------- the plug-in

namespace {

const wchar_t DriversKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\drivers32";
const wchar_t DriverValue[] = L"vidc.XVID";
const wchar_t DriverFile[] = L"xvidvfw.dll";

std::wstring ReadRegText(HKEY key, const wchar_t* name) {
  wchar_t text[MAX_PATH] = {};
  // Two bytes of the zeroed buffer are held back, so the text is terminated even if the registry
  // value was stored without a terminator. A longer value makes the query fail and gives an empty
  // text.
  DWORD size = sizeof(text) - sizeof(wchar_t), type = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) !=
          ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return L"";
  return text;
}

bool RegValueExists(HKEY key, const wchar_t* name) {
  return RegQueryValueExW(key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

void WriteRegText(HKEY key, const wchar_t* name, const std::wstring& text) {
  // The size of a registry text is counted in bytes and includes the terminator: 11 characters
  // take 24 bytes.
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

std::wstring TwoDigits(uint32_t value) {
  wchar_t text[8];
  // The value is taken modulo 100 to keep two digits, so the hours of a recording start again at
  // 00 after 99.
  swprintf(text, 8, L"%02u", value % 100);
  return text;
}

}  // namespace

TScreenCamInstance::TScreenCamInstance(TScreenCamHost host)
    : TPluginInstance(L"TScreenCamInstance"), FHost(std::move(host)) {
  // A host without a clock gets the system's tick count, so the code below can call TickCount
  // without checking it.
  if (!FHost.TickCount) FHost.TickCount = [] { return static_cast<uint32_t>(GetTickCount()); };
  FSettings.Path = GetDefaultPath();
}

TScreenCamInstance::~TScreenCamInstance() {
  // The frame form and the timer both hold a pointer to this object, so they go first and cannot
  // call back while the rest is being taken down.
  if (FrameForm) TComponent::Free(FrameForm);
  if (StatusTimer) TComponent::Free(StatusTimer);
  StopRecording();
  if (ToolMenu) TComponent::Free(ToolMenu);
}

std::wstring TScreenCamInstance::GetDisplayName() { return ClientText(432); }

std::wstring TScreenCamInstance::GetDefaultPath() {
  static const GUID FolderIdVideos = {
      0x18989B1D, 0x99B5, 0x455B, {0x84, 0x1C, 0xAB, 0x7C, 0x74, 0xE4, 0xDD, 0xFC}};
  std::wstring path = GetKnownFolderPath(CSIDL_MYVIDEO, FolderIdVideos);
  // Without a videos folder the movies go to a folder beside the program.
  if (path.empty()) path = GetExeFolder() + L"ScreenCam";
  return IncludeTrailingSlash(path);
}

// Makes the driver known to Video for Windows. An entry for the whole machine is enough and ends
// the work; otherwise it is made under the current user, which needs no administrator rights. A
// failure is not reported, and the compressor is then simply not found by EnumerateCodecs.
void TScreenCamInstance::RegisterDriver() {
  try {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, DriversKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
      const bool registered = ReadRegText(key, DriverValue) == DriverFile;
      RegCloseKey(key);
      if (registered) return;
    }
    if (RegCreateKeyExW(HKEY_CURRENT_USER, DriversKey, 0, nullptr, 0, KEY_READ | KEY_SET_VALUE,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
      return;
    if (ReadRegText(key, DriverValue) != DriverFile) WriteRegText(key, DriverValue, DriverFile);
    RegCloseKey(key);
  } catch (const std::exception& e) {
    LogLine(dlException, L"RegisterDriver: " + std::wstring(e.what(), e.what() + std::strlen(e.what())));
  }
}

// Chooses the compressor used when the ini file names none: XVID when it was enumerated, otherwise
// MSVC. FCodecs has to be filled before this runs.
void TScreenCamInstance::FindDefaultCodec() {
  FDefaultFcc = FccMSVC;
  const bool xvid = std::any_of(FCodecs.begin(), FCodecs.end(),
                                [](const TCodecData& c) { return c.fccHandler == FccXVID; });
  if (!xvid) return;
  FDefaultFcc = FccXVID;
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\GNU\\XviD", 0, nullptr, 0,
                      KEY_READ | KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return;
  // Only absent values are written, so whatever the user has chosen in the compressor's own dialog
  // is kept.
  if (!RegValueExists(key, L"quality")) WriteRegText(key, L"quality", L"Real-time");
  if (!RegValueExists(key, L"display_status")) {
    const DWORD off = 0;
    RegSetValueExW(key, L"display_status", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off),
                   sizeof(off));
  }
  RegCloseKey(key);
}

void TScreenCamInstance::LoadSettings() {
  FSettings = ReadScreenCamSettings(FHost.Ini(), GetDefaultPath(), FDefaultFcc);
}

// The first four steps build on each other: the driver is registered before the compressors are
// listed, the list decides the default, and the default is needed to read the settings. Without a
// main window the plug-in still has its settings and timer, but no button, menu item or panel.
void TScreenCamInstance::Install() {
  TPluginInstance::Install();
  RegisterDriver();
  FCodecs = EnumerateCodecs();
  FindDefaultCodec();
  LoadSettings();
  TClientForm* form = ClientForm();
  // Owned here: the plug-in may outlive the main window.
  StatusTimer = new vcl::TTimer(nullptr);
  StatusTimer->SetInterval(100);
  StatusTimer->SetOnTimer([this](::TObject*) { UpdateRecordingStatus(); });
  StatusTimer->SetEnabled(true);
  if (!form) return;
  Button = dynamic_cast<TSpeedButton*>(form->FindComponent(L"ScreenCamSpeedButton"));
  if (Button) {
    // A group of its own together with AllowAllUp makes the button stay down after a click and
    // come up at the next one. UpdateRecordingStatus then brings it in line with the real state,
    // for instance after a failed start.
    Button->SetGroupIndex(1);
    Button->SetAllowAllUp(true);
    Button->OnClick = [this](::TObject*) { ToggleRecording(); };
    Button->OnMouseUp = [this](::TObject*, TMouseButton button, TShiftState, int x, int y) {
      if (button != mbRight) return;
      const POINT p = Button->ClientToScreen(POINT{x, y});
      ShowToolMenu(p.x, p.y);
    };
    TClientForm::SetComponentAvailable(Button, true);
    // The form gives the button no picture: a flat button without one is a
    // blank square that nobody finds. It shows the first picture of the
    // recording's cycle while idle.
    SetGlyph(false);
  }
  form->ScreenCamSettingsClick = [this] { ShowSettingsDialog(); };
  TClientForm::SetComponentAvailable(form->ScreenCamSettingsMenuItem, true);
  StatusPanel = dynamic_cast<TPanel*>(form->FindComponent(L"ScreenCamStatusPanel"));
  if (StatusPanel) {
    StatusLabel = new TLabel(form);
    StatusLabel->SetName(L"ScreenCamStatusLabel");
    StatusLabel->SetBounds(20, 2, 166, 14);
    StatusLabel->SetParent(StatusPanel);
  }
}

void TScreenCamInstance::WriteSettings() {
  WriteScreenCamSettings(FHost.Ini(), FSettings, GetDefaultPath(), FDefaultFcc);
}

// The setters write the whole set of settings at once, and an unchanged value causes no write.
// They check no range: a value set here is limited by StartRecording, or when the settings are
// next read.
void TScreenCamInstance::SetPath(const std::wstring& value) {
  if (value == FSettings.Path) return;
  FSettings.Path = value;
  WriteSettings();
}

void TScreenCamInstance::SetFCCHandler(uint32_t value) {
  if (value == FSettings.FCCHandler) return;
  FSettings.FCCHandler = value;
  WriteSettings();
}

void TScreenCamInstance::SetWidth(int32_t value) {
  if (value == FSettings.Width) return;
  FSettings.Width = value;
  WriteSettings();
}

void TScreenCamInstance::SetHeight(int32_t value) {
  if (value == FSettings.Height) return;
  FSettings.Height = value;
  WriteSettings();
}

void TScreenCamInstance::SetFrameRate(int32_t value) {
  if (value == FSettings.FrameRate) return;
  FSettings.FrameRate = value;
  WriteSettings();
}

void TScreenCamInstance::SetUseFrame(bool value) {
  if (value == FSettings.UseFrame) return;
  FSettings.UseFrame = value;
  WriteSettings();
}

void TScreenCamInstance::SetFrameRect(const RECT& value) {
  FSettings.FrameRect = value;
  WriteSettings();
}

// Meant to be called often; it takes at most one frame per call. At 15 frames per second the
// period is 66.7 ms, so on a 20 ms tick the frames due at 66.7 and 133.3 are taken at 80 and 140.
void TScreenCamInstance::ProcessActions() {
  if (!Recording) return;
  const uint32_t now = FHost.TickCount();
  // A rate of 0 or below never reaches here as such: the settings clamp it.
  const double period = 1000.0 / std::max(FSettings.FrameRate, 1);
  // Frames keep to their schedule since the start, not to the tick that
  // took the last one: on a 20 ms tick, 15 frames per second taken each
  // on the first tick a period after the last would come every 80 ms, and
  // the movie would play faster than it was recorded. A recording that fell
  // more than a period behind goes on from now instead of catching up.
  const double elapsed = static_cast<double>(now - StartTick);
  if (elapsed >= NextFrameDue) {
    LastFrameTick = now;
    NextFrameDue += period;
    // After a stall at 500 ms with a frame due at 133.3, the next due time of 200 is already past,
    // so it becomes 566.7 and no burst of late frames follows.
    if (NextFrameDue <= elapsed) NextFrameDue = elapsed + period;
    // The schedule is moved on before the capture, because the capture can end the recording and
    // show a message.
    CaptureFrame();
  }
}

void TScreenCamInstance::ToggleRecording() {
  if (Recording) {
    StopRecording();
    return;
  }
  if (!StartRecording() && FHost.ShowError) FHost.ShowError(438);
}

// Prepares everything in local objects and hands them to the members only when the writer runs, so
// a failed start leaves no half-made recording behind. A recording that is still running is ended
// first.
bool TScreenCamInstance::StartRecording() {
  StopRecording();
  if (!FHost.CaptureWindow || !FHost.CaptureWindow()) {
    LogLine(dlError, L"No browser window to record");
    return false;
  }
  // The setters do not limit the size, so it is made even and bounded once more. At 8190 x 8190
  // the frame takes about 268 million bytes, which still fits the 32-bit image size.
  const int32_t width = std::clamp(FSettings.Width, 2, 8190) & ~1;
  const int32_t height = std::clamp(FSettings.Height, 2, 8190) & ~1;
  auto grabber = std::make_unique<TFrameGrabber>(width, height);
  if (!grabber->Valid()) {
    LogLine(dlDebug, L"Unable to GetDIB");
    return false;
  }
  // The folder is created first, because NextMovieFileName gives no name for one that does not
  // exist.
  ForceFolder(FSettings.Path);
  const std::wstring name = NextMovieFileName(FSettings.Path);
  auto recording = std::make_unique<TScreenCamRecording>();
  if (name.empty() || !recording->Start(name, FSettings.FCCHandler,
                                        std::clamp(FSettings.FrameRate, 1, 1000),
                                        grabber->Header())) {
    if (name.empty()) LogLine(dlError, L"Unable to AVIFileOpenW (no folder " + FSettings.Path + L")");
    return false;
  }
  FGrabber = std::move(grabber);
  FRecording = std::move(recording);
  FFileName = name;
  // Stays empty when the chosen compressor is not in the list, and the status then starts with the
  // colon.
  CodecShortName.clear();
  for (const TCodecData& c : FCodecs)
    if (c.fccHandler == FSettings.FCCHandler) {
      CodecShortName = c.ShortName;
      break;
    }
  StartTick = FHost.TickCount();
  LastFrameTick = 0;
  // Zero makes the first frame due at once, at the next call of ProcessActions.
  NextFrameDue = 0;
  Recording = true;
  UpdateRecordingStatus();
  return true;
}

void TScreenCamInstance::StopRecording() {
  if (!Recording) return;
  // Cleared first, so that UpdateRecordingStatus below shows the idle state and a nested call
  // returns at once.
  Recording = false;
  FRecording.reset();  // ends the writer and closes the file
  FGrabber.reset();
  UpdateRecordingStatus();
}

void TScreenCamInstance::CaptureFrame() {
  // The message box below can run a message loop that leads back here; the flag turns such a
  // nested call away.
  if (Capturing || !FGrabber || !FRecording) return;
  Capturing = true;
  // Resets the flag on each way out of the method, exceptions included.
  struct TClear {
    bool& Flag;
    ~TClear() { Flag = false; }
  } clear{Capturing};
  RECT area = GetBrowserScreenRect();
  if (FSettings.UseFrame) {
    const RECT& f = FSettings.FrameRect;
    // The frame is stored relative to the browser's corner, so it moves along with the window:
    // with the browser at (100, 50), the frame (10, 20, 330, 220) becomes (110, 70, 430, 270).
    area = RECT{area.left + f.left, area.top + f.top, area.left + f.right, area.top + f.bottom};
  }
  if (FRecording->WriterFailed()) {
    // Stopped before the message is shown, so that no further frame is attempted while the user
    // reads it.
    StopRecording();
    if (FHost.ShowError) FHost.ShowError(439);
    return;
  }
  // An empty or unreadable area skips the frame.
  if (!FGrabber->CaptureFrame(area, FHost.CaptureWindow ? FHost.CaptureWindow() : nullptr)) return;
  FRecording->AddFrame(FGrabber->Bits(), FGrabber->Header().biSizeImage);
}

std::wstring TScreenCamInstance::StatusText() const {
  // For 3725 seconds the time reads 01:02:05.
  const uint32_t seconds = (FHost.TickCount() - StartTick) / 1000;
  return CodecShortName + L": " + TwoDigits(seconds / 3600) + L":" + TwoDigits(seconds / 60 % 60) +
         L":" + TwoDigits(seconds % 60);
}

// Shows the picture with the current number and, if asked, moves on to the next. The number of
// pictures is not fixed: when the skin has none for a number, the cycle goes back to 1.
void TScreenCamInstance::SetGlyph(bool advance) {
  TBaseClientSkinForm* skin = SkinForm();
  if (!skin || !Button) return;
  auto find = [&] {
    return skin->FindImage(L"ScreenCam" + std::to_wstring(GlyphFrame) + L"FrameImage");
  };
  TSkinImage* image = find();
  if (!image) {
    GlyphFrame = 1;
    image = find();
  }
  if (image) Button->Glyph().Assign(image->Picture);
  Button->Invalidate();
  if (advance) ++GlyphFrame;
}

// Brings the button and the panel in line with Recording. It runs on every timer tick as well as
// at start and stop, so the idle branch touches a control only when its state differs.
void TScreenCamInstance::UpdateRecordingStatus() {
  if (!Recording) {
    if (Button && Button->Down()) Button->SetDown(false);
    if (StatusPanel && StatusPanel->Visible()) StatusPanel->SetVisible(false);
    return;
  }
  if (Button && !Button->Down()) Button->SetDown(true);
  if (StatusPanel) {
    StatusPanel->SetWidth(190);
    StatusPanel->SetVisible(true);
  }
  if (StatusLabel) StatusLabel->SetCaption(StatusText());
  const uint32_t now = FHost.TickCount();
  // On the 100 ms timer the difference first passes 250 at the third tick, so the picture changes
  // about every 300 ms.
  if (now - LastGlyphTick > 250) {
    LastGlyphTick = now;
    SetGlyph(true);
    if (StatusPanel) StatusPanel->Invalidate();
  }
}

void TScreenCamInstance::BuildToolMenu() {
  ToolMenu = new TPopupMenu(nullptr);
  auto add = [this](int32_t text, std::function<void()> click) {
    auto* item = new TMenuItem(ToolMenu);
    item->SetCaption(text < 0 ? std::wstring(L"-") : ClientText(text));
    // A separator comes with an empty function and gets no handler, because calling an empty
    // std::function would throw.
    if (click) item->OnClick = [click](::TObject*) { click(); };
    ToolMenu->Items()->Add(item);
    return item;
  };
  SettingsItem = add(432, [this] { ShowSettingsDialog(); });
  add(-1, nullptr);
  FullScreenItem = add(440, [this] { UseFullScreen(); });
  UseFrameItem = add(441, [this] { UseSelectionFrame(); });
  AdjustFrameItem = add(442, [this] { ShowSelectionFrame(); });
  add(-1, nullptr);
  add(443, [this] { OpenVideoFolder(); });
  FullScreenItem->SetRadioItem(true);
  UseFrameItem->SetRadioItem(true);
}

void TScreenCamInstance::UpdateToolMenu() {
  // Built at the first use; the item pointers used below are set only by this call.
  if (!ToolMenu) BuildToolMenu();
  AdjustFrameItem->SetVisible(FSettings.UseFrame && !Recording);
  UseFrameItem->SetChecked(FSettings.UseFrame);
  FullScreenItem->SetChecked(!FSettings.UseFrame);
  // The size and compressor are fixed when the writer starts, and the area is read for each frame,
  // so these choices are locked until the recording ends.
  for (TMenuItem* item : {FullScreenItem, UseFrameItem, SettingsItem}) item->SetEnabled(!Recording);
}

void TScreenCamInstance::ShowToolMenu(int x, int y) {
  UpdateToolMenu();
  ToolMenu->Popup(x, y);
}

RECT TScreenCamInstance::GetBrowserScreenRect() const {
  // Without a host function the rectangle is empty, and CaptureFrame then skips the frame.
  return FHost.BrowserScreenRect ? FHost.BrowserScreenRect() : RECT{};
}

void TScreenCamInstance::ShowSelectionFrame() {
  const RECT r = GetBrowserScreenRect();
  // The form is created once and kept; later calls only place it anew over the browser's present
  // position and show it.
  if (!FrameForm) {
    FrameForm = new TScreenCamFrameForm(nullptr, this);
    FrameForm->AfterConstruction();
  }
  const RECT& f = FSettings.FrameRect;
  FrameForm->SetBounds(r.left + f.left, r.top + f.top, f.right - f.left, f.bottom - f.top);
  FrameForm->Show();
}

void TScreenCamInstance::OpenVideoFolder() {
  if (FHost.OpenFolder) FHost.OpenFolder(FSettings.Path);
}

std::unique_ptr<TObject> MakeScreenCamInstance() {
  TScreenCamHost host;
  host.CaptureWindow = []() -> HWND {
    // The active tab is looked up at each call, so a running recording follows the user to another
    // tab.
    TTabList* tabs = TabList();
    return tabs && tabs->ActiveTab ? tabs->ActiveTab->GetBrowserWindow() : nullptr;
  };
  host.BrowserScreenRect = []() -> RECT {
    TTabList* tabs = TabList();
    HWND window = tabs && tabs->ActiveTab ? tabs->ActiveTab->GetBrowserWindow() : nullptr;
    RECT r{};
    if (!window || !GetClientRect(window, &r)) return RECT{};
    // Maps both corners of the client rectangle in one call, from the window's coordinates to the
    // screen's.
    MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&r), 2);
    return r;
  };
  host.Ini = []() -> TUnicodeIniFile& { return ClientIni(); };
  host.ShowError = [](int32_t text) {
    ShowClientMessageBox(ClientText(text), ClientText(13), MB_ICONERROR);
  };
  host.OpenFolder = [](const std::wstring& folder) {
    // Created first if needed, so that the folder can be opened even before anything has been
    // recorded.
    ForceFolder(folder);
    ShellExecuteW(nullptr, L"open", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  };
  return std::make_unique<TScreenCamInstance>(std::move(host));
}
