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
//   TFrameGrabber        CaptureFrame: the desktop's area copied as it is,
//                        then scaled by nearest pixel (as COLORONCOLOR
//                        stretching does) into its DIB section, bars
//                        black, pixels then in Bits().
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
// Threads: everything on the user-interface thread except the writer
// thread of TScreenCamRecording, which shares only the pool entries (each
// list locked only to add or take one entry) and reads the recording's
// settings while the starting thread waits for it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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
  // call fails.
  bool CaptureFrame(const RECT& source);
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
  // cheaper than the platform's stretching copy from the screen.
  bool EnsureSource(int32_t w, int32_t h);
  void ScaleInto(const TLetterbox& box);
  HDC FSourceDC = nullptr;
  HBITMAP FSourceBitmap = nullptr;
  HGDIOBJ FOldSource = nullptr;
  uint8_t* FSourceBits = nullptr;
  int32_t FSourceW = 0, FSourceH = 0;
  std::vector<int32_t> FColumns;  // source column of each picture column
};

// One frame buffer of a recording's pool.
struct RBitmapPool {
  uint32_t Size = 0xFFFFFFFFu;  // all bits set: not yet sized
  uint8_t* p = nullptr;
  std::string buf;
};

class TScreenCamThread;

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

 private:
  std::vector<RBitmapPool> FPool;
  std::unique_ptr<TScreenCamThread> FThread;
  int64_t FAdded = 0;
  int64_t FDropped = 0;
};
