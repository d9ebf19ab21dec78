// CompressorDriver: see CompressorDriver.h.
#include "platform/videocodec/CompressorDriver.h"

#include <mmsystem.h>
#include <vfw.h>

#include <cstdlib>
#include <cwchar>
#include <new>

#include "platform/videocodec/EncoderCore.h"

namespace {

// Answers the messages of the Windows compressor manager and turns each accepted DIB frame into
// one MPEG-4 frame through the encoder core. DRV_OPEN allocates a TInstance whose address is the
// driver id of later calls; DriverProc passes driver-specific messages on to InstanceMessage,
// which picks the function that does the work. The instance keeps rate, quality and picture format
// between messages. The rate has to arrive before ICM_COMPRESS_BEGIN, because the encoder's time
// base is fixed when it opens, and ICM_COMPRESS fails unless an encoder is open.
constexpr DWORD FourCC(char a, char b, char c, char d) {
  // The first character lands in the lowest byte, so 'v','i','d','c' gives 0x63646976. Going
  // through uint8_t keeps a negative char from spreading its sign into the higher bytes.
  return static_cast<DWORD>(static_cast<uint8_t>(a)) |
         static_cast<DWORD>(static_cast<uint8_t>(b)) << 8 |
         static_cast<DWORD>(static_cast<uint8_t>(c)) << 16 |
         static_cast<DWORD>(static_cast<uint8_t>(d)) << 24;
}
constexpr DWORD VideoType = FourCC('v', 'i', 'd', 'c');
constexpr DWORD Handler = FourCC('X', 'V', 'I', 'D');
constexpr DWORD HandlerLower = FourCC('x', 'v', 'i', 'd');
// Has to agree with MaxSide in EncoderCore.cpp: with a larger value here, a query would accept
// sizes that VcEncoderOpen then refuses.
constexpr LONG MaxSide = 8190;

// One opened compressor.
struct TInstance {
  // Owned; null until a BEGIN succeeds and again after END.
  VcEncoder* Encoder = nullptr;
  // Rate / Scale is frames per second, 25 unless ICM_COMPRESS_FRAMES_INFO says otherwise; 30000 /
  // 1001 is about 29.97.
  DWORD Rate = 25;
  DWORD Scale = 1;
  DWORD Quality = 0;  // set from the core's default when opened
  LONG Width = 0;
  LONG Height = 0;
  int BitsPerPixel = 0;
  bool BottomUp = true;
  // Test switch: frames compressed before ICM_COMPRESS fails (-1: never).
  long FailAfter = -1;
  // Frames encoded successfully since the last BEGIN; compared with FailAfter.
  long Compressed = 0;

