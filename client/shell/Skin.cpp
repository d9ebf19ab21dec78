/*
 * Supplies the skin form with its picture names and with the size, bounds, fonts and label
 * settings of the update splash, written as skin values under one section. A process-wide pointer,
 * not owned here, names the current skin form. MakeSkinIcon looks pictures up through that
 * pointer, so it returns null until a form has been set.
 */
#include "client/shell/Skin.h"

#include "platform/vcl/ImgList.h"

namespace {

TBaseClientSkinForm* GSkinForm = nullptr;

const wchar_t* const ProductPictures[] = {
    L"ScreenCam1FrameImage", L"ScreenCam2FrameImage", L"ScreenCam3FrameImage",
    L"ScreenCam4FrameImage", L"FullScreenOnImage", L"FullScreenOffImage", L"NotepadSearchImage",
    L"NotepadCreateImage", L"NotepadDeleteImage", L"ReminderCreateImage", L"ReminderEditImage",
    L"ReminderDeleteImage", L"UpdateSplashStopActiveImageru", L"UpdateSplashStopActiveImageen",
    L"UpdateSplashBackgroundImageru", L"UpdateSplashBackgroundImageen",
    L"UpdateSplashProgressImage", L"ChatOpenFileImage", L"ChatSaveFileImage",
    L"ChatClearLogImage", L"ChatLocationImage", L"ChatSystemImage", L"ChatGroupImage",
    L"ChatClanImage", L"ChatTradeImage", L"ChatPrivateImage", L"ChatMineImage",
    L"ChatTextFilterImage", L"ChatFindImage", L"ChatRaidImage", L"ChatAllianceImage",
    L"ChatKingImage", L"TrayIcon", L"MinimizeToTrayActiveImage", L"bUpperImage", L"bUpImage",
    L"bDownImage", L"bBottomImage"};

struct TSplashBounds {
  const wchar_t* Name;
  int32_t Left, Top, Width, Height;
};

// Left, top, width and height within a splash 480 wide: ProgressImage runs from 44 to 436, leaving
// 44 free on both sides.
const TSplashBounds SplashBounds[] = {
    {L"BackgroundImage", 0, 0, 480, 258}, {L"StopActiveImage", 149, 224, 180, 30},
    {L"TrayImageActive", 332, 223, 32, 32}, {L"Panel1", 354, 214, 126, 17},
    {L"ProgressImage", 44, 196, 392, 20},  {L"AlertLabel", 0, 263, 480, 44},
    {L"TitleLabel", 49, 74, 383, 16},      {L"LogLabel", 56, 92, 368, 112}};

}  // namespace

void TSkinForm::AfterConstruction() {
  // The base class finishes its own construction before pictures and values are added to it.
  TBaseClientSkinForm::AfterConstruction();
  for (const wchar_t* name : ProductPictures) AddImage(name);
  const std::wstring section = L"TUpdateSplashForm";
  WriteSkinInteger(section, L"_Width", 480);
  WriteSkinInteger(section, L"_Height", 258);
  for (const TSplashBounds& b : SplashBounds)
    WriteSkinBounds(section, b.Name, b.Left, b.Top, b.Width, b.Height);
  WriteSkinFont(section, L"TitleLabel", 0x3AE3CB, 9, false);
  WriteSkinFont(section, L"LogLabel", 0x808080, 8, false);
  WriteSkinLabel(section, L"TitleLabel", 0, true, 0);
}

TBaseClientSkinForm* SkinForm() { return GSkinForm; }
void SetSkinForm(TBaseClientSkinForm* form) { GSkinForm = form; }

HICON MakeSkinIcon(const std::wstring& name) {
  // No skin form and an unknown picture name end alike, in a null icon.
  TSkinImage* image = GSkinForm ? GSkinForm->FindImage(name) : nullptr;
  if (!image) return nullptr;
  vcl::TImageList list(nullptr);
  // The size is set before the picture is added, so the list takes it in as a 16 by 16 image.
  list.SetSize(16, 16);
  vcl::TIcon icon;
  if (list.Add(image->Picture) < 0 || !list.GetIcon(0, icon)) return nullptr;
  // The local icon and list end with this function, so the caller gets a copy of the handle that
  // outlives them and must release it with DestroyIcon.
  return CopyIcon(icon.Handle());
}
