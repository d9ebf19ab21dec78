/*
 * Builds the reference-counted request, response, post data and element objects that are passed
 * around through CEF's C structures. Each object embeds its C structure as S. A maker function
 * fills S with function pointers, and those functions use CountedOf to get from S back to the
 * object and work on its fields under that object's lock. Text is held as UTF-16 inside the
 * objects and as UTF-8 in the plain data structs, so NewRequest, ReadRequest, NewResponse and
 * ReadResponse convert at that border. A request owns one reference to its post data, which in
 * turn owns one to each element.
 */
#include "platform/libcef/NetObjects.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/libcef/Counted.h"

namespace standin {

// This library does not link the common library, so it converts its UTF-8 itself.
std::wstring WideOf(const std::string& s) {
  // The conversion call fails on a length of zero, so empty text has to return before it.
  if (s.empty()) return {};
  // The first call only measures and the second one writes. The explicit length means no
  // terminator is counted: the two UTF-8 bytes of "é" give n = 1, and a zero byte inside the text
  // is converted like any other character.
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// Mirrors WideOf with the same measure-then-write pair: L"é" is one UTF-16 unit and gives n = 2
// bytes. The last two arguments must be null, because Windows rejects a default character for
// CP_UTF8.
std::string Utf8Of(const std::wstring& s) {
  if (s.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

namespace {

using TWideHeaders = std::vector<std::pair<std::wstring, std::wstring>>;

// Compares ordinally and ignores case, so the result does not depend on the user's locale:
// "Content-Type" equals "content-type". Unequal lengths settle it before the call.
bool SameName(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() &&
         CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Header lists <-> the engine's string multimap.
void FillMultimap(const TWideHeaders& headers, cef_string_multimap_t map) {
  if (!map) return;
  // The map ends up holding exactly these headers, whatever it held before. Appending keeps
  // repeated names as separate entries and in list order.
  cef_string_multimap_clear(map);
  for (const auto& h : headers) {
    const cef_string_t k = ViewOf(h.first), v = ViewOf(h.second);
    cef_string_multimap_append(map, &k, &v);
  }
}
TWideHeaders ReadMultimap(cef_string_multimap_t map) {
  TWideHeaders out;
  const size_t n = map ? cef_string_multimap_size(map) : 0;
  for (size_t i = 0; i < n; ++i) {
    // The engine's calls allocate text into k and v, so both start out empty in each pass and are
    // cleared after TextOf has read them; without the clearing every header would leak two
    // strings.
    cef_string_t k = {}, v = {};
    cef_string_multimap_key(map, i, &k);
    cef_string_multimap_value(map, i, &v);
    out.emplace_back(TextOf(&k), TextOf(&v));
    cef_string_utf16_clear(&k);
    cef_string_utf16_clear(&v);
  }
  return out;
}
// With repeated names the first one in the list wins. The caller owns the returned string and has
// to free it.
cef_string_userfree_t FindHeader(const TWideHeaders& headers, const cef_string_t* name) {
  const std::wstring n = TextOf(name);
  for (const auto& h : headers)
    if (SameName(h.first, n)) return UserFreeOf(h.second);
  return UserFreeOf(L"");
}
// Sets, replaces or deletes a header by name, ignoring case. With overwrite, every header of that
// name goes and the new one is appended at the end: setting A to 9 in [A:1, B:2, a:3] gives [B:2,
// A:9]. An empty value with overwrite just deletes.
void SetHeader(TWideHeaders& headers, const cef_string_t* name, const cef_string_t* value,
               int overwrite) {
  const std::wstring n = TextOf(name), v = TextOf(value);
  if (n.empty()) return;
  auto it = std::find_if(headers.begin(), headers.end(), [&](const auto& h) { return SameName(h.first, n); });
  if (it == headers.end()) {
    if (!v.empty()) headers.emplace_back(n, v);
    return;
  }
  // Without overwrite an existing header stays as it is, even when the new value is empty.
  if (!overwrite) return;
  headers.erase(std::remove_if(headers.begin(), headers.end(), [&](const auto& h) { return SameName(h.first, n); }),
                headers.end());
  if (!v.empty()) headers.emplace_back(n, v);
}

// ---------------------------------------------------------------- post data element

struct TPostDataElement {
  // The C structure callers hold a pointer to; Element() leads from it back to this object.
  cef_post_data_element_t S{};
  // Starts at one: whoever creates the object owns that first reference.
  std::atomic<int> Refs{1};
  std::mutex Lock;
  cef_postdataelement_type_t Type = PDE_TYPE_EMPTY;
  // Type decides which of Bytes and File counts. Each setter clears the one that does not apply,
  // so stale content never remains beside the new.
  std::string Bytes;
  std::wstring File;
};
TPostDataElement* Element(cef_post_data_element_t* s) { return CountedOf<TPostDataElement>(s); }

int CEF_CALLBACK EIsReadOnly(cef_post_data_element_t*) { return 0; }
void CEF_CALLBACK ESetToEmpty(cef_post_data_element_t* self) {
  std::lock_guard<std::mutex> guard(Element(self)->Lock);
  Element(self)->Type = PDE_TYPE_EMPTY;
  Element(self)->Bytes.clear();
  Element(self)->File.clear();
}
void CEF_CALLBACK ESetToFile(cef_post_data_element_t* self, const cef_string_t* file) {
  std::lock_guard<std::mutex> guard(Element(self)->Lock);
  Element(self)->Type = PDE_TYPE_FILE;
  Element(self)->Bytes.clear();
  Element(self)->File = TextOf(file);
}
// Copies the data, so the caller's buffer may go away afterwards. A null pointer gives a bytes
// element of length zero, whatever size says.
void CEF_CALLBACK ESetToBytes(cef_post_data_element_t* self, size_t size, const void* bytes) {
  std::lock_guard<std::mutex> guard(Element(self)->Lock);
  Element(self)->Type = PDE_TYPE_BYTES;
  Element(self)->File.clear();
  Element(self)->Bytes.assign(bytes ? static_cast<const char*>(bytes) : "", bytes ? size : 0);
}
cef_postdataelement_type_t CEF_CALLBACK EGetType(cef_post_data_element_t* self) {
  std::lock_guard<std::mutex> guard(Element(self)->Lock);
  return Element(self)->Type;
}
cef_string_userfree_t CEF_CALLBACK EGetFile(cef_post_data_element_t* self) {
  std::lock_guard<std::mutex> guard(Element(self)->Lock);
  return UserFreeOf(Element(self)->File);
}
size_t CEF_CALLBACK EGetBytesCount(cef_post_data_element_t* self) {
  std::lock_guard<std::mutex> guard(Element(self)->Lock);
  return Element(self)->Bytes.size();
}
// Copies at most size bytes from the start and returns how many were copied: with 4 bytes stored
// and room for 10 it returns 4. A null buffer returns 0. There is no read position, so a second
// call starts at the first byte again.
size_t CEF_CALLBACK EGetBytes(cef_post_data_element_t* self, size_t size, void* bytes) {
  std::lock_guard<std::mutex> guard(Element(self)->Lock);
  const size_t n = std::min(size, Element(self)->Bytes.size());
  if (bytes && n) std::memcpy(bytes, Element(self)->Bytes.data(), n);
  return bytes ? n : 0;
}

// Returns an empty element with one reference, owned by the caller. A function added to the C
// structure must be assigned here too, since S starts zeroed and a skipped pointer stays null.
cef_post_data_element_t* NewElement() {
  auto* e = new TPostDataElement;
  InitCounted(e);
  cef_post_data_element_t& s = e->S;
  s.is_read_only = &EIsReadOnly;
  s.set_to_empty = &ESetToEmpty;
  s.set_to_file = &ESetToFile;
  s.set_to_bytes = &ESetToBytes;
  s.get_type = &EGetType;
  s.get_file = &EGetFile;
  s.get_bytes_count = &EGetBytesCount;
  s.get_bytes = &EGetBytes;
  return &e->S;
}

// Bytes of an element: its bytes, or the file's content.
std::string ElementBytes(cef_post_data_element_t* e) {
  // Works through the structure's function pointers and not through Element(), because the element
  // may come from another implementation whose memory is not a TPostDataElement.
  if (!e || !e->get_type) return {};
  if (e->get_type(e) == PDE_TYPE_BYTES) {
    std::string out(e->get_bytes_count(e), '\0');
    // The size and the bytes are fetched in two calls, and the element may change in between.
    // Resizing to the count actually copied drops the unused tail if it shrank.
    out.resize(e->get_bytes(e, out.size(), out.data()));
    return out;
  }
  if (e->get_type(e) != PDE_TYPE_FILE) return {};
  // The name is an allocated string that belongs to this function, so it is copied into file and
  // then freed before the file is opened.
  cef_string_userfree_t name = e->get_file(e);
  const std::wstring file = TextOf(name);
  cef_string_userfree_utf16_free(name);
  std::string out;
  // Sharing is for reading only, so the open fails while another process has the file open for
  // writing. A file that cannot be opened contributes no bytes.
  HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return out;
  char chunk[65536];
  // At the end of the file ReadFile succeeds with got = 0, which ends the loop. A file of 100000
  // bytes arrives as 65536, then 34464, then 0.
  DWORD got = 0;
  while (ReadFile(h, chunk, sizeof(chunk), &got, nullptr) && got > 0) out.append(chunk, got);
  CloseHandle(h);  // by hand: the stand-in builds without common/
  return out;
}

// ---------------------------------------------------------------- post data

struct TPostData {
  cef_post_data_t S{};
  std::atomic<int> Refs{1};
  std::mutex Lock;
  std::vector<cef_post_data_element_t*> Elements;  // one reference each
  // Gives back the references that PAddElement took over and that were not removed earlier.
  ~TPostData() {
    for (auto* e : Elements) ReleaseOf(e);
  }
};
TPostData* Post(cef_post_data_t* s) { return CountedOf<TPostData>(s); }

int CEF_CALLBACK PIsReadOnly(cef_post_data_t*) { return 0; }
int CEF_CALLBACK PHasExcluded(cef_post_data_t*) { return 0; }
size_t CEF_CALLBACK PGetElementCount(cef_post_data_t* self) {
  std::lock_guard<std::mutex> guard(Post(self)->Lock);
  return Post(self)->Elements.size();
}
// On entry count is the room in elements, on return the number filled in: room for 2 with 3 stored
// gives 2. Without an array the count becomes 0. The caller must release each element it receives.
void CEF_CALLBACK PGetElements(cef_post_data_t* self, size_t* count, cef_post_data_element_t** elements) {
  if (!count) return;
  std::lock_guard<std::mutex> guard(Post(self)->Lock);
  const auto& all = Post(self)->Elements;
  const size_t n = elements ? std::min(*count, all.size()) : 0;
  for (size_t i = 0; i < n; ++i) {
    // The reference is taken while the lock is held, so a concurrent removal cannot free the
    // element before the caller has its own reference.
    AddRefOf(all[i]);
    elements[i] = all[i];
  }
  *count = n;
}
// Elements are matched by pointer, not by content, and only the first match is removed. Two
// references are involved: the list's, given up only on a match, and the one that came with the
// argument.
int CEF_CALLBACK PRemoveElement(cef_post_data_t* self, cef_post_data_element_t* element) {
  bool found = false;
  {
    std::lock_guard<std::mutex> guard(Post(self)->Lock);
    auto& all = Post(self)->Elements;
    auto it = std::find(all.begin(), all.end(), element);
    if (it != all.end()) {
      // The argument's reference is still held here, so this release does not destroy the element
      // while the lock is held.
      ReleaseOf(*it);
      all.erase(it);
      found = true;
    }
  }
  // The argument's reference is used up whether or not the element was found. This may be the last
  // one, so it comes after the lock is gone.
  ReleaseOf(element);
  return found;
}
int CEF_CALLBACK PAddElement(cef_post_data_t* self, cef_post_data_element_t* element) {
  if (!element) return 0;
  std::lock_guard<std::mutex> guard(Post(self)->Lock);
  Post(self)->Elements.push_back(element);  // takes the argument's reference
  return 1;
}
// The list is emptied under the lock but the references are released after it, so no element is
// destroyed while other callers wait for this lock.
void CEF_CALLBACK PRemoveElements(cef_post_data_t* self) {
  std::vector<cef_post_data_element_t*> gone;
  {
    std::lock_guard<std::mutex> guard(Post(self)->Lock);
    gone.swap(Post(self)->Elements);
  }
  for (auto* e : gone) ReleaseOf(e);
}

// Returns post data without elements and with one reference, owned by the caller.
cef_post_data_t* NewPostData() {
  auto* p = new TPostData;
  InitCounted(p);
  cef_post_data_t& s = p->S;
  s.is_read_only = &PIsReadOnly;
  s.has_excluded_elements = &PHasExcluded;
  s.get_element_count = &PGetElementCount;
  s.get_elements = &PGetElements;
  s.remove_element = &PRemoveElement;
  s.add_element = &PAddElement;
  s.remove_elements = &PRemoveElements;
  return &p->S;
}

// All bytes of post data (any implementation of the structure).
std::string PostDataBytes(cef_post_data_t* post) {
  if (!post || !post->get_element_count || !post->get_elements) return {};
  // The list can change between the two calls. count goes in as the room available and comes back
  // as the number delivered, so the loop visits only slots that were filled.
  size_t count = post->get_element_count(post);
  std::vector<cef_post_data_element_t*> elements(count, nullptr);
  post->get_elements(post, &count, elements.data());
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    out += ElementBytes(elements[i]);
    // get_elements handed over a reference with each element, and it is given back once the bytes
    // are copied.
    ReleaseOf(elements[i]);
  }
  return out;
}

// ---------------------------------------------------------------- request

struct TRequest {
  cef_request_t S{};
  std::atomic<int> Refs{1};
  std::mutex Lock;
  std::wstring Url, Method = L"GET", Referrer, FirstParty;
  cef_referrer_policy_t Policy = REFERRER_POLICY_DEFAULT;
  TWideHeaders Headers;
  // Null while the request has no body. The destructor gives the reference back.
  cef_post_data_t* PostData = nullptr;  // one reference
  int Flags = 0;
  // The structure has no setter for the resource type, the transition or the identifier.
  // NewRequest writes them before the request is handed out; a request from cef_request_create
  // keeps these defaults.
  cef_resource_type_t ResourceType = RT_SUB_RESOURCE;
  cef_transition_type_t Transition = TT_EXPLICIT;
  uint64_t Identifier = 0;
  ~TRequest() { ReleaseOf(PostData); }
};
TRequest* Req(cef_request_t* s) { return CountedOf<TRequest>(s); }

// Reads or writes one field of a request under its lock.
template <class F>
auto WithRequest(cef_request_t* self, F f) {
  // f must not call another accessor of the same request, as the mutex is not recursive and the
  // thread would block on itself. The plain auto return type makes the result a copy, taken before
  // the lock is released.
  std::lock_guard<std::mutex> guard(Req(self)->Lock);
  return f(*Req(self));
}

int CEF_CALLBACK RIsReadOnly(cef_request_t*) { return 0; }
cef_string_userfree_t CEF_CALLBACK RGetUrl(cef_request_t* self) {
  return WithRequest(self, [](TRequest& r) { return UserFreeOf(r.Url); });
}
void CEF_CALLBACK RSetUrl(cef_request_t* self, const cef_string_t* url) {
  WithRequest(self, [&](TRequest& r) { r.Url = TextOf(url); });
}
cef_string_userfree_t CEF_CALLBACK RGetMethod(cef_request_t* self) {
  return WithRequest(self, [](TRequest& r) { return UserFreeOf(r.Method); });
}
void CEF_CALLBACK RSetMethod(cef_request_t* self, const cef_string_t* method) {
  WithRequest(self, [&](TRequest& r) { r.Method = TextOf(method); });
}
void CEF_CALLBACK RSetReferrer(cef_request_t* self, const cef_string_t* url, cef_referrer_policy_t policy) {
  WithRequest(self, [&](TRequest& r) {
    r.Referrer = TextOf(url);
    r.Policy = policy;
  });
}
cef_string_userfree_t CEF_CALLBACK RGetReferrerUrl(cef_request_t* self) {
  return WithRequest(self, [](TRequest& r) { return UserFreeOf(r.Referrer); });
}
cef_referrer_policy_t CEF_CALLBACK RGetReferrerPolicy(cef_request_t* self) {
  return WithRequest(self, [](TRequest& r) { return r.Policy; });
}
// The reference for the caller is added under the lock; otherwise RSetPostData on another thread
// could release the post data between reading the pointer and adding to its count.
cef_post_data_t* CEF_CALLBACK RGetPostData(cef_request_t* self) {
  return WithRequest(self, [](TRequest& r) {
    AddRefOf(r.PostData);
    return r.PostData;
  });
}
// Takes over the caller's reference to post. The old post data is released outside the lock, since
// that may destroy it and its elements. Setting the same object again also balances: the earlier
// reference goes and the new one stays.
void CEF_CALLBACK RSetPostData(cef_request_t* self, cef_post_data_t* post) {
  cef_post_data_t* old = WithRequest(self, [&](TRequest& r) { return std::exchange(r.PostData, post); });
  ReleaseOf(old);
}
void CEF_CALLBACK RGetHeaderMap(cef_request_t* self, cef_string_multimap_t map) {
  // The headers are copied under the lock and written to the map after it, so the engine's map
  // functions do not run while the request is locked.
  FillMultimap(WithRequest(self, [](TRequest& r) { return r.Headers; }), map);
}
void CEF_CALLBACK RSetHeaderMap(cef_request_t* self, cef_string_multimap_t map) {
  // The map is read before the lock is taken, which then covers only the move. The new list
  // replaces the old one whole, and a null map leaves the request without headers.
  TWideHeaders headers = ReadMultimap(map);
  WithRequest(self, [&](TRequest& r) { r.Headers = std::move(headers); });
}
cef_string_userfree_t CEF_CALLBACK RGetHeaderByName(cef_request_t* self, const cef_string_t* name) {
  return WithRequest(self, [&](TRequest& r) { return FindHeader(r.Headers, name); });
}
void CEF_CALLBACK RSetHeaderByName(cef_request_t* self, const cef_string_t* name, const cef_string_t* value,
                                   int overwrite) {
  WithRequest(self, [&](TRequest& r) { SetHeader(r.Headers, name, value, overwrite); });
}
// Each setter takes the lock itself, so this function must not hold it around them. The reference
// to post passes on to RSetPostData; referrer, flags and first party keep their values.
void CEF_CALLBACK RSet(cef_request_t* self, const cef_string_t* url, const cef_string_t* method,
                       cef_post_data_t* post, cef_string_multimap_t map) {
  RSetUrl(self, url);
  RSetMethod(self, method);
  RSetPostData(self, post);
  RSetHeaderMap(self, map);
}
int CEF_CALLBACK RGetFlags(cef_request_t* self) {
  return WithRequest(self, [](TRequest& r) { return r.Flags; });
}
void CEF_CALLBACK RSetFlags(cef_request_t* self, int flags) {
  WithRequest(self, [&](TRequest& r) { r.Flags = flags; });
}
cef_string_userfree_t CEF_CALLBACK RGetFirstParty(cef_request_t* self) {
  return WithRequest(self, [](TRequest& r) { return UserFreeOf(r.FirstParty); });
}
void CEF_CALLBACK RSetFirstParty(cef_request_t* self, const cef_string_t* url) {
  WithRequest(self, [&](TRequest& r) { r.FirstParty = TextOf(url); });
}
cef_resource_type_t CEF_CALLBACK RGetResourceType(cef_request_t* self) {
  return WithRequest(self, [](TRequest& r) { return r.ResourceType; });
}
cef_transition_type_t CEF_CALLBACK RGetTransitionType(cef_request_t* self) {
  return WithRequest(self, [](TRequest& r) { return r.Transition; });
}
uint64 CEF_CALLBACK RGetIdentifier(cef_request_t* self) {
  return WithRequest(self, [](TRequest& r) { return static_cast<uint64>(r.Identifier); });
}

// Returns the object and not its C structure, so that NewRequest can fill in the fields that have
// no setter. The caller owns the one reference.
TRequest* MakeRequest() {
  auto* r = new TRequest;
  InitCounted(r);
  cef_request_t& s = r->S;
  s.is_read_only = &RIsReadOnly;
  s.get_url = &RGetUrl;
  s.set_url = &RSetUrl;
  s.get_method = &RGetMethod;
  s.set_method = &RSetMethod;
  s.set_referrer = &RSetReferrer;
  s.get_referrer_url = &RGetReferrerUrl;
  s.get_referrer_policy = &RGetReferrerPolicy;
  s.get_post_data = &RGetPostData;
  s.set_post_data = &RSetPostData;
  s.get_header_map = &RGetHeaderMap;
  s.set_header_map = &RSetHeaderMap;
  s.get_header_by_name = &RGetHeaderByName;
  s.set_header_by_name = &RSetHeaderByName;
  s.set = &RSet;
  s.get_flags = &RGetFlags;
  s.set_flags = &RSetFlags;
  s.get_first_party_for_cookies = &RGetFirstParty;
  s.set_first_party_for_cookies = &RSetFirstParty;
  s.get_resource_type = &RGetResourceType;
  s.get_transition_type = &RGetTransitionType;
  s.get_identifier = &RGetIdentifier;
  return r;
}

// ---------------------------------------------------------------- response

struct TResponse {
  cef_response_t S{};
  std::atomic<int> Refs{1};
  std::mutex Lock;
  cef_errorcode_t Error = ERR_NONE;
  int Status = 0;
  std::wstring StatusText, MimeType, Charset, Url;
  TWideHeaders Headers;
};
TResponse* Resp(cef_response_t* s) { return CountedOf<TResponse>(s); }
// The counterpart of WithRequest with the same rules: the result is copied out under the lock, and
// f must not call back into the same response.
template <class F>
auto WithResponse(cef_response_t* self, F f) {
  std::lock_guard<std::mutex> guard(Resp(self)->Lock);
  return f(*Resp(self));
}

int CEF_CALLBACK SIsReadOnly(cef_response_t*) { return 0; }
cef_errorcode_t CEF_CALLBACK SGetError(cef_response_t* self) {
  return WithResponse(self, [](TResponse& r) { return r.Error; });
}
void CEF_CALLBACK SSetError(cef_response_t* self, cef_errorcode_t error) {
  WithResponse(self, [&](TResponse& r) { r.Error = error; });
}
int CEF_CALLBACK SGetStatus(cef_response_t* self) {
  return WithResponse(self, [](TResponse& r) { return r.Status; });
}
void CEF_CALLBACK SSetStatus(cef_response_t* self, int status) {
  WithResponse(self, [&](TResponse& r) { r.Status = status; });
}
cef_string_userfree_t CEF_CALLBACK SGetStatusText(cef_response_t* self) {
  return WithResponse(self, [](TResponse& r) { return UserFreeOf(r.StatusText); });
}
void CEF_CALLBACK SSetStatusText(cef_response_t* self, const cef_string_t* text) {
  WithResponse(self, [&](TResponse& r) { r.StatusText = TextOf(text); });
}
cef_string_userfree_t CEF_CALLBACK SGetMimeType(cef_response_t* self) {
  return WithResponse(self, [](TResponse& r) { return UserFreeOf(r.MimeType); });
}
void CEF_CALLBACK SSetMimeType(cef_response_t* self, const cef_string_t* text) {
  WithResponse(self, [&](TResponse& r) { r.MimeType = TextOf(text); });
}
cef_string_userfree_t CEF_CALLBACK SGetCharset(cef_response_t* self) {
  return WithResponse(self, [](TResponse& r) { return UserFreeOf(r.Charset); });
}
void CEF_CALLBACK SSetCharset(cef_response_t* self, const cef_string_t* text) {
  WithResponse(self, [&](TResponse& r) { r.Charset = TextOf(text); });
}
cef_string_userfree_t CEF_CALLBACK SGetHeaderByName(cef_response_t* self, const cef_string_t* name) {
  return WithResponse(self, [&](TResponse& r) { return FindHeader(r.Headers, name); });
}
// Follows SetHeader: with overwrite an empty value removes the header, without it an existing
// header is left alone.
void CEF_CALLBACK SSetHeaderByName(cef_response_t* self, const cef_string_t* name, const cef_string_t* value,
                                   int overwrite) {
  WithResponse(self, [&](TResponse& r) { SetHeader(r.Headers, name, value, overwrite); });
}
void CEF_CALLBACK SGetHeaderMap(cef_response_t* self, cef_string_multimap_t map) {
  // Works on a copy of the headers, so the lock is already released when the caller's map is
  // filled.
  FillMultimap(WithResponse(self, [](TResponse& r) { return r.Headers; }), map);
}
void CEF_CALLBACK SSetHeaderMap(cef_response_t* self, cef_string_multimap_t map) {
  TWideHeaders headers = ReadMultimap(map);
  WithResponse(self, [&](TResponse& r) { r.Headers = std::move(headers); });
}
cef_string_userfree_t CEF_CALLBACK SGetUrl(cef_response_t* self) {
  return WithResponse(self, [](TResponse& r) { return UserFreeOf(r.Url); });
}
void CEF_CALLBACK SSetUrl(cef_response_t* self, const cef_string_t* url) {
  WithResponse(self, [&](TResponse& r) { r.Url = TextOf(url); });
}

// Returns the whole object so that NewResponse can write its fields directly. Until they are set,
// the error is ERR_NONE and the status 0.
TResponse* MakeResponse() {
  auto* r = new TResponse;
  InitCounted(r);
  cef_response_t& s = r->S;
  s.is_read_only = &SIsReadOnly;
  s.get_error = &SGetError;
  s.set_error = &SSetError;
  s.get_status = &SGetStatus;
  s.set_status = &SSetStatus;
  s.get_status_text = &SGetStatusText;
  s.set_status_text = &SSetStatusText;
  s.get_mime_type = &SGetMimeType;
  s.set_mime_type = &SSetMimeType;
  s.get_charset = &SGetCharset;
  s.set_charset = &SSetCharset;
  s.get_header_by_name = &SGetHeaderByName;
  s.set_header_by_name = &SSetHeaderByName;
  s.get_header_map = &SGetHeaderMap;
  s.set_header_map = &SSetHeaderMap;
  s.get_url = &SGetUrl;
  s.set_url = &SSetUrl;
  return r;
}

// Keeps the order and any repeated names, which a map type would lose; Utf8Headers does the same
// the other way.
TWideHeaders WideHeaders(const THeaderList& headers) {
  TWideHeaders out;
  for (const auto& h : headers) out.emplace_back(WideOf(h.first), WideOf(h.second));
  return out;
}
THeaderList Utf8Headers(const TWideHeaders& headers) {
  THeaderList out;
  for (const auto& h : headers) out.emplace_back(Utf8Of(h.first), Utf8Of(h.second));
  return out;
}

// Atomic, so threads can draw identifiers at the same time without a lock and still get different
// ones.
std::atomic<uint64_t> LastIdentifier{0};

}  // namespace

// Increments before returning, so the first identifier is 1 and 0 remains the value of a request
// that was given none.
uint64_t NextRequestIdentifier() { return ++LastIdentifier; }

// Both names are widened because SameName compares UTF-16. A header with an empty value gives the
// same result as a missing one.
std::string HeaderValue(const THeaderList& headers, const std::string& name) {
  for (const auto& h : headers)
    if (SameName(WideOf(h.first), WideOf(name))) return h.second;
  return {};
}

cef_request_t* NewRequest(const TRequestData& data) {
  // The fields are written without the lock because no other thread can know the object before it
  // is returned.
  TRequest* r = MakeRequest();
  r->Url = WideOf(data.Url);
  r->Method = WideOf(data.Method);
  r->Headers = WideHeaders(data.Headers);
  r->ResourceType = data.ResourceType;
  r->Transition = data.Transition;
  r->Identifier = data.Identifier;
  r->Flags = data.Flags;
  // HasBody decides, not the length of Body: an empty body still gets post data with one element
  // of zero bytes, so ReadRequest reports HasBody as true again.
  if (data.HasBody) {
    // The reference from NewPostData becomes the request's own and is given back by its
    // destructor.
    r->PostData = NewPostData();
    cef_post_data_element_t* e = NewElement();
    e->set_to_bytes(e, data.Body.size(), data.Body.data());
    // add_element takes over the only reference to e, so e must not be released here.
    r->PostData->add_element(r->PostData, e);
  }
  return &r->S;
}

TRequestData ReadRequest(cef_request_t* request) {
  TRequestData d;
  // A null request reads as the defaults: method GET, no headers and no body.
  if (!request) return d;
  // The program may hand over a request of its own making: read it through
  // its members, not the stand-in's fields.
  auto text = [](cef_string_userfree_t s) {
    const std::wstring t = TextOf(s);
    // The getter's string belongs to the caller, so it is freed once t holds a copy. A getter may
    // also return null, and then there is nothing to free.
    if (s) cef_string_userfree_utf16_free(s);
    return Utf8Of(t);
  };
  // The getters for the URL, method, header map and post data are called unchecked, so a request
  // has to provide these four. The resource type, identifier and flags further down may be missing
  // and then take their defaults.
  d.Url = text(request->get_url(request));
  d.Method = text(request->get_method(request));
  // The request writes its headers into a map that the caller provides, so one is allocated for
  // the call and freed after the headers are copied out.
  cef_string_multimap_t map = cef_string_multimap_alloc();
  request->get_header_map(request, map);
  d.Headers = Utf8Headers(ReadMultimap(map));
  cef_string_multimap_free(map);
  cef_post_data_t* post = request->get_post_data(request);
  d.HasBody = post != nullptr;
  // Elements that name a file are read from disk here, so the call can take a while with large
  // uploads. The reference from get_post_data is released only after that.
  d.Body = PostDataBytes(post);
  ReleaseOf(post);
  d.ResourceType = request->get_resource_type ? request->get_resource_type(request) : RT_SUB_RESOURCE;
  d.Identifier = request->get_identifier ? request->get_identifier(request) : 0;
  d.Flags = request->get_flags ? request->get_flags(request) : 0;
  return d;
}

cef_response_t* NewResponse(const TResponseData& data) {
  // The new response is not shared yet, so its fields are set without the lock.
  TResponse* r = MakeResponse();
  r->Error = static_cast<cef_errorcode_t>(data.Error);
  r->Status = data.Status;
  r->StatusText = WideOf(data.StatusText);
  r->MimeType = WideOf(data.MimeType);
  r->Charset = WideOf(data.Charset);
  r->Url = WideOf(data.Url);
  r->Headers = WideHeaders(data.Headers);
  return &r->S;
}

TResponseData ReadResponse(cef_response_t* response) {
  TResponseData d;
  if (!response) return d;
  // Reads the fields directly, unlike ReadRequest, so the response must be one that MakeResponse
  // built. A single lock covers the whole copy, so all values belong to the same moment; calling
  // the response's own getters in here would block on that lock.
  std::lock_guard<std::mutex> guard(Resp(response)->Lock);
  const TResponse& r = *Resp(response);
  d.Error = r.Error;
  d.Status = r.Status;
  d.StatusText = Utf8Of(r.StatusText);
  d.MimeType = Utf8Of(r.MimeType);
  d.Charset = Utf8Of(r.Charset);
  d.Url = Utf8Of(r.Url);
  d.Headers = Utf8Headers(r.Headers);
  return d;
}

}  // namespace standin

// The exported creators hand their caller the object's first reference. This one starts as a GET
// without URL, headers or post data.
LIBCEF_EXPORT cef_request_t* cef_request_create() { return &standin::MakeRequest()->S; }
LIBCEF_EXPORT cef_post_data_t* cef_post_data_create() { return standin::NewPostData(); }
LIBCEF_EXPORT cef_post_data_element_t* cef_post_data_element_create() { return standin::NewElement(); }
LIBCEF_EXPORT cef_response_t* cef_response_create() { return &standin::MakeResponse()->S; }
