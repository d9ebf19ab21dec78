// sinput: the input records that elements receive from their form, and
// what the controls need of the form's input routing beyond TElementForm.
//   TMouseRecord  the button of a mouse move, press or release (0 none,
//                 1 left, 2 right, 3 middle) and the double-click flag.
//   TKeyRecord    a key command (TKeyAction) and the modifier state (1
//                 Shift, 2 Alt, 4 Ctrl, 8 Windows).
//   TInputForm    the mouse capture, the element that received the last
//                 press, the cursor position in form pixels and the modal
//                 result; a top-level form implements it beside
//                 TElementForm. Controls reach it through InputFormOf and
//                 work without it (no capture, no modal result).
//
// Threads: main thread only.
#pragma once

#include <cstdint>

#include "setup/ui/scoords.h"
#include "setup/ui/sforms.h"
#include "setup/ui/skeys.h"

struct TMouseRecord {
  int32_t Button = 0;
  bool DoubleClick = false;
};

struct TKeyRecord {
  uint32_t Action = kaNone;
  uint8_t Modifiers = 0;
};

class TInputForm {
 public:
  virtual ~TInputForm() = default;
  virtual TVisualElement* CapturedElement() = 0;
  // Null releases the capture.
  virtual void SetCapturedElement(TVisualElement* element) = 0;
  // The element that received the mouse press now being released.
  virtual TVisualElement* PressedElement() = 0;
  virtual TPoint GetCursorClientPos() = 0;
  // The form may take a modal result now: it is the application's top
  // modal form, or the current modal child of its owner without a modal
  // child of its own.
  virtual bool AcceptsModalResult() = 0;
  // Stores the result, which closes the form.
  virtual void SetModalResult(int32_t result) = 0;
};

// The element's form as an input form, or null.
inline TInputForm* InputFormOf(const TVisualElement& element) {
  return element.Form ? dynamic_cast<TInputForm*>(element.Form) : nullptr;
}
