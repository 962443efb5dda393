// Writing JSON.
#include "JsonText.h"

#include <charconv>
#include <cmath>
#include <cstdio>

// Builds JSON text by appending each value as it is given. Start puts the comma and key before a
// value, the Begin functions stack the bracket that End later writes, and m_first tells whether
// the next value opens its container. The caller must balance Begin and End and give keys inside
// objects only, since neither is checked.
std::string JsonQuoted(const std::string& text) {
  std::string quoted = "\"";
  // As unsigned char, bytes from 0x80 up are not below 0x20, so UTF-8 text passes through
  // unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\n': quoted += "\\n"; break;
      case '\t': quoted += "\\t"; break;
      case '\r': quoted += "\\r"; break;
      default:
        if (c < 0x20) {
          char escape[8];
          snprintf(escape, sizeof escape, "\\u%04x", c);
          quoted += escape;
        } else {
          quoted += static_cast<char>(c);
        }
    }
  }
  return quoted + "\"";
}

void JsonText::Start(const char* key) {
  if (!m_first) m_text += ',';
  m_first = false;
  if (key != nullptr) m_text += JsonQuoted(key) + ':';
}

JsonText& JsonText::BeginObject(const char* key) {
  Start(key);
  m_text += '{';
  m_closers.push_back('}');
  m_first = true;
  return *this;
}

JsonText& JsonText::BeginArray(const char* key) {
  Start(key);
  m_text += '[';
  m_closers.push_back(']');
  m_first = true;
  return *this;
}

JsonText& JsonText::End() {
  if (!m_closers.empty()) {
    m_text += m_closers.back();
    m_closers.pop_back();
  }
  // The closed container is itself a value of its parent, so whatever follows needs a comma, even
  // after an empty one: [[],1].
  m_first = false;
  return *this;
}

JsonText& JsonText::String(const char* key, const std::string& value) {
  Start(key);
  m_text += JsonQuoted(value);
  return *this;
}

JsonText& JsonText::Number(const char* key, double value) {
  Start(key);
  if (!std::isfinite(value)) {
    m_text += "null";  // JSON has no infinities
    return *this;
  }
  char text[32];
  // Comparing with 0 also catches negative zero, which to_chars would write as "-0". The shortest
  // form of a double fits in 32 characters.
  const auto result = std::to_chars(text, text + sizeof text, value == 0 ? 0.0 : value);
  m_text.append(text, result.ptr);
  return *this;
}

JsonText& JsonText::Integer(const char* key, long long value) {
  Start(key);
  m_text += std::to_string(value);
  return *this;
}

JsonText& JsonText::Bool(const char* key, bool value) {
  Start(key);
  m_text += value ? "true" : "false";
  return *this;
}

JsonText& JsonText::Null(const char* key) {
  Start(key);
  m_text += "null";
  return *this;
}
