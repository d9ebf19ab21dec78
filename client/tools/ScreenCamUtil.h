// ScreenCamUtil: the recording engine of the screen-capture tool: the
// installed video compressors, the [ScreenCam] settings, the frame grab
// (the desktop's pixels of an area, scaled with their aspect ratio kept
// into a fixed-size 32-bit frame between black bars) and one recording
// (its writer thread, its AVI file and its pool of 40 frame buffers).
//   EnumerateCodecs      the compressors that ICInfo lists and that open for
//                        fast compression, in enumeration order, without
//                        repeats and without "yv12", "MRLE" and "cvid";
//                        errors are logged and end the list early.
//   ReadScreenCamSettings  the [ScreenCam] keys, with FrameRate, Width and
//                        Height clamped to the offered range (5..25 frames
//                        per second, 320..1280 x 240..768 pixels, both
//                        even): a stored 0 or negative rate would divide by
//                        zero or capture on every tick.
//   WriteScreenCamSettings  every key with its default (a value equal to its
//                        default deletes the key).
//   LetterboxRect        where a w x h area lands in the frame.
//   FrameHeader          the frame's BITMAPINFOHEADER, built here: 32-bit
//                        BI_RGB, bottom-up, biSizeImage = w x h x 4 (the
//                        platform's GetDIBits answers with BI_BITFIELDS).
//   NextMovieFileName    folder + "Movie" + the lowest unused number +
//                        ".avi"; empty when the folder does not exist.
//   TFrameGrabber        CaptureFrame: the desktop's area copied as it is
//                        (from the browser window's own pixels when nothing
//                        covers it: the same picture, without a round trip
//                        to the display), then scaled by nearest pixel (as
//                        COLORONCOLOR stretching does) into its DIB section,
//                        bars black, pixels then in Bits().
//   TScreenCamRecording  Start opens the file and the writer thread and
//                        waits for the writer's start or its end, never
//                        without a limit; a recording that fails to start
//                        deletes its empty file. AddFrame hands a frame to a
//                        free pool buffer (dropped when all 40 wait);
//                        WriterFailed tells that the writer ended after a
//                        write error. The destructor stops the writer
//                        (frames still waiting are not written) and closes
//                        the file.
//
//   TScreenCamInstance   the plug-in: driver registration, the [ScreenCam]
//                        settings, recording on the tab list's 20 ms tick
//                        at the chosen rate into "MovieN.avi" of its folder,
//                        the status panel with its glyph cycle, the tool
//                        menu of the main window's button. What it needs of
//                        the shell (the browser area, messages, the folder
//                        shell) comes through TScreenCamHost, so tests run
//                        it on a window of their own.
//
// Threads: everything on the user-interface thread except the writer
// thread of TScreenCamRecording, which shares only the pool entries (each
// list locked only to add or take one entry) and reads the recording's
// settings while the starting thread waits for it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/shell/PluginInstance.h"
#include "common/IniUtil.h"

constexpr uint32_t MakeFourCC(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
         static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}
constexpr uint32_t FccMSVC = MakeFourCC('M', 'S', 'V', 'C');
constexpr uint32_t FccXVID = MakeFourCC('X', 'V', 'I', 'D');
static_assert(FccMSVC == 1129730893u && FccXVID == 1145656920u);

struct TCodecData {
  std::wstring Name;       // description + " [" + short name + "]"
  std::wstring ShortName;
  uint32_t fccHandler = 0;
};
std::vector<TCodecData> EnumerateCodecs();

struct TScreenCamResolution {
  int32_t Width, Height;
};
extern const TScreenCamResolution ScreenCamResolutions[8];
extern const int32_t ScreenCamFrameRates[5];

struct TScreenCamSettings {
  std::wstring Path;
  uint32_t FCCHandler = FccMSVC;
  int32_t Width = 320;
  int32_t Height = 240;
  int32_t FrameRate = 15;
  bool UseFrame = false;
  RECT FrameRect{0, 0, 320, 200};
};
TScreenCamSettings ReadScreenCamSettings(TUnicodeIniFile& ini, const std::wstring& defaultPath,
                                         uint32_t defaultFcc);
void WriteScreenCamSettings(TUnicodeIniFile& ini, const TScreenCamSettings& settings,
                            const std::wstring& defaultPath, uint32_t defaultFcc);

struct TLetterbox {
  int32_t X, Y, Width, Height;
};
// scale := min(frameW / areaW, frameH / areaH); the picture is rounded to
// whole pixels and centred (offsets truncated). Zero when a size is below 1.
TLetterbox LetterboxRect(int32_t frameW, int32_t frameH, int32_t areaW, int32_t areaH);

