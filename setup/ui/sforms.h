// sforms: the element tree of the skinned window framework and its anchored
// layout.
//   TVisualElement    everything shown in a skinned window: the tree
//                     (parent, children in painting order, owning form),
//                     bounds in device pixels of the form's window with
//                     logical (96 per inch) accessors, visibility and
//                     enabled state, the skin binding, recursive painting
//                     into the form's back buffer (full and partial), the
//                     topmost-first search under a point, subtree moves,
//                     DPI rescaling and the hooks the form calls. Its
//                     virtual operations are declared in slot order.
//   TAnchors          each side of an element may follow a position on
//                     another element's rectangle at a fixed pixel distance;
//                     a realign applies the anchors of a subtree in passes.
//   TVisualEffectBase an element that draws an effect over other elements.
//   TElementForm      what the tree needs of its top-level form (DPI and the
//                     conversions, back buffer, repaint requests, focus and
//                     hot element, skin values, the layout and paint
//                     counters); the top-level form implements it and is the
//                     root element of its tree.
//   TElementHost      what the tree needs of the application object (element
//                     serial numbers, the main-thread check), set by it.
//
// Elements are made by CreateElement<T> (the most derived class name is only
// known once the object exists): the element is named after its class and
// its parent's child counter, attached, and bound to its skin; a failure
// frees it again. A parent owns its children, a form its whole tree.
//
// Painting: in a partial repaint an element with repaint mode 1 paints over
// its own old pixels, one with mode 2 over its parent's own picture (redrawn
// under it); then its descendants, and then every later sibling (of it and
// of its ancestors) that overlaps it, so that the result equals a full
// repaint of the same state.
// Layout: a realign that fails (mutually waiting anchors, or an element
// already in another running realign) releases every mark it set; the
// waiting anchors are logged as well as raised.
//
// Threads: main thread only, no locks. Invalidate, RequestRepaint and the
// visibility and enabled setters ask the host's main-thread check (which
// only reports) unless NoThreadCheck is set.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/BaseObject.h"
#include "setup/ui/SkinGen.h"
#include "setup/ui/scoords.h"
#include "setup/ui/simage.h"
#include "setup/ui/skeys.h"

class TVisualElement;
class TVisualEffectBase;
class TDrawingFont;
// Input records: defined by the form's input handling; elements only pass
// them on.
struct TMouseRecord;
struct TKeyRecord;
// The UI Automation provider interface (sautomations).
struct IRawElementProviderSimple;

using TVisualElementDynArray = std::vector<TVisualElement*>;

// A skin class as an element requires it: its name, the test "is this skin
// of the class or a descendant", and a new private skin with its defaults.
struct TSkinClassRef {
  const char* Name;
  bool (*Accepts)(const TSkin& skin);
  std::unique_ptr<TSkin> (*CreatePrivate)();
};

template <class T>
const TSkinClassRef& SkinClassOf() {
  static const TSkinClassRef ref{
      T(false).SkinClassName(),
      [](const TSkin& skin) { return dynamic_cast<const T*>(&skin) != nullptr; },
      []() -> std::unique_ptr<TSkin> {
        auto skin = std::make_unique<T>(false);
        skin->AfterConstruction();
        return skin;
      }};
  return ref;
}

// The application side of the tree. Without a host, serials come from a
// counter of this unit and no thread check runs.
class TElementHost {
 public:
  virtual ~TElementHost() = default;
  // The application's element counter, incremented; the first element is 1.
  virtual int32_t NextElementSerial() = 0;
  // Reports a call from another thread (logs only).
  virtual void CheckMainThread() = 0;
  // The element stops being or becomes the form's hot element (hint and
  // cursor bookkeeping of the application).
  virtual void HotElementChanged(TVisualElement& element) { (void)element; }
};
// The host is not owned; null removes it.
void SetElementHost(TElementHost* host);
TElementHost* ElementHost();

// The top-level form as its tree sees it. The form object is both this and
// the root TVisualElement of the tree (FormElement answers that part).
//
// The form's destructor frees its tree (DestroyChildren) while its own
// part still exists: the elements call back into it as they go.
class TElementForm {
 public:
  virtual ~TElementForm() = default;

