/*
 * Bridges the program's C++ objects and the engine's reference-counted C structures. TCefBaseRef
 * holds a structure the engine made and gives its reference back at the end; TCefBaseOwn works the
 * other way, exposing a program object as a structure whose header callbacks lead back to it.
 * Strings, multimaps and records are wrapped so that engine memory is freed by the engine's own
 * routines. CefInitialize and CefShutdown switch the flag that decides whether CefCheckThread
 * really tests the thread.
 */
#include "client/browser/CEFWrap.h"

#include <cstdlib>
#include <cstring>

#include "common/DebugUtil.h"
#include "common/Exceptions.h"
#include "common/TextConvert.h"
#include "common/TextUtil.h"

void CefLog(const std::wstring& text) { GlobalDebug().Error(text, L"CEF:"); }

// Rethrows the exception in flight to find its type, so it must be called from inside a catch
// block; a bare throw with no current exception ends the program.
void CefLogCallbackException(const wchar_t* operation) {
  std::wstring text = L"unknown exception";
  try {
    throw;
  } catch (const Exception& e) {
    text = e.Message();
  } catch (const std::exception& e) {
    text = Utf8ToText(e.what());
  } catch (...) {
  }
  CefLog(std::wstring(L"Exception in ") + operation + L": " + text);
}

namespace {
// Set by a successful CefInitialize, cleared by CefShutdown (main thread).
std::atomic<bool> EngineRunning{false};
}  // namespace

bool CefCheckThread(cef_thread_id_t id, const wchar_t* operation) {
  // The check passes when it can't be made: before a successful start, after shutdown began, or
  // while cef_currently_on isn't loaded.
  if (!EngineRunning || !cef_currently_on || cef_currently_on(id)) return true;
  CefLog(std::wstring(operation) + L" called on the wrong thread");
  return false;
}

// ---------------------------------------------------------------- TCefBaseRef

TCefBaseRef::~TCefBaseRef() {
  // Gives back the one engine reference this wrapper holds. FRefCount counts only the program's
  // pointers to the wrapper and is separate from the engine's count.
  if (FData->release) FData->release(FData);
}

void TCefBaseRef::IntfAddRef() { FRefCount.fetch_add(1); }

void TCefBaseRef::IntfRelease() {
  if (FRefCount.fetch_sub(1) == 1) delete this;
}

void* TCefBaseRef::Wrap() {
  // The receiver of the structure releases one reference, so one is added for it here; otherwise
  // the wrapper's own would be used up.
  if (FData->add_ref) FData->add_ref(FData);
  return FData;
}

TCefPtr<ICefBase> CefUnWrapAny(cef_base_ref_counted_t* data) {
  if (!data) return nullptr;
  // No add_ref here: the new wrapper takes over the reference that came with data.
  return TCefPtr<ICefBase>(new TCefAnyRef(data));
}

void TCefBaseScopedRef::IntfAddRef() { FRefCount.fetch_add(1); }

void TCefBaseScopedRef::IntfRelease() {
  if (FRefCount.fetch_sub(1) == 1) delete this;
}

// ---------------------------------------------------------------- TCefBaseOwn

namespace {
constexpr size_t kOwnerSlot = sizeof(void*);
}

// Lays out one block as a pointer to this object followed by the engine structure. With 8-byte
// pointers, a block at 0x1000 has its structure at 0x1008. calloc leaves the callbacks not set
// here null, which the engine takes as not implemented. structSize must cover at least the base
// header, which is written below.
TCefBaseOwn::TCefBaseOwn(size_t structSize) {
  FBlock = static_cast<unsigned char*>(std::calloc(1, structSize + kOwnerSlot));
  if (!FBlock) throw std::bad_alloc();
  TCefBaseOwn* self = this;
  std::memcpy(FBlock, &self, kOwnerSlot);
  FData = reinterpret_cast<cef_base_ref_counted_t*>(FBlock + kOwnerSlot);
  FData->size = structSize;
  FData->add_ref = &HeaderAddRef;
  FData->release = &HeaderRelease;
  FData->has_one_ref = &HeaderHasOneRef;
  FData->has_at_least_one_ref = &HeaderHasAtLeastOneRef;
}

// FBlock is what calloc returned; FData points one slot further in and can't be passed to free.
TCefBaseOwn::~TCefBaseOwn() { std::free(FBlock); }

// Steps back one slot from the structure to read the owner, so data must come from a TCefBaseOwn
// block; a structure made by the engine has no such slot.
TCefBaseOwn* TCefBaseOwn::FromData(const void* data) {
  if (!data) return nullptr;
  TCefBaseOwn* owner;
  std::memcpy(&owner, static_cast<const unsigned char*>(data) - kOwnerSlot, kOwnerSlot);
  return owner;
}

void TCefBaseOwn::IntfAddRef() { FRefCount.fetch_add(1); }

void TCefBaseOwn::IntfRelease() { ReleaseAndCheck(); }

