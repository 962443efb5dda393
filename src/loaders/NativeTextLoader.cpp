// Native multi-channel text record loading.
#include "loaders/LoaderFiles.h"
#include "loaders/NativeTextLoader.h"

#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/FileHelpers.h"
#include "platform/TextHelpers.h"
#include "playback/RecordHeader.h"
#include "playback/WaveformLoad.h"
#include "playback/WaveformState.h"
#include "wfdb/Utils.h"

namespace {

constexpr unsigned long kLineSize = 256;  // 255 characters and the terminator
constexpr double kMicrovoltsPerMillivolt = 1000.0;
constexpr const char* kStartWord = "start";

// Label lines in buffer order: I, II, V1..V6.
constexpr const char* kLeadLabels[kOutputLeads] = {"Lead I", "Lead II", "V1", "V2",
                                                   "V3",     "V4",      "V5", "V6"};


// A header number truncated to an integer, or -1 when it is negative, not a number or beyond an
// int: the rate and count are ints in the host's header, and a negative rate would give the
// resampling at playback negative positions.
int HeaderNumber(double value) {
  const double whole = std::trunc(value);
  if (!(whole >= 0.0 && whole <= static_cast<double>(INT_MAX))) return -1;
  return static_cast<int>(whole);
}


// Buffer index of a label line, or -1. A line starting with a digit is a sample, whatever follows.
int LabelIndex(const char* line) {
  if (std::isdigit(static_cast<unsigned char>(line[0]))) return -1;
  for (int i = 0; i < kOutputLeads; ++i)
    if (strcasecmp(line, kLeadLabels[i]) == 0) return i;
  return -1;
}

// The format of the load path (WaveformLoad.h).
struct NativeTextFile {
  const char* path;
  bool Check() const { return true; }
  ECG_HEADER* Open() const;
};

}  // namespace

ECG_HEADER* LoadDatabaseTarnwell(const char* path) { return OpenWaveform(NativeTextFile{path}); }

ECG_HEADER* NativeTextFile::Open() const {
  FileImage file;
  if (!file.Read(path)) return nullptr;
  unsigned char* cursor = file.data.get();
  unsigned char* const end = cursor + file.size;
  char line[kLineSize];

  // Rate, count and "start"; a file ending before them goes on with what it gave.
  double numbers[2] = {0.0, 0.0};
  int read = 0;
  for (; read < 2 && ReadTextLine(cursor, end, line, sizeof line); ++read)
    numbers[read] = std::strtod(line, nullptr);
  if (read == 2 && ReadTextLine(cursor, end, line, sizeof line)) {
    StringTrim(line);
    if (strcasecmp(line, kStartWord) != 0) return nullptr;
  }
  const int rate = HeaderNumber(numbers[0]);
  const int count = HeaderNumber(numbers[1]);
  if (rate < 0 || count < 0 || !SampleBuffersFitInMemory(static_cast<uint64_t>(count), kOutputLeads)) return nullptr;

  if (!ReplaceWaveform(WT_TARNWELL, rate, static_cast<uint64_t>(count), kOutputLeads))
    return nullptr;
  int lead = LEAD_NONE;
  int index = 0;
  while (ReadTextLine(cursor, end, line, sizeof line)) {
    const int label = LabelIndex(line);
    if (label >= 0) {
      lead = label;
      index = 0;
    } else if (lead != LEAD_NONE && index < count) {
      // Samples before the first label belong to no lead and are dropped, like those beyond
      // the count.
      g_pECGData[lead][index++] = std::strtod(line, nullptr) / kMicrovoltsPerMillivolt;
    }
  }
  return NewECGHeaderAllChannel(rate, count, RecordNameOf(path));
}
