// EDF to WFDB record conversion: the 16-bit samples of an EDF file are copied unchanged into a
// format-16 signal file, frame by frame, and each signal's physical scale becomes the gain,
// baseline and unit of its header line.
#include "wfdb/Edf2Mit.h"

#include <rheo/wfdb.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/FileHelpers.h"
#include "wfdb/ConvertedRecord.h"
#include "wfdb/RecordWriter.h"
#include "wfdb/Utils.h"
#include "wfdb/ToolRefusal.h"

namespace {

constexpr char kDataFormat[] = "0       ";
constexpr int kSampleBytes = 2;
constexpr int kFormat = 16;
// EDF recommends data records of at most 61440 bytes; far larger ones only come from a damaged
// header and would make the conversion allocate without bound.
constexpr int64_t kMaxDataRecordBytes = int64_t{64} << 20;

struct Field {
  size_t offset;
  int width;
};

constexpr Field kHeaderFields[] = {
    {offsetof(EDF_HEADER, DataFormat), 8},
    {offsetof(EDF_HEADER, PatientID), 80},
    {offsetof(EDF_HEADER, RecordingID), 80},
    {offsetof(EDF_HEADER, RecordingDate), 8},
    {offsetof(EDF_HEADER, RecordingTime), 8},
    {offsetof(EDF_HEADER, NumberOfBytesInHeaderRecord), 8},
    {offsetof(EDF_HEADER, FreeSpace), 44},
    {offsetof(EDF_HEADER, NumberOfDataRecords), 8},
    {offsetof(EDF_HEADER, DurationOfEachDataRecordInSeconds), 8},
    {offsetof(EDF_HEADER, NumberOfSignals), 4},
};

// In the file the signal fields come field by field, each for all signals, in this order.
constexpr Field kSignalFields[] = {
    {offsetof(EDF_SIGNSAL, Label), 16},
    {offsetof(EDF_SIGNSAL, TransducerType), 80},
    {offsetof(EDF_SIGNSAL, PhysicalDimension), 8},
    {offsetof(EDF_SIGNSAL, PhysicalMinimum), 8},
    {offsetof(EDF_SIGNSAL, PhysicalMaximum), 8},
    {offsetof(EDF_SIGNSAL, DigitalMinimum), 8},
    {offsetof(EDF_SIGNSAL, DigitalMaximum), 8},
    {offsetof(EDF_SIGNSAL, Prefiltering), 80},
    {offsetof(EDF_SIGNSAL, NumberOfSamplesPerRecord), 8},
    {offsetof(EDF_SIGNSAL, FreeSpace), 32},
};

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

std::string FieldCopy(const char* field, int width) {
  return std::string(field, strnlen(field, static_cast<size_t>(width)));
}

// The header line is blank-separated fields with the label last. A blank, a line break or a
// parenthesis in the unit would shift the fields after it or read as a baseline, so they become
// '_'; a line break in the label would start a line of its own, so it becomes a blank.
std::string LineUnit(std::string unit) {
  for (char& c : unit)
    if (std::isspace(static_cast<unsigned char>(c)) || c == '(' || c == ')') c = '_';
  return unit;
}
std::string LineLabel(std::string label) {
  for (char& c : label)
    if (c == '\r' || c == '\n') c = ' ';
  return label;
}

// How one signal is written: its samples per frame and its header line values.
struct SignalLayout {
  int samplesPerRecord;
  int samplesPerFrame;
  double gain;
  int adcZero;
  int baseline;
  int adcResolution;
  std::string unit;
  std::string label;
};

struct Layout {
  int frequency;
  int framesPerRecord;
  std::vector<SignalLayout> signals;
};

int Resolution(int64_t range) {
  int bits = 0;
  while (range > 1) {
    range /= 2;
    ++bits;
  }
  return bits;
}

// Works out the frame layout and the header values; false for a header that leaves them
// undefined or that no real recording has.
bool PlanConversion(EDF_HEADER* header, Layout* layout) {
  const int signals = EdfInteger(header->NumberOfSignals, sizeof header->NumberOfSignals);
  const int records = EdfInteger(header->NumberOfDataRecords, sizeof header->NumberOfDataRecords);
  // Only the integer part of the duration divides the samples per record into frames.
  const int duration = EdfInteger(header->DurationOfEachDataRecordInSeconds,
                                  sizeof header->DurationOfEachDataRecordInSeconds);
  if (signals < 1 || records < 0 || duration < 1) return false;
  const double frequency = CalcSamplingFrequency(header);
  if (!(frequency >= 1.0 && frequency < INT_MAX)) return false;
  layout->frequency = static_cast<int>(frequency);

  EDF_SIGNSAL* edfSignals = EdfSignals(header);
  layout->signals.clear();
  int64_t recordBytes = 0;
  for (int i = 0; i < signals; ++i) {
    const EDF_SIGNSAL& s = edfSignals[i];
    SignalLayout signal;
    signal.samplesPerRecord = EdfInteger(s.NumberOfSamplesPerRecord, 8);
    if (signal.samplesPerRecord < 1) return false;
    recordBytes += int64_t{signal.samplesPerRecord} * kSampleBytes;
    // Both divisions truncate; the half that follows cannot round an integer up.
    signal.samplesPerFrame = (signal.samplesPerRecord / duration) / layout->frequency;
    if (signal.samplesPerFrame < 1) return false;

    const int digitalMaximum = EdfInteger(s.DigitalMaximum, 8);
    const int digitalMinimum = EdfInteger(s.DigitalMinimum, 8);
    const double physicalMaximum = EdfDecimal(s.PhysicalMaximum, 8);
    const double physicalMinimum = EdfDecimal(s.PhysicalMinimum, 8);
    const int64_t range = int64_t{digitalMaximum} - digitalMinimum;
    signal.gain = static_cast<double>(range) / (physicalMaximum - physicalMinimum);
    if (!std::isfinite(signal.gain) || signal.gain == 0.0) return false;
    signal.adcZero = static_cast<int>((int64_t{digitalMaximum} + 1 + digitalMinimum) / 2);
    signal.adcResolution = Resolution(range);
    const double baseline = std::trunc(1.0 + digitalMaximum - physicalMaximum * signal.gain);
    if (!(baseline > INT_MIN && baseline < INT_MAX)) return false;
    signal.baseline = static_cast<int>(baseline);
    signal.unit = LineUnit(FieldCopy(s.PhysicalDimension, sizeof s.PhysicalDimension));
    signal.label = LineLabel(FieldCopy(s.Label, sizeof s.Label));
    layout->signals.push_back(signal);
  }
  if (recordBytes > kMaxDataRecordBytes) return false;

  const SignalLayout& first = layout->signals.front();
  layout->framesPerRecord = first.samplesPerRecord / first.samplesPerFrame;
  // Every frame of a record must find its samples inside that record.
  for (const SignalLayout& signal : layout->signals) {
    if (int64_t{signal.samplesPerFrame} * layout->framesPerRecord > signal.samplesPerRecord) {
      return false;
    }
  }
  return true;
}

// Two decimal digits at text, as a number; -1 when they are not digits.
int TwoDigits(const char* text) {
  if (!std::isdigit(static_cast<unsigned char>(text[0])) ||
      !std::isdigit(static_cast<unsigned char>(text[1])))
    return -1;
  return (text[0] - '0') * 10 + (text[1] - '0');
}

// The three numbers of an EDF "dd.mm.yy" or "hh.mm.ss" field; false when it is not in that form.
bool DottedTriple(const char (&field)[8], int (&parts)[3]) {
  for (int i = 0; i < 3; ++i) {
    parts[i] = TwoDigits(field + 3 * i);
    if (parts[i] < 0 || (i < 2 && field[3 * i + 2] != '.')) return false;
  }
  return true;
}

// The EDF start time and date as the record line's "HH:MM:SS" and "DD/MM/YYYY" (EDF's two-digit
// years are 1985 to 2084). A field not in its form is left out: a date only with a valid time.
void StartTime(const EDF_HEADER& header, RecordLine* record) {
  int time[3], date[3];
  if (!DottedTriple(header.RecordingTime, time) || time[0] > 23 || time[1] > 59 || time[2] > 59)
    return;
  // Room for any three ints: the compiler cannot see the checks above.
  char text[48];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", time[0], time[1], time[2]);
  record->baseTime = text;
  if (!DottedTriple(header.RecordingDate, date) || date[0] < 1 || date[0] > 31 || date[1] < 1 ||
      date[1] > 12)
    return;
  const int year = date[2] + (date[2] >= 85 ? 1900 : 2000);
  std::snprintf(text, sizeof text, "%02d/%02d/%04d", date[0], date[1], year);
  record->baseDate = text;
}

// The signal lines: the baseline only where it differs from the ADC zero, a unit always.
std::vector<SignalLine> SignalLines(const std::string& name, const Layout& layout) {
  std::vector<SignalLine> lines;
  for (const SignalLayout& signal : layout.signals) {
    SignalLine line;
    line.fileName = name + ".dat";
    line.format = kFormat;
    line.samplesPerFrame = signal.samplesPerFrame;
    line.gain = signal.gain;
    if (signal.baseline != signal.adcZero) line.baselinePlace = BaselinePlace::AfterGain;
    line.baseline = signal.baseline;
    line.hasUnit = true;
    line.unit = signal.unit;
    line.resolution = signal.adcResolution;
    line.zero = signal.adcZero;
    line.description = signal.label;
    lines.push_back(line);
  }
  return lines;
}

// Copies the data records frame by frame and counts the frames into *frames. A record whose last
// signal got no sample ends the input; a record cut short inside it has its missing samples
// written as 0. EDF's samples are 16-bit little-endian, format 16's too: each is copied as it is.
bool CopySamples(FILE* input, SignalFileWriter& output, const Layout& layout, int64_t* frames) {
  const size_t signals = layout.signals.size();
  std::vector<size_t> first(signals);  // each signal's first sample in a data record
  size_t recordSamples = 0, frameSamples = 0;
  for (size_t i = 0; i < signals; ++i) {
    first[i] = recordSamples;
    recordSamples += static_cast<size_t>(layout.signals[i].samplesPerRecord);
    frameSamples += static_cast<size_t>(layout.signals[i].samplesPerFrame);
  }
  const auto framesPerRecord = static_cast<size_t>(layout.framesPerRecord);
  std::vector<unsigned char> bytes(recordSamples * kSampleBytes);
  std::vector<int16_t> data(recordSamples);
  // One data record's samples in stream order.
  std::vector<int16_t> record(frameSamples * framesPerRecord);

  *frames = 0;
  for (;;) {
    // One read of the whole record; the signals' blocks follow each other in it.
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), input);
    if (std::ferror(input) != 0) return false;
    const size_t whole = got / kSampleBytes;  // also the byte of a sample cut in half is cleared
    if (whole <= first.back()) return true;
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(whole * kSampleBytes), bytes.end(), 0);
    for (size_t k = 0; k < recordSamples; ++k) {
      data[k] = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * k] | (bytes[2 * k + 1] << 8)));
    }

    // Signal by signal into its places in the frames: each signal's block is one run of samples.
    size_t offset = 0;  // of the signal's first sample in a frame
    for (size_t i = 0; i < signals; ++i) {
      const auto samples = static_cast<size_t>(layout.signals[i].samplesPerFrame);
      const int16_t* in = data.data() + first[i];
      int16_t* out = record.data() + offset;
      if (samples == 1) {
        for (size_t frame = 0; frame < framesPerRecord; ++frame)
          out[frame * frameSamples] = in[frame];
      } else {
        for (size_t frame = 0; frame < framesPerRecord; ++frame, out += frameSamples, in += samples)
          std::copy_n(in, samples, out);
      }
      offset += samples;
    }
    output.PutCodes16(record.data(), record.size());
    *frames += layout.framesPerRecord;
  }
}

}  // namespace

