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

extern "C" {

RHEO_API bool RHEOLoadWaveform(WAVEFORM_TYPE type, double frequency, double amplitude) {
  ValidateFrequency(frequency);
  ValidateAmplitude(amplitude);
  CAutoCriticalSection lock(g_APICriticalSection);
  return LoadWaveform(type, frequency, amplitude);
}

RHEO_API bool RHEOLoadWaveformEx(WAVEFORM_TYPE type, double frequency, double* amplitudes) {
  ValidateFrequency(frequency);
  if (amplitudes != nullptr)
    for (int i = 0; i < 8; ++i) ValidateAmplitude(amplitudes[i]);
  CAutoCriticalSection lock(g_APICriticalSection);
  return LoadWaveformEx(type, frequency, amplitudes);
}

RHEO_API bool RHEOLoadWaveformRectanglePulse(int pulseWidth, double frequency, double amplitude) {
  ValidateFrequency(frequency);
  ValidateAmplitude(amplitude);
  CAutoCriticalSection lock(g_APICriticalSection);
  return LoadWaveformRectanglePulse(pulseWidth, frequency, amplitude);
}

RHEO_API bool RHEOLoadWaveformTrianglePulse(int pulseWidth, double frequency, double amplitude) {
  ValidateFrequency(frequency);
  ValidateAmplitude(amplitude);
  CAutoCriticalSection lock(g_APICriticalSection);
  return LoadWaveformTrianglePulse(pulseWidth, frequency, amplitude);
}

RHEO_API bool RHEOLoadWaveformCalibrationMode(double frequency, double amplitude) {
  ValidateFrequency(frequency);
  ValidateAmplitude(amplitude);
  CAutoCriticalSection lock(g_APICriticalSection);
  return LoadWaveformCalibrationMode(frequency, amplitude);
}

RHEO_API bool RHEOLoadWaveformAutoCalibrationMode(void) {
  CAutoCriticalSection lock(g_APICriticalSection);
  return LoadWaveformAutoCalibrationMode();
}

RHEO_API bool RHEOGetWaveformSignal(int startSecond, int seconds, WaveformSignalCallback callback) {
  CAutoCriticalSection lock(g_APICriticalSection);
  CAutoCriticalSection playback(g_CriticalSection);  // loaders called without the API lock too
  return GetWaveformSignal(startSecond, seconds, callback);
}

RHEO_API bool RHEOOutputWaveform(int startSecond, OutputSignalCallback signalCallback,
                                 OutputDelayCallback delayCallback) {
  CAutoCriticalSection lock(g_APICriticalSection);
  if (!DeviceIsReady()) return false;  // not before the connection steps have run
  CAutoCriticalSection playback(g_CriticalSection);
  return OutputWaveform(startSecond, signalCallback, delayCallback);
}

RHEO_API void RHEOStopOutput(void) {
  static bool s_bStopping = false;  // guarded by the API lock
  {
    CAutoCriticalSection lock(g_APICriticalSection);
    if (s_bStopping) return;
    s_bStopping = true;
  }
  {
    CAutoCriticalSection lock(g_APICriticalSection);
    StopOutputOnClosing();
  }
  CAutoCriticalSection lock(g_APICriticalSection);
  s_bStopping = false;
}

RHEO_API bool RHEOIsOutputting(void) {
  CAutoCriticalSection lock(g_APICriticalSection);
  return IsOutputting();
}

RHEO_API void RHEOEnableLoop(bool loop) {
  CAutoCriticalSection lock(g_APICriticalSection);
  SetOutputLoop(loop);
}

RHEO_API void RHEOFreeECGHeader(ECG_HEADER* header) {
  CAutoCriticalSection lock(g_APICriticalSection);
  FreeECGHeader(header);
}

// A running output uses the new mapping from its next frame. The playback lock guards the module's
// header, which the loaders without an export replace under it alone.
RHEO_API void RHEOUpdateECGHeaderMappingLead(ECG_HEADER* header) {
  CAutoCriticalSection lock(g_APICriticalSection);
  CAutoCriticalSection playback(g_CriticalSection);
  UpdateMappingLead(header);
}

RHEO_API void RHEOEnableNoise(bool on) {
  CAutoCriticalSection lock(g_APICriticalSection);
  EnableNoise(on);
}

}  // extern "C"
