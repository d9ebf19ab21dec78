#include "setup/Skin.h"

#include "setup/ui/sapplication.h"

// ---- TBrowserApplicationSkinLibrary

TBrowserApplicationSkinLibrary::TBrowserApplicationSkinLibrary(const std::wstring& resourceSuffix)
    : TSkinLibrary(resourceSuffix) {
  LoadFontsXml(L"fonts.xml");
}

std::unique_ptr<TSkinLibrary> MakeBrowserApplicationSkinLibrary(const std::wstring& resourceSuffix) {
  return std::make_unique<TBrowserApplicationSkinLibrary>(resourceSuffix);
}

// ---- TBrowserLogoImageElement

void TBrowserLogoImageElement::MouseDown(TPoint point, const TMouseRecord& rec) {
  TScaledImageElement::MouseDown(point, rec);
  if (OnMouseDown) OnMouseDown(*this, point, rec);
}

// ---- TDialogForm

void TDialogForm::InitializeForm() {
  if (TApplication* app = Application()) SetIcon(app->Icon());
  TBaseDialogForm::InitializeForm();
  if (ShowsLogo()) CreateLogo();
}

void TDialogForm::CreateLogo() {
  Logo = CreateElement<TBrowserLogoImageElement>(0, this, std::wstring(L"Logo.png"));
  Logo->SetName(L"Icon");
  // The skin's logo offset is the padding its caption keeps before the logo.
  const double at = DialogSkin().Further[1].Value - 3;
  Logo->SetBounds({at, at, at + 24, at + 24});
  Logo->OnMouseDown = [this](TVisualElement& element, TPoint point, const TMouseRecord& rec) {
    LogoMouseDown(element, point, rec);
  };
}
