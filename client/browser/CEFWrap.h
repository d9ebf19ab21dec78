// CEFWrap: the border between the program's objects and the engine's C
// interface, in both directions.
//
// Engine objects reach the program as Ref wrappers (TCef<Name>Ref, base
// TCefBaseRef), held through their interface ICef<Name> in a TCefPtr. Objects
// the program gives to the engine are Own objects (base TCefBaseOwn): a block
// of 4 bytes holding the object's address followed by the engine structure
// the engine calls into. Both kinds count references on the object itself;
// an Own object's count is also the one the engine's add_ref/release change.
//
// Reference rules across the border:
//  - an engine object the engine returns or passes is taken over by a new
//    wrapper (UnWrap adds no reference) and released once when the wrapper
//    dies;
//  - an object the program passes to the engine goes as its Wrap(), which
//    adds one reference for the engine; null goes as a null pointer;
//  - a new object starts at count 0; the first TCefPtr makes it 1.
//
// String rules: a string argument is a temporary owned TCefStringWrap (the
// engine copies what it keeps); a string the engine passes is read through a
// borrowed wrapper and never freed here; an in-out string is written back
// with Assign, so the engine frees it with its own release routine; a
// user-free result is copied, then freed with the engine's user-free routine.
//
// Threads: reference counts change with interlocked operations (the engine
// adds and releases references from its UI, IO and render threads). String,
// list, map and record wrappers are used by one thread during one call.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "client/browser/CEFAPI.h"
#include "common/DateTimeConvert.h"

// ---------------------------------------------------------------- log

// Logs the text at level Error with the tag "CEF:" (one blank follows it).
void CefLog(const std::wstring& text);

// For a catch handler of an engine callback (call it only inside one): logs
// "Exception in <operation>: <text>" with the tag "CEF:". No exception ever
// unwinds through the engine's C frames; the callback answers its neutral
// value.
void CefLogCallbackException(const wchar_t* operation);

// The thread check in the first line of an engine-facing callback: true when
// the calling thread is the engine thread id. Otherwise logs "<operation>
// called on the wrong thread" (tag "CEF:") and answers false; the caller goes
// on (a check, not a refusal) unless it says otherwise. While the engine does
// not run (before CefInitialize succeeded, after CefShutdown) there are no
// engine threads to check: it answers true.
bool CefCheckThread(cef_thread_id_t id, const wchar_t* operation);

// ---------------------------------------------------------------- interfaces

// Base of every engine interface. The count operations belong to TCefPtr;
// Wrap hands the engine pointer out with one reference added for the engine.
class ICefBase {
 public:
  virtual void IntfAddRef() = 0;
  virtual void IntfRelease() = 0;
  virtual void* Wrap() = 0;

 protected:
  virtual ~ICefBase() = default;
};

// The counterpart for the engine objects that are not reference counted.
class ICefBaseScoped : public virtual ICefBase {};

// Holds one reference of an interface.
template <class T>
class TCefPtr {
 public:
  TCefPtr() = default;
  TCefPtr(std::nullptr_t) {}  // NOLINT: a null interface converts implicitly
  // Adds a reference to p (the creator's reference of a new object).
  explicit TCefPtr(T* p) : FPtr(p) {
    if (FPtr) FPtr->IntfAddRef();
  }
  TCefPtr(const TCefPtr& other) : TCefPtr(other.FPtr) {}
  TCefPtr(TCefPtr&& other) noexcept : FPtr(std::exchange(other.FPtr, nullptr)) {}
  // From an interface that converts implicitly (a derived interface).
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  TCefPtr(const TCefPtr<U>& other) : TCefPtr(static_cast<T*>(other.get())) {}  // NOLINT
  ~TCefPtr() { reset(); }
  TCefPtr& operator=(TCefPtr other) noexcept {
    std::swap(FPtr, other.FPtr);
    return *this;
  }
  void reset() {
    if (T* p = std::exchange(FPtr, nullptr)) p->IntfRelease();
  }
  T* get() const { return FPtr; }
  T* operator->() const { return FPtr; }
  T& operator*() const { return *FPtr; }
  explicit operator bool() const { return FPtr != nullptr; }
  bool operator==(const TCefPtr& other) const { return FPtr == other.FPtr; }
  bool operator==(std::nullptr_t) const { return FPtr == nullptr; }

