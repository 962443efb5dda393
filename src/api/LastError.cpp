// RHEOGetLastError and RHEOGetLastErrorCode: the text and the kind of the calling thread's last
// refusal (platform/Refusal.h). The one place where the areas' reasons meet the public kinds.
#include <rheo/error.h>

#include "device/ConnectRefusal.h"
#include "loaders/LoadRefusal.h"
#include "platform/Refusal.h"
#include "playback/ArgumentRefusal.h"
#include "wfdb/ToolRefusal.h"

namespace {

// Translates the calling thread's last refusal into one public error code. The exported function
// finds out which area refused and hands that area's own reason to its mapper. Reasons that stem
// from a file go on through KindOfFileOr to this function, so a missing file gets the same code
// whether a loader, a converter or a record tool met it.
RHEOErrorCode KindOfFile(Refusal reason) {
  switch (reason) {
    case Refusal::None: return RHEO_ERROR_NONE;
    case Refusal::FileMissing: return RHEO_ERROR_FILE_NOT_FOUND;
    case Refusal::FileIsLink:
    case Refusal::FileNotRegular: return RHEO_ERROR_FILE_TYPE;
    case Refusal::FileUnreadable:
    case Refusal::FileCannotCreate:
    case Refusal::LockFolderNotWritable: return RHEO_ERROR_FILE_ACCESS;
    case Refusal::FileExists:
    case Refusal::NoFreeName:
    case Refusal::FileWriteFailed: return RHEO_ERROR_FILE_WRITE;
    case Refusal::PathTooLong: return RHEO_ERROR_PATH_TOO_LONG;
    case Refusal::RecordTooLarge: return RHEO_ERROR_TOO_LARGE;
    case Refusal::PortHeld:
    case Refusal::LockFileNotRegular:
    case Refusal::LockFileUnreadable: return RHEO_ERROR_DEVICE_BUSY;
    case Refusal::SignalFilesMissing: return RHEO_ERROR_SIGNALS_MISSING;
  }
  return RHEO_ERROR_OTHER;
}

// An area's refusal caused by one of its files takes the file's kind; `otherwise` when no file
// check refused first.
RHEOErrorCode KindOfFileOr(RHEOErrorCode otherwise) {
  const RHEOErrorCode file = KindOfFile(LastRefusal());
  // RHEO_ERROR_NONE serves here as the mark for no file refusal. A file reason without a case of
  // its own comes back as RHEO_ERROR_OTHER and still wins over the fallback.
  return file != RHEO_ERROR_NONE ? file : otherwise;
}

RHEOErrorCode KindOfLoad(LoadRefusal reason) {
  switch (reason) {
    // The mapper runs only when there is refusal text, so an unset reason becomes
    // RHEO_ERROR_OTHER; RHEO_ERROR_NONE would contradict that text.
    case LoadRefusal::None: return RHEO_ERROR_OTHER;
    case LoadRefusal::NoPath: return RHEO_ERROR_ARGUMENT;
    case LoadRefusal::HeaderFile:
    // With FileMissing recorded, either reason gives RHEO_ERROR_FILE_NOT_FOUND; with no file
    // refusal recorded, RHEO_ERROR_FILE_ACCESS.
    case LoadRefusal::SignalFile: return KindOfFileOr(RHEO_ERROR_FILE_ACCESS);
    case LoadRefusal::HeaderText:
    case LoadRefusal::NoSignalFile:
    case LoadRefusal::BadRate:
    case LoadRefusal::BadLength:
    case LoadRefusal::NotThisFormat: return RHEO_ERROR_FORMAT;
    case LoadRefusal::TooLarge: return RHEO_ERROR_TOO_LARGE;
  }
  return RHEO_ERROR_OTHER;
}

RHEOErrorCode KindOfConversion(ConvertRefusal reason) {
  switch (reason) {
    case ConvertRefusal::None: return RHEO_ERROR_OTHER;
    case ConvertRefusal::NoPath: return RHEO_ERROR_ARGUMENT;
    // The fallbacks follow the direction of the transfer: access for the input, write for the
    // output.
    case ConvertRefusal::InputFile: return KindOfFileOr(RHEO_ERROR_FILE_ACCESS);
    case ConvertRefusal::OutputFile: return KindOfFileOr(RHEO_ERROR_FILE_WRITE);
    case ConvertRefusal::NotThisFormat: return RHEO_ERROR_FORMAT;
  }
  return RHEO_ERROR_OTHER;
}

RHEOErrorCode KindOfTool(ToolRefusal reason) {
  switch (reason) {
    case ToolRefusal::None: return RHEO_ERROR_OTHER;
    case ToolRefusal::NoSignal:
    case ToolRefusal::NoNoise: return RHEO_ERROR_STATE;
    case ToolRefusal::BadOutput:
    case ToolRefusal::BadRatio: return RHEO_ERROR_ARGUMENT;
    // When no file check refused, a record that cannot be opened is put down to its contents,
    // hence the format fallback.
    case ToolRefusal::CannotOpen: return KindOfFileOr(RHEO_ERROR_FORMAT);
    // Unlike NoAmplitude below, this never consults the file refusal, so it gives the same code
    // whatever file reason is recorded.
    case ToolRefusal::SilentNoise: return RHEO_ERROR_NO_RESULT;
    case ToolRefusal::NoAmplitude: return KindOfFileOr(RHEO_ERROR_NO_RESULT);
    case ToolRefusal::CannotCreate: return KindOfFileOr(RHEO_ERROR_FILE_WRITE);
    case ToolRefusal::BadAnnotations: return RHEO_ERROR_ARGUMENT;
  }
  return RHEO_ERROR_OTHER;
}

RHEOErrorCode KindOfConnection(ConnectRefusal reason) {
  switch (reason) {
    case ConnectRefusal::None: return RHEO_ERROR_OTHER;
    case ConnectRefusal::NoNode:
    case ConnectRefusal::CannotOpen: return RHEO_ERROR_DEVICE_NOT_FOUND;
    case ConnectRefusal::PortLocked: return RHEO_ERROR_DEVICE_BUSY;
    case ConnectRefusal::NotIdentified:
    case ConnectRefusal::NoIdentity: return RHEO_ERROR_DEVICE_IDENTITY;
    case ConnectRefusal::TimedOut: return RHEO_ERROR_TIMED_OUT;
  }
  return RHEO_ERROR_OTHER;
}

// A waveform replaced during a preview is a matter of state; every other argument refusal is
// the number's own.
RHEOErrorCode KindOfArgument(ArgumentRefusal reason) {
  return reason == ArgumentRefusal::Replaced ? RHEO_ERROR_STATE : RHEO_ERROR_ARGUMENT;
}

}  // namespace