  ~TInstance() { VcEncoderClose(Encoder); }
};

// The failure switch of the tests: the environment variable
// VEL_XVID_FAIL_AFTER = n makes every compression after the first n frames
// of a BEGIN fail, as a broken encoder would.
long FailAfterFromEnvironment() {
  wchar_t text[32] = {};
  const DWORD n = GetEnvironmentVariableW(L"VEL_XVID_FAIL_AFTER", text, 32);
  // 0 means the variable could not be read; 32 or more is the size a longer value would need, with
  // the text not delivered. Both leave the switch off.
  if (n == 0 || n >= 32) return -1;
  wchar_t* end = nullptr;
  const long value = std::wcstol(text, &end, 10);
  return end != text && value >= 0 ? value : -1;
}

// The other switch: with VEL_XVID_EXIT_ON_FORMAT set, the thread that asks
// for the compressed format ends on the spot, as a recording's writer that
// dies in its set-up without a word.
void ExitWhenAsked() {
  // With no buffer the call answers the size needed, terminator included, so the switch is on for
  // whatever value is set, even "0".
  if (GetEnvironmentVariableW(L"VEL_XVID_EXIT_ON_FORMAT", nullptr, 0) != 0) ExitThread(3);
}

bool InputAccepted(const BITMAPINFOHEADER* in) {
  if (!in || in->biSize < sizeof(BITMAPINFOHEADER) || in->biCompression != BI_RGB) return false;
  if (in->biBitCount != 24 && in->biBitCount != 32) return false;
  // The sign of biHeight only tells the row order, so its magnitude is checked. Sides must be even
  // because the core's 4:2:0 planes hold one chroma sample for each 2 x 2 pixels.
  const LONG w = in->biWidth, h = std::labs(in->biHeight);
  return w >= 2 && h >= 2 && w <= MaxSide && h <= MaxSide && w % 2 == 0 && h % 2 == 0;
}

bool OutputAccepted(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) {
  if (!out) return true;
  return (out->biCompression == Handler || out->biCompression == HandlerLower) &&
         out->biWidth == in->biWidth && std::labs(out->biHeight) == std::labs(in->biHeight);
}

LRESULT Query(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) {
  // The order matters: InputAccepted rejects a null input before OutputAccepted reads its size.
  return InputAccepted(in) && OutputAccepted(in, out) ? ICERR_OK : ICERR_BADFORMAT;
}

LRESULT GetFormat(const BITMAPINFOHEADER* in, BITMAPINFOHEADER* out) {
  // A null output asks for the header's size, which is the same for all inputs, so it is answered
  // before the input is looked at.
  if (!out) return sizeof(BITMAPINFOHEADER);
  if (!InputAccepted(in)) return ICERR_BADFORMAT;
  *out = BITMAPINFOHEADER{};
  out->biSize = sizeof(BITMAPINFOHEADER);
  out->biWidth = in->biWidth;
  out->biHeight = std::labs(in->biHeight);
  out->biPlanes = 1;
  out->biBitCount = 24;
  out->biCompression = Handler;
  out->biSizeImage = out->biWidth * out->biHeight * 3;
  return ICERR_OK;
}

LRESULT GetInfo(ICINFO* info, LPARAM size) {
  if (!info || size < static_cast<LPARAM>(sizeof(ICINFO))) return 0;
  *info = ICINFO{};
  info->dwSize = sizeof(ICINFO);
  info->fccType = VideoType;
  info->fccHandler = Handler;
  info->dwFlags = VIDCF_QUALITY | VIDCF_TEMPORAL | VIDCF_FASTTEMPORALC;
  info->dwVersion = 1;
  info->dwVersionICM = ICVERSION;
  // ICINFO{} zeroed the fields, and copying at most 15 of 16 and 127 of 128 characters leaves the
  // terminator in place.
  wcsncpy(info->szName, L"xvid", 15);
  wcsncpy(info->szDescription, L"XVID MPEG-4 video", 127);
  return sizeof(ICINFO);
}

LRESULT Begin(TInstance* self, const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) {
  if (Query(in, out) != ICERR_OK) return ICERR_BADFORMAT;
  // A BEGIN may follow another without an END; the earlier encoder is closed first or it would
  // leak. The pointer is replaced below even when opening fails, so it does not keep the freed
  // one.
  VcEncoderClose(self->Encoder);
  self->Width = in->biWidth;
  self->Height = std::labs(in->biHeight);
  self->BitsPerPixel = in->biBitCount;
  self->BottomUp = in->biHeight > 0;
  self->FailAfter = FailAfterFromEnvironment();
  self->Compressed = 0;
  self->Encoder = VcEncoderOpen(self->Width, self->Height, static_cast<int32_t>(self->Rate),
                                static_cast<int32_t>(self->Scale));
  return self->Encoder ? ICERR_OK : ICERR_MEMORY;
}

LRESULT Compress(TInstance* self, ICCOMPRESS* c) {
  if (!c || !c->lpbiInput || !c->lpInput || !c->lpbiOutput || !c->lpOutput) return ICERR_BADPARAM;
  if (!self->Encoder) return ICERR_ERROR;
  // With FailAfter 2, frames one and two pass at counts 0 and 1, and the third fails at count 2.
  if (self->FailAfter >= 0 && self->Compressed >= self->FailAfter) return ICERR_ERROR;
  const BITMAPINFOHEADER* in = c->lpbiInput;
  // The encoder was opened for BEGIN's size, so each frame is held to it. Heights are compared
  // without their sign: the row order is taken afresh from each frame's header.
  if (!InputAccepted(in) || in->biWidth != self->Width || std::labs(in->biHeight) != self->Height ||
      in->biBitCount != self->BitsPerPixel)
    return ICERR_BADFORMAT;
  // DIB rows are padded to 4 bytes; a bottom-up DIB starts with its last row.
  const int32_t rowBytes = ((in->biWidth * in->biBitCount + 31) / 32) * 4;
  // A negative stride marks a bottom-up picture while lpInput still points to the start of the
  // buffer; the core finds the top row itself. At 24 bits a width of 322 takes 966 bytes, padded
  // to 968.
  const int32_t stride = in->biHeight > 0 ? -rowBytes : rowBytes;
  const DWORD quality = c->dwQuality == static_cast<DWORD>(ICQUALITY_DEFAULT) ? self->Quality
                                                                              : c->dwQuality;
  // This is the bound answered to ICM_COMPRESS_GET_SIZE, not a measured size: lpOutput must have
  // at least that much room.
  const int32_t capacity = VcEncoderMaxFrameBytes(self->Width, self->Height);
  int32_t bytes = 0, key = 0;
  const int32_t rc = VcEncoderEncode(self->Encoder, static_cast<const uint8_t*>(c->lpInput), stride,
                                     in->biBitCount, static_cast<int32_t>(quality),
                                     (c->dwFlags & ICCOMPRESS_KEYFRAME) ? 1 : 0,
                                     static_cast<uint8_t*>(c->lpOutput), capacity, &bytes, &key);
  if (rc != VC_OK) return ICERR_ERROR;
  ++self->Compressed;
  c->lpbiOutput->biSizeImage = static_cast<DWORD>(bytes);
  if (c->lpckid) *c->lpckid = 0;
  if (c->lpdwFlags) *c->lpdwFlags = key ? AVIIF_KEYFRAME : 0;
  return ICERR_OK;
}

LRESULT Configure(HWND parent) {
  // -1 is a question, not a window, so it must be answered before MessageBoxW would take it as the
  // parent.
  if (parent == reinterpret_cast<HWND>(-1)) return ICERR_OK;
  MessageBoxW(parent,
              L"MPEG-4 video (XVID)\n\nThe quality follows the recording program's setting; "
              L"frames are encoded without B-frames.",
              L"XVID", MB_OK | MB_ICONINFORMATION);
  return ICERR_OK;
}

LRESULT InstanceMessage(TInstance* self, UINT message, LPARAM p1, LPARAM p2) {
  // Means something only for the ICM_COMPRESS_ messages that pass an input header in p1; the other
  // cases cast p1 to their own type.
  auto* in = reinterpret_cast<const BITMAPINFOHEADER*>(p1);
  switch (message) {
    case ICM_GETINFO:
      return GetInfo(reinterpret_cast<ICINFO*>(p1), p2);
    case ICM_GETDEFAULTQUALITY:
      if (!p1) return ICERR_BADPARAM;
      *reinterpret_cast<DWORD*>(p1) = static_cast<DWORD>(VcEncoderDefaultQuality());
      return ICERR_OK;
    case ICM_GETQUALITY:
      if (!p1) return ICERR_BADPARAM;
      *reinterpret_cast<DWORD*>(p1) = self->Quality;
      return ICERR_OK;
    case ICM_SETQUALITY:
      // The default quality also replaces out-of-range values, among them ICQUALITY_DEFAULT,
      // whether it arrives as -1 or as an unsigned 32-bit value.
      self->Quality = p1 < 0 || p1 > ICQUALITY_HIGH
                          ? static_cast<DWORD>(VcEncoderDefaultQuality())
                          : static_cast<DWORD>(p1);
      return ICERR_OK;
    case ICM_GETSTATE:
      return 0;  // no state of its own
    case ICM_SETSTATE:
      return 0;
    case ICM_CONFIGURE:
      return Configure(reinterpret_cast<HWND>(p1));
    case ICM_ABOUT:
      return ICERR_UNSUPPORTED;
    case ICM_COMPRESS_QUERY:
      return Query(in, reinterpret_cast<const BITMAPINFOHEADER*>(p2));
    case ICM_COMPRESS_GET_FORMAT:
      ExitWhenAsked();
      return GetFormat(in, reinterpret_cast<BITMAPINFOHEADER*>(p2));
    case ICM_COMPRESS_GET_SIZE:
      if (!InputAccepted(in)) return 0;
      return VcEncoderMaxFrameBytes(in->biWidth, std::labs(in->biHeight));
    case ICM_COMPRESS_FRAMES_INFO: {
      auto* frames = reinterpret_cast<const ICCOMPRESSFRAMES*>(p1);
      // A zero rate or scale keeps the former pair, as VcEncoderOpen refuses such a time base. A
      // new pair takes effect at the next BEGIN.
      if (frames && frames->dwRate > 0 && frames->dwScale > 0) {
        self->Rate = frames->dwRate;
        self->Scale = frames->dwScale;
      }
      return ICERR_OK;
    }
    case ICM_COMPRESS_BEGIN:
      return Begin(self, in, reinterpret_cast<const BITMAPINFOHEADER*>(p2));
    case ICM_COMPRESS:
      return Compress(self, reinterpret_cast<ICCOMPRESS*>(p1));
    case ICM_COMPRESS_END:
      VcEncoderClose(self->Encoder);
      // Clearing the pointer makes a later ICM_COMPRESS fail cleanly and keeps the destructor from
      // closing the encoder a second time.
      self->Encoder = nullptr;
      return ICERR_OK;
    default:
      return ICERR_UNSUPPORTED;
  }
}

}  // namespace

