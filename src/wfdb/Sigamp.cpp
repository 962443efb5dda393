// Signal amplitude measurement: one typical amplitude per signal of a record in ADC units,
// peak-to-peak around its normal beats when it has annotations, window RMS otherwise, reduced
// to a trimmed mean of the measurements made.
#include "wfdb/Sigamp.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "wfdb/Annotation.h"
#include "wfdb/Record.h"
#include "wfdb/SignalDecoder.h"
#include "wfdb/Utils.h"
#include "wfdb/ToolRefusal.h"

const int wfdb_mp1[kBeatClassCodes] = {
    0, 1, 1, 1, 1, 5, 6, 1, 1, 1,  //  0- 9
    5, 1, 1, 1, 0, 0, 0, 0, 0, 0,  // 10-19
    0, 0, 0, 0, 0, 1, 0, 0, 0, 0,  // 20-29
    30, 5, 0, 0, 1, 1, 0, 0, 1, 0,  // 30-39
    0, 5, 0, 0, 0, 0, 0, 0, 0, 0,  // 40-49
};

namespace {

// Share of the sorted measurements dropped at each end.
constexpr int kTrimDivisor = 20;
constexpr double kHalfWindowSeconds = 0.05;
constexpr double kResultScale = 100000.0;  // results are cut to five decimal places

bool IsMeasuredBeat(unsigned code) {
  return code < static_cast<unsigned>(kBeatClassCodes) && wfdb_mp1[code] == 1;
}

// SeekEx takes an int; a frame number beyond its range is beyond every record it can address,
// and any negative one is before the record.
int ToSeekPosition(int64_t frame) {
  if (frame < 0) return -1;
  return frame > INT_MAX ? INT_MAX : static_cast<int>(frame);
}

// The trimmed mean of the first `measured` slots: sorted, measured / 20 dropped at each end.
double TrimmedMean(double* slots, int measured) {
  if (measured <= 0) return 0.0;
  std::qsort(slots, static_cast<size_t>(measured), sizeof *slots, AmplitudeCompare);
  const int trim = measured / kTrimDivisor;
  double sum = 0.0;
  for (int k = trim; k < measured - trim; ++k) sum += slots[k];
  return sum / (measured - 2 * trim);
}

}  // namespace

int AmplitudeCompare(const void* p1, const void* p2) {
  const double a = *static_cast<const double*>(p1);
  const double b = *static_cast<const double*>(p2);
  if (a > b) return 1;
  if (b > a) return -1;
  return 0;
}

int sigamp_p2p(WFDB_HEADER* pHeader, double** pAmplitude) {
  const SIGNAL_HANDLER* handler = GetSignalHandler(pHeader);
  if (handler == nullptr || pAmplitude == nullptr) return 0;
  const size_t signals = static_cast<size_t>(pHeader->NumberOfSignals);
  WFDBAnnotationSeekBegin(pHeader);
  const int64_t from = static_cast<int64_t>(-kHalfWindowSeconds *
                                            static_cast<double>(pHeader->SamplingFrequency));
  const int64_t to = -from;

  std::vector<int> frame(signals), maximum(signals), minimum(signals), invalid(signals);
  for (size_t i = 0; i < signals; ++i) invalid[i] = InvalidCodeOf(pHeader->Signal[i]);
  int stored = 0;
  WFDB_ANNOTATION annotation;
  while (stored < g_nRunMax && WFDBNextAnnotation(pHeader, &annotation)) {
    if (!IsMeasuredBeat(annotation.Type)) continue;
    // A window that would start before the record ends the measuring, as does the record's end.
    if (!handler->SeekEx(pHeader, ToSeekPosition(int64_t{annotation.Time} + from))) break;
    // Missing samples take no part, as in the field's tool; a window without a sample of a
    // signal measures 0 for it.
    std::vector<bool> seen(signals, false);
    bool read = true;
    for (int64_t k = 0; k <= to - from && read; ++k) {
      if (handler->NextSampleEx(pHeader, frame.data(), 1) != 1) {
        if (k == 0) read = false;
        break;
      }
      for (size_t i = 0; i < signals; ++i) {
        if (frame[i] == invalid[i]) continue;
        if (!seen[i] || frame[i] > maximum[i]) maximum[i] = frame[i];
        if (!seen[i] || frame[i] < minimum[i]) minimum[i] = frame[i];
        seen[i] = true;
      }
    }
    if (!read) break;
    for (size_t i = 0; i < signals; ++i) {
      pAmplitude[i][stored] =
          seen[i] ? static_cast<double>(int64_t{maximum[i]} - minimum[i]) : 0.0;
    }
    ++stored;
  }
  return stored;
}

