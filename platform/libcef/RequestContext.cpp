/*
 * Implements the request context objects of CEF's C interface: function tables over a counted
 * TContext whose preferences live in a TStorage that several contexts may share. The exported
 * functions at the end create contexts through NewContext, which fills the table and tells the
 * handler on the UI thread. Preferences are read and changed under the storage's lock, and only
 * names from Defaults exist. Object arguments arrive with a reference that the callee must give
 * back, so each function releases or keeps what it is handed on every path. Calls that finish
 * later hand that reference to a UI task.
 */
#include "platform/libcef/RequestContext.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/libcef/Counted.h"
#include "platform/libcef/NetErrors.h"
#include "platform/libcef/Runtime.h"
#include "platform/libcef/Value.h"

namespace standin {
namespace {

TValueData IntValue(int v) {
  TValueData d;
  d.Type = VTYPE_INT;
  d.Int = v;
  return d;
}
TValueData BoolValue(bool v) {
  TValueData d;
  d.Type = VTYPE_BOOL;
  d.Bool = v;
  return d;
}
TValueData StringValue(const std::wstring& v) {
  TValueData d;
  d.Type = VTYPE_STRING;
  d.String = v;
  return d;
}

// The full set of known preferences, with their types as well as their values. No code here adds
// or removes names in a storage, so Defaults().at(name) finds every name that a storage holds.
const std::map<std::wstring, TValueData>& Defaults() {
  static const std::map<std::wstring, TValueData> defaults = {
      {L"profile.default_content_setting_values.plugins", IntValue(2)},
      {L"intl.accept_languages", StringValue(L"en-US,en")},
      {L"enable_do_not_track", BoolValue(false)},
      {L"webkit.webprefs.javascript_enabled", BoolValue(true)},
  };
  return defaults;
}

// The storage that contexts share: their preferences.
struct TStorage {
  std::mutex Lock;
  std::map<std::wstring, TValueData> Prefs = Defaults();
};

struct TContext {
  cef_request_context_t S{};
  // Starts at one, the reference that NewContext's caller receives.
  std::atomic<long> Refs{1};
  bool Global = false;
  std::shared_ptr<TStorage> Storage;
  // Owned: NewContext takes over the caller's reference and the destructor gives it back.
  cef_request_context_handler_t* Handler = nullptr;
  std::wstring CachePath;
  ~TContext() { ReleaseOf(Handler); }
};

TContext* Self(cef_request_context_t* s) { return CountedOf<TContext>(s); }

// The other context of a call: its storage, the reference released.
std::shared_ptr<TStorage> StorageOf(cef_request_context_t* other) {
  // The shared pointer is copied before the release, because that release may destroy the context
  // and its own hold on the storage.
  std::shared_ptr<TStorage> storage = other ? Self(other)->Storage : nullptr;
  ReleaseOf(other);
  return storage;
}

void CompleteLater(cef_completion_callback_t* callback) {
  if (!callback) return;
  // The callback's reference goes with the task, which releases it after the call. When the task
  // cannot be posted it is released here instead, so it is given back once either way and
  // on_complete is not called.
  if (!PostUITask([callback] {
        callback->on_complete(callback);
        ReleaseOf(callback);
      }))
    ReleaseOf(callback);
}

void SetError(cef_string_t* error, const std::wstring& text) {
  if (error) cef_string_utf16_set(text.c_str(), text.size(), error, 1);
}

int CEF_CALLBACK IsSame(cef_request_context_t* self, cef_request_context_t* other) {
  // Compared before the release, though only the pointers matter: two contexts sharing one storage
  // are still not the same.
  const int same = self == other;
  ReleaseOf(other);
  return same;
}
int CEF_CALLBACK IsSharingWith(cef_request_context_t* self, cef_request_context_t* other) {
  // A null other answers 0 without calling StorageOf; otherwise StorageOf also gives the
  // argument's reference back.
  return other && Self(self)->Storage == StorageOf(other);
}
int CEF_CALLBACK IsGlobal(cef_request_context_t* self) { return Self(self)->Global; }
cef_request_context_handler_t* CEF_CALLBACK GetHandler(cef_request_context_t* self) {
  // The returned handler carries a reference of its own, which the caller releases.
  AddRefOf(Self(self)->Handler);
  return Self(self)->Handler;
}
cef_string_userfree_t CEF_CALLBACK GetCachePath(cef_request_context_t* self) {
  return Self(self)->CachePath.empty() ? nullptr : UserFreeOf(Self(self)->CachePath);
}
cef_cookie_manager_t* CEF_CALLBACK GetCookieManager(cef_request_context_t*,
                                                   cef_completion_callback_t* callback) {
  // All contexts use the global cookie manager; separate storages separate only preferences.
  return cef_cookie_manager_get_global_manager(callback);
}
int CEF_CALLBACK RegisterSchemeHandlerFactory(cef_request_context_t*, const cef_string_t*,
                                              const cef_string_t*, cef_scheme_handler_factory_t* f) {
  // No factory is kept: its reference is given back, and 0 tells the caller that nothing was
  // registered.
  ReleaseOf(f);
  return 0;
}
int CEF_CALLBACK ClearSchemeHandlerFactories(cef_request_context_t*) { return 1; }
void CEF_CALLBACK PurgePluginListCache(cef_request_context_t*, int) {}

int CEF_CALLBACK HasPreference(cef_request_context_t* self, const cef_string_t* name) {
  TStorage& s = *Self(self)->Storage;
  std::lock_guard<std::mutex> guard(s.Lock);
  return s.Prefs.count(TextOf(name)) != 0;
}
cef_value_t* CEF_CALLBACK GetPreference(cef_request_context_t* self, const cef_string_t* name) {
  TStorage& s = *Self(self)->Storage;
  std::lock_guard<std::mutex> guard(s.Lock);
  auto it = s.Prefs.find(TextOf(name));
  return it == s.Prefs.end() ? nullptr : NewValue(it->second);
}
// The preferences as the engine gives them: a dictionary per part of the
// dotted names ("a.b.c" is a/b/c), without the defaults unless asked.
cef_dictionary_value_t* CEF_CALLBACK GetAllPreferences(cef_request_context_t* self, int includeDefaults) {
  // Works on a copy, so the lock is not held while the dictionaries are built.
  std::map<std::wstring, TValueData> prefs;
  {
    TStorage& s = *Self(self)->Storage;
    std::lock_guard<std::mutex> guard(s.Lock);
    prefs = s.Prefs;
  }
  cef_dictionary_value_t* root = cef_dictionary_value_create();
  for (const auto& [name, data] : prefs) {
    // Compares by value: a preference that was set to its default value is left out as well.
    if (!includeDefaults && data == Defaults().at(name)) continue;
    cef_dictionary_value_t* node = root;
    // node holds one reference of its own at each level. This one balances the release in the loop
    // or after it, and root keeps the reference that is returned.
    AddRefOf(node);
    size_t from = 0;
    // For "intl.accept_languages" the dot is at 4: part is "intl", from becomes 5, and the rest
    // "accept_languages" is the key of the value. A name without a dot, such as
    // "enable_do_not_track", goes straight into root.
    for (size_t dot = name.find(L'.'); dot != std::wstring::npos; dot = name.find(L'.', from)) {
      const std::wstring part = name.substr(from, dot - from);
      const cef_string_t key = ViewOf(part);
      // Created only for the first name with this part; later names join the same dictionary. The
      // new dictionary is handed over here, so it is fetched again below to get a reference for
      // node.
      if (node->get_type(node, &key) != VTYPE_DICTIONARY) node->set_dictionary(node, &key, cef_dictionary_value_create());
      cef_dictionary_value_t* child = node->get_dictionary(node, &key);
      ReleaseOf(node);
      node = child;
      from = dot + 1;
    }
    const std::wstring last = name.substr(from);
    const cef_string_t key = ViewOf(last);
    node->set_value(node, &key, NewValue(data));
    ReleaseOf(node);
  }
  return root;
}
int CEF_CALLBACK CanSetPreference(cef_request_context_t* self, const cef_string_t* name) {
  // HasPreference takes the storage's lock itself, so this must not be called with that lock held:
  // std::mutex cannot be locked twice by one thread.
  return OnUIThread() && HasPreference(self, name);
}
int CEF_CALLBACK SetPreference(cef_request_context_t* self, const cef_string_t* name,
                               cef_value_t* value, cef_string_t* error) {
  // Read and released before any check, so the early returns below need not care about the
  // reference.
  const TValueData data = ReadValue(value);
  ReleaseOf(value);
  const std::wstring key = TextOf(name);
  if (!OnUIThread()) {
    SetError(error, L"Preferences can only be set on the UI thread");
    return 0;
  }
  TStorage& s = *Self(self)->Storage;
  std::lock_guard<std::mutex> guard(s.Lock);
  auto it = s.Prefs.find(key);
  if (it == s.Prefs.end()) {
    SetError(error, L"Trying to modify an unregistered preference: " + key);
    return 0;
  }
  // An empty value resets the preference to its default and counts as success; it is not a type
  // mismatch.
  if (data.Type == VTYPE_INVALID || data.Type == VTYPE_NULL) {
    it->second = Defaults().at(key);
    return 1;
  }
  // A preference keeps the type it has in Defaults: a string for "enable_do_not_track" is refused
  // and the old value stays.
  if (data.Type != it->second.Type) {
    SetError(error, L"Trying to set a preference of another type: " + key);
    return 0;
  }
  it->second = data;
  return 1;
}
void CEF_CALLBACK ClearCertificateExceptions(cef_request_context_t*, cef_completion_callback_t* c) {
  // There are no exceptions kept here to clear, so only the completion is reported, from a UI task
  // and not from within this call.
  CompleteLater(c);
}
void CEF_CALLBACK ClearHttpAuthCredentials(cef_request_context_t*, cef_completion_callback_t* c) {
  CompleteLater(c);
}
void CEF_CALLBACK CloseAllConnections(cef_request_context_t*, cef_completion_callback_t* c) {
  CompleteLater(c);
}
// The host name of an origin: a URL's host ("http://example.com:8080/"
// gives "example.com", "http://[::1]/" gives "::1"), else the text itself.
std::string HostOf(const std::wstring& origin) {
  std::string text = Utf8Of(origin);
  const size_t scheme = text.find("://");
  if (scheme != std::string::npos) {
    text = text.substr(scheme + 3);
    // Cutting at the first '/', '?' or '#' comes before the search for '@', which could otherwise
    // find one in the path.
    text = text.substr(0, text.find_first_of("/?#"));
    const size_t user = text.rfind('@');
    if (user != std::string::npos) text = text.substr(user + 1);
    if (!text.empty() && text.front() == '[') return text.substr(1, text.find(']') - 1);
    return text.substr(0, text.find(':'));
  }
  // A bare bracketed address loses its brackets: "[::1]" has 5 characters, and the 3 from index 1
  // are "::1".
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') return text.substr(1, text.size() - 2);
  return text;
}

// Resolves host through libcef.dll's own getaddrinfo import (the one the
// program's engine DNS cache patches): ERR_NONE with the addresses, each
// once, in the resolver's order, or the engine's ERR_NAME_NOT_RESOLVED.
int ResolveAddresses(const std::string& host, std::vector<std::wstring>& addresses) {
  if (host.empty()) return NetErrorCode("ERR_NAME_NOT_RESOLVED");
  WSADATA wsa;
  // Winsock counts its startups per process, so each successful one here is matched by one
  // WSACleanup, after the list is freed.
  const bool started = WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
  addrinfo hints = {};
  // Asks for IPv4 and IPv6 addresses alike. Naming one socket type keeps the resolver from listing
  // an address once for each type.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &list) == 0) {
    for (const addrinfo* a = list; a; a = a->ai_next) {
      const void* address = nullptr;
      if (a->ai_family == AF_INET) address = &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
      if (a->ai_family == AF_INET6) address = &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr;
      char text[INET6_ADDRSTRLEN] = {};
      // Entries of other families leave address null and are skipped, as are those that cannot be
      // written as text.
      if (!address || !inet_ntop(a->ai_family, address, text, sizeof(text))) continue;
      const std::wstring ip = WideOf(text);
      if (std::find(addresses.begin(), addresses.end(), ip) == addresses.end()) addresses.push_back(ip);
    }
    freeaddrinfo(list);
  }
  if (started) WSACleanup();
  // Decided by what was collected, not by getaddrinfo's return: a list without a usable address
  // also counts as not resolved.
  return addresses.empty() ? NetErrorCode("ERR_NAME_NOT_RESOLVED") : static_cast<int>(ERR_NONE);
}

// The look-up runs on a worker thread; the callback hears of it on the UI
// thread with the addresses (an empty list when it failed, as the engine
// hands it). Without a running engine the callback is released unheard.
void CEF_CALLBACK ResolveHost(cef_request_context_t*, const cef_string_t* origin,
                              cef_resolve_callback_t* callback) {
  if (!callback) return;
  // The host is taken out of origin before the thread starts, since the caller's string need not
  // outlive this call. The callback's reference passes to the thread and then to the task.
  std::thread([host = HostOf(TextOf(origin)), callback] {
    // Shared with the task, which may run after this worker thread has ended.
    auto addresses = std::make_shared<std::vector<std::wstring>>();
    const int result = ResolveAddresses(host, *addresses);
    if (!PostUITask([callback, result, addresses] {
          cef_string_list_t list = cef_string_list_alloc();
          for (const std::wstring& ip : *addresses) {
            const cef_string_t s = ViewOf(ip);
            cef_string_list_append(list, &s);
          }
          callback->on_resolve_completed(callback, static_cast<cef_errorcode_t>(result), list);
          // The list belongs to this task and is gone after the call, so a callback that needs the
          // addresses later must copy them.
          cef_string_list_free(list);
          ReleaseOf(callback);
        }))
      ReleaseOf(callback);
  }).detach();
}
void CEF_CALLBACK LoadExtension(cef_request_context_t*, const cef_string_t*,
                                cef_dictionary_value_t* manifest, cef_extension_handler_t* handler) {
  // No extension is loaded and the handler is not told; the two references are simply given back.
  ReleaseOf(manifest);
  ReleaseOf(handler);
}
int CEF_CALLBACK NoExtension(cef_request_context_t*, const cef_string_t*) { return 0; }
int CEF_CALLBACK GetExtensions(cef_request_context_t*, cef_string_list_t) { return 0; }
cef_extension_t* CEF_CALLBACK GetExtension(cef_request_context_t*, const cef_string_t*) {
  return nullptr;
}
cef_media_router_t* CEF_CALLBACK GetMediaRouter(cef_request_context_t*) { return nullptr; }

// Takes over the caller's reference to handler and returns a context with one reference for the
// caller. The storage decides whom it shares preferences with.
cef_request_context_t* NewContext(std::shared_ptr<TStorage> storage,
                                  cef_request_context_handler_t* handler, bool global) {
  auto* c = new TContext;
  InitCounted(c);
  c->Global = global;
  c->Storage = std::move(storage);
  c->Handler = handler;
  cef_request_context_t& s = c->S;
  s.is_same = &IsSame;
  s.is_sharing_with = &IsSharingWith;
  s.is_global = &IsGlobal;
  s.get_handler = &GetHandler;
  s.get_cache_path = &GetCachePath;
  s.get_cookie_manager = &GetCookieManager;
  s.register_scheme_handler_factory = &RegisterSchemeHandlerFactory;
  s.clear_scheme_handler_factories = &ClearSchemeHandlerFactories;
  s.purge_plugin_list_cache = &PurgePluginListCache;
  s.has_preference = &HasPreference;
  s.get_preference = &GetPreference;
  s.get_all_preferences = &GetAllPreferences;
  s.can_set_preference = &CanSetPreference;
  s.set_preference = &SetPreference;
  s.clear_certificate_exceptions = &ClearCertificateExceptions;
  s.clear_http_auth_credentials = &ClearHttpAuthCredentials;
  s.close_all_connections = &CloseAllConnections;
  s.resolve_host = &ResolveHost;
  s.load_extension = &LoadExtension;
  s.did_load_extension = &NoExtension;
  s.has_extension = &NoExtension;
  s.get_extensions = &GetExtensions;
  s.get_extension = &GetExtension;
  s.get_media_router = &GetMediaRouter;
  if (handler && handler->on_request_context_initialized) {
    // The task needs its own references to both objects, because the caller may release the
    // context before the task runs.
    AddRefOf(&c->S);
    AddRefOf(handler);
    cef_request_context_t* self = &c->S;
    if (!PostUITask([self, handler] {
          // With the caller still holding one, the context's count goes from 2 to 3 here, the
          // handler's release of its argument brings it to 2, and the task's release below leaves
          // 1.
          AddRefOf(self);  // the callback's argument reference
          handler->on_request_context_initialized(handler, self);
          ReleaseOf(handler);
          ReleaseOf(self);
        })) {
      // No task will run, so the two references taken for it are returned; the context itself
      // stays valid for the caller.
      ReleaseOf(handler);
      ReleaseOf(&c->S);
    }
  }
  return &c->S;
}

}  // namespace
}  // namespace standin

