/*
 * Builds the setup's skins in code: objects whose fields hold picture names, fonts, colours,
 * margins and the numbers of other skins. Make constructs a skin and then runs AfterConstruction,
 * which writes values from the base class down to the most derived one, so the last writer wins.
 * There are two ways in: SkinClasses makes the named skins by number, while CreateSkinOfKind makes
 * a bare kind by class name with its defaults alone. Skins refer to one another by their position
 * in SkinClasses, so the order of that table is part of the data.
 */
#include "setup/ui/SkinGen.h"

#include "setup/ui/sskins.h"

// Records only the picture's description. The value may be a file name, a "CreateImage:"
// description, or either followed by "|" and the name of a transformer; this function neither
// checks nor loads it, so a misspelt name passes unnoticed here.
TSkinImage SkinImage(const std::wstring& value, uint8_t mode) {
  TSkinImage image;
  image.Value = value;
  image.PictureMode = mode;
  return image;
}

// The spec is kept as text, in forms such as "PT Sans_15b" or "Arial_13", and is not parsed or
// checked here.
TSkinFont SkinFont(const std::wstring& spec) {
  TSkinFont font;
  font.Spec = spec;
  return font;
}

// No scaling happens here: the number is stored as written, together with the flag that marks it
// as absolute, and the reader of the length has to apply both.
TScaledLength SkinLength(double value, bool absolute) {
  TScaledLength length;
  length.Value = value;
  length.Absolute = absolute;
  return length;
}

// The order is left, top, right, bottom. SkinRect(6, 4, 6, 20) thus has 20 at the bottom, and one
// absolute flag covers all four sides.
TScaledRect SkinRect(double l, double t, double r, double b, bool absolute) {
  TScaledRect rect;
  rect.Left = l;
  rect.Top = t;
  rect.Right = r;
  rect.Bottom = b;
  rect.Absolute = absolute;
  return rect;
}

// Class defaults.
void TCommonSkin::AfterConstruction() { TSkin::AfterConstruction(); }
// Every override starts by calling its direct parent, even where it adds nothing. That keeps the
// chain unbroken, so a default later added to a parent reaches all the kinds below it.
void TVisualEffectSkin::AfterConstruction() { TSkin::AfterConstruction(); }
void TMenuItemSkin::AfterConstruction() { TSkin::AfterConstruction(); }
void TControlSkin::AfterConstruction() { TSkin::AfterConstruction(); }
// This default reaches the dialog, popup menu, hint and advice forms too, because their chains all
// pass through here.
void TFormSkin::AfterConstruction() {
  TControlSkin::AfterConstruction();
  ResizeCorner = SkinLength(15);
}
// A dialog form ends up with both the ResizeCorner of TFormSkin and this entry of Further. The
// named SetupForm later fills entries 2 and 3 and leaves entry 1 as set here.
void TDialogFormSkin::AfterConstruction() {
  TFormSkin::AfterConstruction();
  Further[1] = SkinLength(15);
}
void TFileChooseFormSkin::AfterConstruction() { TDialogFormSkin::AfterConstruction(); }
void TFolderChooseFormSkin::AfterConstruction() { TDialogFormSkin::AfterConstruction(); }
// THintFormSkin calls this method as its parent, so hints get the same icon padding as popup
// menus.
void TPopupMenuFormSkin::AfterConstruction() {
  TFormSkin::AfterConstruction();
  IconPadding = SkinLength(3);
}
void THintFormSkin::AfterConstruction() { TPopupMenuFormSkin::AfterConstruction(); }
void TAdviceFormSkin::AfterConstruction() { TFormSkin::AfterConstruction(); }
void TImageSkin::AfterConstruction() { TControlSkin::AfterConstruction(); }
void TDialogControlSkin::AfterConstruction() { TControlSkin::AfterConstruction(); }
void THtmlLabelSkin::AfterConstruction() { TDialogControlSkin::AfterConstruction(); }
void TLabelSkin::AfterConstruction() { TDialogControlSkin::AfterConstruction(); }
// Named buttons that set neither value, such as CaptionButtonMaximize, keep this cursor and gap.
// TLtGrayButtonSkin replaces the gap but keeps the cursor.
void TButtonSkin::AfterConstruction() {
  TDialogControlSkin::AfterConstruction();
  Cursor = 22;
  GlyphGap = SkinLength(6);
}
// A kind with a complete look of its own, so the named skins built on it need only add glyphs.
// IconBackButton and IconUpperButton do so through LightIconGlyphs, which runs afterwards and
// replaces the content margins set here with 3 on each side.
void TLtGrayButtonSkin::AfterConstruction() {
  TButtonSkin::AfterConstruction();
  Normal = SkinImage(L"ButtonLtGray_normal.png");
  // Hot and pressed share one picture, so on this button only the text colour tells the two states
  // apart.
  Hot = Down = SkinImage(L"ButtonLtGray_active.png");
  PictureMargins = SkinRect(3, 3, 3, 3);
  FontNormal = SkinFont(L"PT Sans_16");
  TextFlags = 36;
  TextColor = 0xFF232323;
  // The hot and pressed colours are computed from the normal one. The literal is repeated, so a
  // new text colour has to be entered in all three lines to keep the states related.
  TextColorHot = AdjustActiveColor(0xFF232323);
  TextColorDown = AdjustPressedColor(0xFF232323);
  TextColorDisabled = 0xFF777777;
  ContentMargins = SkinRect(6, 4, 6, 20);
  GlyphAboveCaption = 1;
  // Overrides the 6 that TButtonSkin wrote a moment earlier, which works only because the parent's
  // call comes first.
  GlyphGap = SkinLength(27);
}
// The gap of 3 holds for a bare TCheckBoxSkin. The two named check boxes go through
// CheckBoxValues, which raises it to 5.
void TCheckBoxSkin::AfterConstruction() {
  TDialogControlSkin::AfterConstruction();
  Gap = SkinLength(3);
}
void TEditSkin::AfterConstruction() { TDialogControlSkin::AfterConstruction(); }
void TComboBoxSkin::AfterConstruction() { TEditSkin::AfterConstruction(); }
void TListboxSkin::AfterConstruction() { TDialogControlSkin::AfterConstruction(); }
void TFolderTreeViewSkin::AfterConstruction() { TListboxSkin::AfterConstruction(); }
void TScrollbarSkin::AfterConstruction() { TControlSkin::AfterConstruction(); }
void TPanelSkin::AfterConstruction() { TControlSkin::AfterConstruction(); }
void TGaugeSkin::AfterConstruction() { TControlSkin::AfterConstruction(); }
void TAnimatedGaugeSkin::AfterConstruction() { TGaugeSkin::AfterConstruction(); }
void TGridCellSkin::AfterConstruction() { TControlSkin::AfterConstruction(); }
void TGridSkin::AfterConstruction() { TControlSkin::AfterConstruction(); }

