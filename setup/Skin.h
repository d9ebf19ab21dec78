// Skin: the skinned framework as the setup uses it.
//   TBrowserApplicationSkinLibrary  the skin library of the setup's
//                   application object: the framework's library that also
//                   loads the setup's font definitions ("fonts.xml", found
//                   with the application's resource suffix).
//   TDialogForm     the base of every setup window: the application's icon,
//                   the 24 x 24 "Logo.png" in the top-left corner, and never
//                   resized by the user.
//   TBrowserLogoImageElement  the picture element of that logo; reports a
//                   press to its form.
//
// Threads: main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "setup/ui/selements.h"
#include "setup/ui/spanels.h"
#include "setup/ui/sskins.h"

class TBrowserApplicationSkinLibrary : public TSkinLibrary {
 public:
  explicit TBrowserApplicationSkinLibrary(const std::wstring& resourceSuffix);
  std::wstring LibraryClassName() const override { return L"TBrowserApplicationSkinLibrary"; }
};
// The library maker an application class answers from SkinLibraryClass.
std::unique_ptr<TSkinLibrary> MakeBrowserApplicationSkinLibrary(const std::wstring& resourceSuffix);

class TBrowserLogoImageElement : public TScaledImageElement {
 public:
  using TMouseDownEvent = std::function<void(TVisualElement& element, TPoint point, const TMouseRecord& rec)>;
  using TScaledImageElement::TScaledImageElement;
  std::wstring ClassName() const override { return L"TBrowserLogoImageElement"; }
  void MouseDown(TPoint point, const TMouseRecord& rec) override;    // 22

  TMouseDownEvent OnMouseDown;
};

class TDialogForm : public TBaseDialogForm {
 public:
  std::wstring ClassName() const override { return L"TDialogForm"; }
  void InitializeForm() override;                                     // 76
  bool IsSizeable() override { return false; }                        // 104

  // ---- virtual operations added by the setup's dialog (121 on)
  virtual bool ShowsLogo() { return true; }                           // 121
  virtual void CreateLogo();                                          // 122
  virtual void LogoMouseDown(TVisualElement&, TPoint, const TMouseRecord&) {}  // 123

  TBrowserLogoImageElement* Logo = nullptr;
};
