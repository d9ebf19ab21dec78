#include "net/CurlAPI.h"

#include "common/DebugUtil.h"
#include "common/DynLoadUtil.h"
#include "common/ProgramServices.h"

TCurlFunctions Curl{};

namespace {

bool GlobalInitDone = false;

// The binding of libcurl.dll: 22 exports into 27 pointers, in their fixed
// order (the variadic setters once per value type).
class TCurlBinding : public TDllBinding {
 public:
  TCurlBinding() : TDllBinding(L"libcurl.dll") {
    AddExport("curl_global_init", Curl.curl_global_init);
    AddExport("curl_global_cleanup", Curl.curl_global_cleanup);
    AddExport("curl_version", Curl.curl_version);
    AddExport("curl_slist_append", Curl.curl_slist_append);
    AddExport("curl_slist_free_all", Curl.curl_slist_free_all);
    AddExport("curl_easy_init", Curl.curl_easy_init);
    AddExport("curl_easy_cleanup", Curl.curl_easy_cleanup);
    AddExport("curl_easy_reset", Curl.curl_easy_reset);
    AddExport("curl_easy_setopt", Curl.curl_easy_setopt_int32);
    AddExport("curl_easy_setopt", Curl.curl_easy_setopt_pointer);
    AddExport("curl_easy_setopt", Curl.curl_easy_setopt_int64);
    AddExport("curl_easy_setopt", Curl.curl_easy_setopt_callback);
    AddExport("curl_easy_getinfo", Curl.curl_easy_getinfo);
    AddExport("curl_multi_init", Curl.curl_multi_init);
    AddExport("curl_multi_add_handle", Curl.curl_multi_add_handle);
    AddExport("curl_multi_remove_handle", Curl.curl_multi_remove_handle);
    AddExport("curl_multi_perform", Curl.curl_multi_perform);
    AddExport("curl_multi_cleanup", Curl.curl_multi_cleanup);
    AddExport("curl_multi_info_read", Curl.curl_multi_info_read);
    AddExport("curl_multi_timeout", Curl.curl_multi_timeout);
    AddExport("curl_multi_setopt", Curl.curl_multi_setopt_int32);
    AddExport("curl_multi_setopt", Curl.curl_multi_setopt_pointer);
    AddExport("curl_share_init", Curl.curl_share_init);
    AddExport("curl_share_setopt", Curl.curl_share_setopt_int32);
    AddExport("curl_share_setopt", Curl.curl_share_setopt_pointer);
    AddExport("curl_share_cleanup", Curl.curl_share_cleanup);
    AddExport("curl_easy_strerror", Curl.curl_easy_strerror);
  }
  ~TCurlBinding() {
    CurlGlobalCleanup();
    Unbind();
  }
};

TProgramService<TCurlBinding> GCurlBinding(L"CurlAPI");

TCurlBinding& CurlBinding() { return GCurlBinding.Get(); }

}  // namespace

bool BindCurlApi(const std::wstring& folder, bool folderIsFolder) {
  return CurlBinding().Bind(folder, folderIsFolder);
}

void UnbindCurlApi() {
  CurlGlobalCleanup();
  CurlBinding().Unbind();
}

HMODULE CurlModule() { return CurlBinding().Module(); }

bool CurlApiBound() { return CurlBinding().IsBound(); }

bool CurlGlobalInit() {
  if (GlobalInitDone) return true;
  if (!Curl.curl_global_init) {
    GlobalDebug().Error(L"curl_global_init is nil");
    return false;
  }
  TCurlCode code = Curl.curl_global_init(CURL_GLOBAL_ALL);
  if (code == CURLE_OK) {
    GlobalInitDone = true;
  } else {
    GlobalDebug().Error(L"curl_global_init " + std::to_wstring(code));
  }
  return GlobalInitDone;
}

void CurlGlobalCleanup() {
  if (!GlobalInitDone) return;
  GlobalInitDone = false;
  if (Curl.curl_global_cleanup) Curl.curl_global_cleanup();
}

bool CurlGlobalInitDone() { return GlobalInitDone; }
