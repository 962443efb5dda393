// The summary's JSON writer; keys are escaped so any later text field stays valid JSON.
#include "JsonWriter.h"

#include <cmath>
#include <cstdio>

namespace devsim {

void JsonWriter::BeginObject() {
  Separate();
  m_out += '{';
  m_first = true;
}

void JsonWriter::BeginObject(std::string_view key) {
  Key(key);
  m_out += '{';
  m_first = true;
}

void JsonWriter::EndObject() {
  m_out += '}';
  // The enclosing object or array now holds at least this member.
  m_first = false;
}

void JsonWriter::BeginArray(std::string_view key) {
  Key(key);
  m_out += '[';
  m_first = true;
}

void JsonWriter::BeginArray() {
  Separate();
  m_out += '[';
  m_first = true;
}

void JsonWriter::EndArray() {
  m_out += ']';
  m_first = false;
}

void JsonWriter::Value(uint64_t value) {
  Separate();
  m_out += std::to_string(value);
  m_first = false;
}

void JsonWriter::Field(std::string_view key, uint64_t value) {
  Key(key);
  m_out += std::to_string(value);
  m_first = false;
}

void JsonWriter::FieldDecimal(std::string_view key, double value) {
  Key(key);
  // JSON has no infinity or NaN; and what rounds to zero is written without a sign.
  if (!std::isfinite(value) || std::fabs(value) < 0.0005) value = 0;
  char text[64];
  int length = std::snprintf(text, sizeof text, "%.3f", value);
  if (length < 0 || length >= static_cast<int>(sizeof text)) length = 0;
  while (length > 0 && text[length - 1] == '0') --length;
  if (length > 0 && text[length - 1] == '.') --length;
  m_out.append(text, static_cast<size_t>(length));
  if (length == 0) m_out += '0';
  m_first = false;
}

void JsonWriter::Separate() {
  if (!m_first) m_out += ',';
}

void JsonWriter::Key(std::string_view key) {
  Separate();
  m_out += '"';
  for (const char c : key) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      m_out += '\\';
      m_out += c;
    } else if (u < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      m_out += escaped;
    } else {
      m_out += c;
    }
  }
  m_out += "\":";
}

}  // namespace devsim
