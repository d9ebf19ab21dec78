// ClientAlertScript: the page script that talks to the client. A page runs
// it to post "ClientAlert:" + a text synchronously to the bridge path of its
// own origin, where the page bridge (PageBridge) takes it; the plug-ins and
// the shell build their script requests with it.
//
// Threads: any.
#pragma once

#include <string>

// The path a bridge post goes to.
constexpr const wchar_t* ClientAlertBridgePath = L"/client_alert_bridge.htm";

// The page script that posts "ClientAlert:" + prefix + the expression's
// value to the bridge (the prefix goes into a single-quoted script string
// unchanged).
std::wstring BuildClientAlertScript(const std::wstring& prefix, const std::wstring& expression);
// The same over UTF-8 texts (the shell's seam).
std::string BuildClientAlertScriptUtf8(const std::string& prefix, const std::string& expression);
