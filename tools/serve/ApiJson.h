// The JSON of the panel's API: how every route answers (a refusal is {"error": sentence} with a
// 4xx) and how it reads a request's body.
#ifndef RHEO_SERVE_API_JSON_H
#define RHEO_SERVE_API_JSON_H

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string>

#include "ShownText.h"

// Every text is made valid where it is put in; the replacing dump is the last guard, so that an
// answer can never throw.
inline void Answer(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                  "application/json");
}

inline void Refuse(httplib::Response& res, int status, const std::string& message) {
  Answer(res, status, nlohmann::json{{"error", ShownText(message)}});
}

// The JSON object of a request body; false with the sentence for a 400. An empty body is {}.
inline bool ReadBody(const std::string& body, nlohmann::json& request, const char* example,
                     std::string& error) {
  request = body.empty() ? nlohmann::json::object() : nlohmann::json::parse(body, nullptr, false);
  if (request.is_discarded() || !request.is_object()) {
    error = std::string("the body is not a JSON object such as ") + example + ".";
    return false;
  }
  return true;
}

// An optional text member; false with the sentence for a 400.
inline bool ReadText(const nlohmann::json& request, const char* key, std::string& text,
                     std::string& error) {
  text.clear();
  if (!request.contains(key)) return true;
  if (!request[key].is_string()) {
    error = std::string("\"") + key + "\" must be a string.";
    return false;
  }
  text = request[key].get<std::string>();
  return true;
}

#endif  // RHEO_SERVE_API_JSON_H
