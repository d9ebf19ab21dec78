// The client object (handler slots, defaults, Disconnect, live count), the
// two default handlers and the stream resource handler, driven through the
// engine's C structures by a fake engine.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/browser/CEFWrapClient.h"
#include "client/browser/CEFWrapOwnProbe.h"
#include "tests/browser/CefTestSupport.h"

namespace {

// GoogleTest keeps and deletes this environment. The unnamed namespace lets this file have a Bound
// of its own beside another test file's.
auto* const Bound = static_cast<ceftest::TBoundStandIn*>(
    ::testing::AddGlobalTestEnvironment(new ceftest::TBoundStandIn));

// ---------------------------------------------------------------- fake engine objects

struct TJsCallback : ceftest::TFake<cef_jsdialog_callback_t> {
  // The starting values differ from every expected result: -1 is neither false nor true, and
  // "unset" is not the empty text the default handler passes. A callback that never ran therefore
  // cannot pass the checks.
  int Calls = 0, Success = -1;
  std::wstring Input = L"unset";
  TJsCallback() { S.cont = &Cont; }
  static void CEF_CALLBACK Cont(cef_jsdialog_callback_t* self, int success,
                                const cef_string_t* input) {
    // The cast from the fake base to this type holds only because the structure sits inside a
    // TJsCallback; the function must not be installed in another fake.
    auto* me = static_cast<TJsCallback*>(Of(self));
    ++me->Calls;
    me->Success = success;
    me->Input = CefString(input);
  }
};

// Only the four setters that the stream handler needs are filled in; each stores its value for the
// test to compare.
struct TResponse : ceftest::TFake<cef_response_t> {
  int Status = 0;
  std::wstring StatusText, MimeType;
  // Separates a map that was never set from one that was set but empty, since Headers is empty in
  // both cases.
  bool MapSet = false;
  std::vector<std::pair<std::wstring, std::wstring>> Headers;
  TResponse() {
    S.set_status = &SetStatus;
    S.set_status_text = &SetStatusText;
    S.set_mime_type = &SetMimeType;
    S.set_header_map = &SetHeaderMap;
  }
  static void CEF_CALLBACK SetStatus(cef_response_t* s, int v) { Me(s)->Status = v; }
  static void CEF_CALLBACK SetStatusText(cef_response_t* s, const cef_string_t* t) {
    Me(s)->StatusText = CefString(t);
  }
  static void CEF_CALLBACK SetMimeType(cef_response_t* s, const cef_string_t* t) {
    Me(s)->MimeType = CefString(t);
  }
  static void CEF_CALLBACK SetHeaderMap(cef_response_t* s, cef_string_multimap_t map) {
    TResponse* me = Me(s);
    me->MapSet = true;
    // Walks the map by index rather than by key, which keeps repeated keys and their order.
    // Looking up "Set-Cookie" by name would not show both in place.
    for (size_t i = 0; i < cef_string_multimap_size(map); ++i) {
      cef_string_t k = {}, v = {};
      cef_string_multimap_key(map, i, &k);
      cef_string_multimap_value(map, i, &v);
      me->Headers.emplace_back(CefString(&k), CefString(&v));
      // The key and value calls fill these strings with copies that the caller must free. They are
      // cleared after Headers has its own wide strings, otherwise each header would leak two
      // texts.
      cef_string_utf16_clear(&k);
      cef_string_utf16_clear(&v);
    }
  }
  static TResponse* Me(cef_response_t* s) { return static_cast<TResponse*>(Of(s)); }
};

// A handler that notes its disconnection.
class TDisconnectingLoad : public cefprobe::TCefLoadHandlerOwnProbe, public ICefDisconnector {
 public:
  using TCefLoadHandlerOwnProbe::TCefLoadHandlerOwnProbe;
  // Counts the calls so that the test can tell a handler that was told to disconnect from one that
  // was merely released.
  void Disconnect() override { ++Disconnects; }
  int Disconnects = 0;
};

// ---------------------------------------------------------------- client object

TEST(CefClientEx, DefaultsAnswerDialogsAndAFourByFourView) {
  // No slot is assigned, so all answers below come from the defaults. Each getter hands over a
  // reference, which is why both handlers are released after use.
  auto* client = new TCefClientExOwn;
  TCefPtr<ICefBase> keep(client);
  cef_client_t* d = client->Data();
  cef_jsdialog_handler_t* js = d->get_jsdialog_handler(d);
  ASSERT_NE(nullptr, js);
  for (cef_jsdialog_type_t type : {JSDIALOGTYPE_ALERT, JSDIALOGTYPE_CONFIRM, JSDIALOGTYPE_PROMPT}) {
    TJsCallback callback;
    int suppress = 0;
    // A default text is offered to show that it is not echoed: the dialog is confirmed with
    // success 1 and an empty input, whatever its type.
    TCefStringWrap prompt(L"default");
    // The fake goes from 1 to 2 here, and the handler's release must bring it back to 1.
    callback.S.base.add_ref(&callback.S.base);  // the reference the call hands over
    EXPECT_EQ(1, js->on_jsdialog(js, nullptr, nullptr, type, nullptr, prompt.Target(),
                                 &callback.S, &suppress));
    EXPECT_EQ(1, callback.Calls);
    EXPECT_EQ(1, callback.Success);
    EXPECT_EQ(L"", callback.Input);
    EXPECT_EQ(1, callback.Refs) << "the handler released what it was given";
  }
  js->base.release(&js->base);

  cef_render_handler_t* render = d->get_render_handler(d);
  ASSERT_NE(nullptr, render);
  // Filled with nines, so the zeros in x and y prove that the handler wrote them.
  cef_rect_t rect = {9, 9, 9, 9};
  render->get_view_rect(render, nullptr, &rect);
  EXPECT_EQ(0, rect.x);
  EXPECT_EQ(0, rect.y);
  EXPECT_EQ(4, rect.width);
  EXPECT_EQ(4, rect.height);
  cef_screen_info_t info;
  // A pattern in every byte makes untouched fields visible: a depth that was not written would not
  // read as 0.
  std::memset(&info, 0xAB, sizeof(info));
  EXPECT_EQ(1, render->get_screen_info(render, nullptr, &info));
  EXPECT_EQ(1.0f, info.device_scale_factor);
  EXPECT_EQ(2, info.rect.width);
  EXPECT_EQ(0, info.depth);
  render->base.release(&render->base);
  EXPECT_EQ(0, d->on_process_message_received(d, nullptr, nullptr, PID_BROWSER, nullptr));
}

TEST(CefClientEx, DisconnectDropsEverySlotButTheDefaults) {
  std::vector<std::string> calls;
  auto* client = new TCefClientExOwn;
  TCefPtr<ICefBase> keep(client);
  auto* load = new TDisconnectingLoad(calls);
  // Keeps the load handler alive past Disconnect, so its counters can still be read. The count is
  // then 2 with the slot's reference and 1 without it.
  TCefPtr<ICefBase> keepLoad(load);
  client->LoadHandler = TCefPtr<ICefLoadHandler>(load);
  client->RequestHandler = TCefPtr<ICefRequestHandler>(new cefprobe::TCefRequestHandlerOwnProbe(calls));
  auto* js = new cefprobe::TCefJsdialogHandlerOwnProbe(calls);
  client->JsdialogHandler = TCefPtr<ICefJsdialogHandler>(js);
  cef_client_t* d = client->Data();
  cef_jsdialog_handler_t* got = d->get_jsdialog_handler(d);
  EXPECT_EQ(js->Data(), got) << "an assigned slot wins over the default";
  got->base.release(&got->base);

  client->Disconnect();
  EXPECT_EQ(1, load->Disconnects);
  EXPECT_EQ(1, load->RefCount()) << "the slot let the handler go";
  using Getter = void* (*)(cef_client_t*);
  // The getters return different pointer types; the small functions turn them all into void
  // pointers so one loop can check them. Nothing needs releasing, as each must answer null.
  const std::pair<const char*, Getter> nilGetters[] = {
      {"audio", [](cef_client_t* c) -> void* { return c->get_audio_handler(c); }},
      {"context menu", [](cef_client_t* c) -> void* { return c->get_context_menu_handler(c); }},
      {"dialog", [](cef_client_t* c) -> void* { return c->get_dialog_handler(c); }},
      {"display", [](cef_client_t* c) -> void* { return c->get_display_handler(c); }},
      {"download", [](cef_client_t* c) -> void* { return c->get_download_handler(c); }},
      {"drag", [](cef_client_t* c) -> void* { return c->get_drag_handler(c); }},
      {"find", [](cef_client_t* c) -> void* { return c->get_find_handler(c); }},
      {"focus", [](cef_client_t* c) -> void* { return c->get_focus_handler(c); }},
      {"keyboard", [](cef_client_t* c) -> void* { return c->get_keyboard_handler(c); }},
      {"life span", [](cef_client_t* c) -> void* { return c->get_life_span_handler(c); }},
      {"load", [](cef_client_t* c) -> void* { return c->get_load_handler(c); }},
      {"request", [](cef_client_t* c) -> void* { return c->get_request_handler(c); }},
  };
  for (const auto& [name, getter] : nilGetters) EXPECT_EQ(nullptr, getter(d)) << name;
  // Dialogs and rendering are the exception: with their slots empty the getters fall back to the
  // defaults, so the engine still gets an answer after Disconnect.
  cef_jsdialog_handler_t* fallback = d->get_jsdialog_handler(d);
  cef_render_handler_t* render = d->get_render_handler(d);
  EXPECT_NE(nullptr, fallback);
  EXPECT_NE(js->Data(), fallback);
  EXPECT_NE(nullptr, render);
  fallback->base.release(&fallback->base);
  render->base.release(&render->base);
}

TEST(CefClientEx, CountsLiveClientsUntilTheEngineReleasesThem) {
  // Taken as a baseline, so the test depends on differences and not on how many clients exist
  // already.
  const int32_t before = CefClientExCount();
  {
    TCefPtr<ICefBase> a(new TCefClientExOwn), b(new TCefClientExOwn);
    EXPECT_EQ(before + 2, CefClientExCount());
    // The engine keeps one after the program let it go.
    auto* engineHeld = static_cast<cef_client_t*>(a->Wrap());
    // Drops only the program's reference. Wrap has given the engine one of its own, so the count
    // stays at two clients until that is released; then b alone remains, and it goes at the end of
    // the block.
    a.reset();
    EXPECT_EQ(before + 2, CefClientExCount());
    engineHeld->base.release(&engineHeld->base);
    EXPECT_EQ(before + 1, CefClientExCount());
  }
  EXPECT_EQ(before, CefClientExCount());
}

// ---------------------------------------------------------------- stream resource handler

std::unique_ptr<TStream> StreamOf(const std::string& bytes) {
  auto stream = std::make_unique<TMemoryStream>();
  if (!bytes.empty()) stream->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  // Writing leaves the position at the end, where the first read would find nothing, so the stream
  // is rewound before it is handed over.
  stream->Seek(0, soBeginning);
  return stream;
}

// open, get_response_headers, then read in chunks until false, as the engine does.
struct TServed {
  std::string Body;
  int64 Length = 0;
  std::wstring Redirect;
};
TServed Serve(TCefStreamResourceHandler* h, TResponse& response, int chunk) {
  cef_resource_handler_t* d = h->Data();
  TServed out;
  int handle = 0;
  // The handler answers at once: open returns 1 and sets handle, which started at 0, to 1.
  EXPECT_EQ(1, d->open(d, nullptr, &handle, nullptr));
  EXPECT_EQ(1, handle);
  // A marker text; if the handler touched the redirect argument, it would not come back as "keep".
  TCefStringWrap redirect(L"keep");
  response.S.base.add_ref(&response.S.base);
  d->get_response_headers(d, &response.S, &out.Length, redirect.Target());
  out.Redirect = redirect.ToString();
  std::vector<char> buffer(chunk);
  int n = -1;
  while (d->read(d, buffer.data(), chunk, &n, nullptr)) out.Body.append(buffer.data(), n);
  // The read that ends the loop must report 0 bytes, which means the end of the data. A negative
  // count, like the -2 of the failing calls further down, would mean an error.
  EXPECT_EQ(0, n);
  return out;
}

TEST(CefStreamResourceHandler, ServesTheExactBytesAndHeaders) {
  std::string bytes;
  // Multiplying by 7 alone would repeat every 256 bytes. Adding i / 256 shifts each block by one:
  // byte 0 is 0 and byte 256 is 1793, which is 1 in a char. Chunks that were lost or swapped
  // therefore show up.
  for (int i = 0; i < 100000; ++i) bytes += static_cast<char>(i * 7 + i / 256);
  auto* h = new TCefStreamResourceHandler(StreamOf(bytes), 203, L"Non-Authoritative",
                                          L"application/octet-stream",
                                          {{L"Set-Cookie", L"a=1"}, {L"Set-Cookie", L"b=2"},
                                           {L"X-Id", L"7"}});
  TCefPtr<ICefBase> keep(h);
  TResponse response;
  // The chunk size does not divide the length: 24 chunks of 4093 make 98232 bytes and leave 1768,
  // so a short last read is covered.
  const TServed served = Serve(h, response, 4093);
  EXPECT_TRUE(served.Body == bytes);
  // The length is reported as unknown, so the reader has to go on until read answers false.
  EXPECT_EQ(-1, served.Length);
  EXPECT_EQ(L"keep", served.Redirect);
  EXPECT_EQ(203, response.Status);
  EXPECT_EQ(L"Non-Authoritative", response.StatusText);
  EXPECT_EQ(L"application/octet-stream", response.MimeType);
  const std::vector<std::pair<std::wstring, std::wstring>> headers = {
      {L"Set-Cookie", L"a=1"}, {L"Set-Cookie", L"b=2"}, {L"X-Id", L"7"}};
  EXPECT_EQ(headers, response.Headers) << "both headers of one key, in order";
  EXPECT_EQ(1, response.Refs);
}

TEST(CefStreamResourceHandler, EmptyStreamNoHeadersSkipAndReadResponseFail) {
  auto* h = new TCefStreamResourceHandler(StreamOf(""), 200, L"OK", L"text/plain", {});
  TCefPtr<ICefBase> keep(h);
  TResponse response;
  // With no bytes the very first read must answer false with a count of 0, which Serve checks.
  const TServed served = Serve(h, response, 16);
  EXPECT_EQ("", served.Body);
  EXPECT_FALSE(response.MapSet) << "no header map without headers";
  cef_resource_handler_t* d = h->Data();
  int64 skipped = 0;
  EXPECT_EQ(0, d->skip(d, 10, &skipped, nullptr));
  EXPECT_EQ(-2, skipped);
  char buffer[4];
  int n = 0;
  EXPECT_EQ(0, d->read_response(d, buffer, 4, &n, nullptr));
  EXPECT_EQ(-2, n);
  // The count still holds -2 from the call before, so the 0 expected here shows that a read of no
  // bytes sets it.
  EXPECT_EQ(0, d->read(d, buffer, 0, &n, nullptr));
  EXPECT_EQ(0, n);
  EXPECT_EQ(0, d->process_request(d, nullptr, nullptr));
}

}  // namespace
