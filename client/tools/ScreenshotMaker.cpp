// ScreenshotMaker: see ScreenshotMaker.h.
#include "client/tools/ScreenshotMaker.h"

#include <windows.h>
#include <shlobj.h>

#include <climits>

#include "client/shell/BaseClientFrm.h"
#include "client/shell/ClientIni.h"
#include "client/shell/ClientUtils.h"
#include "client/shell/Common.h"
#include "client/shell/TabListUtil.h"
#include "common/DebugUtil.h"
#include "common/Exceptions.h"
#include "common/FileUtil.h"
#include "common/FolderUtil.h"
#include "common/IniUtil.h"
#include "common/OSUtil.h"
#include "common/PathUtil.h"
#include "platform/vcl/Buttons.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/Pictures.h"
#include "platform/vcl/Spin.h"
#include "platform/vcl/StdCtrls.h"

using namespace vcl;

namespace {

const wchar_t Section[] = L"ScreenShot";
constexpr GUID FolderIdPictures = {0x33E28130, 0x4E1E, 0x4676, {0x83, 0x5A, 0x98, 0x39, 0x5C, 0x3B, 0xC3, 0xBB}};
// These serve both as the fallback when a key is read and as the default handed to the write
// calls, so the two sides cannot drift apart.
constexpr int32_t DefaultQuality = 75, DefaultAutoQuality = 60, DefaultAutoPeriod = 60;

// A whole decimal integer (an optional sign, then digits) within 32 bits.
bool ParseWholeInteger(const std::wstring& text, int32_t& value) {
  size_t i = 0;
  bool negative = false;
  // Either sign is stepped over, but only '-' sets negative.
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
  // Rejects an empty text and a lone sign, which have no digits.
  if (i == text.size()) return false;
  int64_t n = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < L'0' || text[i] > L'9') return false;
    n = n * 10 + (text[i] - L'0');
    // Stopping one above INT32_MAX keeps n far from overflowing 64 bits, however many digits
    // follow, and still lets 2147483648 through, the magnitude INT32_MIN needs.
    if (n > static_cast<int64_t>(INT32_MAX) + 1) return false;
  }
  if (negative) n = -n;
  // With the sign known, "-2147483648" passes and "2147483648" fails. On every failure value keeps
  // what the caller put in it.
  if (n > INT32_MAX || n < INT32_MIN) return false;
  value = static_cast<int32_t>(n);
  return true;
}

// An empty folder stays empty instead of being given a slash.
std::wstring WithTrailingSlash(const std::wstring& folder) {
  return folder.empty() ? folder : IncludeTrailingSlash(folder);
}

}  // namespace

// ---------------------------------------------------------------- numbering

std::wstring ScreenshotFileName(const std::wstring& folder, int32_t number) {
  // Four digits is a minimum, not a limit: 7 gives "0007.jpg" and 12345 gives "12345.jpg". The
  // folder is prepended as it is, so it must already end in a slash.
  std::wstring digits = std::to_wstring(number);
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), L'0');
  return folder + digits + L".jpg";
}

