// ItemImages: the item pictures of the tools' menus and lists.
//   LoadItemImage     a picture of the game's item folder (".gif", ".png",
//                     ".jpg", ".jpeg") as a bitmap, through the caller's
//                     cache (file name -> bitmap, owned by the cache); the
//                     default bitmap for an empty or other name, a file
//                     that cannot be opened or a picture that cannot be
//                     read (logged). The default is not cached.
//   CreateGrayBitmap  a new 8-bit bitmap of the same size with a 256-level
//                     grey palette onto which the bitmap is drawn (pictures
//                     of items that cannot be used now).
//
// Threads: user-interface thread (the imaging component and GDI).
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/vcl/Graphics.h"

using TItemImageCache = std::map<std::wstring, std::unique_ptr<vcl::TBitmap>>;

// folder: with a trailing backslash; defaultBitmap may be null.
vcl::TBitmap* LoadItemImage(const std::wstring& name, TItemImageCache& cache, const std::wstring& folder,
                            vcl::TBitmap* defaultBitmap);
// The settings' item folder and default picture (the skin's "iEmpty").
vcl::TBitmap* LoadItemImage(const std::wstring& name, TItemImageCache& cache);
// Raises EOSError with the last error when the palette cannot be set.
std::unique_ptr<vcl::TBitmap> CreateGrayBitmap(vcl::TBitmap& bitmap);
