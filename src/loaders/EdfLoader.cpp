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
#include "playback/WaveformLoad.h"
#include "playback/WaveformModes.h"
#include "wfdb/ConvertedRecord.h"
#include "wfdb/Utils.h"
#include "wfdb/ToolRefusal.h"

const char* const g_pszRepository = "c:\\Physionet";

namespace {

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The format of the load path (WaveformLoad.h): converted, when it must be, and its header loaded
// under the one lock, so no other load comes in between.
struct EdfFile {
  const char* path;
  WaveformType type;

  bool Check() const {
    if (path == nullptr) {
      SetLoadRefusal(LoadRefusal::NoPath, "no EDF file named");
      return false;
    }
    if (!ModeOf(type).edf) {
      SetLoadRefusal(LoadRefusal::NotThisFormat,
                     std::string(path) + ": the waveform type asked for is not an EDF one");
      return false;
    }
    return true;
  }

  ECG_HEADER* Open() const {
    // The paths the converter writes for this input in the repository.
    char recordName[16];
    GetRecordName(path, recordName);
    char base[256];
    std::strcpy(base, g_pszRepository);
    PathAppend(base, recordName);
    const std::string headerPath = std::string(base) + ".hea";
    const std::string signalPath = std::string(base) + ".dat";

    (void)CreateDirectory(g_pszRepository, nullptr);  // an existing folder is fine
    // Records are named by a cut file name: one made of another file, or of this one before it
    // changed, is converted again, and an input that cannot be converted loads no record (the
    // record there, if any, is another file's).
    if (!Exists(headerPath) || !Exists(signalPath) ||
        !HeaderHasComment(headerPath, SourceComment("EDF", path))) {
      SetRefusal(Refusal::None);
      if (!WFDBConvertEDF(path, g_pszRepository)) return nullptr;
    }
    // The repository's files are ones the library wrote: a link found at their names is not
    // followed.
    return OpenMITHeader(headerPath.c_str(), LinkRule::Refuse, type);
  }
};

}  // namespace

ECG_HEADER* LoadDatabaseEDF(const char* path, WaveformType type) {
  return OpenWaveform(EdfFile{path, type});
}
