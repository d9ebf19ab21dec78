// shint: hints of the skinned window framework.
//   THintControl   the application's hint state: the element under the
//                  pointer, the show and hide stamps and the one hint
//                  window. Pointer activity arms the show stamp; the tick
//                  shows the hint of the element (or its nearest ancestor
//                  with one) once the pointer rested 120 ms (the
//                  application's hint delay) and cancels it 20 s after it
//                  showed. The clock and the pointer position are injected
//                  (the application's clock and cursor by default).
//   TBaseHintForm  the hint window's base: never activated, topmost, no
//                  owner window; closes when its owner form is deactivated.
//   THintForm      the window that shows one element's hint picture,
//                  20 logical pixels below the pointer, above it near the
//                  monitor's bottom, ending at the monitor's right edge.
//   BuildHintImage the hint picture: the skin's background nine-sliced,
//                  the text wrapped at the skin's maximum width (400
//                  logical pixels in the built-in HintForm skin) inside
//                  the client margins.
//
// An application shows hints once a THintControl is installed with
// TApplication::SetHints: its forms report their pointer activity to it and
// its tick runs the control's timers.
// Ownership: the hint window belongs to the form it was made for (a child
// form); the control only points at it and forgets it when it goes.
// Threads: main thread only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "setup/ui/spopupmenu.h"

class THintForm;

constexpr TSkinId HintFormSkinId = 25;

class THintControl : public TObject, public IHintService {
 public:
  using TClock = std::function<uint64_t()>;
  using TPointer = std::function<POINT()>;

  // Null sources: the application's clock and TApplication::GetMousePos.
  explicit THintControl(TClock clock = nullptr, TPointer pointer = nullptr);
  ~THintControl() override;
  THintControl(const THintControl&) = delete;
  THintControl& operator=(const THintControl&) = delete;

  // A mouse move, wheel turn, press or release over a form, or the pointer
  // leaving it: the show stamp is set and the hint element follows the
  // form's hot element.
  void PointerActivity(TVisualElement* hot) override;
  // The tick's hint timers.
  void Tick(uint32_t showDelay) override;
  void ShowHint() override;
  // keepElement false forgets the hint element too; the window is hidden
  // and kept for the next hint.
  void CancelHint(bool keepElement) override;
  // CancelHint (false) when a hint window is visible.
  void HideHint();
  // The form goes: a hint element on it is forgotten.
  void FormDestroyed(TForm& form);
  void FormGone(IApplicationForm* form) override;

  THintForm* Window() const { return FWindow; }
  TVisualElement* Element() const { return FElement; }
  static constexpr uint32_t HideMs = 20000;

 private:
  friend class TBaseHintForm;
  uint64_t Now() const;
  bool Due(uint64_t stamp, uint64_t interval) const;

  TClock FClock;
  TPointer FPointer;
  TVisualElement* FElement = nullptr;  // not owned
  uint64_t FShowTime = 0, FHideTime = 0;
  THintForm* FWindow = nullptr;  // owned by its owner form
};

class TBaseHintForm : public TBasePopupForm {
 public:
  ~TBaseHintForm() override;
  std::wstring ClassName() const override { return L"TBaseHintForm"; }
  uint32_t GetFormFlags() override { return ffTopmost | ffNoActivate | ffNoOwner; }  // 65
  void OwnerActiveChanged() override;                                              // 86
  // Stores the element; false without one.
  virtual bool ShowFor(TVisualElement* element, POINT screenPoint);  // 110

  TVisualElement* Element = nullptr;  // not owned
  THintControl* Control = nullptr;    // not owned; told when the form goes
};

class THintForm : public TBaseHintForm {
 public:
  std::wstring ClassName() const override { return L"THintForm"; }
  void Paint() override;                                     // 11
  const TSkinClassRef& RequiredSkinClass() const override;  // 31
  bool ShowFor(TVisualElement* element, POINT screenPoint) override;
  THintFormSkin& HintSkin() const { return *static_cast<THintFormSkin*>(Skin); }

  std::unique_ptr<TImage> Picture;
};

// The hint picture of the element's hint text in the hint form's skin; null
// for an empty text or one that measures to nothing.
std::unique_ptr<TImage> BuildHintImage(TVisualElement& element, THintForm& hintForm);
// A THintForm for the form, named "_" + the form's name.
THintForm* CreateHintForm(TForm& form);