 private:
  T* FPtr = nullptr;
};

// The engine pointer of an object argument: its Wrap (one reference for the
// engine), or null.
template <class C, class I>
C* CefWrapArg(const TCefPtr<I>& object) {
  return object ? static_cast<C*>(object->Wrap()) : nullptr;
}

// Fills out with the Wrap of each element (null for null).
template <class C, class I>
void CefWrapArray(const std::vector<TCefPtr<I>>& objects, std::vector<C*>& out) {
  out.clear();
  out.reserve(objects.size());
  for (const TCefPtr<I>& o : objects) out.push_back(CefWrapArg<C>(o));
}

// ---------------------------------------------------------------- base classes

// Holds one engine object (never null, never changed) and its one engine
// reference, which the destructor releases.
class TCefBaseRef : public virtual ICefBase {
 public:
  explicit TCefBaseRef(cef_base_ref_counted_t* data) : FData(data) {}
  ~TCefBaseRef() override;
  TCefBaseRef(const TCefBaseRef&) = delete;
  TCefBaseRef& operator=(const TCefBaseRef&) = delete;

  void IntfAddRef() override;
  void IntfRelease() override;
  // add_ref (when set), then the engine pointer.
  void* Wrap() override;
  cef_base_ref_counted_t* BaseData() const { return FData; }

 private:
  std::atomic<long> FRefCount{0};
  cef_base_ref_counted_t* const FData;
};

// A wrapper of an engine object kind that has no interface in the family
// (handed on as ICefBase).
class TCefAnyRef final : public TCefBaseRef {
 public:
  using TCefBaseRef::TCefBaseRef;
};
// Null for null; otherwise a new TCefAnyRef that takes over the reference.
TCefPtr<ICefBase> CefUnWrapAny(cef_base_ref_counted_t* data);

// Holds an engine object without any reference counting: Wrap returns the
// pointer unchanged and the destructor leaves the engine object alone.
class TCefBaseScopedRef : public virtual ICefBaseScoped {
 public:
  explicit TCefBaseScopedRef(cef_base_scoped_t* data) : FData(data) {}
  TCefBaseScopedRef(const TCefBaseScopedRef&) = delete;
  TCefBaseScopedRef& operator=(const TCefBaseScopedRef&) = delete;

  void IntfAddRef() override;
  void IntfRelease() override;
  void* Wrap() override { return FData; }
  cef_base_scoped_t* BaseData() const { return FData; }

 private:
  std::atomic<long> FRefCount{0};
  cef_base_scoped_t* const FData;
};

// A program object that the engine calls. Owns a block: 4 bytes holding the
// object's address, then the engine structure (size structSize, zero-filled,
// size field and reference-counting header set). The subclass fills the
// structure's function pointers in its constructor.
class TCefBaseOwn : public virtual ICefBase {
 public:
  ~TCefBaseOwn() override;
  TCefBaseOwn(const TCefBaseOwn&) = delete;
  TCefBaseOwn& operator=(const TCefBaseOwn&) = delete;

  void IntfAddRef() override;
  // Frees the object when the count reaches 0.
  void IntfRelease() override;
  // One reference for the engine; the structure's address.
  void* Wrap() override;

  // The structure the engine sees (block start + 4).
  cef_base_ref_counted_t* Data() const { return FData; }
  // The object of a structure built by TCefBaseOwn (read from the 4 bytes in
  // front of it); null for null.
  static TCefBaseOwn* FromData(const void* data);
  // The same, checked to be a T; null for null or another kind of object.
  template <class T>
  static T* FromDataAs(const void* data) {
    return dynamic_cast<T*>(FromData(data));
  }
  long RefCount() const { return FRefCount.load(); }

 protected:
  explicit TCefBaseOwn(size_t structSize);

 private:
  static void CEF_CALLBACK HeaderAddRef(cef_base_ref_counted_t* self);
  static int CEF_CALLBACK HeaderRelease(cef_base_ref_counted_t* self);
  static int CEF_CALLBACK HeaderHasOneRef(cef_base_ref_counted_t* self);
  static int CEF_CALLBACK HeaderHasAtLeastOneRef(cef_base_ref_counted_t* self);
  // True when this release freed the object.
  bool ReleaseAndCheck();

  std::atomic<long> FRefCount{0};
  unsigned char* FBlock = nullptr;
  cef_base_ref_counted_t* FData = nullptr;
};

