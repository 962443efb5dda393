// WFDB (MIT) record loading: header step and sample step.
#include "loaders/MitLoader.h"

#include <rheo/wfdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/types.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "loaders/LoadRefusal.h"
#include "loaders/RecordCodes.h"
#include "loaders/RecordWindows.h"
#include "playback/LeadMapping.h"
#include "playback/RecordHeader.h"
#include "playback/SampleStream.h"
#include "playback/WaveformLoad.h"
#include "playback/WaveformModes.h"
#include "playback/WaveformState.h"
#include "platform/TextHelpers.h"
#include "wfdb/ReaderState.h"
#include "wfdb/Record.h"
#include "wfdb/SignalDecoder.h"

uint64_t g_nStreamThresholdBytes = uint64_t{256} << 20;

namespace {

// The header file the module's current record was opened from, and how: the samples step opens
// the record's files again from it for a stream of their own.
std::string g_strCurrentPath;
LinkRule g_CurrentLinks = LinkRule::Follow;
// The generation of the buffers the header step sized, which its samples step fills in place.
uint64_t g_nHeaderStepGeneration = 0;

constexpr unsigned long kWholeText = static_cast<unsigned long>(-1);
constexpr long kRetrySeconds = 5;
constexpr long kOffsetWindowSeconds = 60;
constexpr double kLargeOffsetMillivolts = 5.0;

// Records why OpenRecord refused the record of headerPath, the file reason included.
void RefuseRecord(const char* headerPath, RecordOpenFailure failure) {
  const std::string shown(headerPath);
  switch (failure) {
    case RecordOpenFailure::HeaderFile:
      SetLoadRefusal(LoadRefusal::HeaderFile, "header file " + std::string(LastRefusalText()));
      break;
    case RecordOpenFailure::NoSignalFile:
      SetLoadRefusal(LoadRefusal::NoSignalFile, shown + ": no signal stored in a file");
      break;
    case RecordOpenFailure::SignalFile:
      SetLoadRefusal(LoadRefusal::SignalFile, "signal file " + std::string(LastRefusalText()));
      break;
    default:
      SetLoadRefusal(LoadRefusal::HeaderText, shown + ": not a WFDB header that can be read");
      break;
  }
}

// A record whose every signal has one sample a frame is held as its codes (16 and 212 codes fit
// 16 bits); the mean of several samples a frame is a value, not a code.
SampleStorage StorageOf(const WFDB_HEADER* wfdb) {
  const int format = wfdb->NumberOfSignals > 0 ? wfdb->Signal[0].Format : 0;
  if (format != 16 && format != 212) return SampleStorage::Values;
  for (long j = 0; j < wfdb->NumberOfSignals; ++j)
    if (wfdb->Signal[j].SamplesPerFrame > 1) return SampleStorage::Values;
  return SampleStorage::Codes;
}

// Zeroed buffers for the record as type, shortened by five seconds of samples while they cannot
// be allocated. Never down to zero: when no positive length fits, the buffers are released and
// the load fails, rather than an empty record being reported as loaded. The rate of the earlier
// waveform stays until the samples step.
bool AllocateRecordBuffers(WaveformType type, int signals, long rate, uint64_t count,
                           SampleStorage storage) {
  const uint64_t step = static_cast<uint64_t>(kRetrySeconds) * static_cast<uint64_t>(rate);
  while (!ReplaceWaveform(type, g_nSampleRate, count, signals, storage)) {
    if (count <= step) {
      ReplaceWaveform(type, g_nSampleRate, 0, 0);
      return false;
    }
    count -= step;
  }
  return true;
}

void FillHeader(ECG_HEADER* header, WFDB_HEADER* wfdb, uint64_t count) {
  // A name of 16 characters or more does not fit and leaves the field empty.
  strncpy_s(header->RecordName, sizeof header->RecordName, wfdb->RecordName, kWholeText);
  header->SamplingFrequency = wfdb->SamplingFrequency;
  header->NumberOfSamples = static_cast<long>(count);
  for (long j = 0; j < header->NumberOfSignals; ++j) {
    ECG_LEAD_MAPPING& lead = header->Leads[j];
    strncpy_s(lead.Label, sizeof lead.Label, wfdb->Signal[j].Description, kWholeText);
    lead.Mapping = MappingLeadText(lead.Label);
  }
  SetWFDBHeader(header, wfdb);
}

// Whether the mean of the first window codes of buffer j, as a value, lies so far inside the band
// that the mean of their values, summed one by one, does too: the value is affine in the code,
// and the margin is above what the sum's roundings can add up to. Spares a division a sample.
bool CodeMeanInsideBand(int j, uint64_t window) {
  int64_t sum = 0;  // below 2^15 times the count, which stays below 2^32
  const int16_t* codes = g_pECGCodes[j];
  for (uint64_t i = 0; i < window; ++i) sum += codes[i];
  const SampleCodeScale& s = g_pECGCodeScale[j];
  const double mean =
      (static_cast<double>(sum) / static_cast<double>(window) - s.baseline) / s.gain / s.divisor -
      s.offset;
  const double largest = (32768.0 + std::fabs(s.baseline)) / std::fabs(s.gain) /
                             std::fabs(s.divisor) + std::fabs(s.offset);
  const double margin = 1e-6 + 8.0 * DBL_EPSILON * static_cast<double>(window) * largest;
  return mean > -kLargeOffsetMillivolts + margin && mean < kLargeOffsetMillivolts - margin;
}

// Centres every signal whose first-minute mean lies at 5 mV or beyond: such a baseline would
// otherwise hold the output at one end of its range.
void RemoveLargeOffsets(long signals, long rate, uint64_t count) {
  if (count == 0) return;
  CSampleCursor cursor(g_pSampleStream.get(), nullptr);  // a streamed record's first minute
  const uint64_t window =
      std::min(count, static_cast<uint64_t>(kOffsetWindowSeconds) * static_cast<uint64_t>(rate));
  for (long j = 0; j < signals; ++j) {
    const int signal = static_cast<int>(j);
    if (!SignalHeld(signal)) continue;
    if (g_pECGCodes != nullptr && CodeMeanInsideBand(signal, window)) continue;
    double sum = 0.0;
    for (uint64_t i = 0; i < window; ++i) sum += SampleValue(signal, i);
    const double mean = sum / static_cast<double>(window);
    if (mean > -kLargeOffsetMillivolts && mean < kLargeOffsetMillivolts) continue;
    const bool codes = g_pSampleStream != nullptr
                           ? g_pSampleStream->Storage() == SampleStorage::Codes
                           : g_pECGCodes != nullptr;
    if (codes) {
      g_pECGCodeScale[j].offset = mean;  // subtracted as each value is read
    } else if (g_pSampleStream != nullptr) {
      g_pSampleStream->SetValueOffset(signal, mean);
    } else {
      for (uint64_t i = 0; i < count; ++i) g_pECGData[j][i] -= mean;
    }
  }
}

void SetCodeScales(const WFDB_HEADER* wfdb, long signals) {
  for (long j = 0; j < signals; ++j) {
    const WFDB_SIGNAL& signal = wfdb->Signal[j];
    g_pECGCodeScale[j] = {static_cast<double>(signal.ADCBaseLine), signal.ADCGain,
                          signal.ADCUnit == 'u' ? 1000.0 : 1.0, 0.0};
  }
}

// Whether nothing of the record has been read through the host's header: the samples step reads
// from where its files stand, which a stream opened afresh does only then.
bool Unread(WFDB_HEADER* wfdb) {
  const WFDB_SAMPLE_BLOCK* block = LoadSampleBlock(wfdb);
  FILE* file = GetSignalFile(wfdb);
  if (block == nullptr || file == nullptr || block->end != 0) return false;
  const off_t at = ftello(file);
  return at == 0 || at == wfdb->Signal[0].ByteOffset;
}

bool SameFile(FILE* a, FILE* b) {
  struct stat sa {}, sb {};
  return a != nullptr && b != nullptr && fstat(fileno(a), &sa) == 0 && fstat(fileno(b), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The current record opened again, when it is still the one the host's header describes (the
// same signal lines and first signal file, holding at least count frames); else null.
WFDB_HEADER* OpenAgain(WFDB_HEADER* host, uint64_t count) {
  WFDB_HEADER* own = OpenRecord(g_strCurrentPath, false, g_CurrentLinks, nullptr);
  if (own == nullptr) return nullptr;
  bool same = own->NumberOfSignals == host->NumberOfSignals &&
              own->SamplingFrequency == host->SamplingFrequency &&
              SameFile(GetSignalFile(own), GetSignalFile(host)) &&
              FramesInSignalFiles(own) >= count;
  for (long j = 0; same && j < own->NumberOfSignals; ++j) {
    const WFDB_SIGNAL& a = own->Signal[j];
    const WFDB_SIGNAL& b = host->Signal[j];
    same = std::strcmp(a.FileName, b.FileName) == 0 && a.Format == b.Format &&
           a.SamplesPerFrame == b.SamplesPerFrame && a.Skew == b.Skew &&
           a.ByteOffset == b.ByteOffset && a.ADCGain == b.ADCGain &&
           a.ADCBaseLine == b.ADCBaseLine && a.ADCUnit == b.ADCUnit;
  }
  if (same) return own;
  WFDBFreeHeader(own);
  return nullptr;
}

// The samples step of a record played from its files: two readers of its own (the stream
// thread's and the preview's), no buffers. False, with nothing changed, when the record cannot be
// streamed: not the module's current record, read from already, no frames or more than an int
// counts, a format without a reader, or files that changed since the header step.
bool StreamSamples(WFDB_HEADER* wfdb, WaveformType type, int rate, int signals, uint64_t count,
                   SampleStorage storage) {
  if (count == 0 || count > INT_MAX || GetSignalHandler(wfdb) == nullptr || !Unread(wfdb))
    return false;
  WFDB_HEADER* forPlay = OpenAgain(wfdb, count);
  WFDB_HEADER* forPreview = forPlay != nullptr ? OpenAgain(wfdb, count) : nullptr;
  ClearRefusal();  // what the files said when opened again is no reason of this load
  if (forPreview == nullptr) {
    WFDBFreeHeader(forPlay);
    return false;
  }
  auto stream = std::make_shared<CSampleStream>(
      storage, signals, count, rate, std::make_unique<CRecordWindows>(forPlay, signals, storage),
      std::make_unique<CRecordWindows>(forPreview, signals, storage));
  if (!ReplaceWaveform(type, rate, count, signals, std::move(stream))) return false;
  SetCodeScales(wfdb, signals);
  RemoveLargeOffsets(signals, rate, count);
  return true;
}

// The samples step's reading, from the signal file's current position. A frame holds a value for
// every signal of the record, however many the host's header has; frames are read a block at a
// time (one call per frame cost more than the decoding). Samples missing at the end stay 0.
// A sample the record marks as missing holds the signal's last value (0 mV before the first):
// played as a value it would be a full-scale spike.
constexpr int kBlockFrames = 1024;

void ReadValues(WFDB_HEADER* wfdb, long signals, uint64_t count) {
  const long recordSignals = wfdb->NumberOfSignals > 0 ? wfdb->NumberOfSignals : 1;
  std::vector<double> block(static_cast<size_t>(recordSignals) * kBlockFrames);
  std::vector<double> held(static_cast<size_t>(signals), 0.0);
  for (uint64_t i = 0; i < count;) {
    const int want = static_cast<int>(std::min<uint64_t>(kBlockFrames, count - i));
    const int got = WFDBNextSample(wfdb, block.data(), want);
    for (long j = 0; j < signals; ++j) {
      const bool microvolts = wfdb->Signal[j].ADCUnit == 'u';
      double* out = g_pECGData[j] + i;
      const double* in = block.data() + j;
      double& last = held[static_cast<size_t>(j)];
      for (int f = 0; f < got; ++f, in += recordSignals) {
        if (!std::isnan(*in)) last = microvolts ? *in / 1000.0 : *in;
        out[f] = last;
      }
    }
    if (got < want) break;
    i += static_cast<uint64_t>(got);
  }
}

void ReadCodes(WFDB_HEADER* wfdb, long signals, uint64_t count) {
  SetCodeScales(wfdb, signals);
  // StorageOf chose codes for a format of a reader, so there is one.
  const SIGNAL_HANDLER* handler = GetSignalHandler(wfdb);
  const long recordSignals = wfdb->NumberOfSignals;
  // The code held over a missing sample starts as the baseline's, 0 mV.
  std::vector<int16_t> held(static_cast<size_t>(signals));
  for (long j = 0; j < signals; ++j)
    held[static_cast<size_t>(j)] = static_cast<int16_t>(
        std::clamp(wfdb->Signal[j].ADCBaseLine, int{INT16_MIN}, int{INT16_MAX}));
  if (ReadRecordCodes(wfdb, signals, count, held)) return;
  std::vector<int> block(static_cast<size_t>(recordSignals) * kBlockFrames);
  for (uint64_t i = 0; i < count;) {
    const int want = static_cast<int>(std::min<uint64_t>(kBlockFrames, count - i));
    const int got = handler->NextSampleEx(wfdb, block.data(), want);
    for (long j = 0; j < signals; ++j) {
      int16_t* out = g_pECGCodes[j] + i;
      const int* in = block.data() + j;
      const int invalid = InvalidCodeOf(wfdb->Signal[j]);
      int16_t& last = held[static_cast<size_t>(j)];
      for (int f = 0; f < got; ++f, in += recordSignals) {
        if (*in != invalid) last = static_cast<int16_t>(*in);
        out[f] = last;
      }
    }
    if (got < want) break;
    i += static_cast<uint64_t>(got);
  }
}

}  // namespace

ECG_HEADER* OpenMITHeader(const char* headerPath, LinkRule links, WaveformType type) {
  if (headerPath == nullptr) {
    SetLoadRefusal(LoadRefusal::NoPath, "no header file named");
    return nullptr;
  }

  RecordOpenFailure failure = RecordOpenFailure::None;
  WFDB_HEADER* wfdb = OpenRecord(headerPath, false, links, &failure);
  if (wfdb == nullptr) {
    RefuseRecord(headerPath, failure);
    return nullptr;
  }

  const long signals = wfdb->NumberOfSignals;
  const long rate = wfdb->SamplingFrequency;
  // The header counts frames, whatever the samples a frame; a header that claims more than the
  // files hold (as converters of earlier versions wrote) plays what they hold.
  const long declared = wfdb->NumberOfSamplesPerSignal;
  const uint64_t count =
      declared >= 0 ? std::min(static_cast<uint64_t>(declared), FramesInSignalFiles(wfdb)) : 0;

  // Everything that can fail before the buffers is checked before any state changes, so such a
  // header leaves the earlier waveform and the module's header copy as they were.
  ECG_HEADER* module = nullptr;
  ECG_HEADER* host = nullptr;
  const std::string shown(headerPath);
  if (rate <= 0 || rate > INT_MAX) {
    SetLoadRefusal(LoadRefusal::BadRate, shown + ": sampling rate " + std::to_string(rate) +
                                             " is not one a record can play at");
  } else if (declared < 0) {
    SetLoadRefusal(LoadRefusal::BadLength, shown + ": the sample count is negative");
  } else if (!SampleBuffersFitInMemory(count, signals, StorageOf(wfdb))) {
    SetLoadRefusal(LoadRefusal::TooLarge, shown + ": the record is too large for memory");
  } else {
    module = AllocateECGHeader(static_cast<int>(signals));
    host = AllocateECGHeader(static_cast<int>(signals));
    if (module == nullptr || host == nullptr)
      SetLoadRefusal(LoadRefusal::TooLarge, shown + ": no memory for its header");
  }
  if (module == nullptr || host == nullptr) {
    free(module);
    free(host);
    WFDBFreeHeader(wfdb);
    return nullptr;
  }

  if (!AllocateRecordBuffers(type, static_cast<int>(signals), rate, count, StorageOf(wfdb))) {
    SetLoadRefusal(LoadRefusal::TooLarge, shown + ": no memory for its samples");
    free(module);
    free(host);
    WFDBFreeHeader(wfdb);
    return nullptr;
  }

  g_strCurrentPath = headerPath;
  g_CurrentLinks = links;
  g_nHeaderStepGeneration = g_nWaveformGeneration;
  FillHeader(module, wfdb, g_nSampleCount);
  // Only the block: the WFDB header it refers to belongs to the host's copy of that record.
  free(g_pECGHeader);
  g_pECGHeader = module;
  UpdateMITMappingLeadIndex();

  memcpy(host, module, CalcECGHeaderSize(static_cast<int>(signals)));
  return host;
}

bool ReadMITSamples(ECG_HEADER* header, SampleReading reading) {
  WFDB_HEADER* wfdb = GetWFDBHeader(header);
  const long signals = header->NumberOfSignals;
  const long rate = header->SamplingFrequency;
  const long samples = header->NumberOfSamples;
  if (wfdb == nullptr || signals < 0 || signals > wfdb->NumberOfSignals || rate <= 0 ||
      rate > INT_MAX || samples < 0) {
    SetLoadRefusal(LoadRefusal::NotThisFormat, "the header is not one of a WFDB record");
    return false;
  }
  const SampleStorage storage = StorageOf(wfdb);
  const auto count = static_cast<uint64_t>(samples);
  // A record that the EDF loader chose a type for keeps it (see MitLoader.h).
  const bool current = g_pECGHeader != nullptr && GetWFDBHeader(g_pECGHeader) == wfdb;
  const WaveformType type = current && ModeOf(g_WaveformType).edf ? g_WaveformType : WT_MIT;

  const double bytes = static_cast<double>(count) * static_cast<double>(signals) *
                       (storage == SampleStorage::Codes ? sizeof(int16_t) : sizeof(double));
  const bool stream =
      reading == SampleReading::Streamed || bytes > static_cast<double>(g_nStreamThresholdBytes);
  if (stream && current && signals > 0 &&
      StreamSamples(wfdb, type, static_cast<int>(rate), static_cast<int>(signals), count, storage))
    return true;

  if (!SampleBuffersFitInMemory(count, signals, storage)) {
    SetLoadRefusal(LoadRefusal::TooLarge, std::string(header->RecordName) +
                                              ": the record is too large for memory");
    return false;
  }
  if (!KeepWaveformBuffers(g_nHeaderStepGeneration, type, static_cast<int>(rate), count,
                           static_cast<int>(signals), storage) &&
      !ReplaceWaveform(type, static_cast<int>(rate), count, static_cast<int>(signals), storage)) {
    SetLoadRefusal(LoadRefusal::TooLarge, std::string(header->RecordName) +
                                              ": no memory for its samples");
    return false;
  }
  if (storage == SampleStorage::Codes) {
    ReadCodes(wfdb, signals, count);
  } else {
    ReadValues(wfdb, signals, count);
  }
  RemoveLargeOffsets(signals, rate, count);
  return true;
}

namespace {

// The two steps as formats of the load path (WaveformLoad.h). A null header is refused before
// the output is stopped.
struct MitHeaderFile {
  const char* path;
  LinkRule links;
  bool Check() const { return true; }
  ECG_HEADER* Open() const { return OpenMITHeader(path, links, WT_MIT); }
};

struct MitSamples {
  ECG_HEADER* header;
  SampleReading reading;
  bool Check() const { return header != nullptr; }
  bool Open() const { return ReadMITSamples(header, reading); }
};

}  // namespace

ECG_HEADER* LoadMITHeader(const char* headerPath, LinkRule links) {
  return OpenWaveform(MitHeaderFile{headerPath, links});
}

bool LoadMITDatabase(ECG_HEADER* header) {
  return OpenWaveform(MitSamples{header, SampleReading::Buffered});
}

bool StreamMITDatabase(ECG_HEADER* header) {
  return OpenWaveform(MitSamples{header, SampleReading::Streamed});
}