extern "C" {

// No API lock: both read only the calling thread's own record.
RHEO_API const char* RHEOGetLastError(void) { return LastRefusalText(); }

// A CApiCall must not be added here: its constructor calls ClearRefusal, which would wipe the
// refusal before it could be reported.
RHEO_API RHEOErrorCode RHEOGetLastErrorCode(void) {
  // The text decides whether there is a refusal at all, which keeps this code in step with
  // RHEOGetLastError; area and reason are consulted only after that.
  if (*LastRefusalText() == '\0') return RHEO_ERROR_NONE;
  switch (LastRefusalArea()) {
    // The fallback keeps RHEO_ERROR_NONE from being returned beside a text that is not empty.
    case RefusalArea::Files: return KindOfFileOr(RHEO_ERROR_OTHER);
    case RefusalArea::Loaders: return KindOfLoad(LastLoadRefusal());
    case RefusalArea::Converters: return KindOfConversion(LastConvertRefusal());
    case RefusalArea::RecordTools: return KindOfTool(LastToolRefusal());
    case RefusalArea::Connection: return KindOfConnection(LastConnectRefusal());
    case RefusalArea::Arguments: return KindOfArgument(LastArgumentRefusal());
  }
  return RHEO_ERROR_OTHER;
}

}  // extern "C"
