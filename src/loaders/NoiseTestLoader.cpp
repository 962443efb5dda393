// Loading a noise stress test through a temporary WFDB record.
#include "loaders/NoiseTestLoader.h"

#include <rheo/extra.h>
#include <rheo/wfdb.h>

#include <cstring>
#include <functional>
#include <string>

#include "loaders/MitLoader.h"
#include "platform/FileHelpers.h"
#include "playback/Player.h"
#include "playback/RecordHeader.h"
#include "playback/WaveformState.h"
#include "wfdb/Utils.h"

namespace {

constexpr unsigned int kPathSize = 260;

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

// Runs the mix under the playback lock, then loads what it wrote.
ECG_HEADER* MixAndLoad(const std::function<bool(char* baseName)>& mix) {
  std::string baseName = TemporaryBaseName();
  {
    CAutoCriticalSection lock(g_CriticalSection);
    StopOutput();
    if (!mix(baseName.data())) return nullptr;
  }

  // The MIT loaders take the lock themselves, and it is not recursive.
  std::string headerPath = baseName + ".hea";
  std::string signalPath = baseName + ".dat";
  ECG_HEADER* header = LoadMITHeader(headerPath.c_str());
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

ECG_HEADER* LoadDatabaseNoiseTest(const char* signal, const char* noise, int snr) {
  std::string signalPath = signal != nullptr ? signal : "";
  std::string noisePath = noise != nullptr ? noise : "";
  return MixAndLoad([&](char* baseName) {
    return WFDBNoiseTest(signalPath.data(), noisePath.data(), baseName, snr);
  });
}

ECG_HEADER* LoadDatabaseNoiseTest() {
  return MixAndLoad([](char* baseName) { return WFDBNoiseTestExOutput(baseName); });
}
