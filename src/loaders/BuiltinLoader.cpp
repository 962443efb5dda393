// The built-in record loader: a copy out of read-only tables into the sample and noise buffers.
#include "loaders/BuiltinLoader.h"

#include "loaders/LoadRefusal.h"

#include <algorithm>
#include <cstring>

#include "builtin/CTSCSE.h"
#include "playback/DacConversion.h"
#include "playback/RecordHeader.h"
#include "playback/WaveformLoad.h"
#include "playback/WaveformState.h"

namespace {

// Open copies as many bytes as the noise buffer holds, so a shorter table would be read past its
// end.
static_assert(kCTSCSENoiseSamples == kNoiseSamples, "a noise table fills the noise buffer");
static_assert(kCTSCSELeads == kOutputLeads, "one stored lead per output");

constexpr int kRepeats = 10;

// The names of CTSCSE_Noise (rheo.h) without their prefix, in order.
constexpr const char* kNoiseNames[] = {"50HZ",  "60HZ",  "BL",    "BL_HF", "HF_05",
                                       "HF_10", "HF_15", "HF_20", "HF_25", "HF_30",
                                       "HF_35", "HF_40", "HF_45", "HF_50"};
// CTSCSE_Noise_None doubles as the number of tables, and BuiltinNoiseName uses it as the bound of
// this array.
static_assert(sizeof kNoiseNames / sizeof kNoiseNames[0] == CTSCSE_Noise_None,
              "a name for every noise table");

}  // namespace

const char* BuiltinRecordName(int record) {
  return record >= 0 && record < kCTSCSERecords ? g_Database_CTSCSE_Name[record] : nullptr;
}

const char* BuiltinNoiseName(int noise) {
  return noise >= 0 && noise < CTSCSE_Noise_None ? kNoiseNames[noise] : nullptr;
}

namespace {

// The format of the load path (WaveformLoad.h). The record and noise are checked after the
// output was stopped, as they always were.
struct BuiltinRecord {
  int index, table;
  bool Check() const { return true; }
  ECG_HEADER* Open() const {
    // CTSCSE_Noise_None is accepted here, unlike in BuiltinNoiseName, because it asks for a load
    // without noise. The test comes before any table is indexed and before the earlier waveform is
    // replaced.
    if (index < 0 || index >= kCTSCSERecords || table < 0 || table > CTSCSE_Noise_None) {
      SetLoadRefusal(LoadRefusal::NotThisFormat, "no built-in record " + std::to_string(index) +
                                                     " with noise " + std::to_string(table));
      return nullptr;
    }

    const int n = g_Database_CTSCSE_SampleCount[index];
    // Samples per lead after repetition: a stored cycle of 1000 samples gives 10000, which is 10 s
    // at 1000 samples/s.
    const uint64_t count = static_cast<uint64_t>(kRepeats) * n;
    if (!ReplaceWaveform(WT_CSE, kCTSCSESampleRate, count, kCTSCSELeads)) {
      SetLoadRefusal(LoadRefusal::TooLarge, "built-in record " + std::to_string(index) +
                                                ": no memory for its samples");
      return nullptr;
    }
    for (int lead = 0; lead < kCTSCSELeads; ++lead) {
      // Leads are stored one after another, n samples each, so with n = 1000 lead 2 starts at
      // sample 2000. Each copy of the cycle then begins right where the previous one ended.
      const double* stored = g_Database_CTSCSE[index] + static_cast<size_t>(lead) * n;
      for (int r = 0; r < kRepeats; ++r)
        std::copy(stored, stored + n, g_pECGData[lead] + static_cast<size_t>(r) * n);
    }

    // Both branches overwrite the whole noise buffer, so nothing of an earlier table remains. The
    // returns above come before this point, so a refused load does not touch the noise here.
    if (table == CTSCSE_Noise_None) {
      memset(g_NoiseData, 0, sizeof g_NoiseData);
      g_NoiseOn.store(0);
    } else {
      memcpy(g_NoiseData, g_Database_CTSCSE_Noise[table], sizeof g_NoiseData);
      // Switched on only once the table is in place.
      g_NoiseOn.store(1);
    }
    return NewECGHeaderAllChannel(kCTSCSESampleRate, static_cast<int>(count),
                                  g_Database_CTSCSE_Name[index]);
  }
};

}  // namespace

// The enum values travel as plain ints, which lets Open reject numbers outside the tables and name
// them in the refusal text.
ECG_HEADER* LoadDatabaseCTS_CSE(CTSCSE_Database record, CTSCSE_Noise noise) {
  return OpenWaveform(BuiltinRecord{record, noise});
}
