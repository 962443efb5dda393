// Fuzz harness: the WFDB header parser on arbitrary header files, and the record start time
// taken from what it parsed.
#include <rheo/wfdb.h>

#include <cmath>
#include <cstring>

#include "FuzzSupport.h"
#include "wfdb/HeaderParser.h"
#include "wfdb/Record.h"
#include "wfdb/Utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzz::ScratchPath("record.hea");
  fuzz::WriteFile(path, data, size);
  WFDB_HEADER* header = WFDBReadHeader(const_cast<char*>(path.c_str()));
  if (header == nullptr) return 0;

  FUZZ_CHECK(header->NumberOfSignals >= 0 && header->NumberOfSignals <= kMaxSignalCount);
  FUZZ_CHECK(fuzz::Terminated(header->RecordName));
  FUZZ_CHECK(std::strchr(header->RecordName, '/') == nullptr);
  FUZZ_CHECK(fuzz::Terminated(header->BaseTime));
  FUZZ_CHECK(fuzz::Terminated(header->BaseDate));
  for (unsigned char byte : header->Reserved) FUZZ_CHECK(byte == 0);
  for (long i = 0; i < header->NumberOfSignals; ++i) {
    const WFDB_SIGNAL& signal = header->Signal[i];
    FUZZ_CHECK(fuzz::Terminated(signal.FileName));
    FUZZ_CHECK(signal.FileName[0] != '\0');
    FUZZ_CHECK(fuzz::Terminated(signal.Description));
    FUZZ_CHECK(signal.SamplesPerFrame >= 1);
    FUZZ_CHECK(signal.Skew >= 0 && signal.ByteOffset >= 0);
    const double gain = signal.ADCGain;
    FUZZ_CHECK(gain != 0 && !std::isnan(gain));
  }

  // Nothing is open yet: the readers refuse and the header stays as parsed.
  double values[4];
  FUZZ_CHECK(WFDBNextSample(header, values, 1) == 0);
  FUZZ_CHECK(!WFDBSeek(header, 0));
  FUZZ_CHECK(!IsReadableHeader(header));
  (void)GetRecordTime(header);
  WFDBFreeHeader(header);
  return 0;
}