int EdfInteger(const char* field, int width) {
  const std::string text = FieldCopy(field, width);
  const char* p = text.c_str();
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > INT_MAX) value = int64_t{INT_MAX} + 1;  // saturates instead of overflowing
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

double EdfDecimal(const char* field, int width) {
  const std::string text = FieldCopy(field, width);
  const char* p = text.c_str();
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  const char* number = p;
  if (*p == '-' || *p == '+') ++p;
  // strtod alone would also take hexadecimal numbers, "inf" and "nan".
  const bool digitFirst = *p >= '0' && *p <= '9';
  const bool pointFirst = *p == '.' && p[1] >= '0' && p[1] <= '9';
  if (!digitFirst && !pointFirst) return 0.0;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) return 0.0;
  return std::strtod(number, nullptr);
}

void TrimString(char* text, int size) {
  for (int i = size - 1; i >= 0 && text[i] == ' '; --i) text[i] = '\0';
}

EDF_HEADER* ReadHeader(FILE* file) {
  if (file == nullptr) return nullptr;
  EDF_HEADER fixed;
  if (std::fread(&fixed, sizeof fixed, 1, file) != 1) return nullptr;
  if (std::memcmp(fixed.DataFormat, kDataFormat, sizeof fixed.DataFormat) != 0) return nullptr;
  const int signals = EdfInteger(fixed.NumberOfSignals, sizeof fixed.NumberOfSignals);
  if (signals < 0) return nullptr;

  std::unique_ptr<EDF_HEADER, FreeDeleter> block(static_cast<EDF_HEADER*>(
      std::calloc(static_cast<size_t>(signals) + 1, sizeof(EDF_HEADER))));
  if (block == nullptr) return nullptr;
  std::memcpy(block.get(), &fixed, sizeof fixed);
  EDF_SIGNSAL* signal = EdfSignals(block.get());
  for (const Field& field : kSignalFields) {
    for (int i = 0; i < signals; ++i) {
      char* target = reinterpret_cast<char*>(&signal[i]) + field.offset;
      if (std::fread(target, static_cast<size_t>(field.width), 1, file) != 1) return nullptr;
    }
  }

  for (const Field& field : kHeaderFields) {
    TrimString(reinterpret_cast<char*>(block.get()) + field.offset, field.width);
  }
  for (int i = 0; i < signals; ++i) {
    for (const Field& field : kSignalFields) {
      TrimString(reinterpret_cast<char*>(&signal[i]) + field.offset, field.width);
    }
  }
  return block.release();
}