BITMAPINFOHEADER FrameHeader(int32_t width, int32_t height);

std::wstring NextMovieFileName(const std::wstring& folder);

// Threads: user-interface thread.
class TFrameGrabber {
 public:
  // A frame of width x height (both > 0); Valid() tells whether the DIB
  // section was made.
  TFrameGrabber(int32_t width, int32_t height);
  ~TFrameGrabber();
  TFrameGrabber(const TFrameGrabber&) = delete;
  TFrameGrabber& operator=(const TFrameGrabber&) = delete;

  bool Valid() const { return FBitmap != nullptr; }
  // Copies the screen rectangle source (screen coordinates, right and
  // bottom exclusive) into the frame; false when the area is empty or a
  // call fails. With a window (the browser's), an area inside its client
  // area that no other window covers is read from the window's own pixels,
  // else from the screen's: other windows over it are recorded too.
  bool CaptureFrame(const RECT& source, HWND window = nullptr);
  const BITMAPINFOHEADER& Header() const { return FHeader; }
  const uint8_t* Bits() const { return FBits; }

 private:
  BITMAPINFOHEADER FHeader;
  HDC FDC = nullptr;
  HBITMAP FBitmap = nullptr;
  HGDIOBJ FOldBitmap = nullptr;
  uint8_t* FBits = nullptr;
  // The screen area at its own size (remade when the area's size changes):
  // one plain copy from the screen, then the scaling here, which is far
  // cheaper than the platform's stretching copy from the screen. An area
  // of the picture's size is copied straight into the frame.
  bool EnsureSource(int32_t w, int32_t h);
  void ClearBars(const TLetterbox& box);
  void MapColumns(int32_t pictureW);
  void ScaleInto(const TLetterbox& box);
  HDC FSourceDC = nullptr;
  HBITMAP FSourceBitmap = nullptr;
  HGDIOBJ FOldSource = nullptr;
  uint8_t* FSourceBits = nullptr;
  int32_t FSourceW = 0, FSourceH = 0;
  TLetterbox FBarsBox{0, 0, 0, 0};  // where the picture was when the bars were cleared
  int32_t FColumnsSourceW = 0;      // the source width FColumns was made for
  std::vector<int32_t> FColumns;  // source column of each picture column
};

// One frame buffer of a recording's pool.
struct RBitmapPool {
  uint32_t Size = 0xFFFFFFFFu;  // all bits set: not yet sized
  uint8_t* p = nullptr;
  std::string buf;
};

class TScreenCamThread;
class TScreenCamFrameForm;

// Threads: user-interface thread (the writer thread is its own).
class TScreenCamRecording {
 public:
  static constexpr int PoolSize = 40;
  // How long Start waits for the writer at most.
  static constexpr DWORD StartWaitMs = 20000;

  TScreenCamRecording();
  ~TScreenCamRecording();
  TScreenCamRecording(const TScreenCamRecording&) = delete;
  TScreenCamRecording& operator=(const TScreenCamRecording&) = delete;

  // Records into fileName with the compressor fcc at frameRate (> 0),
  // frames of header's format. False (logged, the file removed) when the
  // writer could not start.
  bool Start(const std::wstring& fileName, uint32_t fcc, int32_t frameRate,
             const BITMAPINFOHEADER& header);
  // Copies size bytes of a frame into a free buffer and queues it; false
  // when no buffer was free (the frame is dropped).
  bool AddFrame(const uint8_t* bits, uint32_t size);
  // The writer ended on its own (a write error).
  bool WriterFailed() const;
  // Frames handed over and frames dropped so far.
  int64_t FramesAdded() const { return FAdded; }
  int64_t FramesDropped() const { return FDropped; }
  // Frames the writer has written so far (any thread).
  int64_t FramesWritten() const;
  // The writer's priority as the writer itself read it after raising it
  // (THREAD_PRIORITY_HIGHEST); THREAD_PRIORITY_ERROR_RETURN when not
  // recording.
  int WriterPriority() const;

 private:
  std::vector<RBitmapPool> FPool;
  std::unique_ptr<TScreenCamThread> FThread;
  int64_t FAdded = 0;
  int64_t FDropped = 0;
};

namespace vcl {
class TLabel;
class TMenuItem;
class TPanel;
class TPopupMenu;
class TSpeedButton;
class TTimer;
}  // namespace vcl