  virtual TVisualElement& FormElement() = 0;
  // 0 = not scaled.
  virtual int32_t Dpi() const = 0;
  // The buffer the tree paints into; its clip limits every drawing.
  virtual TImage* BackBuffer() = 0;
  // The form paints on its next tick.
  virtual void SetRepaintFlag() = 0;
  // The form's own pending partial repaint mode (0 none, 1, 2).
  virtual void SetRepaintMode(int32_t mode) = 0;
  // Re-evaluate the element under the mouse on the next tick (ignored by a
  // form under construction or closing).
  virtual void RequestHotCheck() = 0;
  virtual TVisualElement* FocusedControl() = 0;
  virtual void SetFocusedControl(TVisualElement* element) = 0;
  virtual TVisualElement* HotElement() = 0;
  virtual bool IsActive() const = 0;
  // Drops every reference the form keeps to the element (focus, hot,
  // pressed, the moved, timer and effect lists).
  virtual void ForgetElement(TVisualElement& element) = 0;
  // Skin values resolved for the form's DPI (cached in the record).
  virtual TImage* GetSkinImage(TSkinImage& value) = 0;
  virtual TDrawingFont* GetSkinFont(TSkinFont& value) = 0;
  virtual int32_t GetSkinLength(TScaledLength& value) = 0;
  virtual TRect GetSkinRect(TScaledRect& value) = 0;

  // Conversions. Rounding kinds: 0 nearest (ties to even), 1 toward zero,
  // 2 up, 3 down; kinds 0 and 1 raise ERangeError outside int32.
  int32_t ScaleToPixels(uint8_t rounding, double value) const;
  double PixelsToLogical(int32_t pixels) const;
  TRectF RectToLogical(const TRect& rect) const;
  // Removes the element from the moved, timer and effect lists (every
  // element calls it on destruction, before ForgetElement).
  void ForgetListedElement(TVisualElement& element);

  // Layout and paint state the tree keeps in its form.
  int32_t RealignLevel = 0;
  int32_t InMoveBoundsRel = 0;
  TVisualElementDynArray MovedElements;
  TVisualElementDynArray TimerElements;
  std::vector<TVisualEffectBase*> Effects;
  // Painting: partial mode (only elements with a pending mode paint) and
  // the right-to-left flag (switched off for subtrees that do not follow).
  bool PartialPaint = false;
  bool RightToLeft = false;
};

// Anchored layout. Sides in this order; the side mask has bit i for side i.
enum TAnchorSide : uint8_t { asLeft = 0, asRight = 1, asTop = 2, asBottom = 3 };
constexpr uint8_t AnchorLeft = 1, AnchorRight = 2, AnchorTop = 4, AnchorBottom = 8;

int32_t GetRectSide(const TRect& rect, int side);
void SetRectSide(TRect& rect, int side, int32_t value);
// left (top) + Round(fraction * width (height)), ties to even.
int32_t AnchorPosition(const TRect& rect, int side, float fraction);

class TAnchors : public TObject {
 public:
  struct TEntry {
    TVisualElement* Target = nullptr;
    float Fraction = 0;
    int32_t Distance = 0;  // target position - side
  };
  void UpdateDistances(const TVisualElement& element);
  // False (rectangle = current bounds) while a target is pending, unless
  // ignorePending.
  bool ComputeBounds(const TVisualElement& element, TRect& rect, bool ignorePending) const;
  void RescaleDistances(int32_t oldDpi, const TElementForm& form);

  TEntry Entries[4];
};

class TVisualElement : public TObject {
 public:
  // Query of the search under a point (slot 0).
  struct TFindQuery;
  using TFindVisitor = bool (*)(TFindQuery& query, TVisualElement& element);
  struct TFindQuery {
    TPoint Point{0, 0};
    bool IncludeDisabled = false;
    TFindVisitor Visitor = nullptr;
    intptr_t Argument = 0;
    bool PlainRect = false;
  };

  TVisualElement();
  ~TVisualElement() override;
  TVisualElement(const TVisualElement&) = delete;
  TVisualElement& operator=(const TVisualElement&) = delete;

  // The class name used in names, error texts and automation ids; every
  // class overrides it.
  virtual std::wstring ClassName() const { return L"TVisualElement"; }
  // The form part of a form; null for every other element.
  virtual TElementForm* AsForm() { return nullptr; }
  // Second construction step (CreateElement): serial, name, parent, skin,
  // then AfterConstruction. Raises "<class> aParent is nil" for a parent-less
  // element that is no form.
  void Construct(TSkinId skinId, TVisualElement* parent);

