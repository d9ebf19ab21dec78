/*
 * Fills the skin store from the program's bitmap resources and gives other windows access to it by
 * name. AfterConstruction creates the value store, then the hidden window, then the pictures;
 * BeforeDestruction takes the window down before the values. Pictures and image lists are
 * components owned by the form, so lookups go through FindComponent and share one set of names.
 * The Apply methods read the keys that the matching Write methods store, so a suffix must change
 * in both. Once the values are freed, reads return the default and writes do nothing.
 */
#include "client/shell/BaseClientSkin.h"

#include "common/DebugUtil.h"

using namespace vcl;

namespace {

// Each entry serves both as the resource name and as the component name that FindImage looks up.
const wchar_t* const BasePictures[] = {
    L"CloseFormImage", L"MinimizeFormImage", L"MaximizeFormImage", L"CloseTabImage",
    L"CloseTabActiveImage", L"EventTrayIcon", L"MessageTrayIcon", L"iEmpty", L"iRemoveItem",
    L"iRemoveDress"};

}  // namespace

// The two zero sizes make LoadImageW keep the resource's own size. The pixels are then copied into
// the caller's 24-bit bitmap, so the loaded handle can be deleted here. On failure the caller's
// bitmap is left untouched.
bool LoadResourceBitmap(const std::wstring& name, TBitmap& bitmap) {
  HBITMAP loaded = static_cast<HBITMAP>(LoadImageW(GetModuleHandleW(nullptr), name.c_str(),
                                                   IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  if (!loaded) return false;
  BITMAP info{};
  GetObjectW(loaded, sizeof info, &info);
  bitmap.SetPixelFormat(pf24bit);
  bitmap.SetSize(info.bmWidth, info.bmHeight);
  HDC source = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(source, loaded);
  BitBlt(bitmap.Canvas().Handle(), 0, 0, info.bmWidth, info.bmHeight, source, 0, 0, SRCCOPY);
  // A bitmap still selected into a device context cannot be deleted, so the old one goes back
  // first.
  SelectObject(source, old);
  DeleteDC(source);
  DeleteObject(loaded);
  return true;
}

TBaseClientSkinForm::TBaseClientSkinForm(const std::wstring& windowClassName,
                                         TInterprocessHandler copyDataHandler)
    : TComponent(nullptr),
      CopyDataHandler(std::move(copyDataHandler)),
      WindowClassName(windowClassName) {}

// BeforeDestruction sets FWindow to null, so the window is destroyed here just when that step has
// not run.
TBaseClientSkinForm::~TBaseClientSkinForm() {
  if (FWindow) DestroyInterprocessWindow(FWindow);
}

void TBaseClientSkinForm::AfterConstruction() {
  SkinValues =
      std::make_unique<TUnicodeIniFile>(std::wstring(), TIniFileOptions{.Encoding = ieUtf8});
  // The callback captures this, so the window must not outlive the form. CopyDataHandler is tested
  // at each message and may be empty.
  FWindow = CreateInterprocessWindow(
      WindowClassName, [this](int32_t command, const std::wstring& text) {
        if (CopyDataHandler) CopyDataHandler(command, text);
      });
  // The result is ignored: a missing picture does not stop the others from loading.
  for (const wchar_t* name : BasePictures) AddImage(name);
  AddImageList(L"ClientFormStatusImageList", 16);
  AddImageList(L"ConnQualityImageList", 16);
}

void TBaseClientSkinForm::BeforeDestruction() {
  if (FWindow) DestroyInterprocessWindow(FWindow);
  FWindow = nullptr;
  SkinValues.reset();
}

// The name is set after the load succeeds, so FindImage cannot return a picture that failed to
// load. On failure the unique_ptr deletes the component, which also removes it from the form.
bool TBaseClientSkinForm::AddImage(const std::wstring& name) {
  auto image = std::make_unique<TSkinImage>(this);
  if (!LoadResourceBitmap(name, image->Picture)) return false;
  image->SetName(name);
  image.release();  // owned by the form
  return true;
}

// Cuts the strip from left to right and drops an incomplete last frame: a strip 50 wide with
// frames of 16 gives frames at 0, 16 and 32, and 2 columns are left over. A width of zero or less
// is refused, as the loop would never advance.
bool TBaseClientSkinForm::AddImageList(const std::wstring& name, int frameWidth) {
  TBitmap strip;
  if (!LoadResourceBitmap(name, strip) || frameWidth <= 0) return false;
  auto* list = new TImageList(this);
  list->SetName(name);
  list->SetSize(frameWidth, strip.Height());
  for (int x = 0; x + frameWidth <= strip.Width(); x += frameWidth) {
    TBitmap frame;
    frame.SetPixelFormat(pf24bit);
    frame.SetSize(frameWidth, strip.Height());
    BitBlt(frame.Canvas().Handle(), 0, 0, frameWidth, strip.Height(), strip.Canvas().Handle(), x,
           0, SRCCOPY);
    list->Add(frame);
  }
  return true;
}

// A component of that name but of another type, such as an image list, also gives null.
TSkinImage* TBaseClientSkinForm::FindImage(const std::wstring& name) const {
  return dynamic_cast<TSkinImage*>(FindComponent(name));
}

TImageList* TBaseClientSkinForm::FindImageList(const std::wstring& name) const {
  return dynamic_cast<TImageList*>(FindComponent(name));
}

int32_t TBaseClientSkinForm::ReadSkinInteger(const std::wstring& section, const std::wstring& key,
                                             int32_t defaultValue) {
  return SkinValues ? SkinValues->ReadInteger(section, key, defaultValue) : defaultValue;
}

bool TBaseClientSkinForm::ReadSkinBool(const std::wstring& section, const std::wstring& key,
                                       bool defaultValue) {
  return SkinValues ? SkinValues->ReadBool(section, key, defaultValue) : defaultValue;
}

// A missing key sets 0 rather than keeping the control's present value, so a control with no
// stored bounds shrinks to nothing at the parent's corner.
void TBaseClientSkinForm::ApplySkinBounds(const std::wstring& section, const std::wstring& name,
                                          TControl& control) {
  control.SetLeft(ReadSkinInteger(section, name + L"_Left", 0));
  control.SetTop(ReadSkinInteger(section, name + L"_Top", 0));
  control.SetWidth(ReadSkinInteger(section, name + L"_Width", 0));
  control.SetHeight(ReadSkinInteger(section, name + L"_Height", 0));
}

void TBaseClientSkinForm::ApplySkinFont(const std::wstring& section, const std::wstring& name,
                                        TFont& font) {
  font.SetColor(static_cast<TColor>(ReadSkinInteger(section, name + L"_Font_Color", 0)));
  font.SetSize(ReadSkinInteger(section, name + L"_Font_Size", 0));
  // Replaces the whole style: italic or underline set earlier is lost.
  font.SetStyle(ReadSkinBool(section, name + L"_Font_Bold", false) ? fsBold : 0);
}

void TBaseClientSkinForm::ApplySkinLabel(const std::wstring& section, const std::wstring& name,
                                         TLabel& label) {
  label.SetColor(static_cast<TColor>(ReadSkinInteger(section, name + L"_Color", 0)));
  label.SetTransparent(ReadSkinBool(section, name + L"_Transparent", false));
  // The stored number is cast unchecked, so it must be a valid TAlignment value.
  label.SetAlignment(static_cast<TAlignment>(ReadSkinInteger(section, name + L"_Alignment", 0)));
}

void TBaseClientSkinForm::WriteSkinInteger(const std::wstring& section, const std::wstring& key,
                                           int32_t value) {
  if (SkinValues) SkinValues->WriteInteger(section, key, value);
}

void TBaseClientSkinForm::WriteSkinBool(const std::wstring& section, const std::wstring& key,
                                        bool value) {
  if (SkinValues) SkinValues->WriteBool(section, key, value);
}

// The name is a plain prefix: "Ok" gives "Ok_Left", and an empty name gives "_Left", the window's
// own key.
void TBaseClientSkinForm::WriteSkinBounds(const std::wstring& section, const std::wstring& name,
                                          int32_t left, int32_t top, int32_t width,
                                          int32_t height) {
  WriteSkinInteger(section, name + L"_Left", left);
  WriteSkinInteger(section, name + L"_Top", top);
  WriteSkinInteger(section, name + L"_Width", width);
  WriteSkinInteger(section, name + L"_Height", height);
}

void TBaseClientSkinForm::WriteSkinFont(const std::wstring& section, const std::wstring& name,
                                        int32_t color, int32_t size, bool bold) {
  WriteSkinInteger(section, name + L"_Font_Color", color);
  WriteSkinInteger(section, name + L"_Font_Size", size);
  WriteSkinBool(section, name + L"_Font_Bold", bold);
}

// The alignment is stored as the number that ApplySkinLabel casts back to TAlignment.
void TBaseClientSkinForm::WriteSkinLabel(const std::wstring& section, const std::wstring& name,
                                         int32_t color, bool transparent, int32_t alignment) {
  WriteSkinInteger(section, name + L"_Color", color);
  WriteSkinBool(section, name + L"_Transparent", transparent);
  WriteSkinInteger(section, name + L"_Alignment", alignment);
}