double CalcSamplingFrequency(EDF_HEADER* header) {
  if (header == nullptr) return 0.0;
  const int signals = EdfInteger(header->NumberOfSignals, sizeof header->NumberOfSignals);
  if (signals < 1) return 0.0;
  const double duration = EdfDecimal(header->DurationOfEachDataRecordInSeconds,
                                     sizeof header->DurationOfEachDataRecordInSeconds);
  if (duration == 0.0) return 0.0;
  const EDF_SIGNSAL* signal = EdfSignals(header);
  double frequency = EdfDecimal(signal[0].NumberOfSamplesPerRecord, 8) / duration;
  for (int i = 1; i < signals; ++i) {
    const double f = EdfDecimal(signal[i].NumberOfSamplesPerRecord, 8) / duration;
    if (f != frequency) frequency = gcd(frequency, f);
  }
  return frequency;
}

int edf2mit(const char* filePath, const char* destFolder) {
  ConvertedRecordPaths paths;
  if (!ConvertedRecordPathsFor(filePath, ".edf", destFolder, &paths)) return 0;
  CStreamBuffer inputBuffer;  // outlives the stream
  FilePtr input(OpenRegularStream(filePath, LinkRule::Follow));
  if (input == nullptr) return 0;
  (void)inputBuffer.Attach(input.get());
  // Taken before the data are read: a file changed meanwhile no longer matches it.
  const std::string source = SourceComment("EDF", filePath);

  std::unique_ptr<EDF_HEADER, FreeDeleter> header(ReadHeader(input.get()));
  if (header == nullptr) return 0;
  // Checked before anything is written, so a refused file leaves no output.
  Layout layout;
  if (!PlanConversion(header.get(), &layout)) return 0;

  std::vector<int> samplesPerFrame;
  for (const SignalLayout& signal : layout.signals) {
    samplesPerFrame.push_back(signal.samplesPerFrame);
  }
  // Both files are written beside the record's and replace it only once whole.
  COutputFile signalFile, headerFile;
  SignalFileWriter signalWriter(g_SampleWriter16, samplesPerFrame);
  if (!signalFile.Open(paths.signal, WriteRule::Replace, kUserFileMode) ||
      !headerFile.Open(paths.header, WriteRule::Replace, kUserFileMode) ||
      !signalWriter.Start(signalFile.Stream()))
    return 0;

  // The header follows the samples, whose checksums, initial values and frames it states (the
  // frames written, not the data records the EDF header announces).
  int64_t frames = 0;
  if (!CopySamples(input.get(), signalWriter, layout, &frames) || !signalWriter.Close()) return 0;
  std::vector<SignalLine> lines = SignalLines(paths.recordName, layout);
  signalWriter.Sign(lines);
  RecordLine record{paths.recordName, static_cast<long>(layout.signals.size()), layout.frequency,
                    frames};
  StartTime(*header, &record);
  std::vector<std::string> comments;
  if (!source.empty()) comments.push_back(source);
  if (!WriteRecordHeader(headerFile.Stream(), record, lines, comments)) return 0;
  return signalFile.Commit() && headerFile.Commit() ? 1 : 0;
}

bool WFDBConvertEDF(const char* filePath, const char* destFolder) {
  ClearRefusal();
  if (edf2mit(filePath, destFolder) == 1) return true;
  RefuseConversion(filePath, destFolder, "an EDF file that can be converted");
  return false;
}