// What the screen-capture plug-in needs of the program.
struct TScreenCamHost {
  // The browser window of the active tab (null: none).
  std::function<HWND()> CaptureWindow;
  // The active tab's browser area in screen coordinates (empty: none).
  std::function<RECT()> BrowserScreenRect;
  std::function<TUnicodeIniFile&()> Ini;  // the client settings file
  std::function<uint32_t()> TickCount;    // milliseconds
  // An error box with a translated text id (caption "Error").
  std::function<void(int32_t textId)> ShowError;
  // Opens a folder in the shell, creating it when missing.
  std::function<void(const std::wstring& folder)> OpenFolder;
};

class TScreenCamInstance : public TPluginInstance {
 public:
  explicit TScreenCamInstance(TScreenCamHost host);
  ~TScreenCamInstance() override;

  // ---- operations of TPluginInstance
  // Registers the driver, lists the compressors, reads the settings and
  // wires the main window's button, menu item and status panel (when the
  // main window exists).
  void Install() override;
  // The 20 ms tick: captures a frame when one is due.
  void ProcessActions() override;
  std::wstring GetDisplayName() override;

  // Reads the [ScreenCam] keys (sizes and rate clamped).
  void LoadSettings();
  void ToggleRecording();
  // False (logged; no file left) when the recording could not start.
  bool StartRecording();
  void StopRecording();
  bool IsRecording() const { return Recording; }
  void CaptureFrame();
  void UpdateRecordingStatus();
  // The tool menu at the screen point, as UpdateToolMenu leaves it.
  void ShowToolMenu(int x, int y);
  // Builds the tool menu at its first use and sets its items for the
  // state: the selection frame's adjustment only with the frame in use and
  // no recording; full screen or frame checked; the settings, full-screen
  // and frame items disabled while recording.
  void UpdateToolMenu();
  // The settings dialog, modal (unit ScreenCamFrm).
  void ShowSettingsDialog();
  void UseFullScreen() { SetUseFrame(false); }
  void UseSelectionFrame() {
    SetUseFrame(true);
    ShowSelectionFrame();
  }
  // The active tab's browser area on the screen (empty: none).
  RECT GetBrowserScreenRect() const;
  // Shows the selection frame at the stored rectangle (made at first use).
  void ShowSelectionFrame();
  TScreenCamFrameForm* FrameForm = nullptr;
  void OpenVideoFolder();
  static std::wstring GetDefaultPath();

  void SetPath(const std::wstring& value);
  void SetFCCHandler(uint32_t value);
  void SetWidth(int32_t value);
  void SetHeight(int32_t value);
  void SetFrameRate(int32_t value);
  void SetUseFrame(bool value);
  void SetFrameRect(const RECT& value);

  const TScreenCamSettings& Settings() const { return FSettings; }
  const std::vector<TCodecData>& Codecs() const { return FCodecs; }
  uint32_t DefaultFcc() const { return FDefaultFcc; }
  // The file of the running (or last) recording.
  const std::wstring& FileName() const { return FFileName; }
  const TScreenCamRecording* Recorder() const { return FRecording.get(); }
  std::wstring StatusText() const;

  // The tool menu's items (built at the first ShowToolMenu).
  vcl::TPopupMenu* ToolMenu = nullptr;
  vcl::TMenuItem *UseFrameItem = nullptr, *FullScreenItem = nullptr,
                 *AdjustFrameItem = nullptr, *SettingsItem = nullptr;

 private:
  void RegisterDriver();
  void FindDefaultCodec();
  void WriteSettings();
  void BuildToolMenu();
  // The button's picture: the skin's image of GlyphFrame (the first when
  // there is none of that number); advance: GlyphFrame goes on to the next.
  void SetGlyph(bool advance);

  TScreenCamHost FHost;
  TScreenCamSettings FSettings;
  std::vector<TCodecData> FCodecs;
  uint32_t FDefaultFcc = FccMSVC;
  bool Recording = false;
  bool Capturing = false;
  std::unique_ptr<TFrameGrabber> FGrabber;
  std::unique_ptr<TScreenCamRecording> FRecording;
  std::wstring FFileName;
  std::wstring CodecShortName;
  uint32_t StartTick = 0;
  uint32_t LastFrameTick = 0;
  double NextFrameDue = 0;  // ms after StartTick when the next frame is due
  uint32_t LastGlyphTick = 0;
  int32_t GlyphFrame = 1;
  vcl::TTimer* StatusTimer = nullptr;
  vcl::TSpeedButton* Button = nullptr;
  vcl::TPanel* StatusPanel = nullptr;
  vcl::TLabel* StatusLabel = nullptr;
};

// The program's plug-in over the shell (the factory "TScreenCamInstance").
std::unique_ptr<TObject> MakeScreenCamInstance();
