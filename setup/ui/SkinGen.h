// SkinGen: the built-in skin. One skin class per kind of element with its
// fields and defaults, and one named class per skin id ("Kind_Name") that
// sets that skin's values after its parent's defaults. SkinClasses maps
// the ids 1..62 to their classes.
//
// Threads: main thread only. Skin objects are made by the skin library
// (shared) or by an element with skin id 0 (private, class defaults only).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "setup/ui/sskindef.h"

using TSkinId = uint8_t;

// Value helpers for the skin classes.
TSkinImage SkinImage(const std::wstring& value, uint8_t mode = 0);
TSkinFont SkinFont(const std::wstring& spec);
TScaledLength SkinLength(double value, bool absolute = false);
TScaledRect SkinRect(double l, double t, double r, double b, bool absolute = false);

#define VEL_SKIN_KIND(Kind, Parent)                                  \
  class Kind : public Parent {                                       \
   public:                                                           \
    using Parent::Parent;                                            \
    const char* SkinClassName() const override { return #Kind; }     \
    void AfterConstruction() override;

VEL_SKIN_KIND(TCommonSkin, TSkin)
  int32_t InactiveDesaturationPercent = -1;
  int32_t ActiveDarkBrightness = 2147483647;
  int32_t PressedDarkBrightness = 2147483647;
  int32_t FontSizePercent = 100;
  int32_t FolderChooserLengths[4] = {112, 30, 20, 30};
  int32_t MessageFormMinWidth = 540;
};

VEL_SKIN_KIND(TVisualEffectSkin, TSkin)
};

VEL_SKIN_KIND(TMenuItemSkin, TSkin)
  TSkinImage Picture;
};

VEL_SKIN_KIND(TControlSkin, TSkin)
  uint8_t Cursor = 0;
};

VEL_SKIN_KIND(TFormSkin, TControlSkin)
  TBGRAColor BorderTint = 0;
  uint8_t WindowKind = 0;
  TScaledRect FramePictureMargins, ClientMargins, OuterMargins;
  int32_t EdgeDocking = 10;
  TSkinImage BackInactive, BackActive, MaximizedBackInactive, MaximizedBackActive;
  TBGRAColor BackgroundActive = 0, BackgroundInactive = 0;
  uint32_t FormOpacity = 0;
  TScaledLength CaptionHeight;
  TSkinFont CaptionFont;
  TScaledLength CaptionTextLeft, CaptionTextTop;
  TBGRAColor CaptionColorActive = 0, CaptionColorInactive = 0;
  uint16_t CaptionTextFlags = 0;
  TSkinImage HitMap;
  TScaledRect FrameMargins;
  TScaledLength ResizeBorder, ResizeCorner, CornerSize;
  TScaledRect FrameRadii;
  TScaledLength FrameOutlineWidth;
  TBGRAColor FrameColors[4] = {0, 0, 0, 0};  // body inactive, body active, caption inactive, caption active
  TBGRAColor FrameOutlineInactive = 0, FrameOutlineActive = 0;
};

VEL_SKIN_KIND(TDialogFormSkin, TFormSkin)
  uint8_t CloseButtonSkinId = 0;
  TScaledLength StripRightMargin, StripLeftMargin, ButtonTop, ButtonWidth, ButtonHeight, ButtonGap;
  TScaledLength Further[4];
  uint8_t LogoFlag = 0;
  TSkinImage Logo;
};

VEL_SKIN_KIND(TFileChooseFormSkin, TDialogFormSkin)
  uint8_t SkinIds[12] = {};
};

VEL_SKIN_KIND(TFolderChooseFormSkin, TDialogFormSkin)
  uint8_t EditSkinId = 0, TreeSkinId = 0, ButtonSkinId = 0, SideButtonSkinId = 0;
  TScaledRect SideButtonPlacement;
  uint8_t DialogButtonSkinIds[2] = {};
};

VEL_SKIN_KIND(TPopupMenuFormSkin, TFormSkin)
  TSkinImage ItemNormal, ItemHot, ItemDisabled;
  TScaledRect ItemMargins;
  TSkinImage Separator, Check, SubMenu, ScrollUp, ScrollDown;
  TSkinFont NormalFont, HotFont;
  TBGRAColor TextColor = 0, HotTextColor = 0, DisabledTextColor = 0;
  TScaledLength RowHeight, TextPadding, IconPadding;
};

