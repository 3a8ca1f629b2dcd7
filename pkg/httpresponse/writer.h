// Writers of JSON answers in the response envelope (see envelope.h).
//
// Data and details are nlohmann::ordered_json values: object keys are written
// in insertion order, so a record's fields come out in the order they were
// set. Free-form maps should be inserted in sorted key order. A null value
// leaves the "data" (or "details") key out.
//
//   nlohmann::ordered_json data;
//   data["status"] = "ok";
//   httpresponse::OK(w, r, data);  // {"data":{"status":"ok"},"meta":{...}}\n
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "pkg/http/http.h"

namespace korvane::httpresponse {

// Writes a success envelope with the given status: the header
// "Content-Type: application/json; charset=utf-8", the status, then the
// envelope as compact JSON and a line break.
void JSON(http::ResponseWriter& w, const http::Request& r, int status, const nlohmann::ordered_json& data);
void OK(http::ResponseWriter& w, const http::Request& r, const nlohmann::ordered_json& data);        // 200
void Created(http::ResponseWriter& w, const http::Request& r, const nlohmann::ordered_json& data);   // 201
void Accepted(http::ResponseWriter& w, const http::Request& r, const nlohmann::ordered_json& data);  // 202

// Writes status 204 with no body.
void NoContent(http::ResponseWriter& w, const http::Request& r);

// Writes an error envelope, with or without details.
void WriteError(http::ResponseWriter& w, const http::Request& r, int status, std::string_view code,
                std::string_view message);
void WriteError(http::ResponseWriter& w, const http::Request& r, int status, std::string_view code,
                std::string_view message, const nlohmann::ordered_json& details);

// WriteError with 401 "UNAUTHORIZED".
void Unauthorized(http::ResponseWriter& w, const http::Request& r, std::string_view message);

}  // namespace korvane::httpresponse
