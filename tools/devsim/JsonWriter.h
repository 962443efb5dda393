// A very small JSON writer for the simulator's summary: objects and unsigned numbers, written
// compactly in the order the caller gives.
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
  void Field(std::string_view key, uint64_t value);

  const std::string& Text() const { return m_out; }

 private:
  void Separate();
  void Key(std::string_view key);

  std::string m_out;
  bool m_first = true;  // no member written yet in the innermost open object
};

}  // namespace devsim

#endif  // RHEO_DEVSIM_JSON_WRITER_H
