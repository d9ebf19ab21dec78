/*
 * Loads pictures from files, memory and resources into bitmaps and writes bitmaps out as JPEG.
 * TPicture picks a graphic class by the leading bytes, lets it load and only then takes it over,
 * so a load that throws leaves the former picture in place. TWICImage and TJPEGImage both decode
 * through the Windows Imaging Component, which needs COM on the calling thread; DecodeFrames turns
 * the first frame into a 32-bit bitmap. JPEG writing goes through libjpeg, whose fatal errors come
 * back by longjmp, turn into a false result and end as an exception.
 */
#include "platform/vcl/Pictures.h"

#include <wincodec.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>

#include "common/HandleUtil.h"
#include "common/OSUtil.h"

namespace vcl {

namespace {

template <class T>
struct TComRelease {
  T* Ptr = nullptr;
  ~TComRelease() {
    if (Ptr) Ptr->Release();
  }
  // Hands out the raw slot for an out parameter without releasing what it holds, so an object
  // should receive one interface only.
  T** operator&() { return &Ptr; }
  T* operator->() const { return Ptr; }
};

// COM for the current thread while the object lives (when it was not
// initialised already).
class TComScope {
 public:
  TComScope() : FResult(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~TComScope() {
    // S_FALSE (already initialised) counts as success and needs its own CoUninitialize; a failed
    // call, such as one on a thread in another apartment mode, must not be balanced.
    if (SUCCEEDED(FResult)) CoUninitialize();
  }

 private:
  HRESULT FResult;
};

[[noreturn]] void Invalid(const std::wstring& path) {
  throw EInvalidGraphic(L"Cannot load the picture \"" + path + L"\"");
}

// The first bytes of a file ("" when it cannot be read).
std::string ReadSignature(const std::wstring& path) {
  const TFileHandleOwner file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return {};
  char buffer[8] = {};
  DWORD read = 0;
  ReadFile(file.get(), buffer, sizeof(buffer), &read, nullptr);
  // Built with the byte count, so zero bytes inside the signature survive; a failed read leaves
  // the count at 0 and gives "".
  return std::string(buffer, read);
}

// libjpeg reports fatal errors through this: a jump back to the caller's
// setjmp (C++ exceptions cannot pass through the library's C frames).
struct TJpegError {
  // Must stay the first member: JpegErrorExit casts the library's pointer to Manager back to the
  // whole TJpegError.
  jpeg_error_mgr Manager;
  jmp_buf Jump;
};

void JpegErrorExit(j_common_ptr info) {
  longjmp(reinterpret_cast<TJpegError*>(info->err)->Jump, 1);
}

// Writes the rows; false when the library failed.
bool WriteJpeg(FILE* out, TBitmap& bitmap, int quality) {
  jpeg_compress_struct info{};
  TJpegError error{};
  info.err = jpeg_std_error(&error.Manager);
  error.Manager.error_exit = JpegErrorExit;
  // The error path returns here a second time through longjmp, which runs no destructors, so keep
  // objects that need one out of the code below.
  if (setjmp(error.Jump)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, out);
  info.image_width = static_cast<JDIMENSION>(bitmap.Width());
  info.image_height = static_cast<JDIMENSION>(bitmap.Height());
  // The bitmap's own byte order, converted by the library.
  const bool wide = bitmap.PixelFormat() == pf32bit;
  // Anything but pf32bit is read as 3 bytes a pixel, so palette bitmaps must be widened first, as
  // TJPEGImage::Assign does.
  info.input_components = wide ? 4 : 3;
  info.in_color_space = wide ? JCS_EXT_BGRX : JCS_EXT_BGR;
  // Needs in_color_space already set, because the defaults are chosen from it; the quality must
  // follow, or the defaults would overwrite it.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  uint8_t* first = bitmap.ScanLine(0);
  const int stride = bitmap.BytesPerLine();
  while (info.next_scanline < info.image_height) {
    // The library advances next_scanline with each row written, which moves the loop on. Rows are
    // found by offset from row 0, so row n has to lie n * stride bytes after it.
    JSAMPROW row = first + static_cast<size_t>(info.next_scanline) * stride;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

// The imaging factory through COM; when the class is not registered (yet:
// a fresh system may still be registering it), straight from the DLL.
HRESULT CreateImagingFactory(IWICImagingFactory** factory) {
  HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, reinterpret_cast<void**>(factory));
  if (SUCCEEDED(hr)) return hr;
  // Loaded once and kept for the life of the process, since factories made from it run its code.
  static HMODULE library = LoadLibraryW(L"windowscodecs.dll");
  using TGetClassObject = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
  auto getClassObject = GetProcAs<TGetClassObject>(library, "DllGetClassObject");
  if (!getClassObject) return hr;
  TComRelease<IClassFactory> classFactory;
  if (FAILED(getClassObject(CLSID_WICImagingFactory, IID_IClassFactory,
                            reinterpret_cast<void**>(&classFactory))))
    return hr;
  return classFactory->CreateInstance(nullptr, IID_IWICImagingFactory,
                                      reinterpret_cast<void**>(factory));
}

// Converts the first frame of a decoder into the bitmap.
void DecodeFrames(IWICImagingFactory* factory, IWICBitmapDecoder* decoder,
                  const std::wstring& path, TBitmap& bitmap) {
  TComRelease<IWICBitmapFrameDecode> frame;
  TComRelease<IWICFormatConverter> converter;
  UINT width = 0, height = 0;
  // The chain stops at the first failure, so the converter is not touched before it exists, and
  // the size is checked before a bitmap is made from it.
  if (FAILED(decoder->GetFrame(0, &frame)) || FAILED(factory->CreateFormatConverter(&converter)) ||
      FAILED(converter->Initialize(frame.Ptr, GUID_WICPixelFormat32bppPBGRA,
                                   WICBitmapDitherTypeNone, nullptr, 0,
                                   WICBitmapPaletteTypeCustom)) ||
      FAILED(converter->GetSize(&width, &height)) || width == 0 || height == 0 ||
      width > 32768 || height > 32768)
    Invalid(path);
  // Decoding goes into a local bitmap, so the caller's one is untouched when the pixel copy fails.
  TBitmap decoded;
  decoded.SetPixelFormat(pf32bit);
  decoded.SetSize(static_cast<int>(width), static_cast<int>(height));
  const UINT stride = static_cast<UINT>(decoded.BytesPerLine());
  if (FAILED(converter->CopyPixels(nullptr, stride, stride * height, decoded.ScanLine(0))))
    Invalid(path);
  // Matches the PBGRA format requested above, whose colour values are already multiplied by alpha.
  decoded.SetAlphaFormat(afPremultiplied);
  bitmap.Assign(decoded);
}

IWICImagingFactory* NeedFactory(TComRelease<IWICImagingFactory>& factory) {
  // The code is shown as a signed decimal: 0x80040154 (class not registered) reads -2147221164.
  if (const HRESULT hr = CreateImagingFactory(&factory.Ptr); FAILED(hr))
    throw EInvalidGraphic(L"The imaging component is not available (" + std::to_wstring(hr) + L")");
  return factory.Ptr;
}

}  // namespace

void DecodePictureFile(const std::wstring& path, TBitmap& bitmap) {
  // Declared first so that it is destroyed last: the interfaces below must be released before COM
  // is closed.
  TComScope com;
  TComRelease<IWICImagingFactory> factory;
  NeedFactory(factory);
  TComRelease<IWICBitmapDecoder> decoder;
  if (FAILED(factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ,
                                                WICDecodeMetadataCacheOnDemand, &decoder)))
    Invalid(path);
  DecodeFrames(factory.Ptr, decoder.Ptr, path, bitmap);
}

void DecodePictureMemory(const void* data, size_t size, const std::wstring& what,
                         TBitmap& bitmap) {
  if (!data || size == 0 || size > 0x7FFFFFFF) Invalid(what);
  TComScope com;
  TComRelease<IWICImagingFactory> factory;
  NeedFactory(factory);
  TComRelease<IWICStream> stream;
  TComRelease<IWICBitmapDecoder> decoder;
  // The stream reads the caller's memory in place, without a copy, so the data must stay valid
  // until DecodeFrames has returned.
  if (FAILED(factory->CreateStream(&stream)) ||
      FAILED(stream->InitializeFromMemory(static_cast<BYTE*>(const_cast<void*>(data)),
                                          static_cast<DWORD>(size))) ||
      FAILED(factory->CreateDecoderFromStream(stream.Ptr, nullptr, WICDecodeMetadataCacheOnDemand,
                                              &decoder)))
    Invalid(what);
  DecodeFrames(factory.Ptr, decoder.Ptr, what, bitmap);
}

// -------------------------------------------------------------- TWICImage

void TWICImage::LoadFromFile(const std::wstring& path) { DecodePictureFile(path, FBitmap); }

void TWICImage::LoadFromMemory(const void* data, size_t size, const std::wstring& what) {
  DecodePictureMemory(data, size, what, FBitmap);
}

// ------------------------------------------------------------- TJPEGImage

TJPEGImage::TJPEGImage() { FBitmap.SetPixelFormat(pf24bit); }

void TJPEGImage::SetCompressionQuality(int quality) {
  // 0 becomes 1 and 150 becomes 100.
  FCompressionQuality = std::clamp(quality, 1, 100);
}

void TJPEGImage::Assign(TBitmap& source) {
  FBitmap.Assign(source);
  if (FBitmap.PixelFormat() == pf8bit) {
    // The writer takes 24 or 32 bits: spread the palette.
    TBitmap wide;
    wide.SetPixelFormat(pf24bit);
    wide.SetSize(source.Width(), source.Height());
    // GDI looks up each palette index while copying between the two formats, so the 24-bit bitmap
    // receives real colours.
    BitBlt(wide.Canvas().Handle(), 0, 0, source.Width(), source.Height(),
           source.Canvas().Handle(), 0, 0, SRCCOPY);
    FBitmap.Assign(wide);
  }
}

void TJPEGImage::LoadFromFile(const std::wstring& path) {
  DecodePictureFile(path, FBitmap);
  FBitmap.SetAlphaFormat(afIgnored);  // JPEG has no alpha: every pixel is opaque
}

void TJPEGImage::LoadFromMemory(const void* data, size_t size, const std::wstring& what) {
  DecodePictureMemory(data, size, what, FBitmap);
  FBitmap.SetAlphaFormat(afIgnored);
}

void TJPEGImage::SaveToFile(const std::wstring& path) {
  if (FBitmap.Empty()) throw EInvalidGraphic(L"Cannot save an empty JPEG picture");
  // Written beside the target ("a.jpg.tmp" for "a.jpg") and moved over it when complete, so a
  // failed write leaves an existing file as it was.
  const std::wstring temporary = path + L".tmp";
  FILE* out = _wfopen(temporary.c_str(), L"wb");
  if (!out) throw EInvalidGraphic(L"Cannot create file \"" + path + L"\"");
  bool ok = WriteJpeg(out, FBitmap, FCompressionQuality);
  // fclose stands first so that it runs even after a failed write; it also flushes the last
  // buffered bytes, so its failure means an incomplete file.
  ok = fclose(out) == 0 && ok;
  if (!ok || !MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileW(temporary.c_str());
    throw EInvalidGraphic(L"Cannot write file \"" + path + L"\"");
  }
}

// --------------------------------------------------------------- TPicture

void TPicture::SetGraphic(std::unique_ptr<TGraphic> graphic) {
  // Frees the former graphic before OnChange runs; pointers obtained earlier from Bitmap() are
  // then invalid.
  FGraphic = std::move(graphic);
  if (OnChange) OnChange();
}

// Null when there is no graphic or it is of another class, such as TIcon. The bitmap still belongs
// to the graphic.
TBitmap* TPicture::Bitmap() const {
  if (auto* bitmap = dynamic_cast<TBitmap*>(FGraphic.get())) return bitmap;
  if (auto* jpeg = dynamic_cast<TJPEGImage*>(FGraphic.get())) return &jpeg->Bitmap();
  if (auto* image = dynamic_cast<TWICImage*>(FGraphic.get())) return &image->Bitmap();
  return nullptr;
}

void TPicture::LoadFromFile(const std::wstring& path) {
  // The content decides, not the file extension: a PNG named "a.bmp" becomes a TWICImage.
  const std::string head = ReadSignature(path);
  std::unique_ptr<TGraphic> graphic;
  if (head.starts_with("BM")) {
    graphic = std::make_unique<TBitmap>();
  } else if (head.starts_with("\xFF\xD8")) {
    // memcmp is needed because starts_with would end the literal at its first zero byte and match
    // every file.
    graphic = std::make_unique<TJPEGImage>();
  } else if (head.size() >= 4 && std::memcmp(head.data(), "\0\0\1\0", 4) == 0) {
    graphic = std::make_unique<TIcon>();
  } else if (head.starts_with("\x89PNG") || head.starts_with("GIF8")) {
    graphic = std::make_unique<TWICImage>();
  } else {
    Invalid(path);
  }
  graphic->LoadFromFile(path);
  SetGraphic(std::move(graphic));
}

void TPicture::LoadFromMemory(const void* data, size_t size, const std::wstring& what) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  // Unlike LoadFromFile, everything that is not JPEG goes to TWICImage, where the decoder accepts
  // or rejects it; null or empty data also ends there, in an exception.
  if (data && size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) {
    auto jpeg = std::make_unique<TJPEGImage>();
    jpeg->LoadFromMemory(data, size, what);
    SetGraphic(std::move(jpeg));
  } else {
    auto image = std::make_unique<TWICImage>();
    image->LoadFromMemory(data, size, what);
    SetGraphic(std::move(image));
  }
}

void TPicture::LoadFromResourceName(HINSTANCE instance, const std::wstring& name) {
  HRSRC resource = FindResourceW(instance, name.c_str(), MAKEINTRESOURCEW(10));  // RT_RCDATA
  HGLOBAL loaded = resource ? LoadResource(instance, resource) : nullptr;
  // Resource memory belongs to the loaded module, so nothing is freed here.
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data) throw EInvalidGraphic(L"Resource " + name + L" not found");
  LoadFromMemory(data, SizeofResource(instance, resource), name);
}

void TPicture::SaveToFile(const std::wstring& path) {
  if (!FGraphic) throw EInvalidGraphic(L"Cannot save an empty picture");
  // The held graphic's class sets the format written; the extension in the path is not looked at
  // here.
  FGraphic->SaveToFile(path);
}

}  // namespace vcl
