// The records of one outgoing HTTP exchange: the request, the buffered
// response, and the sink that receives a response as it arrives.
#pragma once

#include <string>
#include <string_view>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "pkg/http/headers.h"

namespace korvane::httpclient {

// The same header fields as the server's.
using Headers = http::Headers;

struct Request {
  // Cancellation and deadline of the exchange; also carries the request and
  // trace identifiers that are passed on to the outside service.
  Context ctx{};
  std::string method = "GET";
  std::string url{};  // absolute http:// or https:// URL
  Headers headers{};
  std::string body{};  // sent as is; empty sends no body
};

struct Response {
  int status = 0;
  Headers headers{};
  std::string body{};
};

// Receives a response while it arrives. OnResponse is called once, before any
// body data; OnBody with each piece of the body in order. A non-empty Error
// from either aborts the transfer, and the transfer returns that error.
class ResponseSink {
 public:
  virtual ~ResponseSink() = default;
  virtual Error OnResponse(int status, const Headers& headers) = 0;
  virtual Error OnBody(std::string_view data) = 0;
};

// "POST http://host/path" with the query left out: query strings of outside
// URLs can carry signatures, and this text ends up in errors and logs.
std::string DescribeTarget(std::string_view method, std::string_view url);

}  // namespace korvane::httpclient