VEL_SKIN_KIND(THintFormSkin, TPopupMenuFormSkin)
  uint16_t TextFlags = 0;
  TSkinFont Font;
  TBGRAColor TextColor = 0;
  TScaledRect TextMargins;
  TScaledLength MaxWidth;
};

VEL_SKIN_KIND(TAdviceFormSkin, TFormSkin)
  TSkinImage Icon;
  TScaledLength IconGap;
  TSkinImage ArrowLeft, ArrowRight, ArrowTop, ArrowBottom;
  TScaledLength MaxTextWidth;
  uint16_t TextFlags = 0;
  TSkinFont Font;
  TBGRAColor AdviceTextColor = 0;
  TScaledRect TextMargins;
  uint8_t TextLabelSkinId = 0;
  uint8_t CloseOnLeave = 0;
};

VEL_SKIN_KIND(TImageSkin, TControlSkin)
  TSkinImage Picture;
};

VEL_SKIN_KIND(TDialogControlSkin, TControlSkin)
  uint8_t AdviceSkinId = 1;
};

VEL_SKIN_KIND(THtmlLabelSkin, TDialogControlSkin)
  uint16_t TextFlags = 0;
  TSkinFont NormalFont;
  TBGRAColor NormalColor = 0;
  TBGRAColor DisabledColor = 0;  // every text run of a disabled label; unused when its alpha is 0
  TSkinFont BoldFont;
  TBGRAColor BoldColor = 0, BoxColor = 0;
  TScaledLength BoxRadius;
  TBGRAColor LinkColor = 0, LinkHoverColor = 0;
  TSkinFont LinkFont;
  TScaledRect ContentMargins;
  TScaledLength ScrollBarRoom, FixedLineHeight;
};

VEL_SKIN_KIND(TLabelSkin, TDialogControlSkin)
  TBGRAColor Background = 0, TextColor = 0, DisabledTextColor = 0;
  uint16_t TextFlags = 0;
  TSkinFont Font;
};

VEL_SKIN_KIND(TButtonSkin, TDialogControlSkin)
  TSkinImage Normal, Hot, Down, Disabled, DownHot;
  TScaledRect CornerRadii;
  TScaledLength EdgeWidth;
  TBGRAColor FillColors[5] = {}, EdgeColors[5] = {};
  uint8_t HitTestMode = 0;
  int32_t RepeatInterval = 0, RepeatDelay = 0;
  uint8_t TabStop = 0;
  TScaledRect PictureMargins;
  TSkinFont FontNormal, FontDown, FontHot;
  uint16_t TextFlags = 0;
  TBGRAColor TextColor = 0;
  TSkinImage GlyphHot, GlyphNormal;
  TScaledRect ContentMargins;
  TBGRAColor TextColorDown = 0, TextColorHot = 0, TextColorDisabled = 0;
  TBGRAColor GlowColor = 0;
  int32_t GlowRadius = 0;
  TSkinImage GlyphDown, GlyphDisabled;
  uint8_t HideCaptionWhenCut = 0, GlyphAboveCaption = 0;
  uint8_t GlyphPosition = 1;
  TScaledLength GlyphGap;
};

VEL_SKIN_KIND(TLtGrayButtonSkin, TButtonSkin)
};

VEL_SKIN_KIND(TCheckBoxSkin, TDialogControlSkin)
  TBGRAColor TextColor = 0, DisabledTextColor = 0;
  uint16_t TextFlags = 0;
  TSkinFont Font;
  TScaledLength Gap;
  uint8_t BoxVAlign = 0, Focusable = 1;
  TSkinImage Checked, Unchecked, DisabledPicture;
  uint8_t BoxOnRight = 0;
};

VEL_SKIN_KIND(TEditSkin, TDialogControlSkin)
  uint16_t TextFlags = 0;
  TSkinFont Font, HintFont;
  TBGRAColor HintColor = 0;
  TSkinImage HintPicture;
  TScaledRect HintMargins;
  TBGRAColor TextColor = 0, HotTextColor = 0, DisabledTextColor = 0, SelectedTextColor = 0, SelectionColor = 0;
  TSkinImage BackNormal, BackFocused, BackHot, BackDisabled, Caret;
  TScaledRect BackMargins, TextMargins, ScrollBarMargins;
  TScaledLength ScrollBarWidth;
  int32_t HitAlphaThreshold = 100;
};

