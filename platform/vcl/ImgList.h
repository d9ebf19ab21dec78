// ImgList: a list of same-sized images over the common controls' image
// list (32-bit colour with masks), drawn on canvases, turned into icons
// for the tray's animation and the menus.
//
// Threads: user-interface thread only. Ownership: the list owns its
// HIMAGELIST; icons it gives out belong to the TIcon they are put in.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include "platform/vcl/Classes.h"
#include "platform/vcl/Graphics.h"

namespace vcl {

class TImageList : public TComponent {
 public:
  explicit TImageList(TComponent* owner);
  ~TImageList() override;

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  // A new size clears the list.
  void SetSize(int width, int height);
  int Count() const;
  // Adds an image (with its mask, or none); answers its index or -1.
  int Add(TBitmap& image, TBitmap* mask = nullptr);
  int AddIcon(TIcon& icon);
  // Copies of the image at index as an icon (false when out of range).
  bool GetIcon(int index, TIcon& icon) const;
  void Draw(TCanvas& canvas, int x, int y, int index, bool enabled = true) const;
  void Delete(int index);
  void Clear();
  HIMAGELIST Handle();

 private:
  void Recreate();

  int FWidth = 16, FHeight = 16;
  HIMAGELIST FHandle = nullptr;
};

}  // namespace vcl
