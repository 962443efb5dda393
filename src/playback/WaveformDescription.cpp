// The description of the loaded waveform and the inverse of the output stage.
#include "playback/WaveformDescription.h"

#include "device/DeviceProtocol.h"
#include "playback/DacConversion.h"
#include "playback/FramePreparation.h"
#include "playback/WaveformModes.h"
#include "playback/WaveformState.h"

namespace {

// Index of the twelve for output lead (ECG_Lead) I, II, V1..V6.
constexpr int kTwelveOf[kOutputLeads] = {0, 1, 6, 7, 8, 9, 10, 11};
// Output channel k carries ECG_Lead kLeadOfOutput[k]: I, II, V6, V5, V4, V3, V2, V1.
constexpr int kLeadOfOutput[RHEO_OUTPUT_COUNT] = {LEAD_I,  LEAD_II, LEAD_V6, LEAD_V5,
                                                  LEAD_V4, LEAD_V3, LEAD_V2, LEAD_V1};

// The signal that feeds output lead `lead` under the mode, -1 for none; `driven` says whether
// anything does (a generator feeds every lead from no signal).
int FeedOf(const WaveformMode& mode, int lead, bool& driven) {
  driven = false;
  // With chestLeads 4, V1 to V4 pass and V5 and V6 feed nothing; with 0 no chest lead does.
  if (lead >= LEAD_V1 && lead - LEAD_V1 >= mode.chestLeads) return -1;
  switch (mode.feed) {
    case LeadFeed::None: return -1;
    case LeadFeed::Generated: driven = true; return -1;
    case LeadFeed::Buffers: driven = SignalHeld(lead); return driven ? lead : -1;
    case LeadFeed::Mapping: {
      const int signal = MappedSignal(lead);
      driven = signal >= 0;
      return signal;
    }
  }
  return -1;
}

}  // namespace

// On false the stage is left untouched, which lets DescribeLoadedWaveform try again with other
// arguments.
bool OutputStageOf(int type, int dacBits, RHEO_OUTPUT_STAGE& stage) {
  const WaveformMode& mode = ModeOf(type);
  if (mode.frame == nullptr || (dacBits != 12 && dacBits != 16)) return false;
  stage.dacBits = dacBits;
  stage.rangeMv = g_fVoltageRange;
  stage.codeZero = dacBits == 16 ? 32768.0 : 2048.0;
  // Full range lies 2000 or 32000 codes from zero, so it ends at 4048 or 64768 on the positive
  // side. With a range of 5 at 12 bits, 1 mV is 400 codes and becomes code 2448.
  stage.codesPerMv = (dacBits == 16 ? 32000.0 : 2000.0) / g_fVoltageRange;
  stage.terminalFraction = kTerminalFraction;
  stage.chestLeadHeld = mode.chest == ChestStage::Scaled;
  switch (mode.chest) {
    case ChestStage::Scaled: stage.chestGain = stage.terminalGain = kChestGain; break;
    case ChestStage::Divided: stage.chestGain = stage.terminalGain = 1.0 / kChestDivisor; break;
    case ChestStage::TerminalOnly:
      // Zero marks that no chest lead is carried; LeadsFromCodes tests it before dividing by the
      // gain.
      stage.chestGain = 0.0;
      stage.terminalGain = 1.0 / kChestDivisor;
      break;
  }
  // Chest leads leave in reverse: output 2 carries V6, index 11 of the twelve, and output 7
  // carries V1, index 6.
  for (int k = 0; k < RHEO_OUTPUT_COUNT; ++k) stage.outputLead[k] = kTwelveOf[kLeadOfOutput[k]];
  return true;
}

void DescribeLoadedWaveform(RHEO_WAVEFORM_DESCRIPTION& d) {
  d = RHEO_WAVEFORM_DESCRIPTION{};
  const WaveformMode& mode = ModeOf(g_WaveformType);
  // A type without frames is reported as WT_NONE, whatever number the state holds.
  d.type = mode.frame != nullptr ? g_WaveformType : WT_NONE;
  d.sampleRate = g_nSampleRate;
  d.deviceRate = mode.frame != nullptr ? DeviceSampleRate() : 0;
  d.endless = mode.generated;
  d.samples = mode.generated ? 0 : g_nSampleCount;
  d.signals = g_iECGSignalNumber;
  for (auto& lead : d.leads) lead = {RHEO_LEAD_ABSENT, -1, false};
  bool limbSource = false;
  for (int lead = LEAD_I; lead <= LEAD_V6; ++lead) {
    bool driven = false;
    const int signal = FeedOf(mode, lead, driven);
    if (!driven) continue;
    d.leads[kTwelveOf[lead]] = {RHEO_LEAD_DRIVEN, signal, true};
    limbSource = limbSource || lead <= LEAD_II;
  }
  if (limbSource)
    for (int twelve = 2; twelve <= 5; ++twelve)
      d.leads[twelve] = {RHEO_LEAD_DERIVED, -1, mode.limbDerived};
  // WT_SINE at 12 bits is always accepted, so the stage is filled even with nothing loaded.
  if (!OutputStageOf(d.type, g_nDACBit ? 16 : 12, d.stage)) OutputStageOf(WT_SINE, 12, d.stage);
}

void LeadsFromCodes(const RHEO_OUTPUT_STAGE& stage, const int codes[RHEO_OUTPUT_COUNT],
                    double leads[RHEO_LEAD_COUNT]) {
  auto level = [&](int code) { return (code - stage.codeZero) / stage.codesPerMv; };
  for (int lead = 0; lead < RHEO_LEAD_COUNT; ++lead) leads[lead] = 0.0;
  const double i = level(codes[0]), ii = level(codes[1]);
  leads[0] = i;
  leads[1] = ii;
  DeriveLimbLeads(leads);
  // Chest leads stay 0 here, as the outputs hold only the terminal part.
  if (stage.chestGain == 0.0) return;
  // Undoes (V + T) * gain. With I + II = 1.5 and V = 1.0, T is 0.5 and the Scaled output is 1.5 *
  // 0.5927 = 0.889; dividing gives 1.5 again, and taking off T leaves 1.0.
  for (int k = 2; k < RHEO_OUTPUT_COUNT; ++k)
    leads[stage.outputLead[k]] = level(codes[k]) / stage.chestGain - stage.terminalFraction * (i + ii);
}