// The named skins: Kind_Name runs Kind's defaults, then its own values.
#define VEL_SKIN(Kind, Name, ...)                                          \
  class Kind##_##Name : public Kind {                                      \
   public:                                                                 \
    using Kind::Kind;                                                      \
    const char* SkinClassName() const override { return #Kind "_" #Name; } \
    void AfterConstruction() override {                                    \
      Kind::AfterConstruction();                                           \
      __VA_ARGS__                                                          \
    }                                                                      \
  };

namespace {

// The dialog forms share most values; the differing ones follow.
void DialogFormValues(TDialogFormSkin& s, uint8_t windowKind, TScaledRect picture, TScaledRect client,
                      double captionTop, TScaledRect frame) {
  // Everything not taken from a parameter is common to the file and folder choosers and to the
  // message, setup and simple forms, so an edit here changes all five. DialogForm and ComboBoxForm
  // do not call this function and keep only the class defaults.
  s.BorderTint = 0x24202020;
  s.WindowKind = windowKind;
  s.FramePictureMargins = picture;
  s.ClientMargins = client;
  s.BackInactive = SkinImage(L"Form2BackInactive.png");
  s.BackActive = SkinImage(L"Form2BackActive.png");
  s.CaptionHeight = SkinLength(41);
  s.CaptionFont = SkinFont(L"PT Sans_15b");
  s.CaptionTextLeft = SkinLength(40);
  // The caption's top is a parameter because SetupForm uses 12 where the other callers use 11.
  s.CaptionTextTop = SkinLength(captionTop);
  s.CaptionColorActive = 0xFFFFFFFF;
  s.CaptionColorInactive = 0xFFB1B1B1;
  s.CaptionTextFlags = 204;
  s.HitMap = SkinImage(L"Form2Mask.png", 4);
  // Callers build this rectangle with absolute set to true, unlike the picture and client margins,
  // so the two kinds must not be swapped although their types are the same.
  s.FrameMargins = frame;
  // The number is an index into SkinClasses: entry 3 is CaptionButtonClose.
  s.CloseButtonSkinId = 3;
  s.StripRightMargin = SkinLength(13);
  s.ButtonTop = SkinLength(14);
  s.ButtonWidth = SkinLength(14);
  s.ButtonHeight = SkinLength(14);
  s.ButtonGap = SkinLength(9);
}

// Shared by FileChoose and FolderChoose so that the two choosers keep the same frame. It sets only
// the form's own values; each skin adds the numbers of its inner controls afterwards.
void ChooserValues(TDialogFormSkin& s) {
  DialogFormValues(s, 1, SkinRect(16, 43, 16, 26), SkinRect(22, 41, 22, 22), 11, SkinRect(15, 48, 15, 10, true));
}

// The disabled picture and the font are parameters because the two callers differ there:
// DialogButton derives its disabled look from the normal picture with a transformer, while
// MessageFormButton names a separate file. DialogButton also sets a disabled text colour after
// this call.
void BlueButton(TButtonSkin& s, const wchar_t* disabled, const wchar_t* font) {
  s.Normal = SkinImage(L"ButtonBlue_normal.png");
  s.Hot = SkinImage(L"ButtonBlue_active.png");
  s.Down = SkinImage(L"ButtonBlue_pressed.png");
  s.Disabled = SkinImage(disabled);
  s.HitTestMode = 1;
  s.TabStop = 1;
  s.PictureMargins = SkinRect(3, 3, 3, 3);
  s.FontNormal = SkinFont(font);
  s.TextFlags = 36;
  s.TextColor = 0xFFFFFFFF;
}

// One picture serves three states. For "ButtonMinimize_normal.png" the hot glyph becomes
// "ButtonMinimize_normal.png|NormalToActiveDarkTransformer". No disabled glyph is set, so that
// field keeps whatever the class gave it.
void CaptionGlyphs(TButtonSkin& s, const std::wstring& picture) {
  s.GlyphNormal = SkinImage(picture);
  s.GlyphHot = SkinImage(picture + L"|NormalToActiveDarkTransformer");
  s.GlyphDown = SkinImage(picture + L"|NormalToPressedDarkTransformer");
}

// Works like CaptionGlyphs but with the transformers without "Dark" in their names, and it also
// sets the content margins. It must run after the defaults of TLtGrayButtonSkin, whose wider
// margins would otherwise win.
void LightIconGlyphs(TButtonSkin& s, const std::wstring& picture) {
  s.GlyphNormal = SkinImage(picture);
  s.GlyphHot = SkinImage(picture + L"|NormalToActiveTransformer");
  s.GlyphDown = SkinImage(picture + L"|NormalToPressedTransformer");
  s.ContentMargins = SkinRect(3, 3, 3, 3);
}

// The background is the same for all arrows and only the glyph varies. Hot and pressed show
// through the background, so GlyphHot and GlyphDown stay untouched here.
void ArrowButton(TButtonSkin& s, const std::wstring& glyph) {
  const std::wstring back = L"CreateImage:FFF4F4F4,2,2";
  s.Normal = SkinImage(back);
  s.Hot = SkinImage(back + L"|NormalToActiveTransformer");
  s.Down = SkinImage(back + L"|NormalToPressedTransformer");
  // The same pair of repeat values stands in Roller and in the ScrollbarBody skin; change them
  // together if the parts of a scrollbar are to keep repeating alike.
  s.RepeatInterval = 100;
  s.RepeatDelay = 350;
  s.GlyphNormal = SkinImage(glyph);
  // The disabled state reuses the arrow's own picture with a pressed transformer, so no separate
  // file is needed for it.
  s.GlyphDisabled = SkinImage(glyph + L"|NormalToPressedDarkTransformer");
}

// The mode goes to all three states, so the roller is drawn the same way whichever is shown. The
// horizontal roller passes mode 4 with absolute margins, the vertical one mode 0 with margins that
// have the narrow and wide sides exchanged.
void Roller(TButtonSkin& s, const std::wstring& picture, uint8_t mode, TScaledRect margins) {
  s.Normal = SkinImage(picture, mode);
  s.Hot = SkinImage(picture + L"|NormalToActiveTransformer", mode);
  s.Down = SkinImage(picture + L"|NormalToPressedTransformer", mode);
  s.RepeatInterval = 100;
  s.RepeatDelay = 350;
  s.PictureMargins = margins;
}

// The four numbers are positions in SkinClasses. HScrollbar passes 29, 27, 50 and 28: its up
// button, its down button, the shared ScrollbarBody and its own roller. The other scrollbars pass
// 55, 51, 50 and 52. Moving an entry of the table silently gives a scrollbar the wrong parts.
void ScrollbarIds(TScrollbarSkin& s, uint8_t min, uint8_t max, uint8_t body, uint8_t roller) {
  s.MinSkinId = min;
  s.MaxSkinId = max;
  s.BodySkinId = body;
  s.RollerSkinId = roller;
  s.BarWidth = SkinLength(15);
}

// Color comes before flags here, whereas GridCellValues takes the flags first. Both are integers,
// so a swapped pair can compile with little or no warning.
void LabelValues(TLabelSkin& s, TBGRAColor color, uint16_t flags, const wchar_t* font) {
  s.TextColor = color;
  s.TextFlags = flags;
  s.Font = SkinFont(font);
}

// Bold text always gets the normal colour and differs by font alone. The message form skins pass
// the text colour 0xFF515151 as the link colour too, so their links stand out by colour only while
// hovered; the licence and advice skins pass a distinct one.
void HtmlValues(THtmlLabelSkin& s, uint16_t flags, const wchar_t* font, const wchar_t* bold, TBGRAColor color,
                TBGRAColor link, TBGRAColor hover) {
  s.TextFlags = flags;
  s.NormalFont = SkinFont(font);
  s.NormalColor = color;
  s.DisabledColor = 0xFF777777;
  s.BoldFont = SkinFont(bold);
  s.BoldColor = color;
  s.LinkColor = link;
  s.LinkHoverColor = hover;
}

// Also serves the ComboBox skin, which is an edit skin with a popup added, so changes here show in
// combo boxes as well as in the single-line edits and Memo.
void EditValues(TEditSkin& s, uint16_t flags, const wchar_t* font) {
  s.TextFlags = flags;
  s.Font = SkinFont(font);
  s.TextColor = 0xFF3D3D3D;
  // Equal to the normal text colour, so a selection is recognised by the colour behind it;
  // changing one of the two text colours alone would alter that.
  s.SelectedTextColor = 0xFF3D3D3D;
  s.SelectionColor = 0xFFADD1FA;
  s.BackNormal = SkinImage(L"EditBack_Inactive.png");
  s.BackFocused = SkinImage(L"EditBack_Focused.png");
  s.BackDisabled = SkinImage(L"EditBack_Disabled.png");
  s.Caret = SkinImage(L"Edit_Caret.png");
  s.BackMargins = SkinRect(1, 1, 1, 1);
  s.TextMargins = SkinRect(11, 2, 11, 2);
}

// Sets no disabled picture. LicenseCheckBox adds one after the call, while MessageFormCheckBox
// leaves the field at its class default.
void CheckBoxValues(TCheckBoxSkin& s, TBGRAColor color, const wchar_t* font) {
  s.Cursor = 22;
  s.TextColor = color;
  s.TextFlags = 12;
  s.Font = SkinFont(font);
  s.Gap = SkinLength(5);
  s.BoxVAlign = 0;
  s.Checked = SkinImage(L"Checked.png");
  s.Unchecked = SkinImage(L"Unchecked.png");
}

// The three cell skins of FolderFilesView share the Arial font set here and differ in flags,
// colour and background. The grid reaches them by the numbers 18, 19 and 20.
void GridCellValues(TGridCellSkin& s, uint16_t flags, TBGRAColor color, const wchar_t* back) {
  s.Font = SkinFont(L"Arial_13");
  s.TextFlags = flags;
  s.TextColor = color;
  s.Background = SkinImage(back);
}

// clang-format off
VEL_SKIN(TAdviceFormSkin, AdviceForm,
  FramePictureMargins = SkinRect(2, 2, 2, 2, true);
  BackInactive = SkinImage(L"Balloon_normal.png", 4);
  IconGap = SkinLength(10);
  ArrowLeft = SkinImage(L"BalloonArrow_left.png");
  ArrowRight = SkinImage(L"BalloonArrow_right.png");
  ArrowTop = SkinImage(L"BalloonArrow_top.png");
  ArrowBottom = SkinImage(L"BalloonArrow_bottom.png");
  MaxTextWidth = SkinLength(400);
  TextFlags = 9;
  Font = SkinFont(L"PT Sans_13");
  AdviceTextColor = 0xFFFF2323;
  TextMargins = SkinRect(13, 8, 13, 8);
  TextLabelSkinId = 2;)
VEL_SKIN(THtmlLabelSkin, AdviceHtmlLabel,
  HtmlValues(*this, 9, L"PT Sans_13", L"PT Sans_13b", 0xFFFF2323, 0xFF4A86C5, 0xFF288DEA);)
VEL_SKIN(TButtonSkin, CaptionButtonClose, CaptionGlyphs(*this, L"ButtonCloseBig_normal.png");)
VEL_SKIN(TButtonSkin, CaptionButtonMaximize)
VEL_SKIN(TButtonSkin, CaptionButtonMinimize, CaptionGlyphs(*this, L"ButtonMinimize_normal.png");)
VEL_SKIN(TButtonSkin, CaptionButtonRestore)
VEL_SKIN(TComboBoxSkin, ComboBox,
  EditValues(*this, 204, L"PT Sans_14");
  PopupButtonSkinId = 10;
  PopupFormSkinId = 8;
  ListBoxSkinId = 9;
  RowCount = 8;)
VEL_SKIN(TDialogFormSkin, ComboBoxForm)
VEL_SKIN(TListboxSkin, ComboBoxListBox,
  BackMargins = SkinRect(2, 2, 2, 2);
  ClientMargins = SkinRect(1, 1, 1, 1);
  BackEnabled = SkinImage(L"ComboboxListbox_back.png");
  ScrollBarPlacement = SkinRect(12, 5, 3, 5);
  ItemHeight = SkinLength(30);
  TextFlags = 204;
  Font = SkinFont(L"PT Sans_14");
  TextColor = 0xFF3D3D3D;
  SelectedTextColor = 0xFF000000;
  TextLeftMargin = SkinLength(10);
  TextRightMargin = SkinLength(4);
  SelectedBack = SkinImage(L"CreateImage:FFD4D4D4,8,8");
  RowsUnderScrollBar = 1;
  ScrollBarSkinId = 53;
  HoverScrollBarSkinId = 54;
  SeparatorPicture = SkinImage(L"ListBox_Delimiter.png");)
VEL_SKIN(TButtonSkin, ComboBoxPopupButton,
  GlyphNormal = SkinImage(L"ButtonCombobox_normal.png");
  GlyphHot = SkinImage(L"ButtonCombobox_active.png");
  GlyphDown = SkinImage(L"ButtonCombobox_active.png|NormalToPressedTransformer");)
VEL_SKIN(TCommonSkin, Common)
VEL_SKIN(TButtonSkin, DialogButton,
  BlueButton(*this, L"ButtonBlue_normal.png|NormalToDisabledDesaturateTransformer", L"PT Sans_14w");
  TextColorDisabled = 0xFFE0E0E0;)
VEL_SKIN(TDialogFormSkin, DialogForm)
VEL_SKIN(TEditSkin, Edit, EditValues(*this, 76, L"PT Sans_15");)
VEL_SKIN(TFileChooseFormSkin, FileChoose,
  ChooserValues(*this);
  const uint8_t ids[12] = {30, 31, 58, 21, 0, 60, 17, 45, 7, 14, 12, 12};
  for (int i = 0; i < 12; ++i) SkinIds[i] = ids[i];)
VEL_SKIN(TFolderChooseFormSkin, FolderChoose,
  ChooserValues(*this);
  EditSkinId = 14;
  TreeSkinId = 21;
  ButtonSkinId = 12;
  SideButtonSkinId = 0;
  DialogButtonSkinIds[0] = DialogButtonSkinIds[1] = 12;)
VEL_SKIN(TGridSkin, FolderFilesView,
  Lengths[0] = SkinLength(24);
  Lengths[1] = SkinLength(270);
  Rect = SkinRect(3, 3, 3, 3);
  FixedCellSkinId = 18;
  NormalCellSkinId = 19;
  SelectedCellSkinId = 20;
  SortAsc = SkinImage(L"GridSortAsc.png");
  SortDesc = SkinImage(L"GridSortDesc.png");
  Checked = SkinImage(L"Checked.png");
  Unchecked = SkinImage(L"Unchecked.png");)
VEL_SKIN(TGridCellSkin, FolderFilesViewFixedCell, GridCellValues(*this, 228, 0xFF111111, L"CreateImage:FFE7E7E7,4,4");)
VEL_SKIN(TGridCellSkin, FolderFilesViewNormalDataCell, GridCellValues(*this, 204, 0xFF333333, L"");)
VEL_SKIN(TGridCellSkin, FolderFilesViewSelectedDataCell, GridCellValues(*this, 204, 0xFF333333, L"SelectedDataCell.png");)
VEL_SKIN(TFolderTreeViewSkin, FolderTree,
  BackMargins = SkinRect(1, 1, 1, 1);
  ClientMargins = SkinRect(2, 2, 2, 2);
  BackEnabled = BackFocused = SkinImage(L"EditBack_inactive.png");
  ScrollBarPlacement = SkinRect(16, 10, 6, 10);
  ItemHeight = SkinLength(22);
  TextFlags = 204;
  Font = SkinFont(L"PT Sans_15");
  TextColor = 0xFF515151;
  SelectedTextColor = 0xFFFFFFFF;
  TextLeftMargin = SkinLength(3);
  TextRightMargin = SkinLength(3);
  SelectedBack = SkinImage(L"FolderTree_SelectedBack.png");
  SelectedBackMargins = SkinRect(1, 1, 1, 1);
  ScrollBarSkinId = 54;
  MinusBox = SkinImage(L"FolderTree_MinusBox.png");
  PlusBox = SkinImage(L"FolderTree_PlusBox.png");
  ThirdTextColor = 0xFF515151;
  Indent1 = SkinLength(8);
  Indent2 = SkinLength(20);
  EditSkinId = 14;)
VEL_SKIN(TPanelSkin, Frame,
  BackActive = SkinImage(L"ChromeFrame.png");
  BackMargins = SkinRect(6, 6, 6, 6);
  ClientMargins = SkinRect(1, 1, 1, 1);)
VEL_SKIN(TAnimatedGaugeSkin, Gauge,
  Background = SkinImage(L"ProgressBack.png");
  Fill = SkinImage(L"ProgressFill.png");
  FillMargins = SkinRect(3, 3, 3, 3);
  BackMargins = SkinRect(3, 3, 3, 3);
  HighlightInterval = 45;
  LeadIn = SkinLength(120);
  LeadOut = SkinLength(30);
  HighlightStep = SkinLength(4);
  ShapeMask = SkinImage(L"ProgressBack.png");
  ShapeMaskMargins = SkinRect(3, 3, 3, 3);
  Highlight = SkinImage(L"ProgressBack_Anim0.png");)
VEL_SKIN(TButtonSkin, GrayButton,
  Normal = SkinImage(L"ButtonLtGray_normal.png");
  Hot = Down = SkinImage(L"ButtonLtGray_active.png");
  PictureMargins = SkinRect(3, 3, 3, 3);
  FontNormal = SkinFont(L"PT Sans_14w");
  TextFlags = 36;
  TextColor = 0xFF515151;
  TextColorHot = AdjustActiveColor(0xFF515151);
  TextColorDown = AdjustPressedColor(0xFF515151);
  TextColorDisabled = 0xFF777777;)
VEL_SKIN(THintFormSkin, HintForm,
  FramePictureMargins = SkinRect(10, 10, 10, 10);
  ClientMargins = SkinRect(12, 11, 12, 11);
  OuterMargins = SkinRect(7, 7, 7, 7);
  BackInactive = SkinImage(L"HintForm_back.png");
  TextFlags = 137;
  Font = SkinFont(L"PT Sans_13");
  TextColor = 0xFF000000;
  TextMargins = SkinRect(3, 3, 3, 3);
  MaxWidth = SkinLength(400);)
VEL_SKIN(TScrollbarSkin, HScrollbar, ScrollbarIds(*this, 29, 27, 50, 28);)
VEL_SKIN(TButtonSkin, HScrollbarDownButton, ArrowButton(*this, L"HScrollbarRight_normal.png");)
VEL_SKIN(TButtonSkin, HScrollbarRoller, Roller(*this, L"HScrollbarRoller_normal.png", 4, SkinRect(1, 3, 1, 3, true));)
VEL_SKIN(TButtonSkin, HScrollbarUpButton, ArrowButton(*this, L"HScrollbarLeft_normal.png");)
VEL_SKIN(TLtGrayButtonSkin, IconBackButton, LightIconGlyphs(*this, L"go_back.png");)
VEL_SKIN(TLtGrayButtonSkin, IconUpperButton, LightIconGlyphs(*this, L"go_upper.png");)
VEL_SKIN(TCheckBoxSkin, LicenseCheckBox,
  CheckBoxValues(*this, 0xFF111111, L"PT Sans_15");
  DisabledPicture = SkinImage(L"CheckBoxDisabled.png");)
VEL_SKIN(THtmlLabelSkin, LicenseHtml,
  HtmlValues(*this, 137, L"PT Sans_14", L"PT Sans_14b", 0xFF111111, 0xFF4A86C5, 0xFF288DEA);)
VEL_SKIN(TLabelSkin, LicenseLabel, LabelValues(*this, 0xFF111111, 137, L"PT Sans_19");)
VEL_SKIN(TPanelSkin, LicensePanel,
  VBarPlacement = SkinRect(17, 0, 0, 0);
  FillActive = 0xFFFFFFFF;
  ClientMargins = SkinRect(11, 6, 11, 6);)
VEL_SKIN(TEditSkin, Memo,
  EditValues(*this, 9, L"PT Sans_15");
  ScrollBarMargins = SkinRect(3, 6, 6, 6);
  ScrollBarWidth = SkinLength(15);)
VEL_SKIN(TDialogFormSkin, MessageForm,
  DialogFormValues(*this, 2, SkinRect(16, 43, 16, 26), SkinRect(22, 41, 22, 22), 11, SkinRect(16, 41, 16, 28, true));)
VEL_SKIN(TButtonSkin, MessageFormButton, BlueButton(*this, L"ButtonBlue_disabled.png", L"PT Sans_14");)
VEL_SKIN(TCheckBoxSkin, MessageFormCheckBox, CheckBoxValues(*this, 0xFF000000, L"PT Sans_13");)
VEL_SKIN(TEditSkin, MessageFormEdit, EditValues(*this, 76, L"PT Sans_15");)
VEL_SKIN(TLabelSkin, MessageFormSingleLineText, LabelValues(*this, 0xFF515151, 201, L"PT Sans_15");)
VEL_SKIN(THtmlLabelSkin, MessageFormSingleLineTextHtml,
  HtmlValues(*this, 201, L"PT Sans_15", L"PT Sans_15b", 0xFF515151, 0xFF515151, 0xFF288DEA);)
VEL_SKIN(TLabelSkin, MessageFormText, LabelValues(*this, 0xFF515151, 137, L"PT Sans_15");)
VEL_SKIN(THtmlLabelSkin, MessageFormTextHtml,
  HtmlValues(*this, 137, L"PT Sans_15", L"PT Sans_15b", 0xFF515151, 0xFF515151, 0xFF288DEA);)
VEL_SKIN(TLabelSkin, MessageFormTextVCenter, LabelValues(*this, 0xFF515151, 140, L"PT Sans_15");)
VEL_SKIN(TPopupMenuFormSkin, PopupForm)
VEL_SKIN(TPopupMenuFormSkin, PopupMenuForm)
VEL_SKIN(TScrollbarSkin, Scrollbar, ScrollbarIds(*this, 55, 51, 50, 52);)
VEL_SKIN(TScrollbarSkin, ScrollbarBase, ScrollbarIds(*this, 55, 51, 50, 52);)
VEL_SKIN(TButtonSkin, ScrollbarBody,
  Normal = SkinImage(L"CreateImage:FFF4F4F4,2,2");
  RepeatInterval = 100;
  RepeatDelay = 350;)
VEL_SKIN(TButtonSkin, ScrollbarDownButton, ArrowButton(*this, L"ScrollbarDown_normal.png");)
VEL_SKIN(TButtonSkin, ScrollbarRoller, Roller(*this, L"ScrollbarRoller_normal.png", 0, SkinRect(3, 1, 3, 1));)
VEL_SKIN(TScrollbarSkin, ScrollbarThin1, ScrollbarIds(*this, 55, 51, 50, 52);)
VEL_SKIN(TScrollbarSkin, ScrollbarThin2, ScrollbarIds(*this, 55, 51, 50, 52);)
VEL_SKIN(TButtonSkin, ScrollbarUpButton, ArrowButton(*this, L"ScrollbarUp_normal.png");)
VEL_SKIN(TDialogFormSkin, SetupForm,
  DialogFormValues(*this, 2, SkinRect(16, 43, 16, 26), SkinRect(4, 41, 4, 4), 12, SkinRect(15, 48, 15, 10, true));
  Further[2] = SkinLength(5);
  Further[3] = SkinLength(3);
  LogoFlag = 1;)
VEL_SKIN(TDialogFormSkin, SimpleForm,
  DialogFormValues(*this, 1, SkinRect(15, 48, 15, 10), SkinRect(22, 42, 22, 22), 11, SkinRect(15, 48, 15, 10, true));)
VEL_SKIN(TButtonSkin, ViewModeButton)
VEL_SKIN(TLabelSkin, PloverLogoText, LabelValues(*this, 0xFF383838, 161, L"Tahoma_18");)
VEL_SKIN(TPanelSkin, VSplitterLight, FillActive = 0x10C0C0C0;)
VEL_SKIN(TPanelSkin, WhitePanel, FillActive = 0xFFFFFFFF;)
VEL_SKIN(TPanelSkin, WhitePanelWithBorder,
  VBarPlacement = SkinRect(17, 0, 0, 0);
  BackActive = BackInactive = SkinImage(L"EditBack_Inactive.png");
  BackMargins = SkinRect(1, 1, 1, 1);)
// clang-format on

template <class T>
std::unique_ptr<TSkin> Make(bool shared) {
  // The flag is handed to the constructor, which the named classes inherit through "using
  // Kind::Kind".
  auto skin = std::make_unique<T>(shared);
  // Called on the finished object and not from a constructor: during construction a virtual call
  // would stop at the class being built and miss the values of the derived skin. An object made
  // without Make has none of the defaults until this is called.
  skin->AfterConstruction();
  return skin;
}

}  // namespace