bool TCefBaseOwn::ReleaseAndCheck() {
  // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
  // After delete no member may be touched.
  if (FRefCount.fetch_sub(1) != 1) return false;
  delete this;
  return true;
}

void* TCefBaseOwn::Wrap() {
  IntfAddRef();
  return FData;
}

void CEF_CALLBACK TCefBaseOwn::HeaderAddRef(cef_base_ref_counted_t* self) {
  FromData(self)->IntfAddRef();
}

int CEF_CALLBACK TCefBaseOwn::HeaderRelease(cef_base_ref_counted_t* self) {
  return FromData(self)->ReleaseAndCheck() ? 1 : 0;
}

int CEF_CALLBACK TCefBaseOwn::HeaderHasOneRef(cef_base_ref_counted_t* self) {
  // A snapshot only: another thread may change the count right after the load.
  return FromData(self)->FRefCount.load() == 1 ? 1 : 0;
}

int CEF_CALLBACK TCefBaseOwn::HeaderHasAtLeastOneRef(cef_base_ref_counted_t* self) {
  return FromData(self)->FRefCount.load() >= 1 ? 1 : 0;
}

// ---------------------------------------------------------------- strings

TCefStringWrap::TCefStringWrap(const std::wstring& text) {
  if (!text.empty()) cef_string_utf16_copy(text.data(), text.size(), &FOwn);
}

TCefStringWrap::~TCefStringWrap() {
  // A wrapper pointed at a string elsewhere, such as a record's field, leaves that text to its
  // holder.
  if (FTarget == &FOwn) Clear();
}

void TCefStringWrap::Assign(const std::wstring& text) {
  if (!FTarget) return;
  Clear();
  if (!text.empty()) cef_string_utf16_copy(text.data(), text.size(), FTarget);
}

void TCefStringWrap::Clear() {
  if (!FTarget) return;
  // Without a dtor the text is borrowed, so it is only forgotten, not freed. Zeroing makes a
  // second Clear harmless.
  if (FTarget->dtor) cef_string_clear(FTarget);
  std::memset(FTarget, 0, sizeof(*FTarget));
}

std::wstring TCefStringWrap::ToString() const { return CefString(FTarget); }

std::wstring CefString(const cef_string_t* str) {
  if (!str || str->length == 0 || !str->str) return std::wstring();
  // The length is passed explicitly, so null characters inside the text survive.
  return std::wstring(str->str, str->length);
}

std::wstring CefUserFreeToString(cef_string_userfree_t str) {
  if (!str) return std::wstring();
  // The destructor frees the engine's string after the result is built, and also when building it
  // throws.
  struct TFree {
    cef_string_userfree_t S;
    ~TFree() { cef_string_userfree_free(S); }
  } freeLater{str};
  return CefString(str);
}

// ---------------------------------------------------------------- multimap

TCefStringMultimapWrap::TCefStringMultimapWrap() : FHandle(cef_string_multimap_alloc()) {}

TCefStringMultimapWrap::~TCefStringMultimapWrap() {
  if (FHandle) cef_string_multimap_free(FHandle);
}

int TCefStringMultimapWrap::Append(const std::wstring& key, const std::wstring& value) {
  if (!FHandle) return 0;
  TCefStringWrap k(key), v(value);
  return cef_string_multimap_append(FHandle, k.Target(), v.Target());
}

void TCefStringMultimapWrap::AppendAll(const TKeyValueRecordDynArray& pairs) {
  for (const TKeyValueRecord& p : pairs) Append(p.Key, p.Value);
}

TKeyValueRecordDynArray TCefStringMultimapWrap::Pairs() const {
  TKeyValueRecordDynArray pairs;
  // Walks by index rather than by key, so a key appended twice, as with repeated headers, gives
  // two pairs.
  for (int i = 0; i < Size(); ++i) {
    TKeyValueRecord pair;
    Key(i, pair.Key);
    Value(i, pair.Value);
    pairs.push_back(std::move(pair));
  }
  return pairs;
}

int TCefStringMultimapWrap::Size() const {
  return FHandle ? static_cast<int>(cef_string_multimap_size(FHandle)) : 0;
}

bool TCefStringMultimapWrap::Key(int index, std::wstring& text) const {
  // A negative index is stopped before the cast, which would turn -1 into a huge size_t. On
  // failure text keeps its old value.
  if (!FHandle || index < 0) return false;
  TCefStringWrap s;
  if (!cef_string_multimap_key(FHandle, static_cast<size_t>(index), s.Target())) return false;
  text = s.ToString();
  return true;
}

bool TCefStringMultimapWrap::Value(int index, std::wstring& text) const {
  if (!FHandle || index < 0) return false;
  TCefStringWrap s;
  if (!cef_string_multimap_value(FHandle, static_cast<size_t>(index), s.Target())) return false;
  text = s.ToString();
  return true;
}

