// A very small JSON writer for the simulator's summary: objects, arrays, unsigned numbers and
// decimals, written compactly in the order the caller gives.
#ifndef RHEO_DEVSIM_JSON_WRITER_H
#define RHEO_DEVSIM_JSON_WRITER_H

#include <cstdint>
#include <string>
#include <string_view>

namespace devsim {

class JsonWriter {
 public:
  // Opens an object: the top-level one without a key, a nested one as a member named key.
  void BeginObject();
  void BeginObject(std::string_view key);
  void EndObject();
  // Opens an array: as a member named key, or without a key as an element of an open array.
  void BeginArray(std::string_view key);
  void BeginArray();
  void EndArray();
  void Field(std::string_view key, uint64_t value);
  // Rounded to three decimals, trailing zeros dropped: 1000, 359.993, 0.25.
  void FieldDecimal(std::string_view key, double value);
  void Value(uint64_t value);  // an element of an open array

  const std::string& Text() const { return m_out; }

 private:
  void Separate();
  void Key(std::string_view key);

  std::string m_out;
  bool m_first = true;  // nothing written yet in the innermost open object or array
};

}  // namespace devsim

#endif  // RHEO_DEVSIM_JSON_WRITER_H