// Pairs the name, spelled the same way as SkinClassName returns it, with the address of the
// matching Make. No skin is created while the table is initialised; that happens when an entry's
// function is called.
#define E(Kind, Name) {#Kind "_" #Name, Make<Kind##_##Name>}
// The index is the skin number used throughout the values above: ComboBox, itself entry 7, names
// 10, 8 and 9 for its button, form and list. Inserting, removing or reordering entries shifts
// those numbers without a compile error. Entries 0 and 63 are null, so the function pointer must
// be tested before the call; 0 also appears as a skin number, as in the SideButtonSkinId of
// FolderChoose. The fixed size rejects extra entries but fills missing ones with nulls.
const TSkinClassEntry SkinClasses[64] = {
    {nullptr, nullptr},
    E(TAdviceFormSkin, AdviceForm), E(THtmlLabelSkin, AdviceHtmlLabel), E(TButtonSkin, CaptionButtonClose),
    E(TButtonSkin, CaptionButtonMaximize), E(TButtonSkin, CaptionButtonMinimize),
    E(TButtonSkin, CaptionButtonRestore), E(TComboBoxSkin, ComboBox), E(TDialogFormSkin, ComboBoxForm),
    E(TListboxSkin, ComboBoxListBox), E(TButtonSkin, ComboBoxPopupButton), E(TCommonSkin, Common),
    E(TButtonSkin, DialogButton), E(TDialogFormSkin, DialogForm), E(TEditSkin, Edit),
    E(TFileChooseFormSkin, FileChoose), E(TFolderChooseFormSkin, FolderChoose), E(TGridSkin, FolderFilesView),
    E(TGridCellSkin, FolderFilesViewFixedCell), E(TGridCellSkin, FolderFilesViewNormalDataCell),
    E(TGridCellSkin, FolderFilesViewSelectedDataCell), E(TFolderTreeViewSkin, FolderTree), E(TPanelSkin, Frame),
    E(TAnimatedGaugeSkin, Gauge), E(TButtonSkin, GrayButton), E(THintFormSkin, HintForm),
    E(TScrollbarSkin, HScrollbar), E(TButtonSkin, HScrollbarDownButton), E(TButtonSkin, HScrollbarRoller),
    E(TButtonSkin, HScrollbarUpButton), E(TLtGrayButtonSkin, IconBackButton),
    E(TLtGrayButtonSkin, IconUpperButton), E(TCheckBoxSkin, LicenseCheckBox), E(THtmlLabelSkin, LicenseHtml),
    E(TLabelSkin, LicenseLabel), E(TPanelSkin, LicensePanel), E(TEditSkin, Memo),
    E(TDialogFormSkin, MessageForm), E(TButtonSkin, MessageFormButton), E(TCheckBoxSkin, MessageFormCheckBox),
    E(TEditSkin, MessageFormEdit), E(TLabelSkin, MessageFormSingleLineText),
    E(THtmlLabelSkin, MessageFormSingleLineTextHtml), E(TLabelSkin, MessageFormText),
    E(THtmlLabelSkin, MessageFormTextHtml), E(TLabelSkin, MessageFormTextVCenter),
    E(TPopupMenuFormSkin, PopupForm), E(TPopupMenuFormSkin, PopupMenuForm), E(TScrollbarSkin, Scrollbar),
    E(TScrollbarSkin, ScrollbarBase), E(TButtonSkin, ScrollbarBody), E(TButtonSkin, ScrollbarDownButton),
    E(TButtonSkin, ScrollbarRoller), E(TScrollbarSkin, ScrollbarThin1), E(TScrollbarSkin, ScrollbarThin2),
    E(TButtonSkin, ScrollbarUpButton), E(TDialogFormSkin, SetupForm), E(TDialogFormSkin, SimpleForm),
    E(TButtonSkin, ViewModeButton), E(TLabelSkin, PloverLogoText), E(TPanelSkin, VSplitterLight),
    E(TPanelSkin, WhitePanel), E(TPanelSkin, WhitePanelWithBorder),
    {nullptr, nullptr},
};
#undef E

