// The equipment and eating tools against the local game site
// (tests/e2e/game_site.py) without the engine: a TComplectSite over plain
// loopback HTTP/1.0 with the product's URL templates, which records the
// status texts and page scripts it is given; helpers for the site's
// character file and request log; item pictures of one colour.
// Test-thread only.
#pragma once

#include <winsock2.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/shell/EngineRequests.h"
#include "client/tools/ComplectApply.h"
#include "common/TextConvert.h"
#include "platform/vcl/Graphics.h"
#include "tests/support/LoopbackHttp.h"
#include "tests/support/TestSupport.h"

namespace complecttest {

// Stands in for the game site's client side in tests: requests go out over loopback, while status
// texts, scripts and backpack errors are merely recorded for the test to compare. Template keys
// are turned into addresses on the test server's port, and item lists come back parsed from the
// reply. The server's own log gives the other view, namely which requests reached it and in what
// order.
struct TStatusLine {
  std::wstring Text;
  uint32_t Color;
  uint32_t Timeout;
};

class TLoopbackSite : public TComplectSite {
 public:
  // Winsock must be started before the first request; Windows counts the starts, so each object
  // pairs its own with the cleanup in the destructor.
  explicit TLoopbackSite(int port) : FPort(port) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~TLoopbackSite() override { WSACleanup(); }

  std::unique_ptr<TNOMNode> RequestItems(const std::wstring& urlOrKey, bool isKey) override {
    std::string body;
    const int32_t status =
        Send("POST", isKey ? Url(urlOrKey) : urlOrKey,
             "<?xml version=\"1.0\" encoding=\"utf-8\"?><ItemsRequest/>", body);
    // Integer division keeps the hundreds: 204 gives 2 and passes, 404 gives 4 and yields null, so
    // callers see a missing list, not an empty one.
    if (status / 100 != 2) return nullptr;
    TMemoryStream stream;
    stream.WriteBuffer(body.data(), static_cast<int32_t>(body.size()));
    // Writing left the position at the end; the parser has to start at the first byte.
    stream.SetPosition(0);
    return ParseItemsXml(stream);
  }
  int32_t Get(const std::wstring& url) override {
    std::string body;
    return Send("GET", url, "", body);
  }
  // Some keys give whole addresses that end in "artifact_id=", others give tails to add after the
  // id. Using item 7 four times joins SActionEating, "7", OnEating and "4" into
  // "...mode=do_action&artifact_id=7&action_cnt=4".
  std::wstring Url(const std::wstring& key) override {
    const std::wstring host = L"http://127.0.0.1:" + std::to_wstring(FPort);
    const std::wstring action = host + L"/action_run.php?code=";
    const std::wstring tail = L"&url_error=error.php&url_success=about%3ablank&artifact_id=";
    if (key == L"ComplectPutOnSlot") return action + L"PUT_ON" + tail;
    if (key == L"ComplectPutOffSlot") return action + L"PUT_OFF" + tail;
    if (key == L"ComplectParamSlot") return L"&in[slot_num]=";
    if (key == L"ComplectParamVariantSlot") return L"&in[variant_effect]=1";
    if (key == L"ComplectService") return host + L"/user_conf.php?mode=artifacts";
    if (key == L"SActionEating") return host + L"/user_conf.php?mode=do_action&artifact_id=";
    if (key == L"OnEating") return L"&action_cnt=";
    if (key == L"FoodService") return host + L"/user_conf.php?mode=action_artifacts";
    // Marks the test as failed without stopping it, so the caller still gets a string, an empty
    // one.
    ADD_FAILURE() << "unknown template " << TextToUtf8(key);
    return std::wstring();
  }
  void Status(const std::wstring& text, uint32_t color, uint32_t timeoutMs) override {
    Statuses.push_back({text, color, timeoutMs});
  }
  void BackpackError() override { ++BackpackErrors; }
  void RunPageScript(const std::wstring& script) override { Scripts.push_back(script); }

  std::vector<std::wstring> Texts() const {
    std::vector<std::wstring> texts;
    for (const TStatusLine& line : Statuses) texts.push_back(line.Text);
    return texts;
  }
  // Needs at least one recorded status. The reference holds only until Statuses is changed.
  const TStatusLine& Last() const { return Statuses.back(); }

  std::vector<TStatusLine> Statuses;
  std::vector<std::wstring> Scripts;
  int BackpackErrors = 0;

 private:
  int32_t Send(const char* method, const std::wstring& url, const std::string& post, std::string& body) {
    return testsupport::LoopbackRequest(method, TextToUtf8(url), post, body);
  }
  int FPort;
};

// "METHOD path?query" of every line of the site's requests.log.
inline std::vector<std::string> SiteRequests(const testsupport::TPythonServer& server) {
  std::vector<std::string> requests;
  const std::string log = testsupport::ReadFileBytes(server.Folder().File(L"requests.log"));
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    // A last line without a line feed still counts; start then passes the end of the log and the
    // loop stops.
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    start = end + 1;
    // "<time> <scheme> <host> <method> <path>"
    size_t field = 0;
    // Steps to the third space, the one before the method, so "t http host GET /a" gives "GET /a".
    // Lines with fewer spaces are skipped.
    for (int i = 0; i < 3 && field != std::string::npos; ++i) field = line.find(' ', field + 1);
    if (field != std::string::npos) requests.push_back(line.substr(field + 1));
  }
  return requests;
}

inline // A 24 x 24 picture of one colour (0xBBGGRR).
std::unique_ptr<vcl::TBitmap> Solid(COLORREF color) {
  auto bitmap = std::make_unique<vcl::TBitmap>();
  bitmap->SetPixelFormat(vcl::pf24bit);
  bitmap->SetSize(24, 24);
  // A COLORREF has red in its low byte: RGB(230, 20, 20) is 0x1414E6 here, but reads 0xE61414
  // where red comes first.
  HBRUSH brush = CreateSolidBrush(color);
  // Right and bottom are exclusive, so 24 covers pixels 0 to 23.
  RECT all{0, 0, 24, 24};
  FillRect(bitmap->Canvas().Handle(), &all, brush);
  DeleteObject(brush);
  return bitmap;
}

}  // namespace complecttest
