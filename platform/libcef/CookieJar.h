// The cookie jar of the stand-in: Chromium's own jar, read and written over
// the browser target's DevTools session (Storage.getCookies and
// Storage.setCookies), so that the pages, the cookie manager and the
// stand-in's own fetches share one jar.
//
// Threads: any thread but the DevTools reader; the jar's calls block until
// Chromium answers (bounded). Without a running browser the jar is empty and
// refuses writes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/libcef/CookieRules.h"
#include "platform/libcef/CurlFetch.h"

namespace standin {

class TCookieJar : public IFetchCookieJar {
 public:
  // Every cookie of the jar; false when the browser cannot be asked.
  bool GetAll(std::vector<TCookieData>& cookies);
  // The cookies that go with a request to url, in the order they are sent.
  bool GetForUrl(const std::string& url, bool includeHttpOnly, std::vector<TCookieData>& cookies);
  // Stores a cookie for url (host-only when its Domain is empty; the path
  // defaults to url's directory); false when the browser refuses it.
  bool Set(const std::string& url, const TCookieData& cookie);
  // Deletes the cookies of url named name (every cookie of url for an empty
  // name; every cookie of the jar for an empty url); the number deleted, -1
  // when the browser cannot be asked.
  int Delete(const std::string& url, const std::string& name);
  // Deletes exactly these cookies (by name, domain and path).
  bool Remove(std::vector<TCookieData> cookies);

  std::string CookieHeaderFor(const std::string& url) override;
  void StoreSetCookies(const std::string& url, const std::vector<std::string>& lines) override;

 private:
  std::mutex FReadLock;
  std::condition_variable FReadEnded;
  bool FReading = false;               // a read is under way
  uint64_t FReadsSent = 0, FReadsDone = 0;
  std::vector<TCookieData> FLastRead;  // the answer of read number FReadsDone
  bool FLastReadOk = false;
};

// The process's jar (also installed as the fetches' jar by its first use).
TCookieJar& SharedCookieJar();

}  // namespace standin
