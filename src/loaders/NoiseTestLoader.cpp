// Loading a noise stress test through a temporary WFDB record.
#include "loaders/NoiseTestLoader.h"

#include <rheo/extra.h>
#include <rheo/wfdb.h>

#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "loaders/MitLoader.h"
#include "platform/FileHelpers.h"
#include "platform/Refusal.h"
#include "playback/RecordHeader.h"
#include "playback/WaveformLoad.h"
#include "wfdb/Nst.h"
#include "wfdb/Utils.h"
#include "wfdb/ToolRefusal.h"

namespace {

constexpr unsigned int kPathSize = 260;

// The temporary record lives in a folder of its own, made private (0700) under the temporary
// directory: no other user can plant, watch or replace its files, so no name can be taken and
// nothing is left behind once the folder goes with the record. The record is named as its folder.
class CTemporaryRecord {
 public:
  CTemporaryRecord() {
    char directory[kPathSize];
    GetTempPath(sizeof directory, directory);
    m_strFolder = CreatePrivateDirectory(directory, "rheo");
  }
  ~CTemporaryRecord() {
    if (m_strFolder.empty()) return;
    for (const char* ending : {".hea", ".dat"}) {
      std::string path = BaseName() + ending;
      DeleteFile(path.data());
    }
    rmdir(m_strFolder.c_str());
  }
  CTemporaryRecord(const CTemporaryRecord&) = delete;
  CTemporaryRecord& operator=(const CTemporaryRecord&) = delete;

  bool Made() const { return !m_strFolder.empty(); }
  std::string BaseName() const { return m_strFolder + "/" + PathFindFileName(m_strFolder.c_str()); }

 private:
  std::string m_strFolder;
};

// The format of the load path (WaveformLoad.h): the mix set up and written, then loaded as a WFDB
// record read back without following links. The folder and its files are removed on every way
// out; the header's WFDB header still holds the signal file open, and the samples are in memory
// by then.
struct NoiseTestMix {
  const std::function<void()>& setUp;
  bool Check() const { return true; }
  ECG_HEADER* Open() const {
    CTemporaryRecord record;
    const std::string baseName = record.BaseName();
    setUp();
    if (!record.Made()) return nullptr;
    const int result = NSTOutputTo(baseName.c_str(), WriteRule::CreateNew, kTemporaryFileMode);
    if (result != kNSTDone) {
      RefuseNoiseTest(result);
      return nullptr;
    }
    const std::string headerPath = baseName + ".hea";
    ECG_HEADER* header = OpenMITHeader(headerPath.c_str(), LinkRule::Refuse, WT_MIT);
    if (header == nullptr) return nullptr;
    if (!ReadMITSamples(header, SampleReading::Buffered)) {
      FreeECGHeader(header);
      return nullptr;
    }
    return header;
  }
};

ECG_HEADER* MixAndLoad(const std::function<void()>& setUp) {
  return OpenWaveform(NoiseTestMix{setUp});
}

}  // namespace

// The first form's settings are those of WFDBNoiseTest: this signal and this one noise record.
ECG_HEADER* LoadDatabaseNoiseTest(const char* signal, const char* noise, int snr) {
  return MixAndLoad([&] {
    NSTSetSignal(signal);
    NSTResetNoise();
    NSTAddNoise(noise, static_cast<double>(snr));
  });
}

ECG_HEADER* LoadDatabaseNoiseTest() {
  return MixAndLoad([] {});
}