// ---------------------------------------------------------------- strings

// Works on one engine string: its own (owned mode) or someone else's
// (borrowed mode, for example a record field or a callback argument).
class TCefStringWrap {
 public:
  // Owned: a copy of text (no characters for an empty text).
  explicit TCefStringWrap(const std::wstring& text = std::wstring());
  // Borrowed: works on target; copies nothing.
  explicit TCefStringWrap(cef_string_t* target) : FTarget(target) {}
  // Owned: clears its characters. Borrowed: leaves the target as it is.
  ~TCefStringWrap();
  TCefStringWrap(const TCefStringWrap&) = delete;
  TCefStringWrap& operator=(const TCefStringWrap&) = delete;

  // Clear, then a copy of a non-empty text (the engine allocates the
  // characters and sets the release routine). Nothing without a target.
  void Assign(const std::wstring& text);
  // Frees the characters through the engine when they have a release
  // routine, then zeroes the 12 bytes.
  void Clear();
  // Empty without a target, with length 0 or a null character pointer.
  std::wstring ToString() const;
  cef_string_t* Target() const { return FTarget; }

 private:
  cef_string_t FOwn = {};
  cef_string_t* FTarget = &FOwn;
};

// The text of an engine string (empty for null).
std::wstring CefString(const cef_string_t* str);
// The text of a user-free string result, which is then freed with the
// engine's user-free routine (nothing is freed for null).
std::wstring CefUserFreeToString(cef_string_userfree_t str);

// A string list that the engine passed in a callback (borrowed; never freed
// here). Users work on it through the engine's string-list functions.
class TCefStringListWrap {
 public:
  explicit TCefStringListWrap(cef_string_list_t handle) : FHandle(handle) {}
  cef_string_list_t Handle() const { return FHandle; }

 private:
  cef_string_list_t FHandle;
};

struct TKeyValueRecord {
  std::wstring Key;
  std::wstring Value;
};
using TKeyValueRecordDynArray = std::vector<TKeyValueRecord>;

// A string multimap the wrapper allocates and frees (HTTP headers).
class TCefStringMultimapWrap {
 public:
  TCefStringMultimapWrap();
  ~TCefStringMultimapWrap();
  TCefStringMultimapWrap(const TCefStringMultimapWrap&) = delete;
  TCefStringMultimapWrap& operator=(const TCefStringMultimapWrap&) = delete;

  // The engine's result; 0 without a map.
  int Append(const std::wstring& key, const std::wstring& value);
  void AppendAll(const TKeyValueRecordDynArray& pairs);
  // Every key and value, in the map's order.
  TKeyValueRecordDynArray Pairs() const;
  int Size() const;
  // False (text unchanged) when the engine answers 0 or there is no map.
  bool Key(int index, std::wstring& text) const;
  bool Value(int index, std::wstring& text) const;
  cef_string_multimap_t Handle() const { return FHandle; }

 private:
  cef_string_multimap_t FHandle = nullptr;
};

// ---------------------------------------------------------------- records

// One engine record with a borrowed string wrapper per string field. Owned:
// the wrapper allocated the record zero-filled and frees it, together with
// the characters copied into its string fields. Borrowed: the record belongs
// to the engine and is left as it is. Numeric fields are written directly,
// string fields through their wrappers' Assign; the user sets the size field
// where the engine needs one.
template <class R>
class TCefRecordWrap {
 public:
  R* Record() const { return FRecord; }
  bool Owned() const { return FOwned; }
  TCefRecordWrap(const TCefRecordWrap&) = delete;
  TCefRecordWrap& operator=(const TCefRecordWrap&) = delete;

 protected:
  // record null: owned.
  explicit TCefRecordWrap(R* record) : FRecord(record ? record : new R()), FOwned(!record) {}
  ~TCefRecordWrap() {
    if (!FOwned) return;
    for (auto& field : FStrings) field->Clear();
    delete FRecord;
  }
  TCefStringWrap* Field(cef_string_t R::*member) {
    FStrings.push_back(std::make_unique<TCefStringWrap>(&(FRecord->*member)));
    return FStrings.back().get();
  }

 private:
  R* const FRecord;
  const bool FOwned;
  std::vector<std::unique_ptr<TCefStringWrap>> FStrings;
};

