// YesNoFrm: the setup's own message dialogs.
//   TMessageForm  a setup dialog holding a caption, a message in a plain or
//                 an HTML label and the owner given by the caller; it logs
//                 every answer and every close, and puts its whole content
//                 on the clipboard on the copy key.
//   TYesNoForm    asks with Yes (result 2) and No (result 4);
//   TOkForm       informs with OK (result 2).
// Both size themselves to their message. Escape answers 3 and Enter 2;
// the caption's Close button (when the skin has one) answers 1.
//   ShowOkMessage, ShowYesNoMessageEx, ShowYesNoMessage,
//   ShowYesNoHtmlMessage  make a dialog and show it modally without
//                 waiting (as a lock form of its owner when asked); callers
//                 that need the answer wait with TForm::ShowModal.
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "setup/Skin.h"
#include "setup/ui/shtmllabel.h"

// Modal results of the message dialogs.
constexpr int32_t mrNone = 0, mrClose = 1, mrOk = 2, mrCancel = 3, mrNo = 4, mrTimeout = 5;
// "None", "Close", "Ok", "Cancel", "No", "Timeout"; the number for others.
std::wstring ModalResultName(int32_t result);

// The dialogs' layout values.
struct TMessageFormLayout {
  TSkinId YesButtonSkin, NoButtonSkin, OkButtonSkin, FormSkin;
  double ButtonGap, ButtonHeight;
  uint8_t ButtonAlignment;  // 0 right, 1 left, 2 centred
  TSkinId HtmlTextSkin, HtmlSingleLineSkin, TextSkin, SingleLineTextSkin;
};
extern const TMessageFormLayout MessageFormLayout;

class TMessageForm : public TDialogForm {
 public:
  using TLinkEvent = std::function<bool(TMessageForm& dialog, const std::wstring& link)>;
  using TCloseEvent = std::function<void(TMessageForm& dialog)>;

  TMessageForm(const std::wstring& caption, const std::wstring& message, bool html, TForm* owner);
  std::wstring ClassName() const override { return L"TMessageForm"; }
  bool KeyAction(const TKeyRecord& rec) override;                      // 23
  uint32_t GetFormFlags() override;                                    // 65
  void Close() override;                                               // 98
  void SetModalResult(int32_t result) override;                        // 99
  void DoShow() override;                                              // 103
  uint32_t GetCaptionButtons() override;                               // 111

  // ---- virtual operations added by the message dialogs (124 on)
  virtual void GetCopyText(std::wstring& text);                        // 124
  virtual void GetResultLogText(int32_t result, std::wstring& text);   // 125

  // Drops a single trailing "." from a text longer than two characters
  // (a trailing ".." stays).
  static std::wstring TrimCaption(const std::wstring& text);
  // A link of the HTML message: stored, handed to the link event (its
  // answer is the result), and with CloseOnLink the dialog closes with 1.
  bool LinkClicked(const std::wstring& link);

  TForm* MessageOwner = nullptr;
  std::wstring DialogCaption;
  bool Html = false;
  std::wstring ClickedLink;
  std::wstring Message;
  TLabel* TextLabel = nullptr;
  THtmlLabel* HtmlLabel = nullptr;
  bool CloseOnLink = false;
  TLinkEvent OnLink;
  TCloseEvent OnClose;
  // The button the layout focuses; a hidden form focuses nothing, so it
  // takes the focus when the dialog is shown.
  TButton* DefaultButton = nullptr;

 protected:
  // The content margins of the skin and the spacings around the buttons,
  // in logical pixels.
  TRectF Margins();
  double ButtonSpacing();
  double TextToButtonSpacing();
  // Makes the message label of the skin for the rectangle's width.
  void CreateTextLabel(TSkinId plainSkin, TSkinId htmlSkin);
  TPointF MeasureTextLabel(double width);
  TDialogControl* MessageLabel();
  // A button of the layout: its name, caption, result and logical width
  // (caption + extra, at least 60).
  TButton* MakeButton(TButton* existing, TSkinId skinId, const wchar_t* name, const std::wstring& caption,
                      int32_t result, double extra);
  void PlaceButtons(TButton* first, TButton* second, double width, double height);
};

class TYesNoForm : public TMessageForm {
 public:
  TYesNoForm(const std::wstring& caption, double width, double height, bool html, TForm* owner,
             const std::wstring& noCaption, const std::wstring& yesCaption, const std::wstring& message);
  std::wstring ClassName() const override { return L"TYesNoForm"; }
  void InitializeForm() override;                                      // 76
  void GetCopyText(std::wstring& text) override;                       // 124
  virtual double GetTextTop() { return 15; }                           // 126
  virtual double GetTextToButtonsGap() { return 30; }                  // 127

  std::wstring YesText();
  std::wstring NoText();

  TButton* YesButton = nullptr;
  TButton* NoButton = nullptr;
  std::wstring YesCaption, NoCaption;
  TPointF RequestedSize{0, 0};
};

class TOkForm : public TMessageForm {
 public:
  TOkForm(const std::wstring& caption, const std::wstring& message, const std::wstring& okCaption, TForm* owner,
          bool html);
  std::wstring ClassName() const override { return L"TOkForm"; }
  void InitializeForm() override;                                      // 76
  void GetCopyText(std::wstring& text) override;                       // 124
  virtual TSkinId GetFormSkinId() { return MessageFormLayout.FormSkin; }  // 126

  std::wstring OkText();

  TButton* OkButton = nullptr;
  std::wstring OkCaption;
};

// The completion callback a showing routine passes to the dialog.
struct TMessageCompletion {
  TForm::TCompletionCallback Callback = nullptr;
  void* Data = nullptr;
};

TOkForm* ShowOkMessage(const std::wstring& caption, const std::wstring& message, const std::wstring& okCaption,
                       TMessageCompletion completion, TForm* owner, bool asLock);
TYesNoForm* ShowYesNoMessageEx(const std::wstring& caption, const std::wstring& message,
                               const std::wstring& yesCaption, const std::wstring& noCaption, TPointF size,
                               bool html, TForm* owner, bool asLock, TMessageCompletion completion);
TYesNoForm* ShowYesNoMessage(const std::wstring& caption, const std::wstring& message, TForm* owner,
                             TMessageCompletion completion);
TYesNoForm* ShowYesNoHtmlMessage(const std::wstring& caption, const std::wstring& message,
                                 const std::wstring& noCaption, TForm* owner, TMessageCompletion completion);