// Returns a skin owned by the caller, carrying just the defaults of its class: "TButtonSkin"
// yields cursor 22 and a glyph gap of 6, but no pictures. The comparison is exact and
// case-sensitive. A full name such as "TEditSkin_Edit" matches nothing here and gives null, as
// does an empty or unknown kind, so the result must be checked.
std::unique_ptr<TSkin> CreateSkinOfKind(const std::string& kind, bool shared) {
#define K(Kind) \
  if (kind == #Kind) return Make<Kind>(shared);
  // Whole names are compared, so the order of the list does not affect the result even where one
  // name is part of another, as with TFormSkin and TDialogFormSkin. A new kind can be created by
  // name only once it is added here.
  K(TCommonSkin) K(TVisualEffectSkin) K(TMenuItemSkin) K(TControlSkin) K(TFormSkin) K(TDialogFormSkin)
  K(TFileChooseFormSkin) K(TFolderChooseFormSkin) K(TPopupMenuFormSkin) K(THintFormSkin) K(TAdviceFormSkin)
  K(TImageSkin) K(TDialogControlSkin) K(THtmlLabelSkin) K(TLabelSkin) K(TButtonSkin) K(TLtGrayButtonSkin)
  K(TCheckBoxSkin) K(TEditSkin) K(TComboBoxSkin) K(TListboxSkin) K(TFolderTreeViewSkin) K(TScrollbarSkin)
  K(TPanelSkin) K(TGaugeSkin) K(TAnimatedGaugeSkin) K(TGridCellSkin) K(TGridSkin)
#undef K
  return nullptr;
}
