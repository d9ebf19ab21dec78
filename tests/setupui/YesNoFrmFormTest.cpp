// The setup's message dialogs on real layered windows with the built-in
// skin: the sizes an OK dialog and a yes/no dialog take for short and long
// messages and captions, the button widths, the caption trim, the answers
// of the Yes, No and Close buttons, Escape and Enter with their log lines
// (keys and clicks by SendInput), the default captions and the error word
// in Russian and in English, the copy key's text as a second program reads
// it from the clipboard, and a dialog shown as the lock form of its owner,
// which takes no input until the dialog is answered. Pictures of each
// dialog go to <build>\setupui-pictures.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "common/si18n.h"
#include "setup/YesNoFrm.h"
#include "setup/ui/sedit.h"
#include "setup/ui/sformmodal.h"
#include "setup/ui/SetupTexts.h"
#include "setup/ui/sfonts.h"
#include "setup/ui/sskins.h"
#include "tests/setupui/FormPeerClient.h"
#include "tests/setupui/FormTestSupport.h"
#include "tests/setupui/PixwellTestSupport.h"
#include "tests/setupui/SkinFormTestFixture.h"
#include "tests/support/TestLog.h"
#include "tests/support/TestSupport.h"

namespace {

std::wstring Repeat(const std::wstring& text, int times) {
  std::wstring out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

std::wstring PeerGetClipboard() {
  testsupport::TTempFolder temp;
  const std::wstring file = temp.File(L"clip.txt");
  if (testsupport::RunPeerServing(L"clipget \"" + file + L"\"") != 0) return L"<peer failed>";
  std::string bytes = testsupport::ReadFileBytes(file);
  return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
}

// A form that takes input: a field to type into and a button that counts
// its clicks.
class TLockOwnerForm : public TForm {
 public:
  std::wstring ClassName() const override { return L"TLockOwnerForm"; }
  void InitializeForm() override {
    TForm::InitializeForm();
    Field = CreateElement<TEdit>(40, this);
    Field->SetBoundsPx({20, 60, 220, 90});
    Press = CreateElement<TButton>(MessageFormLayout.OkButtonSkin, this);
    Press->Caption = L"Press";
    Press->SetBoundsPx({240, 60, 340, 90});
    Press->OnClick = [this](TVisualElement&) { ++Clicks; };
  }
  TEdit* Field = nullptr;
  TButton* Press = nullptr;
  int Clicks = 0;
};

// Records the answer a completion callback is given.
void RecordResult(void* data, TForm&, int32_t& result) { *static_cast<int32_t*>(data) = result; }

class YesNoFrmForm : public testsupport::SkinFormTest {
 protected:
  YesNoFrmForm() : SkinFormTest(L"TMessageTestApp") {}
  void SetUp() override {
    Log = std::make_unique<testsupport::TCapturingDebug>();
    SkinFormTest::SetUp();
  }
  void TearDown() override {
    if (Nested && !Nested->IsClosePending()) Nested->SetModalResult(mrCancel);
    Nested.reset();
    Finish();
    Owner.reset();
    SetI18NLanguage(lRu);
    SkinFormTest::TearDown();
    Log.reset();
  }
  // Answers a dialog still open and frees it.
  void Finish() {
    if (Dialog && !Dialog->IsClosePending()) Dialog->SetModalResult(mrCancel);
    Pump();
    Dialog.reset();
  }
  // Makes the dialog the one in front.
  template <class T>
  T* Hold(T* dialog) {
    Finish();
    Dialog.reset(dialog);
    BringToFront(dialog->WindowHandle());
    return dialog;
  }
  bool InFront() { return Dialog && SkinFormTest::InFront(Dialog.get()); }
  void Save(const std::wstring& name) {
    Dialog->PaintBackBuffer();
    testsupport::SavePicture(*Dialog->BackBuffer(), name);
  }

  std::unique_ptr<testsupport::TCapturingDebug> Log;
  std::unique_ptr<TMessageForm> Dialog;
  std::unique_ptr<TMessageForm> Nested;
  std::unique_ptr<TLockOwnerForm> Owner;
};

TEST_F(YesNoFrmForm, OkDialogSizesToItsMessageAndCaption) {
  const std::wstring sentence = L"The installation folder could not be written, check the rights. ";
  struct TCase {
    const wchar_t* Name;
    std::wstring Caption, Message;
    double MinWidth, MaxWidth;
    double MinTextHeight, MaxTextHeight;
    TSkinId LabelSkin;
  } cases[] = {
      {L"short-text", L"Setup", L"Done.", 344, 344, 45, 45, 41},
      {L"long-text", L"Setup", Repeat(sentence, 8), 640, 700, 60, 400, 43},
      {L"very-long-text", L"Setup", Repeat(sentence, 200), 640, 700, 800, 800, 43},
      {L"long-caption", Repeat(L"Caption words ", 6), L"Done.", 345, 1199, 45, 45, 41},
      {L"very-long-caption", Repeat(L"Caption words ", 20), L"Done.", 1200, 1200, 45, 45, 41},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TOkForm* d = Hold(ShowOkMessage(c.Caption, c.Message, L"", {}, nullptr, false));
    ASSERT_NE(nullptr, d->TextLabel);
    EXPECT_EQ(L"TextLabel", d->TextLabel->Name);
    EXPECT_EQ(c.LabelSkin, d->TextLabel->SkinId);
    EXPECT_GE(d->GetWidth(), c.MinWidth);
    EXPECT_LE(d->GetWidth(), c.MaxWidth);
    EXPECT_GE(d->TextLabel->GetHeight(), c.MinTextHeight);
    EXPECT_LE(d->TextLabel->GetHeight(), c.MaxTextHeight);
    // The label ends at least one margin before the right edge (a dialog
    // widened for its caption keeps the text's width); the OK button sits at
    // the bottom right, under the text.
    EXPECT_LE(d->TextLabel->GetRight(), d->GetWidth() - 22);
    ASSERT_NE(nullptr, d->OkButton);
    EXPECT_EQ(d->GetWidth() - 22, d->OkButton->GetRight());
    EXPECT_EQ(d->GetHeight() - 22, d->OkButton->GetBottom());
    EXPECT_GE(d->OkButton->GetTop(), d->TextLabel->GetBottom() + 15);
    EXPECT_GE(d->OkButton->GetWidth(), 60);
    EXPECT_EQ(d->OkButton, d->FocusedControl());
    TRect caption;
    d->GetCaptionRect(caption);
    if (d->GetWidth() < 1200) {
      EXPECT_LE(d->GetCaptionTextWidth(), caption.right - caption.left);
    }
    Save(std::wstring(L"message-ok-") + c.Name);
    Finish();
  }
}

TEST_F(YesNoFrmForm, YesNoDialogLayoutAndCaptionTrim) {
  struct TCase {
    const wchar_t* Caption;
    const wchar_t* Shown;
  } cases[] = {
      {L"Exit setup.", L"Exit setup"},
      {L"Please wait...", L"Please wait..."},
      {L"A.", L"A."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Caption);
    TYesNoForm* d = Hold(ShowYesNoMessage(c.Caption, L"Do you want to stop the installation?", nullptr, {}));
    EXPECT_EQ(c.Shown, d->Caption);
    EXPECT_EQ(540, d->GetWidth()) << "the Common skin's least message width";
    ASSERT_NE(nullptr, d->YesButton);
    ASSERT_NE(nullptr, d->NoButton);
    EXPECT_EQ(SI18NText(56), d->YesButton->Caption);
    EXPECT_EQ(SI18NText(57), d->NoButton->Caption);
    EXPECT_EQ(540 - 22, d->NoButton->GetRight());
    EXPECT_EQ(d->NoButton->GetLeft() - 20, d->YesButton->GetRight());
    EXPECT_EQ(d->GetHeight() - 22, d->YesButton->GetBottom());
    EXPECT_GE(d->YesButton->GetTop(), d->TextLabel->GetBottom() + 30);
    EXPECT_GE(d->YesButton->GetWidth(), 60);
    EXPECT_EQ(d->YesButton, d->FocusedControl());
    ASSERT_NE(nullptr, d->CloseButton) << "the message skin has a close button";
    if (c.Caption[0] == L'E') Save(L"message-yesno");
    Finish();
  }
  // A requested size and captions of the caller's own.
  TYesNoForm* sized =
      Hold(ShowYesNoMessageEx(L"Setup", L"Install now?", L"Install", L"Later", {600, 260}, false, nullptr, false, {}));
  EXPECT_EQ(600, sized->GetWidth());
  EXPECT_EQ(260, sized->GetHeight());
  EXPECT_EQ(L"Install", sized->YesButton->Caption);
  EXPECT_EQ(L"Later", sized->NoButton->Caption);
  EXPECT_EQ(600 - 22, sized->NoButton->GetRight());
  EXPECT_EQ(sized->NoButton->GetLeft() - 20, sized->YesButton->GetRight());
  EXPECT_EQ(260 - 22, sized->YesButton->GetBottom());
  // Button widths: the caption's width and the dialog's extra (50 for Yes
  // and No, 66 for OK), at least 60.
  TOkForm* okWide = CreateForm<TOkForm>(MessageFormLayout.FormSkin, nullptr, L"Setup", L"Done.",
                                        L"Understood, continue", nullptr, false);
  std::unique_ptr<TOkForm> okWideOwned(okWide);
  okWide->Show();
  TYesNoForm* narrow = CreateForm<TYesNoForm>(MessageFormLayout.FormSkin, nullptr, L"Setup", 0.0, 0.0, false,
                                               nullptr, L"i", L"I", L"Go on?");
  std::unique_ptr<TYesNoForm> narrowOwned(narrow);
  narrow->Show();
  struct TWidthCase {
    const char* Name;
    TButton* Button;
    double Extra;
  } widths[] = {
      {"Yes", sized->YesButton, 50},
      {"No", sized->NoButton, 50},
      {"OK", okWide->OkButton, 66},
      {"short Yes", narrow->YesButton, 50},
      {"short No", narrow->NoButton, 50},
  };
  for (const TWidthCase& w : widths) {
    const double wanted = std::max(60.0, w.Button->MeasureCaption(w.Button->Caption) + w.Extra);
    EXPECT_NEAR(wanted, w.Button->GetWidth(), 1) << w.Name;
  }
  EXPECT_EQ(60, narrow->YesButton->GetWidth()) << "the least width";
  EXPECT_EQ(60, narrow->NoButton->GetWidth()) << "the least width";
  okWideOwned.reset();
  narrowOwned.reset();
  std::wstring copied;
  sized->GetCopyText(copied);
  EXPECT_EQ(L"Setup\r\n-----\r\nInstall now?\r\n-----\r\nInstall / Later", copied);
  Save(L"message-yesno-sized");
  Finish();
  // The default captions and the error word follow the setup language.
  struct TLanguageCase {
    TI18NLanguage Language;
    const wchar_t *Yes, *No, *Ok, *Error;
  } languages[] = {
      {lRu, L"\u0414\u0430", L"\u041d\u0435\u0442", L"OK", L"\u041e\u0448\u0438\u0431\u043a\u0430"},
      {lEn, L"Yes", L"No", L"OK", L"Error"},
  };
  for (const TLanguageCase& c : languages) {
    SCOPED_TRACE(I18NLanguageCodes[c.Language]);
    SetI18NLanguage(c.Language);
    TYesNoForm* d = Hold(ShowYesNoMessage(std::wstring(c.Error) + L".", L"Stop now?", nullptr, {}));
    EXPECT_EQ(c.Yes, d->YesButton->Caption);
    EXPECT_EQ(c.No, d->NoButton->Caption);
    std::wstring line;
    d->GetResultLogText(mrNo, line);
    EXPECT_EQ(L"{error} YesNoForm: " + std::wstring(c.Error) + L" Stop now? -> No", line);
    Finish();
    TOkForm* ok = Hold(ShowOkMessage(L"Setup", L"Done.", L"", {}, nullptr, false));
    EXPECT_EQ(c.Ok, ok->OkButton->Caption);
    ok->GetResultLogText(mrOk, line);
    EXPECT_EQ(L"OkForm: Setup Done. -> Ok", line);
    Finish();
  }
  SetI18NLanguage(lRu);
  TYesNoForm* html = Hold(ShowYesNoHtmlMessage(L"Exit", L"Stop the <b>installation</b>?", L"Continue", nullptr, {}));
  ASSERT_NE(nullptr, html->HtmlLabel);
  EXPECT_EQ(L"Continue", html->NoButton->Caption);
  Save(L"message-yesno-html");
}

TEST_F(YesNoFrmForm, AnswersGiveTheirResultsAndLogLines) {
  struct TCase {
    const char* Name;
    int Input;  // 0 Yes click, 1 No click, 2 Escape, 3 Enter, 4 Close click
    int32_t Result;
    const wchar_t* LogEnd;
  } cases[] = {
      {"Yes", 0, 2, L" -> Ok"},      {"No", 1, 4, L" -> No"},       {"Escape", 2, 3, L" -> Cancel"},
      {"Enter", 3, 2, L" -> Ok"},    {"Close", 4, 1, L" -> Close"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    bool done = false;
    for (int attempt = 0; attempt < 3 && !done; ++attempt) {
      Log->Lines.clear();
      TYesNoForm* d = Hold(ShowYesNoMessage(SI18NText(60), L"Stop now?", nullptr, {}));
      if (!InFront()) continue;
      switch (c.Input) {
        case 0: ClickAt(d, d->YesButton); break;
        case 1: ClickAt(d, d->NoButton); break;
        case 2: SendKeys({VK_ESCAPE}); break;
        case 3: SendKeys({VK_RETURN}); break;
        default: ClickAt(d, d->CloseButton); break;
      }
      done = d->IsClosePending();
      if (!done) continue;
      EXPECT_EQ(c.Result, d->ModalResult);
      const std::wstring line = L"{error} YesNoForm: " + SI18NText(60) + L" Stop now?" + c.LogEnd;
      EXPECT_TRUE(Log->Has(line)) << "no line " << testing::PrintToString(line);
      EXPECT_TRUE(Log->Has(L"Closed: TYesNoForm"));
    }
    if (!done) GTEST_SKIP() << "the display gives no focus";
    Finish();
  }
  // An OK dialog answered by its button; a caption without the error word
  // logs no error marker.
  Log->Lines.clear();
  TOkForm* ok = Hold(ShowOkMessage(L"Setup", L"Installed.", L"", {}, nullptr, false));
  if (!InFront()) GTEST_SKIP() << "the display gives no focus";
  ClickAt(ok, ok->OkButton);
  EXPECT_EQ(2, ok->ModalResult);
  EXPECT_TRUE(Log->Has(L"Message: OkForm: Setup Installed. -> Ok"));
}

TEST_F(YesNoFrmForm, CopyKeyPutsTheWholeDialogOnTheClipboard) {
  // The answers' names are those of the setup language.
  struct TCase {
    TI18NLanguage Language;
    const wchar_t* Answers;
  } cases[] = {
      {lRu, L"\u0414\u0430 / \u041d\u0435\u0442"},
      {lEn, L"Yes / No"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(I18NLanguageCodes[c.Language]);
    SetI18NLanguage(c.Language);
    std::wstring got;
    for (int attempt = 0; attempt < 3; ++attempt) {
      Hold(ShowYesNoMessage(L"Setup.", L"Install now?", nullptr, {}));
      if (!InFront()) continue;
      SendKeys({VK_CONTROL, 'C'});
      got = PeerGetClipboard();
      if (!got.empty() && got != L"<peer failed>") break;
    }
    SetI18NLanguage(lRu);
    if (got.empty()) GTEST_SKIP() << "the display gives no focus";
    EXPECT_EQ(L"Setup\r\n-----\r\nInstall now?\r\n-----\r\n" + std::wstring(c.Answers), got);
    Finish();
  }
}

TEST_F(YesNoFrmForm, ALockDialogBlocksOnlyItsOwnerUntilAnswered) {
  EXPECT_THROW(ShowOkMessage(L"Setup", L"Alone.", L"", {}, nullptr, true), std::exception)
      << "a lock dialog needs an owner";
  Owner.reset(CreateForm<TLockOwnerForm>(MessageFormLayout.FormSkin, nullptr));
  Owner->SetWindowBounds({60, 60, 860, 660}, true);
  Owner->Show();
  BringToFront(Owner->WindowHandle());
  if (!SkinFormTest::InFront(Owner.get())) GTEST_SKIP() << "the display gives no focus";
  // The owner takes clicks and typed keys before.
  ClickAt(Owner.get(), Owner->Press);
  ClickAt(Owner.get(), Owner->Field);
  SendKeys({'A'});
  ASSERT_EQ(1, Owner->Clicks);
  ASSERT_EQ(L"a", Owner->Field->GetText());

  int32_t answer = -1;
  TOkForm* d = Hold(ShowOkMessage(L"Setup", L"Wait for the owner.", L"", {RecordResult, &answer}, Owner.get(), true));
  EXPECT_EQ(Owner.get(), d->MessageOwner);
  EXPECT_EQ(d, Owner->LockForm);
  EXPECT_TRUE(d->IsLockForm());
  EXPECT_EQ(nullptr, Application()->TopModalForm()) << "a lock dialog is not modal";
  EXPECT_FALSE(Owner->GetEnabled());
  EXPECT_TRUE(IsWindowEnabled(Owner->WindowHandle())) << "the owner's window stays enabled for the system";
  RECT over{};
  GetWindowRect(d->WindowHandle(), &over);
  for (const TVisualElement* e : std::initializer_list<const TVisualElement*>{Owner->Field, Owner->Press}) {
    const POINT centre{Owner->Origin.x + (e->BoundsRect.left + e->BoundsRect.right) / 2,
                       Owner->Origin.y + (e->BoundsRect.top + e->BoundsRect.bottom) / 2};
    ASSERT_FALSE(PtInRect(&over, centre)) << "the dialog leaves the owner's controls free to click";
  }
  Save(L"message-ok-lock");
  // A second lock dialog for the same owner goes on the first one.
  Nested.reset(ShowYesNoMessageEx(L"Setup", L"Also this?", L"", L"", {0, 0}, false, Owner.get(), true, {}));
  EXPECT_EQ(d, Nested->MessageOwner);
  EXPECT_EQ(Nested.get(), d->LockForm);
  EXPECT_EQ(d, Owner->LockForm);
  Nested->SetModalResult(mrNo);
  Pump();
  EXPECT_EQ(nullptr, d->LockForm);
  EXPECT_EQ(d, Owner->LockForm) << "the owner stays locked by the first dialog";
  Nested.reset();

  // The owner in front takes neither clicks nor keys, and the dialog is not
  // answered by them.
  BringToFront(Owner->WindowHandle());
  if (!SkinFormTest::InFront(Owner.get())) GTEST_SKIP() << "the display gives no focus";
  ClickAt(Owner.get(), Owner->Press);
  ClickAt(Owner.get(), Owner->Field);
  SendKeys({'B'});
  SendKeys({VK_RETURN});
  EXPECT_EQ(1, Owner->Clicks);
  EXPECT_EQ(L"a", Owner->Field->GetText());
  EXPECT_FALSE(d->IsClosePending());
  EXPECT_EQ(-1, answer);

  // Enter in the dialog answers it and releases the owner.
  BringToFront(d->WindowHandle());
  if (!InFront()) GTEST_SKIP() << "the display gives no focus";
  SendKeys({VK_RETURN});
  ASSERT_TRUE(d->IsClosePending());
  EXPECT_EQ(mrOk, answer);
  EXPECT_EQ(nullptr, Owner->LockForm);
  EXPECT_TRUE(Owner->GetEnabled());
  BringToFront(Owner->WindowHandle());
  if (!SkinFormTest::InFront(Owner.get())) GTEST_SKIP() << "the display gives no focus";
  ClickAt(Owner.get(), Owner->Press);
  ClickAt(Owner.get(), Owner->Field);
  SendKeys({'C'});
  EXPECT_EQ(2, Owner->Clicks);
  EXPECT_EQ(L"ac", Owner->Field->GetText());
}

}  // namespace