// Returns 0 when the folder cannot be searched or holds no numbered file. Directory entries are
// not filtered by kind, so a subfolder called "12.jpg" counts as well.
int32_t HighestScreenshotNumber(const std::wstring& folder) {
  int32_t highest = 0;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((folder + L"*.jpg").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return highest;
  do {
    const std::wstring name = found.cFileName;
    const size_t dot = name.rfind(L'.');
    int32_t number = 0;
    // The whole part before the last dot must be a number: "0012.jpg" counts as 12, while "0012
    // (1).jpg" is ignored. Negative names parse but never exceed the starting 0.
    if (ParseWholeInteger(name.substr(0, dot), number) && number > highest) highest = number;
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return highest;
}

// A counter of 0 means that the folder has not been looked at yet. Only then is it scanned; later
// calls just count on without checking the disk. With "0003.jpg" and "0010.jpg" present the first
// call returns "0011.jpg" and the next "0012.jpg", so gaps are not filled. Whoever changes the
// folder must set the counter back to 0.
std::wstring NextScreenshotFileName(const std::wstring& folder, int32_t& counter) {
  if (counter == 0) {
    ForceFolder(folder);
    counter = HighestScreenshotNumber(folder);
  }
  // Tested before the increment, which would overflow a signed integer. A single file named
  // "2147483647.jpg" is enough to get here.
  if (counter == INT32_MAX) throw Exception(L"No screenshot number is left in " + folder);
  ++counter;
  return ScreenshotFileName(folder, counter);
}

std::wstring GetPicturesFolder() {
  const std::wstring pictures = GetKnownFolderPath(CSIDL_MYPICTURES, FolderIdPictures);
  return pictures.empty() ? pictures : IncludeTrailingSlash(pictures);
}

// The prefix and the name form one folder name with no slash between them: a ShortName2 of "Abc"
// gives "AbcScreenshots\" under the pictures folder. Without a pictures folder the place is beside
// the program, and the prefix is left out.
std::wstring DefaultScreenshotFolder(bool automatic) {
  const wchar_t* name = automatic ? L"AutoScreenshots\\" : L"Screenshots\\";
  const std::wstring pictures = GetPicturesFolder();
  if (pictures.empty()) return GetExeFolder() + name;
  const std::wstring prefix = AppSettings() ? AppSettings()->ShortName2 : std::wstring();
  return pictures + prefix + name;
}

// Reads the pixels from the screen rather than from the browser window, so anything lying over the
// browser is in the picture too. The result is false without an active tab, a browser window or a
// client area of at least one pixel.
bool CaptureActiveTabBrowser(TBitmap& bitmap) {
  TTabList* tabs = TabList();
  TTab* tab = tabs ? tabs->ActiveTab : nullptr;
  if (!tab) return false;
  HWND desktop = GetDesktopWindow();
  HDC screen = GetDC(desktop);
  if (!screen) return false;
  bool copied = false;
  const POINT origin = tab->GetBrowserScreenOrigin();
  RECT client{};
  HWND window = tab->GetBrowserWindow();
  // A failed test falls through instead of returning, because the screen DC obtained above must
  // still be released.
  if (window && GetClientRect(window, &client) && client.right > 0 && client.bottom > 0) {
    bitmap.SetPixelFormat(pf32bit);
    bitmap.SetSize(client.right, client.bottom);
    copied = BitBlt(bitmap.Canvas().Handle(), 0, 0, client.right, client.bottom, screen, origin.x,
                    origin.y, SRCCOPY) != FALSE;
  }
  ReleaseDC(desktop, screen);
  return copied;
}

// ---------------------------------------------------------------- TScreenshotsInstance

TScreenshotsInstance::TScreenshotsInstance(TScreenshotsHost host)
    : TPluginInstance(L"TScreenshotsInstance"), FHost(std::move(host)) {
  // The timer stays off until ApplyAutoTimer has settings to work with. It passes itself as the
  // sender, which is how TakeScreenshot tells an automatic shot from a manual one.
  AutoTimer.reset(new vcl::TTimer(nullptr));
  AutoTimer->SetEnabled(false);
  AutoTimer->SetOnTimer([this](::TObject* sender) { TakeScreenshot(sender); });
}

TScreenshotsInstance::~TScreenshotsInstance() {
  // The handler holds a bare pointer to this object, so no tick may arrive once the members start
  // to go.
  if (AutoTimer) AutoTimer->SetEnabled(false);
}

// The null sender makes this a manual shot; the action number is not looked at, since there is
// just one action.
void TScreenshotsInstance::RunAction(int32_t) { TakeScreenshot(nullptr); }

// The shot is not taken inside the key handling: action 0 is queued and the key reported as
// handled. Any other shortcut yields false.
bool TScreenshotsInstance::HotKey(uint16_t shortcut) {
  if (shortcut != ShotKey) return false;
  QueueAction(0);
  return true;
}

std::wstring TScreenshotsInstance::GetDisplayName() { return ClientText(423); }

// The default folders are worked out first because they are the fallbacks for the reads below, and
// the setters later pass the same members when they write.
void TScreenshotsInstance::ReadSettings(TUnicodeIniFile& ini) {
  DefaultPath = DefaultScreenshotFolder(false);
  DefaultAutoPath = DefaultScreenshotFolder(true);
  Path = ini.ReadString(Section, L"Path", DefaultPath);
  Quality = ini.ReadInteger(Section, L"Quality", DefaultQuality);
  AutoPath = ini.ReadString(Section, L"AutoPath", DefaultAutoPath);
  AutoQuality = ini.ReadInteger(Section, L"AutoQuality", DefaultAutoQuality);
  Auto = ini.ReadBool(Section, L"Auto", false);
  AutoPeriod = ini.ReadInteger(Section, L"AutoPeriod", DefaultAutoPeriod);
}

void TScreenshotsInstance::Install() {
  TPluginInstance::Install();
  // Set before the button is wired, as its hint shows the key's text.
  ShotKey = ScreenshotShotKey;
  ReadSettings(ClientIni());
  if (TClientForm* form = ClientForm()) {
    if (auto* button = dynamic_cast<TSpeedButton*>(form->FindComponent(L"ScreenshotsSpeedButton"))) {
      button->SetHint(ClientText(208) + L" (" + ShortCutToText(ShotKey) + L")");
      button->OnClick = [this](::TObject*) { TakeScreenshot(nullptr); };
      // Mouse-up comes for other buttons too; ShowToolMenu itself picks out the right one. Normal
      // clicks take a shot through OnClick above.
      button->OnMouseUp = [this](::TObject*, TMouseButton mouse, TShiftState, int, int) {
        ShowToolMenu(mouse);
      };
      TClientForm::SetComponentAvailable(button, true);
    }
    if (TMenuItem* item = form->ScreenshotsSettingsMenuItem) {
      item->OnClick = [this](::TObject*) { ShowSettingsDialog(); };
      TClientForm::SetComponentAvailable(item, true);
    }
  }
  // Runs even without a main window, but only after ReadSettings, since it depends on Auto and
  // AutoPeriod.
  ApplyAutoTimer();
}

// Brings the timer in line with Auto and AutoPeriod. Switching it off first means that a changed
// setting starts a full new period, and this call also revives a timer that a failed shot had
// stopped.
void TScreenshotsInstance::ApplyAutoTimer() {
  AutoTimer->SetEnabled(false);
  if (!Auto) return;
  // The period is in seconds and the timer counts milliseconds: 60 becomes 60000. Zero or a
  // negative value is raised to 1, giving 1000.
  AutoTimer->SetInterval(static_cast<uint32_t>(AutoPeriod > 0 ? AutoPeriod : 1) * 1000u);
  AutoTimer->SetEnabled(true);
}

// Errors from encoding, numbering or saving are not caught here but left to TakeScreenshot.
void TScreenshotsInstance::SaveShot(bool automatic) {
  TBitmap bitmap;
  // Having nothing to capture is no error: the method leaves quietly, before a file number is used
  // up. The first test also keeps an unset Capture from being called, which would throw.
  if (!FHost.Capture || !FHost.Capture(bitmap) || bitmap.Empty()) return;
  TJPEGImage image;
  image.Assign(bitmap);
  image.SetCompressionQuality(static_cast<uint8_t>(automatic ? AutoQuality : Quality));
  // Each mode has its own folder and its own counter. The number is taken before the file is
  // written, so a failed save leaves a gap in the numbering.
  const std::wstring file = automatic ? NextScreenshotFileName(AutoPath, AutoCounter)
                                      : NextScreenshotFileName(Path, ManualCounter);
  image.SaveToFile(file);
}

void TScreenshotsInstance::TakeScreenshot(::TObject* sender) {
  // The null test keeps a manual call, which passes null, from ever matching the timer pointer.
  const bool automatic = sender != nullptr && sender == AutoTimer.get();
  // Exceptions of a manual shot go on to the caller; only the automatic branch below catches them.
  if (!automatic) {
    SaveShot(false);
    return;
  }
  try {
    SaveShot(true);
  } catch (const Exception& e) {
    // The timer would repeat the failure every period: it stops here and
    // the player hears of it once.
    AutoTimer->SetEnabled(false);
    // Auto itself is left as it was, in memory and in the settings file, so automatic shots resume
    // at the next ApplyAutoTimer.
    GlobalDebug().Error(L"Automatic screenshot failed, automatic screenshots stopped: " + e.Message(),
                        ClassName());
    // The program's ReportError opens a message box, whose message loop would still deliver ticks
    // if the timer were running by now.
    if (FHost.ReportError) FHost.ReportError(e.Message());
  }
}

// Like the other setters, this changes the member and the settings file together, but neither the
// counters nor the timer; ApplySettings sees to those once all values are in.
void TScreenshotsInstance::SetPath(const std::wstring& value) {
  Path = value;
  ClientIni().WriteStringDef(Section, L"Path", value, DefaultPath);
}

void TScreenshotsInstance::SetQuality(int32_t value) {
  Quality = value;
  ClientIni().WriteIntegerDef(Section, L"Quality", value, DefaultQuality);
}

void TScreenshotsInstance::SetAutoPath(const std::wstring& value) {
  AutoPath = value;
  ClientIni().WriteStringDef(Section, L"AutoPath", value, DefaultAutoPath);
}

void TScreenshotsInstance::SetAutoQuality(int32_t value) {
  AutoQuality = value;
  ClientIni().WriteIntegerDef(Section, L"AutoQuality", value, DefaultAutoQuality);
}

void TScreenshotsInstance::SetAuto(bool value) {
  Auto = value;
  // The literal false has to match the fallback that ReadSettings uses for this key.
  ClientIni().WriteBoolDef(Section, L"Auto", value, false);
}

void TScreenshotsInstance::SetAutoPeriod(int32_t value) {
  AutoPeriod = value;
  ClientIni().WriteIntegerDef(Section, L"AutoPeriod", value, DefaultAutoPeriod);
}

void TScreenshotsInstance::ApplySettings(const TScreenshotMakerSettings& dialog) {
  // File names are appended directly to the folder, so a typed "D:\Shots" must become "D:\Shots\".
  SetPath(WithTrailingSlash(dialog.PathEdit->Text()));
  SetQuality(dialog.QualitySpin->Value());
  SetAutoPath(WithTrailingSlash(dialog.AutoPathEdit->Text()));
  SetAutoQuality(dialog.AutoQualitySpin->Value());
  SetAuto(dialog.AutoCheckBox->Checked());
  SetAutoPeriod(dialog.AutoPeriodSpin->Value());
  // Called once both Auto and AutoPeriod are stored, so the timer never runs on a mix of old and
  // new values.
  ApplyAutoTimer();
  // Either folder may have changed; 0 makes the next shot of each kind scan its folder again.
  ManualCounter = 0;
  AutoCounter = 0;
}

void TScreenshotsInstance::ShowSettingsDialog() {
  TComponentPtr<TScreenshotMakerSettings> dialog(new TScreenshotMakerSettings(Application, FHost.OpenFolder));
  dialog->AfterConstruction();
  dialog->Fill(*this);
  // The dialog edits only its own controls, so leaving it any other way than with OK changes
  // nothing.
  if (dialog->ShowModal() == mrOk) ApplySettings(*dialog);
}

void TScreenshotsInstance::OpenManualFolder() {
  if (FHost.OpenFolder) FHost.OpenFolder(Path);
}

void TScreenshotsInstance::OpenAutoFolder() {
  if (FHost.OpenFolder) FHost.OpenFolder(AutoPath);
}

void TScreenshotsInstance::ShowToolMenu(TMouseButton button) {
  if (button != mbRight) return;
  // Built at the first right click and then reused, so the captions keep the texts of that moment.
  if (!ToolMenu) {
    ToolMenu.reset(new TPopupMenu(nullptr));
    AddPopupMenuItem(ToolMenu.get(), ClientText(423), false, [this](::TObject*) { ShowSettingsDialog(); });
    AddPopupMenuItem(ToolMenu.get(), L"-", false, nullptr);
    AddPopupMenuItem(ToolMenu.get(), ClientText(213), false, [this](::TObject*) { OpenManualFolder(); });
    AddPopupMenuItem(ToolMenu.get(), ClientText(214), false, [this](::TObject*) { OpenAutoFolder(); });
  }
  POINT at{};
  // Popup gets the cursor's screen position; the mouse-up coordinates are not passed on to this
  // method.
  GetCursorPos(&at);
  ToolMenu->Popup(at.x, at.y);
}

// ---------------------------------------------------------------- TScreenshotMakerSettings

namespace {

// Owner and parent are separate on purpose: the form owns every control, while the parent may be a
// group box, and left and top then count from that box.
template <class T>
T* Place(TComponent* owner, TWinControl* parent, const wchar_t* name, int left, int top, int width,
         int height) {
  T* control = new T(owner);
  control->SetName(name);
  control->SetParent(parent);
  control->SetBounds(left, top, width, height);
  return control;
}

}  // namespace

TScreenshotMakerSettings::TScreenshotMakerSettings(TComponent* owner,
                                                   std::function<void(const std::wstring&)> openFolder)
    : TBaseForm(owner), FOpenFolder(std::move(openFolder)) {
  SetName(L"ScreenshotMakerSettings");
  SetBorderStyle(bsDialog);
  SetPosition(poMainFormCenter);
  SetClientWidth(402);
  SetClientHeight(300);
  SetCaption(ClientText(423));

  ManualGroup = Place<TGroupBox>(this, this, L"ManualGroup", 8, 8, 386, 96);
  ManualGroup->SetCaption(ClientText(211));
  PlaceFolderControls(ManualGroup, L"", 20, 56, PathLabel, PathEdit, QualityLabel, QualitySpin, OpenButton);

  AutoGroup = Place<TGroupBox>(this, this, L"AutoGroup", 8, 112, 386, 144);
  AutoGroup->SetCaption(ClientText(210));
  AutoCheckBox = Place<TCheckBox>(this, AutoGroup, L"AutoCheckBox", 10, 22, 200, 17);
  AutoCheckBox->SetCaption(ClientText(42));
  // Keeps the group's other controls in step while the user toggles the box.
  AutoCheckBox->OnClick = [this](::TObject*) { UpdateAutoControls(); };
  AutoPeriodLabel = Place<TLabel>(this, AutoGroup, L"AutoPeriodLabel", 10, 50, 180, 13);
  AutoPeriodLabel->SetCaption(ClientText(209));
  AutoPeriodSpin = Place<TSpinEdit>(this, AutoGroup, L"AutoPeriodSpin", 196, 46, 70, 21);
  AutoPeriodSpin->SetMinValue(5);
  AutoPeriodSpin->SetMaxValue(3600);
  // The prefix keeps the control names apart from those of the manual group, for example
  // "AutoPathEdit" against "PathEdit". The pointers go by reference, so the call fills in the
  // form's members.
  PlaceFolderControls(AutoGroup, L"Auto", 78, 108, AutoPathLabel, AutoPathEdit, AutoQualityLabel,
                      AutoQualitySpin, AutoOpenButton);

  OkButton = Place<TButton>(this, this, L"OkButton", 238, 266, 75, 25);
  OkButton->SetCaption(ClientText(15));
  OkButton->SetDefault(true);
  OkButton->SetModalResult(mrOk);
  // The right edge, 319 + 75 = 394, lines up with that of the group boxes, 8 + 386.
  CancelButton = Place<TButton>(this, this, L"CancelButton", 319, 266, 75, 25);
  CancelButton->SetCaption(ClientText(16));
  CancelButton->SetCancel(true);
  CancelButton->SetModalResult(mrCancel);
}

void TScreenshotMakerSettings::PlaceFolderControls(TGroupBox* group, const std::wstring& prefix, int pathTop,
                                                   int qualityTop, TLabel*& pathLabel, TEdit*& pathEdit,
                                                   TLabel*& qualityLabel, TSpinEdit*& qualitySpin,
                                                   TButton*& openButton) {
  // The offset of 4 centres a label 13 high on an edit 21 high: (21 - 13) / 2.
  pathLabel = Place<TLabel>(this, group, (prefix + L"PathLabel").c_str(), 10, pathTop + 4, 90, 13);
  pathLabel->SetCaption(ClientText(41) + L":");
  pathEdit = Place<TEdit>(this, group, (prefix + L"PathEdit").c_str(), 104, pathTop, 272, 21);
  qualityLabel = Place<TLabel>(this, group, (prefix + L"QualityLabel").c_str(), 10, qualityTop + 4, 90, 13);
  qualityLabel->SetCaption(ClientText(40) + L"(%):");
  qualitySpin = Place<TSpinEdit>(this, group, (prefix + L"QualitySpin").c_str(), 104, qualityTop, 60, 21);
  qualitySpin->SetMinValue(1);
  qualitySpin->SetMaxValue(100);
  // Two pixels higher than the spin edit, since 25 against 21 leaves 2 on each side; its right
  // edge, 256 + 120 = 376, meets that of the path edit, 104 + 272.
  openButton = Place<TButton>(this, group, (prefix + L"OpenButton").c_str(), 256, qualityTop - 2, 120, 25);
  openButton->SetCaption(ClientText(212));
  // Opens the folder as typed at that moment, before OK has stored it. The edit's pointer is
  // copied into the handler, because the reference parameter ends with this call.
  openButton->OnClick = [this, edit = pathEdit](::TObject*) {
    if (FOpenFolder) FOpenFolder(edit->Text());
  };
}

void TScreenshotMakerSettings::Fill(const TScreenshotsInstance& plugin) {
  PathEdit->SetText(plugin.Path);
  QualitySpin->SetValue(plugin.Quality);
  AutoPathEdit->SetText(plugin.AutoPath);
  AutoQualitySpin->SetValue(plugin.AutoQuality);
  AutoCheckBox->SetChecked(plugin.Auto);
  AutoPeriodSpin->SetValue(plugin.AutoPeriod);
  // Called outright, so the enabled state is right even if setting the check mark did not raise
  // OnClick.
  UpdateAutoControls();
}

// The check box is not in the list, otherwise it could not be ticked again. Disabled controls keep
// their values, and ApplySettings stores them all the same.
void TScreenshotMakerSettings::UpdateAutoControls() {
  const bool on = AutoCheckBox->Checked();
  for (TControl* control : std::initializer_list<TControl*>{
           AutoPeriodLabel, AutoPeriodSpin, AutoPathLabel, AutoPathEdit, AutoQualityLabel,
           AutoQualitySpin, AutoOpenButton})
    control->SetEnabled(on);
}

// ---------------------------------------------------------------- the program's plug-in

std::unique_ptr<TObject> MakeScreenshotsInstance() {
  TScreenshotsHost host;
  host.Capture = CaptureActiveTabBrowser;
  host.ReportError = [](const std::wstring& text) {
    ShowClientMessageBox(text, std::wstring(), MB_OK | MB_ICONERROR);
  };
  host.OpenFolder = [](const std::wstring& folder) {
    TClientForm* form = ClientForm();
    // HandleAllocated is asked first because reading Handle would create a missing window; without
    // one the folder opens with no parent window.
    ShellOpenFolder(form && form->HandleAllocated() ? form->Handle() : nullptr, folder, true);
  };
  return std::make_unique<TScreenshotsInstance>(std::move(host));
}
