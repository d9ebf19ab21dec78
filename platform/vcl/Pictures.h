// Pictures: pictures loaded from files and the JPEG writer.
//   TWICImage   a GIF, PNG (or other) picture decoded by the Windows
//               Imaging Component into a 32-bit premultiplied bitmap;
//   TJPEGImage  a JPEG picture: decoded by the imaging component, written
//               by libjpeg-turbo with CompressionQuality (1..100);
//   TPicture    holds whichever graphic a file turned out to be (chosen by
//               the file's first bytes: BMP, ICO, JPEG, PNG, GIF).
//
// Threads: user-interface thread only (the imaging component is used in
// the caller's COM apartment, initialised for the call when needed).
// Errors: EInvalidGraphic with the file's name; nothing is half-loaded (a
// failed load leaves the previous picture).
#pragma once

#include <memory>
#include <string>

#include "common/Exceptions.h"
#include "platform/vcl/Graphics.h"

namespace vcl {

class EInvalidGraphic : public Exception {
 public:
  using Exception::Exception;
};

// Decodes a picture file into a 32-bit top-down bitmap with premultiplied
// alpha; raises EInvalidGraphic.
void DecodePictureFile(const std::wstring& path, TBitmap& bitmap);
// The same for a picture held in memory (what names the picture in
// errors).
void DecodePictureMemory(const void* data, size_t size, const std::wstring& what,
                         TBitmap& bitmap);

class TWICImage : public TGraphic {
 public:
  int Width() const override { return FBitmap.Width(); }
  int Height() const override { return FBitmap.Height(); }
  TBitmap& Bitmap() { return FBitmap; }
  void Draw(TCanvas& canvas, const RECT& rect) override { FBitmap.Draw(canvas, rect); }
  void LoadFromFile(const std::wstring& path) override;
  void LoadFromMemory(const void* data, size_t size, const std::wstring& what);
  // Writes a .bmp file of the decoded pixels.
  void SaveToFile(const std::wstring& path) override { FBitmap.SaveToFile(path); }

 private:
  TBitmap FBitmap;
};

class TJPEGImage : public TGraphic {
 public:
  TJPEGImage();
  int Width() const override { return FBitmap.Width(); }
  int Height() const override { return FBitmap.Height(); }
  // The pixels (24- or 32-bit); change them, then save.
  TBitmap& Bitmap() { return FBitmap; }
  // Copies the pixels of a bitmap (any pixel format).
  void Assign(TBitmap& source);
  int CompressionQuality() const { return FCompressionQuality; }
  // Clamped to 1..100.
  void SetCompressionQuality(int quality);
  void Draw(TCanvas& canvas, const RECT& rect) override { FBitmap.Draw(canvas, rect); }
  void LoadFromFile(const std::wstring& path) override;
  void LoadFromMemory(const void* data, size_t size, const std::wstring& what);
  // Baseline JPEG of the bitmap at CompressionQuality; the file is written
  // under a temporary name and renamed when complete.
  void SaveToFile(const std::wstring& path) override;

 private:
  TBitmap FBitmap;
  int FCompressionQuality = 90;
};

class TPicture {
 public:
  TPicture() = default;
  TPicture(const TPicture&) = delete;
  TPicture& operator=(const TPicture&) = delete;

  // The graphic (null while empty).
  TGraphic* Graphic() const { return FGraphic.get(); }
  void SetGraphic(std::unique_ptr<TGraphic> graphic);
  int Width() const { return FGraphic ? FGraphic->Width() : 0; }
  int Height() const { return FGraphic ? FGraphic->Height() : 0; }
  // The graphic as a bitmap when it is one (BMP) or holds one (JPEG, PNG,
  // GIF); null otherwise.
  TBitmap* Bitmap() const;
  void LoadFromFile(const std::wstring& path);
  // A picture file's bytes in memory (JPEG becomes a TJPEGImage, anything
  // else the imaging component reads a TWICImage).
  void LoadFromMemory(const void* data, size_t size, const std::wstring& what = L"memory");
  // An RCDATA resource of a module holding a picture file.
  void LoadFromResourceName(HINSTANCE instance, const std::wstring& name);
  void SaveToFile(const std::wstring& path);
  void Clear() { SetGraphic(nullptr); }

  std::function<void()> OnChange;

 private:
  std::unique_ptr<TGraphic> FGraphic;
};

}  // namespace vcl
