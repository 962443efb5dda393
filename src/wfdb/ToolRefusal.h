// Why a converter or a record tool refused: their reasons, recorded with a text as the calling
// thread's last refusal (platform/Refusal.h). The exports still return false or null.
#ifndef RHEO_WFDB_TOOL_REFUSAL_H
#define RHEO_WFDB_TOOL_REFUSAL_H

#include <string>

#include "platform/Refusal.h"

// WFDBConvertEDF, WFDBConvertAHA.
enum class ConvertRefusal {
  None,
  NoPath,         // no input file or destination folder named
  InputFile,      // the input file cannot be used (LastRefusal says why)
  NotThisFormat,  // the input is not a file of the converter's format
  OutputFile,     // a file of the converted record cannot be written (LastRefusal says why)
};

// The noise stress test (NSTOutput's codes) and the amplitude measurement.
enum class ToolRefusal {
  None,
  NoSignal,       // no signal record set
  BadOutput,      // no output path, or its file name is not a record name
  NoNoise,        // no noise record added
  CannotOpen,     // a record cannot be opened or read
  SilentNoise,    // a noise signal measures 0: no gain reaches the ratio
  BadRatio,       // a signal-to-noise ratio is NaN or infinite
  CannotCreate,   // an output file cannot be created or written
  NoAmplitude,    // the record gives no amplitude (cannot be read, or no beat to measure)
  BadAnnotations, // annotations out of time order, or a code or field out of range
};

// Records the converter's reason after a failed conversion of input: the file reason when a file
// check refused (input or output, told apart by the path it names), else "not <format>".
void RefuseConversion(const char* input, const char* destination, const char* format);
inline ConvertRefusal LastConvertRefusal() {
  return static_cast<ConvertRefusal>(LastAreaRefusal(RefusalArea::Converters));
}

// Records the reason of NSTOutput's result code (no refusal for success).
void RefuseNoiseTest(int code);
void RefuseAmplitude(const char* record);
// WFDBWriteAnnotations: why the annotations cannot be written (file reasons recorded as such).
void RefuseAnnotations(const std::string& reason);
inline ToolRefusal LastToolRefusal() {
  return static_cast<ToolRefusal>(LastAreaRefusal(RefusalArea::RecordTools));
}

#endif  // RHEO_WFDB_TOOL_REFUSAL_H