class TCefSettingsWrap : public TCefRecordWrap<cef_settings_t> {
 public:
  explicit TCefSettingsWrap(cef_settings_t* record = nullptr);
  TCefStringWrap *BrowserSubprocessPath, *FrameworkDirPath, *MainBundlePath, *CachePath,
      *RootCachePath, *UserDataPath, *UserAgent, *ProductVersion, *Locale, *LogFile,
      *JavascriptFlags, *ResourcesDirPath, *LocalesDirPath, *AcceptLanguageList,
      *ApplicationClientIdForFileScanning;
};

class TCefBrowserSettingsWrap : public TCefRecordWrap<cef_browser_settings_t> {
 public:
  explicit TCefBrowserSettingsWrap(cef_browser_settings_t* record = nullptr);
  TCefStringWrap *StandardFontFamily, *FixedFontFamily, *SerifFontFamily, *SansSerifFontFamily,
      *CursiveFontFamily, *FantasyFontFamily, *DefaultEncoding, *AcceptLanguageList;
};

class TCefCookieWrap : public TCefRecordWrap<cef_cookie_t> {
 public:
  explicit TCefCookieWrap(cef_cookie_t* record = nullptr);
  TCefStringWrap *Name, *Value, *Domain, *Path;
};

class TCefWindowInfoWrap : public TCefRecordWrap<cef_window_info_t> {
 public:
  explicit TCefWindowInfoWrap(cef_window_info_t* record = nullptr);
  TCefStringWrap* WindowName;
};

// ---------------------------------------------------------------- Booleans and time

constexpr int CefBool(bool value) { return value ? 1 : 0; }
constexpr bool CefToBool(int value) { return value != 0; }

// Encodes year, month, day of month, hour, minute, second and millisecond
// (the day of week is ignored); 0 when either part does not encode. With
// toLocal the UTC value is converted to local time.
TDateTime CefTimeToDateTime(const cef_time_t& time, bool toLocal);
// With fromLocal the value is first converted from local time to UTC; the
// eight system-time parts go into the record's eight fields.
void DateTimeToCefTime(bool fromLocal, cef_time_t& time, TDateTime value);

// ---------------------------------------------------------------- the family
// (Operation names follow the engine members; windows.h renames one of them,
// ICefV8exception::GetMessage, to GetMessageW in every file alike.)

#include "client/browser/CEFWrapFamily.h"

// ---------------------------------------------------------------- skeletons
// TCef<Name>Own, generated from the structures marked "own" in the member
// table: one routine per callback, in the engine's order. A routine recovers
// its object (type-checked), converts the C arguments and calls the abstract
// operation of the ICef<Name> interface:
//  - object pointers become wrappers that take over the engine's reference;
//  - strings are read; an in-out string (cef_string_t*) is written back with
//    Assign; int true/false becomes bool, an int* true/false a bool written
//    back as 1 or 0;
//  - window information, browser settings and cookies come as borrowed
//    record wrappers; string lists as borrowed list wrappers;
//  - an object the callee may replace (T**) is taken over and the engine's
//    pointer gets the replacement's Wrap (null for null);
//  - record arrays are copied into vectors, object arrays unwrapped;
//  - a bool result goes back as 1 or 0, an object result as its Wrap.
// A required out-argument (bool*, int*, int64*, a rectangle, size, range,
// key event, pop-up features, cursor or screen information) that comes as a
// null pointer is logged with its text (CefUnassignedTexts) and the operation
// is skipped; the result is 0. Every routine catches what its operation
// throws, logs it (CefLogCallbackException) and answers 0 or null.

#include "client/browser/CEFWrapOwn.h"

// ---------------------------------------------------------------- free engine routines

// cef_execute_process with a main-arguments record of the instance; the
// engine's exit code (negative in the browser process).
int CefExecuteProcess(HINSTANCE instance, const TCefPtr<ICefApp>& app, void* sandboxInfo);
// cef_initialize with the settings record the wrapper holds; true when the
// engine answers non-zero.
bool CefInitialize(HINSTANCE instance, TCefSettingsWrap& settings, const TCefPtr<ICefApp>& app,
                   void* sandboxInfo);
// cef_shutdown; the engine no longer runs (CefCheckThread).
void CefShutdown();
void CefSetOSModalLoop(bool modal);
void CefRefreshWebPlugins();