VEL_SKIN_KIND(TComboBoxSkin, TEditSkin)
  uint8_t PopupButtonSkinId = 0, PopupFormSkinId = 0, ListBoxSkinId = 0;
  int32_t RowCount = 0;
  TScaledLength Lengths[3];
};

VEL_SKIN_KIND(TListboxSkin, TDialogControlSkin)
  TScaledRect BackMargins, ClientMargins;
  TSkinImage BackEnabled, BackFocused, BackDisabled;
  TScaledRect ScrollBarPlacement;
  TScaledLength ItemHeight;
  uint16_t TextFlags = 0;
  TSkinFont Font;
  TBGRAColor TextColor = 0, HotTextColor = 0, SelectedTextColor = 0;
  TScaledLength TextLeftMargin, TextRightMargin;
  TSkinImage MarkedBack, SelectedBack;
  TScaledRect SelectedBackMargins;
  uint8_t RowsUnderScrollBar = 0, ScrollBarSkinId = 0, HoverScrollBarSkinId = 0;
  TSkinImage SelectedMask;
  TScaledRect SelectedMaskMargins;
  TSkinImage Divider;
  TScaledRect DividerMargins, RowMargins;
  TSkinImage SeparatorPicture;
  TScaledLength MarkerGap;
  TSkinImage MarkerIcon;
  uint8_t MarkerPlacement = 4;
};

VEL_SKIN_KIND(TFolderTreeViewSkin, TListboxSkin)
  TSkinImage MinusBox, PlusBox;
  TBGRAColor ThirdTextColor = 0;
  TScaledLength Indent1, Indent2;
  uint8_t EditSkinId = 0;
};

VEL_SKIN_KIND(TScrollbarSkin, TControlSkin)
  uint8_t MinSkinId = 0, MaxSkinId = 0, BodySkinId = 0, RollerSkinId = 0;
  TScaledLength BarWidth;
};

VEL_SKIN_KIND(TPanelSkin, TControlSkin)
  TScaledRect VBarPlacement;
  TScaledLength VBarGap;
  TScaledRect HBarPlacement;
  TScaledLength FurtherLength;
  uint8_t ScrollBarSkinId = 0;
  TSkinImage BackActive, BackInactive, BackDisabled;
  TScaledRect BackMargins;
  TBGRAColor FillActive = 0, FillInactive = 0;
  uint8_t PictureMode = 0, VAlign = 0;
  TScaledRect ChildrenMargins, ClientMargins;
};

VEL_SKIN_KIND(TGaugeSkin, TControlSkin)
  TSkinImage Background, Fill, FillMask;
  TScaledRect FillMargins, FillMaskMargins, BarMargins, BackMargins;
};

VEL_SKIN_KIND(TAnimatedGaugeSkin, TGaugeSkin)
  int32_t HighlightInterval = 0;
  TScaledLength LeadIn, LeadOut, HighlightStep;
  TScaledRect ShapeMaskMargins;
  TSkinImage ShapeMask, Highlight;
};

VEL_SKIN_KIND(TGridCellSkin, TControlSkin)
  TSkinFont Font;
  uint16_t TextFlags = 0;
  TBGRAColor TextColor = 0;
  TSkinImage Background, FurtherPicture;
};

VEL_SKIN_KIND(TGridSkin, TControlSkin)
  TScaledLength Lengths[2];
  int32_t Value = 0;
  TScaledRect Rect;
  uint8_t FixedCellSkinId = 0, NormalCellSkinId = 0, SelectedCellSkinId = 0;
  TSkinImage SortAsc, SortDesc, Checked, Unchecked;
  uint16_t Further = 16;
};

#undef VEL_SKIN_KIND

struct TSkinClassEntry {
  const char* Name;  // "Kind_Name"; null for ids 0 and 63
  std::unique_ptr<TSkin> (*Create)(bool shared);
};
// Indexed by skin id 0..63.
extern const TSkinClassEntry SkinClasses[64];
// A new object of the kind's class with its defaults only (skin id 0), or
// null for an unknown kind name.
std::unique_ptr<TSkin> CreateSkinOfKind(const std::string& kind, bool shared);
