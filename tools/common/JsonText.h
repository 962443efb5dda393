// One JSON value written for scripts (--json): objects, arrays, strings, numbers and booleans,
// in the order the caller gives, with commas placed by the writer.
#ifndef RHEO_CLI_JSON_TEXT_H
#define RHEO_CLI_JSON_TEXT_H

#include <string>
#include <vector>

class JsonText {
 public:
  // Opens an object or array: as the value of key inside an object, or (key null) as an array
  // element or the top-level value.
  JsonText& BeginObject(const char* key = nullptr);
  JsonText& BeginArray(const char* key = nullptr);
  JsonText& End();
  JsonText& String(const char* key, const std::string& value);
  JsonText& Number(const char* key, double value);  // shortest form that reads back the same
  JsonText& Integer(const char* key, long long value);
  JsonText& Bool(const char* key, bool value);
  JsonText& Null(const char* key);

  const std::string& Text() const { return m_text; }

 private:
  void Start(const char* key);

  std::string m_text;
  std::vector<char> m_closers;
  bool m_first = true;
};

// text as a JSON string literal, quotes included.
std::string JsonQuoted(const std::string& text);

#endif  // RHEO_CLI_JSON_TEXT_H
