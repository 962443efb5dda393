// Fuzz harness: the playback reader's reply handling over arbitrary device bytes, cut into reads
// the way the reader thread receives them. Each read sits in a buffer of exactly its size, so a
// reply handler that looks past the read is caught.
//
// Input: [read size] then the bytes the device sends.
#include <rheo/rheo.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "FuzzSupport.h"
#include "playback/Player.h"

namespace {

constexpr int kLargestDelay = (255 * 100 + 255) * 5;
constexpr size_t kLargestRead = 32;  // what the reader thread asks for at once

void OnDelay(int delay) { FUZZ_CHECK(delay > 0 && delay <= kLargestDelay); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StoreOutputCallbacks(nullptr, OnDelay);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t readSize = 1 + data[0] % kLargestRead;
  for (size_t offset = 1; offset < size; offset += readSize) {
    const size_t length = std::min(readSize, size - offset);
    const std::unique_ptr<unsigned char[]> read(new unsigned char[length]);
    std::memcpy(read.get(), data + offset, length);
    const unsigned char* cursor = read.get();
    const unsigned char* end = cursor + length;
    while (cursor < end) {
      const unsigned char* next = ResponseHandling(cursor, static_cast<int>(end - cursor));
      FUZZ_CHECK(next > cursor && next <= end);  // every reply consumes bytes of its read only
      cursor = next;
    }
  }
  return 0;
}
