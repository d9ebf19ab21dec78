// The program's proxy script ("proxy-pac-url": a data: URL or an http(s)
// URL) for the stand-in's own fetches: FindProxyForURL runs in Chromium's
// own JavaScript, on a blank page target of the running browser kept for
// the purpose, with the script's usual helper functions (isPlainHostName,
// dnsDomainIs, shExpMatch, isInNet...; a name resolves only when it is an
// address or localhost). Without a running browser, or when the script
// fails, the fetch goes direct (logged once).
//
// Threads: Load on the UI thread at the engine's start; ProxyOfUrl on any
// thread but the DevTools reader (it waits for the browser's answer).
#pragma once

#include <string>

namespace standin {

// Takes the script's URL (empty: no script); the script itself is read on
// first use.
void LoadProxyScript(const std::string& pacUrl);
bool HasProxyScript();

// The proxy for url by the script, in libcurl's form ("" direct,
// "host:port", "https://host:port", "socks4://host:port"...).
std::string ProxyOfUrl(const std::string& url);

// The first usable entry of a FindProxyForURL answer ("PROXY a:1; DIRECT")
// in libcurl's form; "" for DIRECT or nothing usable.
std::string ProxyOfScriptAnswer(const std::string& answer);

// The script's text of a data: URL (base64 or percent-encoded); "" when the
// URL is no data: URL.
std::string DataUrlText(const std::string& url);

}  // namespace standin
