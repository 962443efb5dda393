// Fuzz harness: the parser of what the device sends during output, over arbitrary bytes cut into
// reads of a fuzzed size. Each read sits in a buffer of exactly its size, so a parser that looks
// past the read is caught; and the reports decoded must not depend on where the reads end: the
// same stream parsed whole gives the same reports, and every byte is accounted for once (in a
// report, counted as unclassified, or held as the start of one not yet complete).
//
// Input: [read size] then the bytes the device sends.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzSupport.h"
#include "device/Wire.h"

namespace {

constexpr size_t kLargestRead = 64;  // what the reader thread asks for at once
constexpr int kLargestDelay = (255 * 100 + 255) * 5;

struct Decoded {
  std::vector<std::vector<unsigned char>> reports;
  size_t reportBytes = 0;
};

void Record(Decoded& out, const DeviceReport& report) {
  FUZZ_CHECK(report.length == CDeviceStreamParser::ReportLength(report.bytes[0]));
  if (report.kind == DeviceReportKind::DelayReport) {
    const int delay = DelayOf(report);
    FUZZ_CHECK(delay >= 0 && delay <= kLargestDelay);
  }
  out.reports.emplace_back(report.bytes, report.bytes + report.length);
  out.reportBytes += static_cast<size_t>(report.length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t readSize = 1 + data[0] % kLargestRead;
  const unsigned char* stream = data + 1;
  const size_t length = size - 1;

  CDeviceStreamParser chunked;
  Decoded inReads;
  for (size_t offset = 0; offset < length; offset += readSize) {
    const size_t n = std::min(readSize, length - offset);
    const std::unique_ptr<unsigned char[]> read(new unsigned char[n]);
    std::memcpy(read.get(), stream + offset, n);
    chunked.Feed(read.get(), static_cast<int>(n), [&](const DeviceReport& r) { Record(inReads, r); });
  }
  CDeviceStreamParser whole;
  Decoded atOnce;
  whole.Feed(stream, static_cast<int>(length), [&](const DeviceReport& r) { Record(atOnce, r); });

  FUZZ_CHECK(inReads.reports == atOnce.reports);
  FUZZ_CHECK(chunked.UnclassifiedBytes() == whole.UnclassifiedBytes());
  FUZZ_CHECK(inReads.reportBytes + chunked.UnclassifiedBytes() +
                 static_cast<size_t>(chunked.PendingBytes()) == length);
  return 0;
}
