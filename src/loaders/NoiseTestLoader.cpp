// Loading a noise stress test through a temporary WFDB record.
#include "loaders/NoiseTestLoader.h"

#include <rheo/extra.h>
#include <rheo/wfdb.h>

#include <cstring>
#include <functional>
#include <string>

#include "loaders/MitLoader.h"
#include "platform/FileHelpers.h"
#include "platform/Refusal.h"
#include "playback/Player.h"
#include "playback/RecordHeader.h"
#include "playback/WaveformState.h"
#include "wfdb/Nst.h"
#include "wfdb/Utils.h"
#include "wfdb/ToolRefusal.h"

namespace {

constexpr unsigned int kPathSize = 260;
// Temporary names tried when the files of one are found taken before the load gives up.
constexpr int kTemporaryNameTries = 8;

// A new unique base name in the temporary directory, without extension.
std::string TemporaryBaseName() {
  char directory[kPathSize];
  GetTempPath(sizeof directory, directory);
  char name[kPathSize];
  GetTempFileName(directory, "rheo", 0, name);
  const char* fileName = PathFindFileName(name);
  if (char* dot = std::strrchr(name, '.'); dot != nullptr && dot >= fileName) *dot = '\0';
  return name;
}

// Runs the mix under the playback lock, then loads what it wrote. The record's files are created
// only as new files, so that nothing planted at their names in the shared /tmp is opened; a name
// whose files are taken is given up for another. They are read back without following links.
ECG_HEADER* MixAndLoad(const std::function<void()>& setUp) {
  ClearRefusal();
  std::string baseName;
  {
    CAutoCriticalSection lock(g_CriticalSection);
    StopOutput();
    setUp();
    int result = kNSTCannotCreate;
    for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
      baseName = TemporaryBaseName();
      SetRefusal(Refusal::None);
      result = NSTOutputTo(baseName.c_str(), WriteRule::CreateNew, kTemporaryFileMode);
      if (result == kNSTDone || LastRefusal() != Refusal::FileExists) break;
      SetRefusal(Refusal::NoFreeName);
    }
    if (result != kNSTDone) {
      RefuseNoiseTest(result);
      return nullptr;
    }
  }

  // The MIT loaders take the lock themselves, and it is not recursive.
  std::string headerPath = baseName + ".hea";
  std::string signalPath = baseName + ".dat";
  ECG_HEADER* header = LoadMITHeader(headerPath.c_str(), LinkRule::Refuse);
  if (header == nullptr) return nullptr;
  const bool loaded = LoadMITDatabase(header);
  // The header's WFDB header still holds the signal file open; the samples are in memory.
  DeleteFile(headerPath.data());
  DeleteFile(signalPath.data());
  if (!loaded) {
    FreeECGHeader(header);
    return nullptr;
  }
  return header;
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
