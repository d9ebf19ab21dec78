// One paused request of a page answered the way the engine answers it: the
// client's request handler chain runs on the stand-in's IO thread
// (get_resource_request_handler, on_before_resource_load with its changes
// written back, get_resource_handler, open or process_request, the response
// headers, read until done, on_resource_response, on_resource_load_complete),
// and the request is then fulfilled with the status, headers and body so
// obtained. Without a resource handler the stand-in fetches the request
// itself (PageFetch.h; redirects through on_resource_redirect, basic
// credentials through get_auth_credentials) and fulfils it the same way;
// schemes it does not fetch go on in Chromium. A cancel fails the request;
// a request the page gives up cancels its resource handler.
//
// A certificate the fetch refuses: for the main frame's navigation the
// request handler's on_certificate_error decides on the UI thread (its
// callback's cont(true) fetches again without the check, and later
// requests to that host and port with the same error go through too);
// anything else fails with the certificate error.
//
// Threads: StartResourceJob from any thread; every handler call on the IO
// thread; the DevTools answers go out from there. A handler may continue
// later through its callback, from any thread.
#pragma once

#include <string>

#include "platform/cefapi/LibCefExports.h"
#include "platform/libcef/DevTools.h"
#include "platform/libcef/NetObjects.h"

namespace standin {

struct TPausedRequest {
  TDevToolsSession* Session = nullptr;  // outlives the job (the shared browser's)
  std::string SessionId, RequestId;
  std::string NetworkId;                // the request's id in the Network domain
  cef_browser_t* Browser = nullptr;     // one reference, the job's
  TRequestData Request;
  bool IsNavigation = false;
  std::string Initiator;
};

// Runs the chain for paused; when the IO thread does not run, the request
// goes on to the network unchanged.
void StartResourceJob(TPausedRequest paused);

// The page gave up the request of that Network id (Network.loadingFailed,
// canceled): a job still running cancels its resource handler and sends
// nothing more. Any thread.
void AbortResourceJob(const std::string& networkId);

// The engine's net error of the browser's last main-frame navigation that
// the stand-in's fetch failed, taken once (0 for none): the protocol's
// failure reasons cannot carry every error (a certificate error reaches the
// page as a plain failure). Any thread.
int TakeNavigationError(int browserId);

// Base64 of bytes (the protocol's binary fields).
std::string EncodeBase64(const std::string& bytes);

// The params (JSON text) of Fetch.fulfillRequest: status, phrase, the
// headers with a Content-Type from the MIME type and charset when they have
// none, and the body in base64.
std::string FulfillParams(const std::string& requestId, int status, const std::string& statusText,
                          const TResponseData& response, const std::string& body);

}  // namespace standin