LIBCEF_EXPORT cef_request_context_t* cef_request_context_get_global_context() {
  // One context for the process, never freed (it keeps one reference).
  static cef_request_context_t* const global =
      standin::NewContext(std::make_shared<standin::TStorage>(), nullptr, true);
  // Each caller gets a reference of its own. The first one, from NewContext, is never released, so
  // balanced callers cannot bring the count to zero.
  standin::AddRefOf(global);
  return global;
}

LIBCEF_EXPORT cef_request_context_t* cef_request_context_create_context(
    const cef_request_context_settings_t* settings, cef_request_context_handler_t* handler) {
  // A new storage each time: preferences start from the defaults and are not shared, even between
  // contexts given the same cache path.
  cef_request_context_t* c =
      standin::NewContext(std::make_shared<standin::TStorage>(), handler, false);
  if (settings) standin::CountedOf<standin::TContext>(c)->CachePath = standin::TextOf(&settings->cache_path);
  return c;
}

LIBCEF_EXPORT cef_request_context_t* cef_create_context_shared(
    cef_request_context_t* other, cef_request_context_handler_t* handler) {
  if (!other) {
    // The handler's reference was handed over with the call, so it must be given back even though
    // no context is made.
    standin::ReleaseOf(handler);
    return nullptr;
  }
  // Also releases other. The new context keeps the storage alive by itself, so the two may be
  // released in either order.
  std::shared_ptr<standin::TStorage> storage = standin::StorageOf(other);
  return standin::NewContext(std::move(storage), handler, false);
}
