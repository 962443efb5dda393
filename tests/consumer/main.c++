// A host of the installed library: checks the version export, then has the library parse a WFDB
// header and reads the record back through the host's own view of WFDB_HEADER, so a layout that
// differs between the installed headers and the library shows up as wrong fields. Every public
// header is included, so each must compile in a host.
#include <rheo/error.h>
#include <rheo/extra.h>
#include <rheo/rheo.h>
#include <rheo/wfdb.h>

#include <cstdio>
#include <cstring>

namespace {

int failures = 0;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "rheo_consumer: %s\n", what);
    ++failures;
  }
}

}  // namespace

// argv[1]: a header file with two signals at 360 frames per second, 650000 frames, the second
// signal with gain 100 and description V5 (run_consumer.sh writes it).
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: rheo_consumer HEADER.hea\n");
    return 2;
  }
  Check(RHEOGetVersion() == 16778500u, "RHEOGetVersion() is not 16778500");
  Check(RHEOLoadMITHeader("/nonexistent/rec.hea") == nullptr, "a missing header loaded");
  Check(std::strstr(RHEOGetLastError(), "not found") != nullptr,
        "RHEOGetLastError() does not say the header was not found");

  WFDB_HEADER* header = WFDBReadHeader(argv[1]);
  Check(header != nullptr, "WFDBReadHeader failed");
  if (header != nullptr) {
    Check(header->NumberOfSignals == 2, "NumberOfSignals is not 2");
    Check(header->SamplingFrequency == 360, "SamplingFrequency is not 360");
    Check(header->NumberOfSamplesPerSignal == 650000, "NumberOfSamplesPerSignal is not 650000");
    Check(header->Signal[1].ADCGain == 100.0, "Signal[1].ADCGain is not 100");
    Check(std::strcmp(header->Signal[1].Description, "V5") == 0,
          "Signal[1].Description is not V5");
    WFDBFreeHeader(header);
  }
  if (failures == 0) std::printf("rheo_consumer: ok\n");
  return failures == 0 ? 0 : 1;
}
