// The generated wrapper family against fake engine objects: every kind of
// argument and result conversion, the reference rules, the array rules, and
// that a plain operation allocates nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "client/browser/CEFWrap.h"
#include "common/OSUtil.h"
#include "tests/browser/CefTestSupport.h"
#include "tests/support/AllocationCounter.h"

namespace {

// Registered while the program's globals are constructed, so gtest runs its SetUp, which loads the
// library and binds the API table, before the first test. gtest owns the object. The cast keeps
// the derived type because a later test reads Module from it.
auto* const Bound = static_cast<ceftest::TBoundStandIn*>(
    ::testing::AddGlobalTestEnvironment(new ceftest::TBoundStandIn));

// ---------------------------------------------------------------- fake engine objects

// An engine object of structure T with a counted reference header. The fake
// starts with the one reference the engine hands to the program.
template <class T>
struct TFake {
  // S must stay the first member. The engine header is the first part of S, so the header, S and
  // the fake share one address, and Of relies on that to get back from a header pointer to the
  // count.
  T S{};
  int Refs = 1;
  TFake() {
    // T S{} leaves the other callbacks null, so a test must set each one it is going to call.
    S.base.size = sizeof(T);
    S.base.add_ref = &AddRef;
    S.base.release = &Release;
  }
  static TFake* Of(void* self) { return reinterpret_cast<TFake*>(self); }
  static void CEF_CALLBACK AddRef(cef_base_ref_counted_t* self) { ++Of(self)->Refs; }
  static int CEF_CALLBACK Release(cef_base_ref_counted_t* self) {
    // Reaching 0 frees nothing: the fakes are locals or globals, so a test can still read Refs
    // after the last release. A count below 0 would show a release too many.
    return --Of(self)->Refs == 0 ? 1 : 0;
  }
};

// What the fakes saw.
struct TSeen {
  int Calls = 0;
  int IntArg = -1;
  const cef_string_t* StringArg = nullptr;
  std::wstring Text;
  // The starting values here and in Array are ones no test expects. A check for 0 or null
  // therefore fails if the callback never ran.
  size_t Count = 99;
  const void* Array = reinterpret_cast<void*>(1);
  void* Handle = nullptr;
} Seen;

// These fakes are shared by the whole program and not reset between tests. A test that takes
// references must drop them again, so that the count is back at 1.
TFake<cef_frame_t> MainFrame;
TFake<cef_v8value_t> StoredValue;
TFake<cef_post_data_element_t> Elements[2];
const wchar_t* UrlResult = nullptr;  // get_url's answer; null: a null result

int CEF_CALLBACK CanGoBack(cef_browser_t*) { return 7; }
void CEF_CALLBACK GoBack(cef_browser_t*) { ++Seen.Calls; }
int CEF_CALLBACK GetIdentifier(cef_browser_t*) { return 42; }
cef_frame_t* CEF_CALLBACK GetMainFrame(cef_browser_t*) {
  ++MainFrame.Refs;  // the engine hands out a new reference
  return &MainFrame.S;
}
cef_frame_t* CEF_CALLBACK GetNoFrame(cef_browser_t*, const cef_string_t*) { return nullptr; }
// Reads the count before giving the reference back, so IntArg shows what the engine held during
// the call: 1 of the wrapper plus 1 for the argument is 2.
int CEF_CALLBACK IsSame(cef_browser_t*, cef_browser_t* that) {
  ++Seen.Calls;
  Seen.IntArg = TFake<cef_browser_t>::Of(that)->Refs;
  that->base.release(&that->base);  // the engine drops what it was given
  return 1;
}
// On entry count is the room in ids, on return the number the engine has. It reports 3 whatever
// the room was. With room 0 the loop does not run, so a null ids is never touched.
void CEF_CALLBACK GetFrameIdentifiers(cef_browser_t*, size_t* count, int64* ids) {
  Seen.Count = *count;
  Seen.Array = ids;
  for (size_t i = 0; i < *count; ++i) ids[i] = 100 + static_cast<int64>(i);
  *count = 3;
}

void CEF_CALLBACK CloseBrowser(cef_browser_host_t*, int force) { Seen.IntArg = force; }
void CEF_CALLBACK ImeSetComposition(cef_browser_host_t*, const cef_string_t*, size_t count,
                                    cef_composition_underline_t const* underlines,
                                    const cef_range_t*, const cef_range_t*) {
  Seen.Count = count;
  Seen.Array = underlines;
}

void CEF_CALLBACK LoadUrl(cef_frame_t*, const cef_string_t* url) {
  Seen.StringArg = url;
  // Copies the text, because the string behind url belongs to the caller. The pointer kept in
  // StringArg is only compared with null later.
  Seen.Text = CefString(url);
}
// Tells apart a null result and an empty string: for L"" it still allocates a string record, of
// length 0. The caller owns the result and must free it.
cef_string_userfree_t CEF_CALLBACK GetUrl(cef_frame_t*) {
  if (!UrlResult) return nullptr;
  cef_string_userfree_t s = cef_string_userfree_utf16_alloc();
  cef_string_utf16_copy(UrlResult, wcslen(UrlResult), s);
  return s;
}

int CEF_CALLBACK Eval(cef_v8context_t*, const cef_string_t*, const cef_string_t*, int,
                      cef_v8value_t** retval, cef_v8exception_t** exception) {
  // Both slots are recorded before retval is overwritten. The exception slot is never written, so
  // the caller's variable has to stay null.
  Seen.Array = *retval;
  Seen.Handle = *exception;
  // The added reference belongs to the caller of Eval, as with any object the engine returns.
  ++StoredValue.Refs;
  *retval = &StoredValue.S;
  return 1;
}

int CEF_CALLBACK Execute(cef_v8handler_t*, const cef_string_t*, cef_v8value_t*, size_t count,
                         cef_v8value_t* const* args, cef_v8value_t**, cef_string_t* exception) {
  Seen.Count = count;
  Seen.Array = args;
  // Taken before the next line replaces the text, so the test can check both directions of the
  // same argument.
  Seen.Text = CefString(exception);
  cef_string_utf16_copy(L"thrown", 6, exception);
  return 0;
}

void CEF_CALLBACK OnProtocolExecution(cef_resource_request_handler_t*, cef_browser_t*, cef_frame_t*,
                                      cef_request_t*, int* allow) {
  Seen.IntArg = *allow;
  // Calls serves as a switch here: at 0 the argument is left alone, at 1 it is set to true.
  if (Seen.Calls == 1) *allow = 1;
}

void CEF_CALLBACK GetResponseHeaders(cef_resource_handler_t*, cef_response_t*, int64* length,
                                     cef_string_t* redirect) {
  *length = 1234;
  Seen.Text = CefString(redirect);
  cef_string_utf16_copy(L"http://new/", 11, redirect);
}

void CEF_CALLBACK GetElements(cef_post_data_t*, size_t* count, cef_post_data_element_t** out) {
  Seen.Count = *count;
  Seen.Array = out;
  // Bounded by the caller's room and by the two fakes. With room 0 nothing is written, yet the
  // count still comes back as 2.
  for (size_t i = 0; i < *count && i < 2; ++i) {
    if (out[i]) out[i]->base.release(&out[i]->base);  // replaces what it was given
    ++Elements[i].Refs;
    out[i] = &Elements[i].S;
  }
  *count = 2;
}

void CEF_CALLBACK GetHeaderMap(cef_request_t*, cef_string_multimap_t map) {
  Seen.Handle = map;
  cef_string_t k = {}, v = {};
  cef_string_utf16_copy(L"Host", 4, &k);
  cef_string_utf16_copy(L"a.test", 6, &v);
  cef_string_multimap_append(map, &k, &v);
  // The two locals own the characters copied into them, so they must be cleared here.
  cef_string_utf16_clear(&k);
  cef_string_utf16_clear(&v);
}
void CEF_CALLBACK SetHeaderMap(cef_request_t*, cef_string_multimap_t map) { Seen.Handle = map; }

int RegistrarDeletes = 0;
void CEF_CALLBACK DeleteRegistrar(cef_base_scoped_t*) { ++RegistrarDeletes; }

// Returning by value is fine because the fake holds no pointer to itself: its callbacks find it
// through the self argument. Only the address of the final variable may be wrapped.
TFake<cef_browser_t> MakeBrowser() {
  TFake<cef_browser_t> b;
  b.S.can_go_back = &CanGoBack;
  b.S.go_back = &GoBack;
  b.S.get_identifier = &GetIdentifier;
  b.S.get_main_frame = &GetMainFrame;
  b.S.get_frame = &GetNoFrame;
  b.S.is_same = &IsSame;
  b.S.get_frame_identifiers = &GetFrameIdentifiers;
  return b;
}

// ---------------------------------------------------------------- tests

TEST(CefWrapFamily, PlainOperationsAllocateNothing) {
  // The fakes live outside the inner block, so they outlast the wrappers and their counts can be
  // read once the wrappers are gone.
  TFake<cef_browser_t> engine = MakeBrowser();
  TFake<cef_browser_host_t> host;
  host.S.close_browser = &CloseBrowser;
  Seen = {};
  {
    const int start = testsupport::AllocationCount();
    TCefPtr<ICefBrowser> browser = TCefBrowserRef::UnWrap(&engine.S);
    EXPECT_EQ(start + 1, testsupport::AllocationCount());  // the hook counts: one wrapper object
    TCefPtr<ICefBrowserHost> hostRef = TCefBrowserHostRef::UnWrap(&host.S);
    // Taken after both wrappers exist, so their own allocations are left out. The passing checks
    // up to the comparison fall inside the measured stretch too and must not allocate either.
    const int before = testsupport::AllocationCount();
    EXPECT_TRUE(browser->CanGoBack());  // not 0 is true
    browser->GoBack();
    EXPECT_EQ(42, browser->GetIdentifier());
    hostRef->CloseBrowser(true);
    EXPECT_EQ(before, testsupport::AllocationCount());
    EXPECT_EQ(1, Seen.Calls);
    EXPECT_EQ(1, Seen.IntArg);
    hostRef->CloseBrowser(false);
    // IntArg was 1 from the call before, so 0 proves that false was really passed on.
    EXPECT_EQ(0, Seen.IntArg);
  }
  EXPECT_EQ(0, engine.Refs);  // each wrapper released its reference once
  EXPECT_EQ(0, host.Refs);
}

TEST(CefWrapFamily, ObjectResultsAndArgumentsKeepTheReferenceRules) {
  EXPECT_FALSE(TCefBrowserRef::UnWrap(nullptr));
  TFake<cef_browser_t> engine = MakeBrowser();
  TFake<cef_browser_t> other = MakeBrowser();
  Seen = {};
  {
    TCefPtr<ICefBrowser> browser = TCefBrowserRef::UnWrap(&engine.S);
    TCefPtr<ICefBrowser> that = TCefBrowserRef::UnWrap(&other.S);
    TCefPtr<ICefFrame> frame = browser->GetMainFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(2, MainFrame.Refs);  // the engine's own and the wrapper's
    EXPECT_FALSE(browser->GetFrame(L"none"));
    EXPECT_TRUE(browser->IsSame(that));
    EXPECT_EQ(2, Seen.IntArg);  // Wrap added one for the engine
    // The count of other goes from 1 to 2 for the call and back to 1 when the fake drops its
    // reference. The wrapper in that still holds the remaining one.
    EXPECT_EQ(1, other.Refs);
  }
  EXPECT_EQ(1, MainFrame.Refs);
  EXPECT_EQ(0, other.Refs);
}

TEST(CefWrapFamily, StringArgumentsAndUserFreeResults) {
  TFake<cef_frame_t> engine;
  engine.S.load_url = &LoadUrl;
  engine.S.get_url = &GetUrl;
  // Declared after the fake so that it is destroyed first: its release writes to the fake's count.
  TCefPtr<ICefFrame> frame = TCefFrameRef::UnWrap(&engine.S);
  Seen = {};
  frame->LoadUrl(L"");
  EXPECT_NE(nullptr, Seen.StringArg);  // an empty text is an empty string, not null
  EXPECT_EQ(L"", Seen.Text);
  frame->LoadUrl(L"http://a.test/");
  EXPECT_EQ(L"http://a.test/", Seen.Text);

  // The cast gives all three entries one type. A bare nullptr would keep the list from having a
  // single element type.
  for (const wchar_t* answer : {static_cast<const wchar_t*>(nullptr), L"", L"http://b.test/"}) {
    UrlResult = answer;
    EXPECT_EQ(answer ? answer : L"", frame->GetUrl());
  }
  cef_shutdown();  // the stand-in's ledger: every user-free string came back once
  char report[1024] = {};
  using TReport = size_t (*)(char*, size_t);
  GetProcAs<TReport>(Bound->Module, "velcef_ledger_report")(report, sizeof(report));
  // Two strings and not three: the null answer allocates nothing, while the empty text and the
  // address allocate one each.
  EXPECT_NE(nullptr, strstr(report, "user-free strings: out 2, back 2, leaked 0, over-released 0"))
      << report;
}

TEST(CefWrapFamily, InOutInterfacesBooleansAndStrings) {
  TFake<cef_v8context_t> context;
  context.S.eval = &Eval;
  Seen = {};
  TCefPtr<ICefV8value> retval;
  TCefPtr<ICefV8exception> exception;
  // The temporary wrapper lives to the end of this statement and then releases the context.
  EXPECT_TRUE(TCefV8contextRef::UnWrap(&context.S)->Eval(L"1+1", L"", 0, retval, exception));
  EXPECT_EQ(nullptr, Seen.Array);  // the address of a null pointer
  EXPECT_EQ(nullptr, Seen.Handle);
  ASSERT_TRUE(retval);
  EXPECT_FALSE(exception);
  EXPECT_EQ(2, StoredValue.Refs);
  // Dropping the only pointer destroys the wrapper, which gives back the reference Eval added: 2
  // becomes 1.
  retval.reset();
  EXPECT_EQ(1, StoredValue.Refs);  // the variable owned the stored reference

  TFake<cef_resource_request_handler_t> handler;
  handler.S.on_protocol_execution = &OnProtocolExecution;
  TCefPtr<ICefResourceRequestHandler> h = TCefResourceRequestHandlerRef::UnWrap(&handler.S);
  bool allow = true;
  Seen = {};
  h->OnProtocolExecution(nullptr, nullptr, nullptr, allow);
  EXPECT_EQ(1, Seen.IntArg);
  EXPECT_TRUE(allow);  // untouched: keeps its value
  allow = false;
  // Makes the fake write its answer this time, so allow must go from false to true.
  Seen.Calls = 1;
  h->OnProtocolExecution(nullptr, nullptr, nullptr, allow);
  EXPECT_TRUE(allow);

  TFake<cef_resource_handler_t> resource;
  resource.S.get_response_headers = &GetResponseHeaders;
  int64 length = 0;
  std::wstring redirect = L"http://old/";
  TCefResourceHandlerRef::UnWrap(&resource.S)->GetResponseHeaders(nullptr, &length, redirect);
  EXPECT_EQ(L"http://old/", Seen.Text);
  EXPECT_EQ(L"http://new/", redirect);
  EXPECT_EQ(1234, length);
}

TEST(CefWrapFamily, ArraysReadAndFilledByTheEngine) {
  TFake<cef_v8handler_t> handler;
  handler.S.execute = &Execute;
  Seen = {};
  TCefPtr<ICefV8value> retval;
  std::wstring exception = L"before";
  // The empty argument list must arrive as count 0 with a null array, and the fake's result 0 as
  // false.
  EXPECT_FALSE(TCefV8handlerRef::UnWrap(&handler.S)->Execute(L"f", nullptr, {}, retval, exception));
  EXPECT_EQ(0u, Seen.Count);
  EXPECT_EQ(nullptr, Seen.Array);
  EXPECT_EQ(L"before", Seen.Text);
  EXPECT_EQ(L"thrown", exception);

  TFake<cef_post_data_t> postData;
  postData.S.get_elements = &GetElements;
  TCefPtr<ICefPostData> pd = TCefPostDataRef::UnWrap(&postData.S);
  std::vector<TCefPtr<ICefPostDataElement>> elements;
  Seen = {};
  pd->GetElements(elements);
  EXPECT_EQ(0u, Seen.Count);
  EXPECT_EQ(nullptr, Seen.Array);
  // The vector was empty, so the engine had no room to fill. It grows to the reported 2 entries,
  // which stay null until a second call offers room.
  ASSERT_EQ(2u, elements.size());  // the count the engine reported
  EXPECT_FALSE(elements[0]);
  elements.resize(2);
  pd->GetElements(elements);
  EXPECT_EQ(2u, Seen.Count);
  ASSERT_TRUE(elements[0] && elements[1]);
  // The second call handed out one reference per element, so 1 became 2. Clearing the vector
  // brings it back to 1.
  EXPECT_EQ(2, Elements[1].Refs);
  elements.clear();
  EXPECT_EQ(1, Elements[0].Refs);

  // Records read by the engine: the vector's length and storage, null when empty.
  TFake<cef_browser_host_t> host;
  host.S.ime_set_composition = &ImeSetComposition;
  TCefPtr<ICefBrowserHost> hostRef = TCefBrowserHostRef::UnWrap(&host.S);
  hostRef->ImeSetComposition(L"", {}, nullptr, nullptr);
  EXPECT_EQ(0u, Seen.Count);
  EXPECT_EQ(nullptr, Seen.Array);
  const std::vector<cef_composition_underline_t> underlines(2);
  hostRef->ImeSetComposition(L"ab", underlines, nullptr, nullptr);
  EXPECT_EQ(2u, Seen.Count);
  // The same address shows that the records are passed in place and not copied.
  EXPECT_EQ(underlines.data(), Seen.Array);

  TFake<cef_browser_t> engine = MakeBrowser();
  TCefPtr<ICefBrowser> browser = TCefBrowserRef::UnWrap(&engine.S);
  std::vector<int64> ids;
  Seen = {};
  browser->GetFrameIdentifiers(ids);
  EXPECT_EQ(0u, Seen.Count);
  EXPECT_EQ(nullptr, Seen.Array);
  EXPECT_EQ(3u, ids.size());
  ids.assign(3, 0);
  // Read after assign, which may move the vector's storage.
  const int64* storage = ids.data();
  browser->GetFrameIdentifiers(ids);
  EXPECT_EQ(storage, Seen.Array);  // the array's own storage, not resized
  EXPECT_EQ((std::vector<int64>{100, 101, 102}), ids);
}

TEST(CefWrapFamily, HeaderMultimapsAndScopedObjects) {
  TFake<cef_request_t> request;
  request.S.get_header_map = &GetHeaderMap;
  request.S.set_header_map = &SetHeaderMap;
  TCefPtr<ICefRequest> r = TCefRequestRef::UnWrap(&request.S);
  TCefStringMultimapWrap headers;
  r->GetHeaderMap(&headers);
  // The engine gets the wrapper's own map, so what it appends can be read from headers directly.
  EXPECT_EQ(headers.Handle(), Seen.Handle);
  ASSERT_EQ(1, headers.Size());
  std::wstring value;
  ASSERT_TRUE(headers.Value(0, value));
  EXPECT_EQ(L"a.test", value);
  TCefStringMultimapWrap empty;
  // The earlier call left a handle here. Clearing it keeps that old value from standing in for a
  // new one.
  Seen.Handle = nullptr;
  r->SetHeaderMap(&empty);
  EXPECT_EQ(empty.Handle(), Seen.Handle);  // also when the multimap is empty

  // The scheme registrar is not reference counted: the wrapper never
  // releases it.
  cef_scheme_registrar_t registrar = {};
  registrar.base.size = sizeof(cef_scheme_registrar_t);
  registrar.base.del = &DeleteRegistrar;
  RegistrarDeletes = 0;
  {
    TCefPtr<ICefSchemeRegistrar> wrapper = TCefSchemeRegistrarRef::UnWrap(&registrar);
    EXPECT_EQ(&registrar, wrapper->Wrap());
  }
  EXPECT_EQ(0, RegistrarDeletes);
}

TEST(CefWrapFamily, CreatorsAnswerNullForANullEngineResult) {
  // Without a request, or without a running engine, the engine answers null
  // and so does the creator.
  EXPECT_FALSE(TCefUrlrequestRef::New(nullptr, nullptr, nullptr));
  TCefWindowInfoWrap windowInfo;
  TCefBrowserSettingsWrap settings;
  EXPECT_FALSE(TCefBrowserHostRef::CreateBrowserSync(&windowInfo, nullptr, L"about:blank",
                                                     &settings, nullptr, nullptr));
  // Checked when compiling: a change in the number of wrapper classes or operations stops the
  // build until the figures here agree.
  static_assert(CefWrapperClassCount == 76 && CefWrapperOperationCount == 756);
}

TEST(CefWrapFamily, RequestAndPostDataCreatorsGiveTheEnginesObjects) {
  // This test uses no fakes: the objects come from the bound library, so values make a full round
  // trip through it.
  TCefPtr<ICefRequest> request = TCefRequestRef::New();
  ASSERT_TRUE(request);
  request->SetUrl(L"http://a.test/post");
  request->SetMethod(L"POST");
  request->SetHeaderByName(L"X-One", L"1", false);
  // Names match without regard to case, so this finds the existing header and leaves "1". With the
  // last argument true the value is replaced by "3".
  request->SetHeaderByName(L"x-one", L"2", false);  // kept: no overwrite
  EXPECT_EQ(L"1", request->GetHeaderByName(L"X-ONE"));
  request->SetHeaderByName(L"X-One", L"3", true);
  EXPECT_EQ(L"3", request->GetHeaderByName(L"x-one"));
  TCefPtr<ICefPostData> post = TCefPostDataRef::New();
  ASSERT_TRUE(post);
  // The length is given because the second byte is zero. Without it the text would end after "a"
  // and the test would miss data cut at a zero byte.
  const std::string bytes("a\0b=c", 5);
  for (int i = 0; i < 2; ++i) {
    TCefPtr<ICefPostDataElement> element = TCefPostDataElementRef::New();
    ASSERT_TRUE(element);
    element->SetToBytes(bytes.size(), bytes.data());
    EXPECT_EQ(PDE_TYPE_BYTES, element->GetType());
    post->AddElement(element);
  }
  request->SetPostData(post);
  TCefPtr<ICefPostData> back = request->GetPostData();
  ASSERT_TRUE(back);
  ASSERT_EQ(2u, back->GetElementCount());
  // Sized beforehand, since the engine fills only as many entries as the vector already has.
  std::vector<TCefPtr<ICefPostDataElement>> elements(back->GetElementCount());
  back->GetElements(elements);
  ASSERT_EQ(2u, elements.size());
  std::string got(elements[1]->GetBytesCount(), '\0');
  EXPECT_EQ(bytes.size(), elements[1]->GetBytes(got.size(), got.data()));
  EXPECT_EQ(bytes, got);
  std::string shortRead(2, '\0');
  // The element holds 5 bytes but the buffer takes 2, so 2 is the number copied.
  EXPECT_EQ(2u, elements[0]->GetBytes(shortRead.size(), shortRead.data()));  // never past the buffer
  EXPECT_TRUE(back->RemoveElement(elements[0]));
  EXPECT_EQ(1u, back->GetElementCount());
  EXPECT_EQ(L"POST", request->GetMethod());
  EXPECT_EQ(L"http://a.test/post", request->GetUrl());
}

}  // namespace