  // ---- virtual operations in slot order
  virtual bool FindElementAt(TFindQuery& query);                   // 0
  virtual void SetWidthPx(int32_t width);                          // 1
  virtual void SetHeightPx(int32_t height);                        // 2
  virtual void SetName(const std::wstring& text);                  // 3
  virtual void ChangeScale(int32_t oldDpi);                        // 4
  virtual void VisibleChanged();                                   // 5
  virtual void EnabledChanged();                                   // 6
  virtual bool GetEnabled();                                       // 7
  virtual void SetEnabled(bool value);                             // 8
  virtual void FormMoved();                                        // 9
  virtual void SizeChanged();                                      // 10
  virtual void Paint() {}                                          // 11
  virtual void FocusChanged() {}                                   // 12
  virtual void HotChanged();                                       // 13
  virtual void ChildHotChanged(TVisualElement& element);           // 14
  virtual void SkinChanged();                                      // 15
  virtual void BeginPaintChildren() {}                             // 16
  virtual void EndPaintChildren() {}                               // 17
  virtual bool HitTest(TPoint point, int32_t& code);               // 18
  virtual void MouseMove(TPoint, const TMouseRecord&) {}           // 19
  virtual void MouseWheel(TPoint point, const TWheelInfo& rec);  // 20
  virtual void MouseUp(TPoint, const TMouseRecord&) {}             // 21
  virtual void MouseDown(TPoint, const TMouseRecord&) {}           // 22
  virtual bool KeyAction(const TKeyRecord& rec);                   // 23
  virtual void KeyChar(wchar_t) {}                                 // 24
  virtual void KeyMessage(const MSG&) {}                           // 25
  virtual bool CanFocus() { return false; }                        // 26
  virtual bool IsTabStop() { return false; }                       // 27
  virtual int32_t GetHitCode(TPoint) { return 1; }                 // 28
  virtual bool AcceptsFormKeys() { return false; }                 // 29
  virtual void TimerTick() {}                                      // 30
  virtual const TSkinClassRef& RequiredSkinClass() const = 0;      // 31
  // 32, 33: the hint form and the hint picture, added by the hint unit.
  virtual void GetHintText(std::wstring& text);                    // 34
  virtual void ReleaseAutomation();                                // 35
  // A new provider for the element, holding one reference (sautomations).
  virtual IRawElementProviderSimple* CreateAutomationProvider();   // 36
  virtual bool DropsFocusOnOutsideClick() { return true; }         // 37
  virtual void PaintTree();                                        // 38
  virtual void DestroyChildren();                                  // 39
  virtual void Realign();                                          // 40
  virtual bool AcceptsMouseAt(TPoint point);                       // 41
  virtual bool ContainsPoint(TPoint point);                        // 42
  virtual void SetBoundsPx(const TRect& rect);                     // 43
  virtual void MoveBoundsRel(int32_t dx, int32_t dy);              // 44
  virtual void BringChildToFront(TVisualElement& child);           // 45
  virtual void SendChildToBack(TVisualElement& child);             // 46
  virtual bool IsFocused();                                        // 47
  virtual bool IsHotElement();                                     // 48
  virtual bool IsShowing();                                        // 49
  virtual bool ApplyAnchors();                                     // 50
  virtual void GetClientRect(TRect& rect) { rect = BoundsRect; }   // 51
  virtual void GetChildrenRect(TRect& rect);                       // 52
  virtual void GetContentRect(TRect& rect) { rect = BoundsRect; }  // 53
  virtual bool HasHint();                                          // 54
  virtual void Changed() {}                                        // 55
  virtual uint8_t GetCursorIndex();                                // 56
  virtual bool UsesRightToLeft() { return FollowsRightToLeft; }    // 57

  // Runs once at the end of Construct (after the skin binding).
  virtual void AfterConstruction() {}
  // The one message-style method of the class.
  std::wstring EmptyText() const { return std::wstring(); }

  // ---- tree
  void SetParent(TVisualElement* parent);
  bool HasAncestor(const TVisualElement* element) const;
  int32_t ChildIndex(const TVisualElement* child) const;

  // ---- bounds (pixels; every setter goes through slot 43)
  void SetLeftPx(int32_t left);
  void SetTopPx(int32_t top);
  void SetRightPx(int32_t right);
  void SetBottomPx(int32_t bottom);
  void SetSizePx(int32_t width, int32_t height);
  int32_t GetWidthPx() const { return BoundsRect.right - BoundsRect.left; }
  int32_t GetHeightPx() const { return BoundsRect.bottom - BoundsRect.top; }
  TPoint GetSizePx() const { return {GetWidthPx(), GetHeightPx()}; }
  TPoint GetTopLeftPx() const { return {BoundsRect.left, BoundsRect.top}; }
  TRect GetInnerRect() const;
  // Logical (the form converts; without a form the pixels themselves).
  double GetLeft() const;
  double GetTop() const;
  double GetRight() const;
  double GetBottom() const;
  double GetWidth() const;
  double GetHeight() const;
  TRectF GetBounds() const;
  TRectF GetClientRectF();
  void SetLeft(double value);
  void SetTop(double value);
  void SetWidth(double value);
  void SetHeight(double value);
  void SetBounds(const TRectF& rect);
  // BoundsMode 1: left and top scaled, width and height scaled on their
  // own; otherwise each edge.
  TRect LogicalRectToPixels(const TRectF& rect) const;
  void MirrorBoundsInForm();

