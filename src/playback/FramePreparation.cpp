// Frame and lead-value preparation, one function pair per waveform mode (chosen through the
// table in WaveformModes.cpp), and the preview export.
#include "playback/FramePreparation.h"

#include <rheo/rheo.h>

#include <algorithm>
#include <climits>

#include "playback/ArgumentRefusal.h"
#include "playback/DacConversion.h"
#include "playback/Generators.h"
#include "playback/SampleStream.h"
#include "playback/WaveformModes.h"
#include "playback/WaveformState.h"

namespace {

// Turns one sample of the loaded waveform into eight DAC codes or twelve lead values, and walks a
// range of samples for previews. PrepareRawData and PrepareSignalData zero their output, check the
// position and then call the function that the mode of g_WaveformType supplies. Frame functions
// read the position from g_nSampleCurrent, while lead-value functions are given an index. A
// preview is set up once by StartWaveformSignal and then advanced by ContinueWaveformSignal until
// done is set. All of it reads the shared waveform globals, so the waveform must not be replaced
// during a call.
constexpr int kFrameSlot = 1;  // periodic scratch slot of the play thread

double MappedSample(int lead, uint64_t index) {
  const int signal = MappedSignal(lead);
  return signal >= 0 ? SampleValue(signal, index) : 0.0;
}

// The direct mode over eight values in signal order I, II, V1..V6.
void EncodeDirect(const double signals[8], int frame[kFrameCodes]) {
  const double leadI = AdjustVoltage(signals[0]);
  const double leadII = AdjustVoltage(signals[1]);
  const double terminal = kTerminalFraction * (leadI + leadII);
  frame[0] = DAC(leadI, 0);
  frame[1] = DAC(leadII, 1);
  // 9 - k reverses the chest order: channel 2 takes signals[7] (V6) and channel 7 takes signals[2]
  // (V1). The sum can exceed the range again after the gain; DAC holds it once more.
  for (int k = 2; k < kFrameCodes; ++k)
    frame[k] = DAC((AdjustVoltage(signals[9 - k]) + terminal) * kChestGain, k);
}

}  // namespace

int MappedSignal(int lead) {
  // Loaded once, so the value that is checked is also the value returned, even if the mapping
  // changes meanwhile.
  const int signal = g_ECGMappingLead[lead].load(std::memory_order_relaxed);
  return SignalHeld(signal) ? signal : -1;
}

void DoPrepareRawDataMappingMode(int frame[kFrameCodes]) {
  double signals[8];
  for (int lead = 0; lead < 8; ++lead) signals[lead] = MappedSample(lead, g_nSampleCurrent);
  EncodeDirect(signals, frame);
}

void DoPrepareRawDataTarnwellMode(int frame[kFrameCodes]) {
  double signals[8] = {};
  // An empty record skips the modulo by zero and plays as zero signals.
  if (g_nSampleCount > 0) {
    // The position counts milliseconds here, not samples. At 360 Hz, position 1001 gives t =
    // 360.36, which is 36% of the way from sample 360 to sample 361.
    const double t = g_nSampleCurrent / 1000.0 * g_nSampleRate;
    const auto n = static_cast<uint64_t>(t);
    // The wrap makes the record repeat, so this mode needs no end check of its own.
    const uint64_t idx = n % g_nSampleCount;
    const double frac = t - static_cast<double>(n);
    for (int j = 0; j < 8; ++j) {
      const double* s = g_pECGData[j];
      const double a = s[idx];
      // Interpolation needs a following sample. At the end it does not blend towards sample 0:
      // with last samples 0.2 and 0.3, a fraction of 0.5 gives 0.35.
      if (idx + 1 < g_nSampleCount)
        signals[j] = a + frac * (s[idx + 1] - a);
      else if (idx > 0)
        signals[j] = a + frac * (a - s[idx - 1]);  // the last sample continues the last slope
      else
        signals[j] = a;  // a record of one sample plays as a constant
    }
  }
  EncodeDirect(signals, frame);
}

void DoPrepareRawDataEDF(int frame[kFrameCodes]) {
  const uint64_t i = g_nSampleCurrent;
  const double leadI = AdjustVoltage(MappedSample(LEAD_I, i));
  const double leadII = AdjustVoltage(MappedSample(LEAD_II, i));
  const double terminal = kTerminalFraction * (leadI + leadII);
  // Chest leads from this limit on count as 0.0, so their channels carry the terminal alone. With
  // one chest lead only V1, on channel 7, has a signal.
  const int limit = LEAD_V1 + ModeOf(g_WaveformType).chestLeads;
  frame[0] = DAC(leadI, 0);
  frame[1] = DAC(leadII, 1);
  for (int k = 2; k < kFrameCodes; ++k) {
    const int lead = 9 - k;
    const double v = lead < limit ? MappedSample(lead, i) : 0.0;  // not held, as recorded
    frame[k] = DAC((v + terminal) / kChestDivisor, k);
  }
}

