// The table of waveform modes and the position rules derived from it.
#include "playback/WaveformModes.h"

#include <rheo/rheo.h>

#include <climits>

#include "playback/WaveformState.h"

namespace {

constexpr int kMillisecondClock = 1000;

// The rows fill WaveformMode by position, so a field added or moved there must change in every
// row. The null frame function is what marks a type as unplayable.
constexpr WaveformMode kNoMode = {false, PositionUnit::Sample, nullptr, nullptr, false, false, 0,
                                  LeadFeed::None, false, 0, ChestStage::Scaled, false};
// The only row that lets the noise overlay apply.
constexpr WaveformMode kCse = {false, PositionUnit::Sample, DoPrepareRawDataDirectMode,
                               DoPrepareSignalDataDirectMode, true, true, 0,
                               LeadFeed::Buffers, true, 6, ChestStage::Scaled, false};
// Frames read at most two buffers, and the device's calibration table is not applied.
constexpr WaveformMode kAha = {false, PositionUnit::Sample, DoPrepareRawDataAHA,
                               DoPrepareSignalDataAHA, false, false, 2,
                               LeadFeed::Buffers, false, 0, ChestStage::TerminalOnly, false};
constexpr WaveformMode kMit = {false, PositionUnit::Sample, DoPrepareRawDataMappingMode,
                               DoPrepareSignalDataMappingMode, true, false, 0,
                               LeadFeed::Mapping, true, 6, ChestStage::Scaled, false};
// The only row counted in milliseconds: its frames are made per device tick, while the host's lead
// values come from the same function as the direct modes.
constexpr WaveformMode kTarnwell = {false, PositionUnit::Millisecond, DoPrepareRawDataTarnwellMode,
                                    DoPrepareSignalDataDirectMode, true, false, 0,
                                    LeadFeed::Buffers, true, 6, ChestStage::Scaled, false};
constexpr WaveformMode kCalibration = {false, PositionUnit::Sample, DoPrepareRawDataDirectMode,
                                       DoPrepareSignalDataDirectMode, true, false, 0,
                                       LeadFeed::Buffers, true, 6, ChestStage::Scaled, false};
constexpr WaveformMode kEdf6 = {false, PositionUnit::Sample, DoPrepareRawDataEDF,
                                DoPrepareSignalEDF, true, false, 0,
                                LeadFeed::Mapping, false, 4, ChestStage::Divided, true};
constexpr WaveformMode kEdf8 = {false, PositionUnit::Sample, DoPrepareRawDataEDF,
                                DoPrepareSignalEDF, true, false, 0,
                                LeadFeed::Mapping, false, 6, ChestStage::Divided, true};
constexpr WaveformMode kPeriodical = {true, PositionUnit::Sample, DoPrepareRawDataPeriodical,
                                      DoPrepareSignalDataPeriodical, true, false, 0,
                                      LeadFeed::Generated, true, 6, ChestStage::Scaled, false};

}  // namespace

// The reference is to a constant row and stays valid. An unknown type gets kNoMode, so callers
// test its frame function, not the reference.
const WaveformMode& ModeOf(int type) {
  switch (type) {
    case WT_CSE: return kCse;
    case WT_AHA: return kAha;
    case WT_MIT: return kMit;
    case WT_TARNWELL: return kTarnwell;
    case WT_CALIBRATION: return kCalibration;
    case WT_EDF_6LEAD: return kEdf6;
    case WT_EDF_8LEAD: return kEdf8;
    case WT_SINE:
    case WT_TRIANGLE:
    case WT_RECTANGLE_PULSE:
    case WT_SQUARE:
    case WT_TRIANGLE_PULSE: return kPeriodical;
    default: return kNoMode;
  }
}

// With a limit of 2, three loaded signals give 2 and one gives 1.
int FrameBuffers(int signals) {
  const int limit = ModeOf(g_WaveformType).frameBuffers;
  return limit > 0 && signals > limit ? limit : signals;
}

int DeviceSampleRate() {
  return ModeOf(g_WaveformType).position == PositionUnit::Millisecond ? kMillisecondClock
                                                                       : g_nSampleRate;
}

uint64_t DeviceEndPosition() {
  if (ModeOf(g_WaveformType).position == PositionUnit::Sample) return g_nSampleCount;
  // The first millisecond at or past the record's duration: ms >= count / rate.
  // Buffers that fit in memory stay far below the bound, which only keeps the product exact.
  const uint64_t rate = g_nSampleRate > 0 ? static_cast<uint64_t>(g_nSampleRate) : 1;
  // Tested by division before multiplying, so the product below cannot wrap.
  if (g_nSampleCount > (UINT64_MAX - rate) / kMillisecondClock) return UINT64_MAX;
  // Rounds up: 1000 samples at 360/s last 2777.8 ms, so the end is 2778.
  return (g_nSampleCount * kMillisecondClock + rate - 1) / rate;
}

uint64_t SampleIndexOfPosition(uint64_t position) {
  if (ModeOf(g_WaveformType).position == PositionUnit::Sample) return position;
  const uint64_t rate = g_nSampleRate > 0 ? static_cast<uint64_t>(g_nSampleRate) : 0;
  // Whole seconds and the rest are converted apart, which keeps the products small. At 360/s,
  // position 2777 gives 720 + 279 = 999, the last of 1000 samples, and 2778 gives 1000, so this
  // agrees with DeviceEndPosition.
  return position / kMillisecondClock * rate + position % kMillisecondClock * rate / kMillisecondClock;
}

bool StartPositionOf(long long startSecond, int* position) {
  // Refusing a rate of 0 or less also keeps the division below from meeting zero.
  if (startSecond < 0 || g_nSampleRate <= 0) return false;
  const long long rate = DeviceSampleRate();
  // Compared by division, before the product is formed: at 500/s the last second accepted is
  // 4294967.
  if (startSecond > INT_MAX / rate) return false;
  const long long start = startSecond * rate;
  // An empty record ends at 0, so even second 0 is refused. Generated waveforms have no end to
  // test. The position is written only on success.
  if (!ModeOf(g_WaveformType).generated && static_cast<uint64_t>(start) >= DeviceEndPosition())
    return false;
  *position = static_cast<int>(start);
  return true;
}