extern "C" __declspec(dllexport) LRESULT WINAPI DriverProc(DWORD_PTR driverId, HDRVR driver,
                                                          UINT message, LPARAM param1,
                                                          LPARAM param2) {
  auto* self = reinterpret_cast<TInstance*>(driverId);
  switch (message) {
    case DRV_LOAD:
    case DRV_FREE:
    case DRV_ENABLE:
    case DRV_DISABLE:
      return 1;
    case DRV_OPEN: {
      auto* open = reinterpret_cast<ICOPEN*>(param2);
      // Returning 0 refuses the open. The type is checked only when an ICOPEN is given; without
      // one an instance is still made.
      if (open && open->fccType != VideoType) return 0;
      auto* instance = new (std::nothrow) TInstance;
      if (!instance) return 0;
      instance->Quality = static_cast<DWORD>(VcEncoderDefaultQuality());
      if (open) open->dwError = ICERR_OK;
      return reinterpret_cast<LRESULT>(instance);
    }
    case DRV_CLOSE:
      delete self;
      return 1;
    case DRV_QUERYCONFIGURE:
      return 1;
    case DRV_CONFIGURE:
      Configure(reinterpret_cast<HWND>(param1));
      return DRVCNF_OK;
    default:
      // Messages below DRV_USER are general driver messages and go to the system's default handler
      // without needing an instance; the ICM_ messages lie above and need one.
      if (message < DRV_USER) return DefDriverProc(driverId, driver, message, param1, param2);
      if (!self) return ICERR_BADHANDLE;
      return InstanceMessage(self, message, param1, param2);
  }
}