// Reads just two signals; the six chest channels all carry the terminal share. The index is not
// checked here, so a direct caller must keep it inside the buffers.
void DoPrepareRawDataAHA(int frame[kFrameCodes]) {
  const uint64_t i = g_nSampleCurrent;
  const double leadI = AdjustVoltage(g_pECGData[0][i]);
  const double leadII = AdjustVoltage(g_pECGData[1][i]);
  frame[0] = DAC(leadI, 0);
  frame[1] = DAC(leadII, 1);
  for (int k = 2; k < kFrameCodes; ++k)
    frame[k] = DAC(kTerminalFraction * (leadI + leadII) / kChestDivisor, k);
}

void DoPrepareRawDataPeriodical(int frame[kFrameCodes]) {
  const auto n = static_cast<int32_t>(g_nSampleCurrent);
  // The values go through the signal buffers so that the direct mode can encode them. This
  // overwrites slot 1, which must exist in all eight buffers.
  for (int j = 0; j < 8; ++j) g_pECGData[j][kFrameSlot] = CalculatePeriodicalVoltage(n, j);
  DoPrepareRawDataDirectModeEx(kFrameSlot, frame);
}

// values[0] and values[1] must be set first. With I = 0.4 and II = 1.0 the results are III = 0.6,
// aVR = -0.7, aVL = -0.1 and aVF = 0.8.
void DeriveLimbLeads(double values[kLeadValues]) {
  const double leadI = values[0], leadII = values[1];
  const double leadIII = leadII - leadI;
  values[2] = leadIII;
  values[3] = (leadI + leadII) * -0.5;
  values[4] = (leadI - leadIII) * 0.5;
  values[5] = (leadII + leadIII) * 0.5;
}

void DoPrepareSignalDataDirectMode(long long i, double values[kLeadValues]) {
  values[0] = g_pECGData[0][i];
  values[1] = g_pECGData[1][i];
  DeriveLimbLeads(values);
  // Signals 2..7 land in values[6..11], after the four derived limb leads. Unlike frames, lead
  // values are not held to the output range.
  for (int j = 2; j < 8; ++j) values[4 + j] = g_pECGData[j][i];
}

void DoPrepareSignalDataMappingMode(long long i, double values[kLeadValues]) {
  values[0] = MappedSample(LEAD_I, i);
  values[1] = MappedSample(LEAD_II, i);
  DeriveLimbLeads(values);
  for (int lead = LEAD_V1; lead <= LEAD_V6; ++lead) values[4 + lead] = MappedSample(lead, i);
}

// Does not derive limb leads: values[2..5], and chest leads beyond the mode's count, keep the
// zeros PrepareSignalData wrote.
void DoPrepareSignalEDF(long long i, double values[kLeadValues]) {
  values[0] = MappedSample(LEAD_I, i);
  values[1] = MappedSample(LEAD_II, i);
  const int end = LEAD_V1 + ModeOf(g_WaveformType).chestLeads;
  for (int lead = LEAD_V1; lead < end; ++lead) values[4 + lead] = MappedSample(lead, i);
}

void DoPrepareSignalDataAHA(long long i, double values[kLeadValues]) {
  values[0] = g_pECGData[0][i];
  values[1] = g_pECGData[1][i];
}

// Computed into locals rather than the scratch slot: a preview may run on a host thread while
// the output-signal thread computes the same waveform.
void DoPrepareSignalDataPeriodical(long long index, double values[kLeadValues]) {
  double signals[8];
  for (int j = 0; j < 8; ++j) signals[j] = CalculatePeriodicalVoltage(static_cast<int>(index), j);
  values[0] = signals[0];
  values[1] = signals[1];
  DeriveLimbLeads(values);
  for (int j = 2; j < 8; ++j) values[4 + j] = signals[j];
}

void DoPrepareRawDataDirectModeEx(int index, int frame[kFrameCodes]) {
  double signals[8];
  for (int j = 0; j < 8; ++j) signals[j] = g_pECGData[j][index];
  EncodeDirect(signals, frame);
}

