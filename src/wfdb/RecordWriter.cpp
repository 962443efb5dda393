// Writing WFDB records: output files, the signal stream with its checksums, the header text.
#include "wfdb/RecordWriter.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

namespace {

// Frames up to this many samples wide are summed place by place.
constexpr size_t kNarrowFrame = 64;

// Adds the whole frames of stored from k on, place by place, into lanes; returns the sample after
// them. Width is Width when that is not 0: the common widths (two signals, eight and twelve leads)
// then add a frame's places side by side.
template <size_t Width, class Stored>
size_t SumFrames(const Stored* stored, size_t k, size_t n, size_t width, uint32_t* lane) {
  const size_t w = Width != 0 ? Width : width;
  for (; k + w <= n; k += w) {
    for (size_t place = 0; place < w; ++place)
      lane[place] += static_cast<uint32_t>(static_cast<int>(stored[k + place]));
  }
  return k;
}

}  // namespace

const SAMPLE_WRITER* GetSampleWriter(int format) {
  switch (format) {
    case 16: return &g_SampleWriter16;
    case 212: return &g_SampleWriter212;
    default: return nullptr;
  }
}

bool WriteRecordHeader(FILE* file, const RecordLine& record,
                       const std::vector<SignalLine>& signals,
                       const std::vector<std::string>& comments) {
  std::fprintf(file, "%s %ld %ld %lld", record.name.c_str(), record.signals, record.frequency,
               static_cast<long long>(record.samples));
  if (!record.baseTime.empty()) {
    std::fprintf(file, " %s", record.baseTime.c_str());
    if (!record.baseDate.empty()) std::fprintf(file, " %s", record.baseDate.c_str());
  }
  std::fputc('\n', file);
  for (const SignalLine& s : signals) {
    std::fprintf(file, "%s %d", s.fileName.c_str(), s.format);
    if (s.samplesPerFrame > 1) std::fprintf(file, "x%d", s.samplesPerFrame);
    std::fprintf(file, " %.12g", s.gain);
    if (s.baselinePlace == BaselinePlace::AfterGain) std::fprintf(file, "(%d)", s.baseline);
    if (s.hasUnit) std::fprintf(file, "/%s", s.unit.c_str());
    std::fprintf(file, " %d %d %d %d %d %s\n", s.resolution, s.zero, s.initialValue, s.checksum,
                 s.blockSize, s.description.c_str());
  }
  for (std::string comment : comments) {
    for (char& c : comment)
      if (c == '\r' || c == '\n') c = ' ';
    std::fprintf(file, "# %s\n", comment.c_str());
  }
  return std::ferror(file) == 0;
}

SignalFileWriter::SignalFileWriter(const SAMPLE_WRITER& format, std::vector<int> samplesPerFrame)
    : m_format(format),
      m_sums(samplesPerFrame.size(), 0),
      m_first(samplesPerFrame.size(), 0),
      m_stored(kSampleWriterChunk) {
  for (size_t i = 0; i < samplesPerFrame.size(); ++i) {
    m_signalOf.insert(m_signalOf.end(), samplesPerFrame[i] > 0 ? samplesPerFrame[i] : 1, i);
  }
  m_pending.reserve(kSampleWriterChunk);
}

bool SignalFileWriter::Start(FILE* stream) {
  if (m_state.pFile != nullptr || m_signalOf.empty() || stream == nullptr) return false;
  m_state.pFile = stream;
  return true;
}

void SignalFileWriter::Put(const int* values, size_t count) {
  Flush();
  Write(values, count);
}

void SignalFileWriter::Flush() {
  Write(m_pending.data(), m_pending.size());
  m_pending.clear();
}

void SignalFileWriter::Write(const int* values, size_t count) {
  if (m_state.pFile == nullptr) return;
  for (size_t done = 0; done < count;) {
    const size_t n = count - done < kSampleWriterChunk ? count - done : kSampleWriterChunk;
    m_format.Put(m_state, values + done, m_stored.data(), n);
    Account(m_stored.data(), n);
    done += n;
  }
}

void SignalFileWriter::PutCodes16(const int16_t* values, size_t count) {
  Flush();
  if (m_state.pFile == nullptr) return;
  if (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && &m_format == &g_SampleWriter16) {
    // Format 16 is the host's own int16 layout: the samples are their bytes.
    (void)std::fwrite(values, sizeof *values, count, m_state.pFile);
    Account(values, count);
    return;
  }
  int wide[kSampleWriterChunk];
  for (size_t done = 0; done < count;) {
    const size_t n = count - done < kSampleWriterChunk ? count - done : kSampleWriterChunk;
    std::copy_n(values + done, n, wide);
    Write(wide, n);
    done += n;
  }
}

template <class Stored>
void SignalFileWriter::Account(const Stored* stored, size_t n) {
  const size_t width = m_signalOf.size();
  size_t k = 0;
  // The first frame gives each signal its initial value: its first sample.
  for (; k < n && !m_pastFirstFrame; ++k) {
    const size_t signal = m_signalOf[m_position];
    if (m_position == 0 || m_signalOf[m_position - 1] != signal) m_first[signal] = stored[k];
    m_sums[signal] += static_cast<uint32_t>(static_cast<int>(stored[k]));
    if (++m_position == width) {
      m_position = 0;
      m_pastFirstFrame = true;
    }
  }
  // Locals, so that the stores into the sums cannot make the compiler reload them.
  uint32_t* const sums = m_sums.data();
  const size_t* const signalOf = m_signalOf.data();
  size_t position = m_position;
  const auto add = [&](size_t j) {
    sums[signalOf[position]] += static_cast<uint32_t>(static_cast<int>(stored[j]));
    if (++position == width) position = 0;
  };
  if (width <= kNarrowFrame) {
    // Whole frames summed place by place into lanes: adding into one sum in memory sample after
    // sample waits on the store before, and lanes of a frame add side by side. A sum modulo
    // 2^32 does not depend on the order.
    for (; k < n && position != 0; ++k) add(k);
    uint32_t lane[kNarrowFrame] = {};
    switch (width) {
      case 2: k = SumFrames<2>(stored, k, n, 2, lane); break;
      case 8: k = SumFrames<8>(stored, k, n, 8, lane); break;
      case 12: k = SumFrames<12>(stored, k, n, 12, lane); break;
      default: k = SumFrames<0>(stored, k, n, width, lane); break;
    }
    for (size_t place = 0; place < width; ++place) sums[signalOf[place]] += lane[place];
  }
  for (; k < n; ++k) add(k);
  m_position = position;
}

bool SignalFileWriter::Close() {
  if (m_state.pFile == nullptr) return false;
  Flush();
  m_format.Finish(m_state);
  FILE* file = std::exchange(m_state.pFile, nullptr);
  return std::fflush(file) == 0 && std::ferror(file) == 0;
}

void SignalFileWriter::Sign(std::vector<SignalLine>& lines) const {
  for (size_t i = 0; i < lines.size() && i < m_sums.size(); ++i) {
    lines[i].initialValue = m_first[i];
    // The field's checksum: the sum modulo 2^16, as a signed 16-bit number.
    lines[i].checksum = static_cast<int16_t>(static_cast<uint16_t>(m_sums[i] & 0xFFFF));
  }
}
