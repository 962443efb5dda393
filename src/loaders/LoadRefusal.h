// Why a loader refused a record: the loaders' reason, recorded with its text as the calling
// thread's last refusal (platform/Refusal.h). The exports still return null or false.
#ifndef RHEO_LOADERS_LOAD_REFUSAL_H
#define RHEO_LOADERS_LOAD_REFUSAL_H

#include <string>

#include "platform/Refusal.h"

enum class LoadRefusal {
  None,
  NoPath,           // no file name given
  HeaderFile,       // the header file cannot be used (LastRefusal says why)
  HeaderText,       // the header file is not a header the record library reads
  NoSignalFile,     // the header names no signal stored in a file
  SignalFile,       // the signal file cannot be used (LastRefusal says why)
  BadRate,          // the sampling rate is not positive, or too high
  BadLength,        // the sample count is negative
  TooLarge,         // the sample buffers do not fit (the stated limit, or memory)
  NotThisFormat,    // the file's content is not of the loader's format
};

inline void SetLoadRefusal(LoadRefusal reason, const std::string& text) {
  SetAreaRefusal(RefusalArea::Loaders, static_cast<int>(reason), text);
}

inline LoadRefusal LastLoadRefusal() {
  return static_cast<LoadRefusal>(LastAreaRefusal(RefusalArea::Loaders));
}

// A loader's result as an export returns it. On null with no reason of the loader's own (the
// caller cleared the refusal before the load): the file reason when a file check refused
// ("AHA record x.ecg: not found"), else "x.ecg: not <format>".
template <typename Result>
Result* WithLoadReason(Result* result, const char* path, const char* kind, const char* format) {
  if (result != nullptr || LastLoadRefusal() != LoadRefusal::None) return result;
  const std::string shown = path != nullptr ? path : "";
  if (path == nullptr)
    SetLoadRefusal(LoadRefusal::NoPath, std::string("no ") + kind + " file named");
  else if (LastRefusal() != Refusal::None)
    SetLoadRefusal(LoadRefusal::HeaderFile, std::string(kind) + " " + LastRefusalText());
  else
    SetLoadRefusal(LoadRefusal::NotThisFormat, shown + ": not " + format);
  return result;
}

#endif  // RHEO_LOADERS_LOAD_REFUSAL_H
