// Writing WFDB records: the format writers' table, the signal file writer that keeps each signal's
// checksum and first value, and the header text. The format writers sit beside their readers
// (Signal16.cpp, Signal212.cpp). The files themselves are made with COutputFile
// (platform/FileHelpers.h), the one way the library creates files: never through a link, and a
// record replaced only once it is whole.
#ifndef RHEO_WFDB_RECORD_WRITER_H
#define RHEO_WFDB_RECORD_WRITER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

// What a format writer keeps between samples: its file and a sample waiting for its pair.
struct SAMPLE_WRITER_STATE {
  FILE* pFile = nullptr;
  int heldValue = 0;
  bool hasHeldValue = false;
};

// Samples a format writer packs at a time.
constexpr size_t kSampleWriterChunk = 1024;

// The writer of one storage format. Write errors show when the file is closed.
struct SAMPLE_WRITER {
  // Appends count samples to the stream and stores each as the format's reader gives it back
  // (format 212 keeps the low 12 bits, format 16 the low 16).
  void (*Put)(SAMPLE_WRITER_STATE& state, const int* values, int* stored, size_t count);
  // Writes what the stream still holds back; called once, after the last sample.
  void (*Finish)(SAMPLE_WRITER_STATE& state);
};

extern const SAMPLE_WRITER g_SampleWriter16;
extern const SAMPLE_WRITER g_SampleWriter212;

// The writer of format 16 or 212, else null.
const SAMPLE_WRITER* GetSampleWriter(int format);

// A header's record line: "name signals frequency frames [time [date]]".
struct RecordLine {
  RecordLine(std::string recordName, long signalCount, long framesPerSecond, int64_t frames)
      : name(std::move(recordName)),
        signals(signalCount),
        frequency(framesPerSecond),
        samples(frames) {}
  std::string name;
  long signals = 0;
  long frequency = 0;
  int64_t samples = 0;   // frames, whatever the signals' samples per frame
  std::string baseTime;  // "HH:MM:SS", written when not empty
  std::string baseDate;  // "DD/MM/YYYY", written only after a time
};

// Whether a signal line writes its baseline, in parentheses after the gain. (Headers that the
// AHA converter wrote before had it after the format, where the field's readers take it as part
// of that field or refuse it; the library's parser still reads them, ignoring it there.)
enum class BaselinePlace { None, AfterGain };

// One signal line: "file format[xN] gain[(b)][/unit] resolution zero initial checksum block
// description".
struct SignalLine {
  std::string fileName;
  int format = 0;
  int samplesPerFrame = 1;  // written as "xN" only above 1
  double gain = 0;          // written with up to 12 significant digits
  BaselinePlace baselinePlace = BaselinePlace::None;
  int baseline = 0;
  bool hasUnit = false;  // "/unit" after the gain, even when the unit is empty
  std::string unit;
  int resolution = 0;
  int zero = 0;
  int initialValue = 0;
  int checksum = 0;
  int blockSize = 0;
  std::string description;
};

// Writes the header text to file, each of comments as a "# " line after the signal lines (line
// breaks in a comment become blanks); false on a write error.
bool WriteRecordHeader(FILE* file, const RecordLine& record,
                       const std::vector<SignalLine>& signals,
                       const std::vector<std::string>& comments = {});

// The signal file of a record in one format. Samples go in stream order: frame after frame, and
// in each frame every signal's samples in header order. Each signal's checksum (the 16-bit sum of
// its samples) and initial value (its first sample) are those of the samples as stored.
class SignalFileWriter {
 public:
  // samplesPerFrame: one entry per signal, each at least 1.
  SignalFileWriter(const SAMPLE_WRITER& format, std::vector<int> samplesPerFrame);
  SignalFileWriter(const SignalFileWriter&) = delete;
  SignalFileWriter& operator=(const SignalFileWriter&) = delete;
  // Writes into stream, which the caller made and commits or discards.
  bool Start(FILE* stream);
  // Samples are packed kSampleWriterChunk at a time; single ones wait until a chunk is full.
  void Put(int value) {
    m_pending.push_back(value);
    if (m_pending.size() == kSampleWriterChunk) Flush();
  }
  void Put(const int* values, size_t count);
  // The same for samples that are int16 already: a format-16 writer stores their bytes as they
  // are.
  void PutCodes16(const int16_t* values, size_t count);
  // Writes what the format holds back and flushes the stream; false when anything was lost.
  bool Close();

  // Stores every signal's initial value and checksum into its line (signals in header order).
  void Sign(std::vector<SignalLine>& lines) const;

 private:
  void Flush();
  void Write(const int* values, size_t count);
  // Adds n stored samples, the next of the stream, to the signals' initial values and checksums.
  template <class Stored>
  void Account(const Stored* stored, size_t n);

  const SAMPLE_WRITER& m_format;
  SAMPLE_WRITER_STATE m_state;
  std::vector<size_t> m_signalOf;  // the signal of each sample of a frame
  std::vector<uint32_t> m_sums;
  std::vector<int> m_first;
  size_t m_position = 0;  // of the next sample within its frame
  bool m_pastFirstFrame = false;
  std::vector<int> m_pending;
  std::vector<int> m_stored;
};

#endif  // RHEO_WFDB_RECORD_WRITER_H
