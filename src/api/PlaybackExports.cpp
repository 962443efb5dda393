// The exports of the playback engine: generators, preview, output control, header release and
// lead remapping. Arguments are
// normalised before the API lock is taken; the playback lock nests inside it.
#include <rheo/extra.h>
#include <rheo/rheo.h>

#include "api/ApiLock.h"
#include "api/Validation.h"
#include "device/Device.h"
#include "playback/DacConversion.h"
#include "playback/FramePreparation.h"
#include "playback/Generators.h"
#include "playback/LeadMapping.h"
#include "playback/Player.h"
#include "playback/RecordHeader.h"
#include "playback/WaveformState.h"

RHEO_API unsigned long long GetUnclassifiedDeviceBytes() { return UnclassifiedDeviceBytes(); }
RHEO_API unsigned long long GetDeviceUnderruns() { return DeviceReportedUnderruns(); }

RHEO_API bool CheckWaveformArguments(WaveformType type, int pulseWidth, double frequency,
                                     double amplitude) {
  ClearRefusal();
  return CheckArguments(type, pulseWidth, frequency, amplitude);
}

extern "C" {

// The lock is taken first so that the refusal of a value that is not finite is the thread's
// record of this call.
RHEO_API bool RHEOLoadWaveform(WAVEFORM_TYPE type, double frequency, double amplitude) {
  CApiCall lock;
  return ValidateFrequency(frequency) && ValidateAmplitude(amplitude) &&
         LoadWaveform(type, frequency, amplitude);
}

RHEO_API bool RHEOLoadWaveformEx(WAVEFORM_TYPE type, double frequency, double* amplitudes) {
  CApiCall lock;
  bool finite = ValidateFrequency(frequency);
  if (amplitudes != nullptr)
    for (int i = 0; i < 8; ++i) finite = ValidateAmplitude(amplitudes[i]) && finite;
  return finite && LoadWaveformEx(type, frequency, amplitudes);
}

RHEO_API bool RHEOLoadWaveformRectanglePulse(int pulseWidth, double frequency, double amplitude) {
  CApiCall lock;
  return ValidateFrequency(frequency) && ValidateAmplitude(amplitude) &&
         LoadWaveformRectanglePulse(pulseWidth, frequency, amplitude);
}

RHEO_API bool RHEOLoadWaveformTrianglePulse(int pulseWidth, double frequency, double amplitude) {
  CApiCall lock;
  return ValidateFrequency(frequency) && ValidateAmplitude(amplitude) &&
         LoadWaveformTrianglePulse(pulseWidth, frequency, amplitude);
}

RHEO_API bool RHEOLoadWaveformCalibrationMode(double frequency, double amplitude) {
  CApiCall lock;
  return ValidateFrequency(frequency) && ValidateAmplitude(amplitude) &&
         LoadWaveformCalibrationMode(frequency, amplitude);
}

RHEO_API bool RHEOLoadWaveformAutoCalibrationMode(void) {
  CApiCall lock;
  return LoadWaveformAutoCalibrationMode();
}

// Delivered in batches, the locks taken afresh for each (the playback lock because the loaders
// without an export take it alone): a long preview holds back a stop, a load or the connection
// steps' exports for one batch at most. A waveform replaced in between ends the preview refused.
RHEO_API bool RHEOGetWaveformSignal(int startSecond, int seconds, WaveformSignalCallback callback) {
  PreviewSpan span;
  {
    CApiCall lock;
    CAutoCriticalSection playback(g_CriticalSection);
    if (!StartWaveformSignal(startSecond, seconds, callback, span)) return false;
  }
  while (!span.done) {
    {
      CAutoCriticalSection lock(g_APICriticalSection);  // the refusal record stays this call's
      CAutoCriticalSection playback(g_CriticalSection);
      if (!ContinueWaveformSignal(span)) return false;
    }
    LetWaitingCallsIn();
  }
  return true;
}

RHEO_API bool RHEOOutputWaveform(int startSecond, OutputSignalCallback signalCallback,
                                 OutputDelayCallback delayCallback) {
  CApiCall lock;
  if (!DeviceIsReady()) return false;  // not before the connection steps have run
  CAutoCriticalSection playback(g_CriticalSection);
  return OutputWaveform(startSecond, signalCallback, delayCallback);
}

RHEO_API void RHEOStopOutput(void) {
  static bool s_bStopping = false;  // guarded by the API lock
  {
    CApiCall lock;
    if (s_bStopping) return;
    s_bStopping = true;
  }
  {
    CApiCall lock;
    StopOutputOnClosing();
  }
  CApiCall lock;
  s_bStopping = false;
}

RHEO_API bool RHEOIsOutputting(void) {
  CApiCall lock;
  return IsOutputting();
}

RHEO_API void RHEOEnableLoop(bool loop) {
  CApiCall lock;
  SetOutputLoop(loop);
}

RHEO_API void RHEOFreeECGHeader(ECG_HEADER* header) {
  CApiCall lock;
  FreeECGHeader(header);
}

// A running output uses the new mapping from its next frame. The playback lock guards the module's
// header, which the loaders without an export replace under it alone.
RHEO_API void RHEOUpdateECGHeaderMappingLead(ECG_HEADER* header) {
  CApiCall lock;
  CAutoCriticalSection playback(g_CriticalSection);
  UpdateMappingLead(header);
}

RHEO_API void RHEOEnableNoise(bool on) {
  CApiCall lock;
  EnableNoise(on);
}

}  // extern "C"