// ---------------------------------------------------------------- records

TCefSettingsWrap::TCefSettingsWrap(cef_settings_t* record) : TCefRecordWrap(record) {
  using R = cef_settings_t;
  // Only string fields are bound here; callers reach the others through Record().
  BrowserSubprocessPath = Field(&R::browser_subprocess_path);
  FrameworkDirPath = Field(&R::framework_dir_path);
  MainBundlePath = Field(&R::main_bundle_path);
  CachePath = Field(&R::cache_path);
  RootCachePath = Field(&R::root_cache_path);
  UserDataPath = Field(&R::user_data_path);
  UserAgent = Field(&R::user_agent);
  ProductVersion = Field(&R::product_version);
  Locale = Field(&R::locale);
  LogFile = Field(&R::log_file);
  JavascriptFlags = Field(&R::javascript_flags);
  ResourcesDirPath = Field(&R::resources_dir_path);
  LocalesDirPath = Field(&R::locales_dir_path);
  AcceptLanguageList = Field(&R::accept_language_list);
  ApplicationClientIdForFileScanning = Field(&R::application_client_id_for_file_scanning);
}

TCefBrowserSettingsWrap::TCefBrowserSettingsWrap(cef_browser_settings_t* record)
    : TCefRecordWrap(record) {
  using R = cef_browser_settings_t;
  StandardFontFamily = Field(&R::standard_font_family);
  FixedFontFamily = Field(&R::fixed_font_family);
  SerifFontFamily = Field(&R::serif_font_family);
  SansSerifFontFamily = Field(&R::sans_serif_font_family);
  CursiveFontFamily = Field(&R::cursive_font_family);
  FantasyFontFamily = Field(&R::fantasy_font_family);
  DefaultEncoding = Field(&R::default_encoding);
  AcceptLanguageList = Field(&R::accept_language_list);
}

TCefCookieWrap::TCefCookieWrap(cef_cookie_t* record) : TCefRecordWrap(record) {
  Name = Field(&cef_cookie_t::name);
  Value = Field(&cef_cookie_t::value);
  Domain = Field(&cef_cookie_t::domain);
  Path = Field(&cef_cookie_t::path);
}

TCefWindowInfoWrap::TCefWindowInfoWrap(cef_window_info_t* record) : TCefRecordWrap(record) {
  WindowName = Field(&cef_window_info_t::window_name);
}

// ---------------------------------------------------------------- time

TDateTime CefTimeToDateTime(const cef_time_t& time, bool toLocal) {
  TDateTime value = 0;
  // A record that forms no valid date gives 0, with no zone shift applied.
  if (!TryMakeDateTime(time.year, time.month, time.day_of_month, time.hour, time.minute,
                       time.second, time.millisecond, value))
    return 0;
  return toLocal ? UTCToLocalDateTime(value) : value;
}

void DateTimeToCefTime(bool fromLocal, cef_time_t& time, TDateTime value) {
  // The shift comes before decoding, so the weekday is also that of the UTC date. A value that
  // can't be decoded leaves time untouched.
  if (fromLocal) value = LocalTimeToUTC(value);
  int year, month, day, hour, minute, second, ms;
  if (!TryDecodeDateTime(value, year, month, day, hour, minute, second, ms)) return;
  time.year = year;
  time.month = month;
  // ISO counts Monday as 1 to Sunday as 7; the remainder turns 7 into 0 and keeps 1 to 6.
  time.day_of_week = DayOfWeekISO(value) % 7;  // 0 = Sunday
  time.day_of_month = day;
  time.hour = hour;
  time.minute = minute;
  time.second = second;
  time.millisecond = ms;
}

// ---------------------------------------------------------------- free engine routines

int CefExecuteProcess(HINSTANCE instance, const TCefPtr<ICefApp>& app, void* sandboxInfo) {
  cef_main_args_t args = {instance};
  // Returns -1 at once in the browser process; in a sub-process it blocks until that process's
  // work ends and returns its exit code.
  return cef_execute_process(&args, CefWrapArg<cef_app_t>(app), sandboxInfo);
}

bool CefInitialize(HINSTANCE instance, TCefSettingsWrap& settings, const TCefPtr<ICefApp>& app,
                   void* sandboxInfo) {
  cef_main_args_t args = {instance};
  const bool ok =
      cef_initialize(&args, settings.Record(), CefWrapArg<cef_app_t>(app), sandboxInfo) != 0;
  // Set only on success, so callbacks made during cef_initialize pass CefCheckThread untested.
  if (ok) EngineRunning = true;
  return ok;
}

void CefShutdown() {
  // Cleared first, so checks made during or after the shutdown no longer call into the engine.
  EngineRunning = false;
  cef_shutdown();
}

void CefSetOSModalLoop(bool modal) { cef_set_osmodal_loop(CefBool(modal)); }

void CefRefreshWebPlugins() { cef_refresh_web_plugins(); }
