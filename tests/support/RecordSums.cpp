/*
 * Recomputes each signal's checksum and initial value from the bytes of the signal file and
 * compares them with the header. The library parses the header, but the samples are decoded here,
 * so an error in the library's own decoding cannot hide itself. The decoded samples form one flat
 * stream, which is then dealt out to the signals frame by frame.
 */
#include "RecordSums.h"

#include <rheo/wfdb.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace {

// Lets every early return below release the parsed header through the library's own function.
struct HeaderDeleter {
  void operator()(WFDB_HEADER* header) const { WFDBFreeHeader(header); }
};

// Every sample of the file in stream order, decoded as the formats are published; a final
// two-byte group of format 212 holds one sample.
std::vector<int> Decode(int format, const std::vector<unsigned char>& bytes) {
  std::vector<int> samples;
  if (format == 16) {
    // Low byte first: FE FF gives 0xFFFE, which is -2. An odd last byte is dropped.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
      samples.push_back(
          static_cast<int16_t>(static_cast<uint16_t>(bytes[i] | (bytes[i + 1] << 8))));
    return samples;
  }
  auto signed12 = [](int raw) { return raw >= 0x800 ? raw - 0x1000 : raw; };
  // Three bytes hold two samples, and the middle byte gives each its top four bits, the low nibble
  // to the first. 34 F2 FF decodes to 0x234 = 564 and 0xFFF = -1.
  for (size_t i = 0; i + 1 < bytes.size(); i += 3) {
    samples.push_back(signed12(bytes[i] | ((bytes[i + 1] & 0x0F) << 8)));
    if (i + 2 < bytes.size())
      samples.push_back(signed12(bytes[i + 2] | ((bytes[i + 1] & 0xF0) << 4)));
  }
  return samples;
}

}  // namespace

::testing::AssertionResult HeaderMatchesData(const std::string& headerPath) {
  std::string path = headerPath;
  std::unique_ptr<WFDB_HEADER, HeaderDeleter> header(WFDBReadHeader(path.data()));
  if (header == nullptr) return ::testing::AssertionFailure() << headerPath << " does not parse";
  const long signals = header->NumberOfSignals;
  if (signals < 1) return ::testing::AssertionFailure() << headerPath << " has no signal";
  // The format and file name of signal 0 are used for the whole record, so all its signals must
  // share one file.
  const int format = header->Signal[0].Format;
  if (format != 16 && format != 212) {
    return ::testing::AssertionFailure() << headerPath << ": format " << format;
  }
  const size_t slash = headerPath.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : headerPath.substr(0, slash + 1);
  std::ifstream file(folder + header->Signal[0].FileName, std::ios::binary);
  if (!file) return ::testing::AssertionFailure() << headerPath << ": no signal file";
  const std::vector<int> samples =
      Decode(format, std::vector<unsigned char>(std::istreambuf_iterator<char>(file), {}));

  size_t width = 0;
  for (long i = 0; i < signals; ++i)
    width += static_cast<size_t>(header->Signal[i].SamplesPerFrame);
  // Signals with 1 and 4 samples per frame make a width of 5; 12 samples are then 2 frames, and
  // the last 2 samples are ignored.
  const size_t frames = samples.size() / width;
  std::vector<uint32_t> sums(static_cast<size_t>(signals), 0);
  std::vector<int> first(static_cast<size_t>(signals), 0);
  for (size_t f = 0, at = 0; f < frames; ++f) {
    for (long i = 0; i < signals; ++i) {
      for (int k = 0; k < header->Signal[i].SamplesPerFrame; ++k, ++at) {
        if (f == 0 && k == 0) first[static_cast<size_t>(i)] = samples[at];
        // Unsigned addition wraps modulo 2^32, which leaves the low 16 bits correct for negative
        // samples and long records.
        sums[static_cast<size_t>(i)] += static_cast<uint32_t>(samples[at]);
      }
    }
  }
  for (long i = 0; i < signals; ++i) {
    const WFDB_SIGNAL& signal = header->Signal[i];
    const auto sum = static_cast<uint16_t>(sums[static_cast<size_t>(i)] & 0xFFFF);
    // The header's checksum is signed: a sum of 40000 is compared as -25536.
    const int checksum = static_cast<int16_t>(sum);
    if (signal.Checksum != checksum || signal.InitialValue != first[static_cast<size_t>(i)]) {
      return ::testing::AssertionFailure()
             << headerPath << ", signal " << i << ": the header gives checksum " << signal.Checksum
             << " and initial value " << signal.InitialValue << ", the data " << checksum << " and "
             << first[static_cast<size_t>(i)] << " (" << frames << " frames)";
    }
  }
  return ::testing::AssertionSuccess();
}
