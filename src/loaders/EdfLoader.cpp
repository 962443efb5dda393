// Loading an EDF file through its converted WFDB record in the repository folder.
#include "loaders/EdfLoader.h"

#include "loaders/LoadRefusal.h"

#include <rheo/extra.h>
#include <rheo/wfdb.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "loaders/MitLoader.h"
#include "platform/FileHelpers.h"
#include "platform/Refusal.h"
#include "playback/Player.h"
#include "playback/RecordHeader.h"
#include "playback/WaveformState.h"
#include "wfdb/ConvertedRecord.h"
#include "wfdb/Utils.h"
#include "wfdb/ToolRefusal.h"

const char* const g_pszRepository = "c:\\Physionet";

namespace {

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace

ECG_HEADER* LoadDatabaseEDF(const char* path, WaveformType type) {
  ClearRefusal();
  if (path == nullptr) {
    SetLoadRefusal(LoadRefusal::NoPath, "no EDF file named");
    return nullptr;
  }
  if (type != WT_EDF_6LEAD && type != WT_EDF_8LEAD) {
    SetLoadRefusal(LoadRefusal::NotThisFormat,
                   std::string(path) + ": the waveform type asked for is not an EDF one");
    return nullptr;
  }
  // The paths the converter writes for this input in the repository.
  char recordName[16];
  GetRecordName(path, recordName);
  char base[256];
  std::strcpy(base, g_pszRepository);
  PathAppend(base, recordName);
  const std::string headerPath = std::string(base) + ".hea";
  const std::string signalPath = std::string(base) + ".dat";

  bool convertFailed = false;
  Refusal conversion = Refusal::None;
  ConvertRefusal conversionReason = ConvertRefusal::None;
  std::string conversionText;
  {
    CAutoCriticalSection lock(g_CriticalSection);
    StopOutput();
    (void)CreateDirectory(g_pszRepository, nullptr);  // an existing folder is fine
    // Records are named by a cut file name: one made of another file, or of this one before it
    // changed, is converted again, and an input that cannot be converted loads no record.
    if (!Exists(headerPath) || !Exists(signalPath) ||
        !HeaderHasComment(headerPath, SourceComment("EDF", path))) {
      SetRefusal(Refusal::None);
      if (!WFDBConvertEDF(path, g_pszRepository)) {
        convertFailed = true;
        conversion = LastRefusal();
        conversionReason = LastConvertRefusal();
        conversionText = LastRefusalText();
      }
    }
  }

  // The record there, if any, is another file's.
  if (convertFailed) {
    SetRefusal(conversion);
    SetAreaRefusal(RefusalArea::Converters, static_cast<int>(conversionReason), conversionText);
    return nullptr;
  }
  // LoadMITHeader takes the lock itself, and it is not recursive. The repository's files are
  // ones the library wrote: a link found at their names is not followed.
  ECG_HEADER* header = LoadMITHeader(headerPath.c_str(), LinkRule::Refuse);
  if (header != nullptr) {
    CAutoCriticalSection lock(g_CriticalSection);
    // Another load may have run in between; its waveform keeps its own type.
    if (g_pECGHeader != nullptr && GetWFDBHeader(g_pECGHeader) == GetWFDBHeader(header)) {
      g_WaveformType = type;
    }
  }
  return header;
}
