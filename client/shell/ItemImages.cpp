/*
 * Supplies item pictures as bitmaps and makes grey copies of bitmaps. The two-argument
 * LoadItemImage takes folder and fallback from the settings and skin, then calls the four-argument
 * one, which checks the extension, the cache and the file in that order. The pointers it returns
 * are not the caller's to delete: they belong to the cache or are the fallback itself.
 */
#include "client/shell/ItemImages.h"

#include <windows.h>

#include <exception>

#include "client/shell/BaseClientSkin.h"
#include "client/shell/Common.h"
#include "common/DebugUtil.h"
#include "common/FileUtil.h"
#include "common/OSUtil.h"
#include "common/PathUtil.h"
#include "common/TextUtil.h"
#include "platform/vcl/Pictures.h"

vcl::TBitmap* LoadItemImage(const std::wstring& name, TItemImageCache& cache, const std::wstring& folder,
                            vcl::TBitmap* defaultBitmap) {
  if (name.empty()) return defaultBitmap;
  const size_t dot = name.rfind(L'.');
  // Only the extension is folded to lower case: "Sword.PNG" passes as ".png", but the cache key
  // keeps its case, so "sword.png" is a separate entry.
  const std::wstring extension = dot == std::wstring::npos ? std::wstring() : LowerCaseText(name.substr(dot));
  if (extension != L".gif" && extension != L".png" && extension != L".jpg" && extension != L".jpeg")
    return defaultBitmap;
  if (auto it = cache.find(name); it != cache.end()) return it->second.get();
  const std::wstring path = folder + name;
  {
    // This opening only tests that the file can be read; the block closes the stream before the
    // decoder opens the path itself. A failure is not cached, so the next call tries the file
    // again.
    auto file = OpenFileStream(path, fomRead | fomShareReadWrite);
    if (!file) return defaultBitmap;
  }
  auto bitmap = std::make_unique<vcl::TBitmap>();
  try {
    vcl::DecodePictureFile(path, *bitmap);
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, L"LoadItemImage");
    return defaultBitmap;
  }
  // The raw pointer is taken before the move empties the unique_ptr; it stays valid until the
  // cache entry is replaced or erased.
  vcl::TBitmap* result = bitmap.get();
  cache[name] = std::move(bitmap);
  return result;
}

vcl::TBitmap* LoadItemImage(const std::wstring& name, TItemImageCache& cache) {
  TAppSettings* settings = AppSettings();
  vcl::TBitmap* fallback = nullptr;
  if (settings && settings->SkinFormObject)
    if (TSkinImage* image = settings->SkinFormObject->FindImage(L"iEmpty")) fallback = &image->Picture;
  return LoadItemImage(name, cache, settings ? settings->GetItemImageFolder() : std::wstring(), fallback);
}

std::unique_ptr<vcl::TBitmap> CreateGrayBitmap(vcl::TBitmap& bitmap) {
  auto gray = std::make_unique<vcl::TBitmap>();
  gray->SetPixelFormat(vcl::pf8bit);
  gray->SetSize(bitmap.Width(), bitmap.Height());
  std::vector<RGBQUAD> palette(256);
  // Entry i is the grey of brightness i, so a pixel's index is also its brightness.
  for (int i = 0; i < 256; ++i)
    palette[i] = {static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
  gray->SetPalette(palette);
  // The colour table is read back to prove that all 256 entries were taken; a bitmap without area
  // skips both this test and the drawing.
  RGBQUAD check[256] = {};
  if (gray->Width() > 0 && gray->Height() > 0 && GetDIBColorTable(gray->Canvas().Handle(), 0, 256, check) != 256)
    RaiseLastOSError();
  const RECT rect{0, 0, bitmap.Width(), bitmap.Height()};
  if (gray->Width() > 0 && gray->Height() > 0) bitmap.Draw(gray->Canvas(), rect);
  return gray;
}
