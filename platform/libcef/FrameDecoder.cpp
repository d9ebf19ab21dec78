/*
 * Turns the text and image data of protocol messages into bytes and pixels. DecodeBase64 yields
 * the raw bytes; DecodeFrame runs compressed image bytes through a chain of WIC objects (stream,
 * decoder, first frame, format converter) and copies the result out. The imaging factory is made
 * once for each thread and reused by later frames.
 */
#include "platform/libcef/FrameDecoder.h"

#include <windows.h>
#include <wincodec.h>

namespace standin {
namespace {

// Owns one COM reference and releases it at the end of the scope. Take its address only while P is
// null: the old pointer would be overwritten without a Release.
template <class T>
struct TComPtr {
  T* P = nullptr;
  ~TComPtr() {
    if (P) P->Release();
  }
  T** operator&() { return &P; }
  T* operator->() const { return P; }
};

// COM and the imaging factory of the calling thread, kept in a TLS slot
// (never a thread_local object: see the wine notes).
IWICImagingFactory* ThreadFactory() {
  // The slot is allocated once for the process, and its value starts as null in each thread. A
  // failed creation stores nothing, so the thread's next call tries again.
  static const DWORD slot = TlsAlloc();
  auto* factory = static_cast<IWICImagingFactory*>(TlsGetValue(slot));
  if (factory) return factory;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(&factory))))
    return nullptr;
  TlsSetValue(slot, factory);
  return factory;
}

}  // namespace

bool DecodeFrame(const std::string& jpeg, TFramePixels& out) {
  IWICImagingFactory* const factory = ThreadFactory();
  if (!factory || jpeg.empty()) return false;
  TComPtr<IWICStream> stream;
  TComPtr<IWICBitmapDecoder> decoder;
  TComPtr<IWICBitmapFrameDecode> frame;
  TComPtr<IWICFormatConverter> converter;
  // The stream reads jpeg's memory in place, so jpeg must stay unchanged until the objects above
  // are released at the end of this call. A failed step ends the chain and leaves out untouched.
  if (FAILED(factory->CreateStream(&stream)) ||
      FAILED(stream->InitializeFromMemory(
          reinterpret_cast<BYTE*>(const_cast<char*>(jpeg.data())), static_cast<DWORD>(jpeg.size()))) ||
      FAILED(factory->CreateDecoderFromStream(stream.P, nullptr, WICDecodeMetadataCacheOnDemand,
                                              &decoder)) ||
      FAILED(decoder->GetFrame(0, &frame)) || FAILED(factory->CreateFormatConverter(&converter)) ||
      FAILED(converter->Initialize(frame.P, GUID_WICPixelFormat32bppBGR, WICBitmapDitherTypeNone,
                                   nullptr, 0.0, WICBitmapPaletteTypeCustom)))
    return false;
  UINT w = 0, h = 0;
  // The limit keeps the sizes below within a UINT: 16384 * 16384 * 4 is 1073741824 bytes.
  if (FAILED(converter->GetSize(&w, &h)) || w == 0 || h == 0 || w > 16384 || h > 16384) return false;
  out.Width = static_cast<int>(w);
  out.Height = static_cast<int>(h);
  out.Bits.resize(static_cast<size_t>(w) * h * 4);
  // Should the copy fail, out already has its new size, so callers must go by the return value and
  // not by Bits.
  return SUCCEEDED(converter->CopyPixels(nullptr, w * 4, static_cast<UINT>(out.Bits.size()),
                                         out.Bits.data()));
}

std::string DecodeBase64(const std::string& text) {
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned value = 0;
  int bits = 0;
  for (const char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else break;
    // Each character adds 6 bits, and a byte is taken from the top once 8 are there. "TWE=" gives
    // 19, 22 and 4: after 12 bits 'M' comes out with 4 left, after 10 bits 'a' with 2 left, which
    // are dropped at '='. Older bits shifted out of value have been used already.
    value = (value << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  return out;
}

}  // namespace standin