void DoPrepareRawDataDirectMode(int frame[kFrameCodes]) {
  DoPrepareRawDataDirectModeEx(static_cast<int>(g_nSampleCurrent), frame);
}

void PrepareRawData(int frame[kFrameCodes]) {
  for (int k = 0; k < kFrameCodes; ++k) frame[k] = 0;
  const WaveformMode& mode = ModeOf(g_WaveformType);
  // A type without a frame function yields all zero codes.
  if (mode.frame == nullptr) return;
  // Only a stored waveform whose position counts samples can be compared with the sample count.
  // Generated waveforms have no end, and the Tarnwell function wraps its own position.
  if (!mode.generated && mode.position == PositionUnit::Sample &&
      g_nSampleCurrent >= g_nSampleCount)
    return;
  mode.frame(frame);
}

void PrepareSignalData(long long index, double values[kLeadValues]) {
  for (int k = 0; k < kLeadValues; ++k) values[k] = 0.0;
  const WaveformMode& mode = ModeOf(g_WaveformType);
  if (mode.leadValues == nullptr) return;
  // The negative test must come before the cast, which would turn -1 into a huge unsigned index.
  if (!mode.generated && (index < 0 || static_cast<uint64_t>(index) >= g_nSampleCount)) return;
  mode.leadValues(index, values);
}

bool StartWaveformSignal(int startSecond, int seconds, WaveformSignalCallback callback,
                         PreviewSpan& span) {
  // The rate test also protects the divisions by rate below.
  if (!ValidateECGData() || callback == nullptr || g_nSampleRate <= 0) return false;
  if (!RefuseUnlessWithin("preview length", seconds, 0, RHEO_PREVIEW_MAX_SECONDS, "s"))
    return false;
  const long long rate = g_nSampleRate;
  // A stored waveform starts no later than its last whole second; an endless one no later than
  // its sample index (an int) can count.
  const long long lastStart =
      ModeOf(g_WaveformType).generated
          ? INT_MAX / rate - RHEO_PREVIEW_MAX_SECONDS
          : (static_cast<long long>(g_nSampleCount) - 1) / rate;
  // For 2500 stored samples at 1000 Hz the last start is 2499 / 1000 = 2; for exactly 2000 it is
  // 1, since second 2 would begin past the last sample.
  if (!RefuseUnlessWithin("preview start", startSecond, 0, static_cast<double>(lastStart), "s"))
    return false;
  span.callback = callback;
  span.rate = rate;
  span.next = startSecond * rate;
  span.end = (static_cast<long long>(startSecond) + seconds) * rate;
  // A stored waveform may end before the requested length, so the preview is cut short there.
  if (!ModeOf(g_WaveformType).generated)
    span.end = std::min(span.end, static_cast<long long>(g_nSampleCount));
  span.generation = g_nWaveformGeneration;
  span.done = false;
  return true;
}

bool ContinueWaveformSignal(PreviewSpan& span) {
  // Checked before any sample is read: the buffers and rate may have changed since the last batch.
  // done stays false, so a caller must stop on the false result.
  if (g_nWaveformGeneration != span.generation) {
    SetArgumentRefusal(ArgumentRefusal::Replaced,
                       "the waveform was replaced while it was being previewed");
    return false;
  }
  // A streamed record's windows are read here, on the host's thread, with the preview's reader.
  CSampleCursor cursor(g_pSampleStream.get(), nullptr, &span.window);
  double values[kLeadValues];
  // 2500 samples arrive as 1000, 1000 and 500, with the closing call made in the third batch.
  const long long batchEnd = std::min(span.end, span.next + kPreviewBatch);
  for (; span.next < batchEnd; ++span.next) {
    PrepareSignalData(span.next, values);
    span.callback(static_cast<double>(span.next) / span.rate, values, false);
  }
  // At the exact end the closing call follows at once, so a preview of 0 seconds makes just that
  // call.
  if (span.next < span.end) return true;
  for (double& v : values) v = 0.0;
  // The closing time is one sample past the last one delivered: 500 samples from 0 at 1000 Hz end
  // at 0.499, and this call reports 0.5.
  span.callback(static_cast<double>(span.next) / span.rate, values, true);
  span.done = true;
  return true;
}

bool GetWaveformSignal(int startSecond, int seconds, WaveformSignalCallback callback) {
  PreviewSpan span;
  if (!StartWaveformSignal(startSecond, seconds, callback, span)) return false;
  // A false result partway leaves the batches already delivered standing, without a closing call.
  while (!span.done)
    if (!ContinueWaveformSignal(span)) return false;
  return true;
}
