/*
 * Wraps a common controls image list that is created by the first call needing a handle and
 * destroyed with the object. Adding goes through Handle and so creates the list, while counting,
 * drawing and deleting treat a missing list as empty.
 */
#include "platform/vcl/ImgList.h"

namespace vcl {

TImageList::TImageList(TComponent* owner) : TComponent(owner) {}

TImageList::~TImageList() {
  if (FHandle) ImageList_Destroy(FHandle);
}

// Destroying the old list drops its images, so SetSize empties the list even when the size stays
// the same.
void TImageList::Recreate() {
  if (FHandle) ImageList_Destroy(FHandle);
  FHandle = ImageList_Create(FWidth, FHeight, ILC_COLOR32 | ILC_MASK, 4, 4);
}

HIMAGELIST TImageList::Handle() {
  if (!FHandle) Recreate();
  return FHandle;
}

void TImageList::SetSize(int width, int height) {
  FWidth = width;
  FHeight = height;
  Recreate();
}

int TImageList::Count() const { return FHandle ? ImageList_GetImageCount(FHandle) : 0; }

int TImageList::Add(TBitmap& image, TBitmap* mask) {
  return ImageList_Add(Handle(), image.Handle(), mask ? mask->Handle() : nullptr);
}

int TImageList::AddIcon(TIcon& icon) {
  return icon.Handle() ? ImageList_AddIcon(Handle(), icon.Handle()) : -1;
}

bool TImageList::GetIcon(int index, TIcon& icon) const {
  if (index < 0 || index >= Count()) return false;
  icon.SetHandle(ImageList_GetIcon(FHandle, index, ILD_NORMAL));
  return icon.Handle() != nullptr;
}

void TImageList::Draw(TCanvas& canvas, int x, int y, int index, bool enabled) const {
  if (index < 0 || index >= Count()) return;
  IMAGELISTDRAWPARAMS params{};
  params.cbSize = sizeof(params);
  params.himl = FHandle;
  params.i = index;
  params.hdcDst = canvas.Handle();
  params.x = x;
  params.y = y;
  params.rgbBk = CLR_NONE;
  params.rgbFg = CLR_DEFAULT;
  params.fStyle = ILD_TRANSPARENT;
  // A disabled image is drawn drained of its colour.
  params.fState = enabled ? ILS_NORMAL : ILS_SATURATE;
  ImageList_DrawIndirect(&params);
}

void TImageList::Delete(int index) {
  if (FHandle && index >= 0 && index < Count()) ImageList_Remove(FHandle, index);
}

void TImageList::Clear() {
  // The index -1 removes all images but keeps the list and its image size.
  if (FHandle) ImageList_Remove(FHandle, -1);
}

}  // namespace vcl
