// The engine's network objects as the stand-in makes them: requests, post
// data and its elements, responses (exported creators cef_request_create,
// cef_post_data_create, cef_post_data_element_create, cef_response_create),
// and the plain values the stand-in fills them from and reads back.
//
// Threads: any. Each object guards its fields with a lock of its own, so a
// handler on the IO thread and the stand-in may share one.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/cefapi/LibCefExports.h"

namespace standin {

using THeaderList = std::vector<std::pair<std::string, std::string>>;  // UTF-8, in order

// A request as the stand-in sees it.
struct TRequestData {
  std::string Url, Method = "GET";
  THeaderList Headers;
  bool HasBody = false;
  std::string Body;  // the post data's bytes elements joined
  cef_resource_type_t ResourceType = RT_SUB_RESOURCE;
  cef_transition_type_t Transition = TT_EXPLICIT;
  uint64_t Identifier = 0;
  int Flags = 0;
};

// A new request (one reference) holding data; with a body, one bytes element.
cef_request_t* NewRequest(const TRequestData& data);
// What a request holds now (also one the program made or changed).
TRequestData ReadRequest(cef_request_t* request);

// A response as the stand-in reads it back.
struct TResponseData {
  int Error = 0;
  int Status = 0;
  std::string StatusText, MimeType, Charset, Url;
  THeaderList Headers;
};
cef_response_t* NewResponse(const TResponseData& data = {});
TResponseData ReadResponse(cef_response_t* response);

// The next request identifier (unique in the process).
uint64_t NextRequestIdentifier();

// The value of the first header named name (case-insensitive), "" if none.
std::string HeaderValue(const THeaderList& headers, const std::string& name);

}  // namespace standin