namespace {

// The RMS of every signal over one window of g_nMovingWindowSize frames, into slot. Missing
// samples take no part in a window's mean and RMS, as in the field's tool, which cuts each
// deviation from the mean (a double, sum / count) toward zero. That is worked out in integers,
// without branches: v - ceil(sum / count) above the mean, v - floor(sum / count) at or below it.
// The same, because the values have at most 16 bits: the double mean is within 2^-39 of
// sum / count and v less it within 2^-37 of v - sum / count, which is a whole number or at least
// 1 / count (>= 1/360) from one. Each square is below 2^32 and a window's sum of them below
// 2^53, so summing in integers, in any order, is exact as the doubles were.
void MeasureWindow(const int* window, size_t signals, const int* invalid, double** pAmplitude,
                   int slot) {
  constexpr size_t W = g_nMovingWindowSize;
  for (size_t i = 0; i < signals; ++i) {
    const int* const column = window + i;
    const int skip = invalid[i];
    int64_t sum = 0;
    int count = 0;
    for (size_t f = 0; f < W; ++f) {
      const int v = column[f * signals];
      sum += v != skip ? v : 0;
      count += v != skip;
    }
    if (count == 0) {
      pAmplitude[i][slot] = 0.0;
      continue;
    }
    const bool whole = sum % count == 0;
    const auto below = static_cast<int>(sum / count - (!whole && sum < 0 ? 1 : 0));  // floor
    const int above = below + (whole ? 0 : 1);                                       // ceil
    uint64_t squares = 0;
    for (size_t f = 0; f < W; ++f) {
      const int v = column[f * signals];
      const auto deviation = static_cast<uint32_t>(v - (v > below ? above : below));
      squares += v != skip ? uint64_t{deviation * deviation} : 0;
    }
    pAmplitude[i][slot] = std::sqrt(static_cast<double>(squares) / count);
  }
}

std::vector<int> InvalidCodes(const WFDB_HEADER* pHeader, size_t signals) {
  std::vector<int> invalid(signals);
  for (size_t i = 0; i < signals; ++i) invalid[i] = InvalidCodeOf(pHeader->Signal[i]);
  return invalid;
}

// A zeroed table of g_nRunMax measurements per signal, and the slots that sigamp_p2p and
// sigamp_rms fill.
struct MeasurementTable {
  explicit MeasurementTable(size_t signals) : values(signals * g_nRunMax, 0.0), slots(signals) {
    for (size_t i = 0; i < signals; ++i) slots[i] = values.data() + i * g_nRunMax;
  }
  std::vector<double> values;
  std::vector<double*> slots;
};

// Each signal's trimmed mean of the measurements, cut to five decimal places.
void Reduce(MeasurementTable& table, int measured, double* result) {
  for (size_t i = 0; i < table.slots.size(); ++i) {
    result[i] = std::trunc(kResultScale * TrimmedMean(table.slots[i], measured)) / kResultScale;
  }
}

}  // namespace

int sigamp_rms(WFDB_HEADER* pHeader, double** pAmplitude) {
  const SIGNAL_HANDLER* handler = GetSignalHandler(pHeader);
  if (handler == nullptr || pAmplitude == nullptr) return 0;
  const size_t signals = static_cast<size_t>(pHeader->NumberOfSignals);
  constexpr int W = g_nMovingWindowSize;
  std::vector<int> window(static_cast<size_t>(W) * signals);
  const std::vector<int> invalid = InvalidCodes(pHeader, signals);
  int stored = 0;
  // An incomplete last window is not measured.
  while (stored < g_nRunMax && handler->NextSampleEx(pHeader, window.data(), W) == W) {
    MeasureWindow(window.data(), signals, invalid.data(), pAmplitude, stored++);
  }
  return stored;
}

std::vector<double> RmsAmplitudes(const WFDB_HEADER* pHeader, const int* frames,
                                  size_t frameCount) {
  const size_t signals = static_cast<size_t>(pHeader->NumberOfSignals);
  const std::vector<int> invalid = InvalidCodes(pHeader, signals);
  MeasurementTable table(signals);
  constexpr size_t W = g_nMovingWindowSize;
  int stored = 0;
  for (size_t at = 0; stored < g_nRunMax && at + W <= frameCount; at += W) {
    MeasureWindow(frames + at * signals, signals, invalid.data(), table.slots.data(), stored++);
  }
  std::vector<double> result(signals);
  Reduce(table, stored, result.data());
  return result;
}

int sigamp(WFDB_HEADER* pHeader, double** amplitude) {
  if (amplitude == nullptr) return 0;
  *amplitude = nullptr;
  if (!IsReadableHeader(pHeader) || pHeader->NumberOfSignals > INT_MAX) return 0;
  const size_t signals = static_cast<size_t>(pHeader->NumberOfSignals);

  MeasurementTable table(signals);
  const int measured = GetAnnotationFile(pHeader) != nullptr
                           ? sigamp_p2p(pHeader, table.slots.data())
                           : sigamp_rms(pHeader, table.slots.data());

  // malloc, because the host releases the array with WFDBMemFree.
  double* result = static_cast<double*>(std::malloc(signals * sizeof(double)));
  if (result == nullptr) return 0;
  Reduce(table, measured, result);
  *amplitude = result;
  return static_cast<int>(signals);
}

int sigamp(const char* filePath, double** amplitude) {
  if (amplitude == nullptr) return 0;
  *amplitude = nullptr;
  if (filePath == nullptr) return 0;

  // The record's header is <folder><record name>.hea, the record name being the file name cut
  // to 15 characters and at its last '.'.
  char recordName[16];
  GetRecordName(filePath, recordName);
  const std::string path(filePath);
  const std::string::size_type slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  // Without an annotation file (or with one that holds no annotation) the record is measured by
  // RMS.
  WFDB_HEADER* header = OpenRecord(folder + recordName + ".hea", true);
  if (header == nullptr) return 0;
  const int count = sigamp(header, amplitude);
  WFDBFreeHeader(header);
  return count;
}

double* WFDBSignalAmplitude(WFDB_HEADER* header, int* numberOfSignals) {
  ClearRefusal();
  double* amplitude = nullptr;
  const int count = sigamp(header, &amplitude);
  if (amplitude == nullptr) RefuseAmplitude(header != nullptr ? header->RecordName : nullptr);
  if (numberOfSignals != nullptr) *numberOfSignals = count;
  return amplitude;
}

double* WFDBSignalAmplitudeEx(char* filePath, int* numberOfSignals) {
  ClearRefusal();
  double* amplitude = nullptr;
  const int count = sigamp(filePath, &amplitude);
  if (amplitude == nullptr) RefuseAmplitude(filePath);
  if (numberOfSignals != nullptr) *numberOfSignals = count;
  return amplitude;
}
