// BaseClientSkin: the hidden skin form. It is the window a later start of
// the client finds by its class name and sends its command record to
// (WM_COPYDATA, see InterprocessWindow), and it is the store of the
// client's skin: the pictures and image lists the other windows use, and
// the skin values (layout numbers per window class and control) that those
// windows read at creation.
//
// Skin values live in an in-memory INI file: the section is the class name
// of the window that reads them, the key a control name and a suffix
// ("_Left", "_Top", "_Width", "_Height", "_Font_Color", "_Font_Size",
// "_Font_Bold", "_Color", "_Alignment", "_Transparent"); an empty control
// name addresses the window itself. A value never set reads as the
// caller's default.
//
// Pictures are BITMAP resources of the program named after the picture;
// an image list is one resource strip of equal frames side by side. A
// picture the program does not carry is simply not in the store.
//
// Threads: user-interface thread only. Ownership: the settings own the
// skin form for the whole run; the pictures belong to the form.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "client/shell/InterprocessWindow.h"
#include "common/IniUtil.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/ImgList.h"
#include "platform/vcl/StdCtrls.h"

// One picture of the skin (a component named after the picture).
class TSkinImage : public vcl::TComponent {
 public:
  using vcl::TComponent::TComponent;
  vcl::TBitmap Picture;
};

class TBaseClientSkinForm : public vcl::TComponent {
 public:
  // Keeps both; the window and the store are made by AfterConstruction.
  TBaseClientSkinForm(const std::wstring& windowClassName, TInterprocessHandler copyDataHandler);
  ~TBaseClientSkinForm() override;

  // Makes the skin values, the hidden window and the base pictures.
  void AfterConstruction() override;
  // Destroys the window and frees the skin values.
  void BeforeDestruction() override;

  HWND Handle() const { return FWindow; }
  std::wstring GetWindowClassName() const { return WindowClassName; }

  // The picture or image list of that name; null when there is none.
  TSkinImage* FindImage(const std::wstring& name) const;
  vcl::TImageList* FindImageList(const std::wstring& name) const;

  int32_t ReadSkinInteger(const std::wstring& section, const std::wstring& key,
                          int32_t defaultValue);
  bool ReadSkinBool(const std::wstring& section, const std::wstring& key, bool defaultValue);
  // Left, Top, Width, Height (default 0 each), set in that order.
  void ApplySkinBounds(const std::wstring& section, const std::wstring& name,
                       vcl::TControl& control);
  // Colour, size and bold (defaults 0, 0, false).
  void ApplySkinFont(const std::wstring& section, const std::wstring& name, vcl::TFont& font);
  // Colour, transparency and alignment (defaults 0, false, 0).
  void ApplySkinLabel(const std::wstring& section, const std::wstring& name, vcl::TLabel& label);

  void WriteSkinInteger(const std::wstring& section, const std::wstring& key, int32_t value);
  void WriteSkinBool(const std::wstring& section, const std::wstring& key, bool value);
  void WriteSkinBounds(const std::wstring& section, const std::wstring& name, int32_t left,
                       int32_t top, int32_t width, int32_t height);
  void WriteSkinFont(const std::wstring& section, const std::wstring& name, int32_t color,
                     int32_t size, bool bold);
  void WriteSkinLabel(const std::wstring& section, const std::wstring& name, int32_t color,
                      bool transparent, int32_t alignment);

  std::unique_ptr<TUnicodeIniFile> SkinValues;
  TInterprocessHandler CopyDataHandler;
  std::wstring WindowClassName;

 protected:
  // Adds the program's picture (or image list of frames frameWidth wide)
  // of that name to the store; false when the program has none.
  bool AddImage(const std::wstring& name);
  bool AddImageList(const std::wstring& name, int frameWidth);

 private:
  HWND FWindow = nullptr;
};

// Loads the BITMAP resource of that name of the program into a bitmap
// (24-bit pixels); false when it is missing.
bool LoadResourceBitmap(const std::wstring& name, vcl::TBitmap& bitmap);
