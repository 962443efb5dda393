// How every route of the panel's API answers: JSON, a refusal {"error": sentence} with a 4xx.
#ifndef RHEO_SERVE_API_ANSWER_H
#define RHEO_SERVE_API_ANSWER_H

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

#endif  // RHEO_SERVE_API_ANSWER_H