  // ---- state
  void SetVisible(bool value);
  // Raises "<class> skin not found <id>" or "Skin class is not appropriate,
  // ..."; on either error the element keeps its previous skin and id.
  void SetSkinId(TSkinId id);
  void Invalidate();
  void RequestRepaint(int32_t mode);
  void StartTimer();
  void StopTimer();
  bool CanFocusNow();
  // The element's provider, made on the first request and kept (the
  // element's reference) until ReleaseAutomation (sautomations).
  IRawElementProviderSimple* GetAutomationProvider();
  bool FindElementAtPoint(TPoint point, bool includeDisabled, TFindVisitor visitor, intptr_t argument);

  // ---- anchors
  TAnchors& GetAnchors();
  // target must not be null.
  void SetAnchor(TVisualElement* target, uint8_t sideMask, float fraction);
  // null target = the parent.
  void AnchorAllSides(TVisualElement* target, float left, float top, float right, float bottom);

  // Fields, in declaration order.
  std::wstring Name;
  TElementForm* Form = nullptr;
  TRect BoundsRect{0, 0, 0, 0};
  bool ClipsChildren = false;
  bool HasDependents = false;
  uint8_t CursorOverride = 0;
  int32_t BoundsMode = 0;
  int32_t Serial = 0;
  TVisualElement* Parent = nullptr;
  bool Visible = true;
  bool Enabled = true;
  bool RealignPending = false;
  bool MovedMark = false;
  TSkin* Skin = nullptr;
  TSkinId SkinId = 0;
  int32_t ChildCounter = 0;
  std::unique_ptr<TAnchors> Anchors;
  std::wstring HintText;
  std::wstring DisabledHintText;
  int32_t RepaintMode = 0;
  bool MouseTransparent = false;
  IRawElementProviderSimple* AutomationProvider = nullptr;  // one reference
  TVisualElementDynArray Children;
  bool FollowsRightToLeft = true;
  bool NoThreadCheck = false;
  int32_t HitTestMode = 0;

 protected:
  // The bounds rectangle as tested against points (mirrored in a
  // right-to-left form for an element that follows it).
  TRect TestRect();
  void PaintParentBackground();
  void PaintOverlappingSiblings(const TRect& rect);

 private:
  void SetFormRecursive(TElementForm* form);
  void CheckDetach();
  void FreePrivateSkin();
  void ThreadCheck();
  void MarkRealignPending(TVisualElementDynArray& marked);
  void ApplyPendingAnchors(int32_t& applied);
  [[noreturn]] void RaiseRealignError();
  bool AppendRealignDump(const std::wstring& path, std::wstring& text);
  void DropAnchorsTo(TVisualElement& root);
  int32_t ToPixels(double value) const;
  double ToLogical(int32_t pixels) const;
  std::unique_ptr<TSkin> FPrivateSkin;
  bool FIsFormRoot = false;
};

// Makes an element of class T (constructed with args), names it, attaches
// it to parent and binds its skin. Owned by the parent; a form (parent
// null) belongs to the caller. A failure frees the element and raises.
template <class T, class... A>
T* CreateElement(TSkinId skinId, TVisualElement* parent, A&&... args) {
  std::unique_ptr<T> element(new T(std::forward<A>(args)...));
  element->Construct(skinId, parent);
  return element.release();
}

// The element handling a mouse call of each kind (the form fills and
// clears them around each call); destroying one of them is reported.
extern TVisualElement* MouseCallElements[4];

class TVisualEffectBase : public TVisualElement {
 public:
  TVisualEffectBase();
  ~TVisualEffectBase() override;
  std::wstring ClassName() const override { return L"TVisualEffectBase"; }
  void AfterConstruction() override;
  void VisibleChanged() override;                                   // 5
  void Paint() override;                                            // 11
  const TSkinClassRef& RequiredSkinClass() const override;          // 31
  bool ContainsPoint(TPoint) override { return false; }             // 42
  virtual void DrawEffect(TVisualElement& target, TImage* picture) = 0;  // 58
  virtual void EffectRectChanged() {}                               // 59
  virtual void PrepareEffect(const TRect&) {}                       // 60
  virtual bool AcceptsTarget(TVisualElement& target);               // 61
  virtual void ShowEffect() { SetVisible(true); }                   // 62
  virtual void HideEffect() { SetVisible(false); }                  // 63

  void AddTarget(TVisualElement* target);
  TRect GetEffectRect() const;
  // Paints each target alone into the back buffer, keeps the painted area
  // as the target's picture and covers the area with CoverColor.
  void CaptureTargets(TCanvas& canvas);
  void FreeCachedImages();

  TVisualElementDynArray Targets;
  std::vector<std::unique_ptr<TImage>> CachedImages;
  TRect EffectRect{0, 0, 0, 0};
  TBGRAColor CoverColor = ColorTransparent;
};
