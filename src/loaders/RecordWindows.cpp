// A record's frames read a window at a time, as the samples step stores them.
#include "loaders/RecordWindows.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "wfdb/Record.h"
#include "wfdb/SignalDecoder.h"

namespace {

// Frames read per call of the record library, and per step of a look-back.
constexpr uint32_t kBlockFrames = 4096;

// The code held over a missing sample before the first: the baseline's, 0 mV.
int16_t BaselineCode(const WFDB_SIGNAL& signal) {
  return static_cast<int16_t>(std::clamp(signal.ADCBaseLine, int{INT16_MIN}, int{INT16_MAX}));
}

}  // namespace

CRecordWindows::CRecordWindows(WFDB_HEADER* wfdb, int signals, SampleStorage storage)
    : m_wfdb(wfdb),
      m_signals(signals),
      m_recordSignals(wfdb->NumberOfSignals > 0 ? wfdb->NumberOfSignals : 1),
      m_codes(storage == SampleStorage::Codes),
      m_invalid(static_cast<size_t>(signals)),
      m_microvolts(static_cast<size_t>(signals)),
      m_heldCode(static_cast<size_t>(signals)),
      m_heldValue(static_cast<size_t>(signals), 0.0) {
  for (int j = 0; j < signals; ++j) {
    const WFDB_SIGNAL& signal = wfdb->Signal[j];
    m_invalid[static_cast<size_t>(j)] = InvalidCodeOf(signal);
    m_microvolts[static_cast<size_t>(j)] = signal.ADCUnit == 'u';
    m_heldCode[static_cast<size_t>(j)] = BaselineCode(signal);
  }
}

CRecordWindows::~CRecordWindows() { WFDBFreeHeader(m_wfdb); }

uint32_t CRecordWindows::ReadRaw(uint64_t first, uint32_t frames) {
  const SIGNAL_HANDLER* handler = GetSignalHandler(m_wfdb);
  const size_t width = static_cast<size_t>(m_recordSignals);
  if (m_codes) m_rawCode.resize(static_cast<size_t>(frames) * width);
  else m_rawValue.resize(static_cast<size_t>(frames) * width);
  if (first != m_next) {
    // The streamed path is chosen only for records whose frames an int can count.
    if (handler == nullptr || first > INT_MAX || !handler->SeekEx(m_wfdb, static_cast<int>(first)))
      return 0;
    m_next = first;
  }
  uint32_t got = 0;
  while (got < frames) {
    const int want = static_cast<int>(std::min(kBlockFrames, frames - got));
    const size_t at = static_cast<size_t>(got) * width;
    const int read = m_codes ? handler->NextSampleEx(m_wfdb, m_rawCode.data() + at, want)
                             : WFDBNextSample(m_wfdb, m_rawValue.data() + at, want);
    got += static_cast<uint32_t>(read > 0 ? read : 0);
    if (read < want) break;
  }
  m_next += got;
  m_framesRead.fetch_add(got);
  return got;
}

bool CRecordWindows::Missing(int j, size_t at) const {
  return m_codes ? m_rawCode[at] == m_invalid[static_cast<size_t>(j)] : std::isnan(m_rawValue[at]);
}

void CRecordWindows::LookBack(uint64_t first, std::vector<char>& unknown) {
  const size_t width = static_cast<size_t>(m_recordSignals);
  for (uint64_t end = first; end > 0 && std::count(unknown.begin(), unknown.end(), 1) > 0;) {
    const uint64_t start = end > kBlockFrames ? end - kBlockFrames : 0;
    const uint32_t got = ReadRaw(start, static_cast<uint32_t>(end - start));
    for (int j = 0; j < m_signals; ++j) {
      if (unknown[static_cast<size_t>(j)] == 0) continue;
      for (uint32_t f = got; f-- > 0;) {
        const size_t at = f * width + static_cast<size_t>(j);
        if (Missing(j, at)) continue;
        if (m_codes) {
          m_heldCode[static_cast<size_t>(j)] = static_cast<int16_t>(m_rawCode[at]);
        } else {
          const double v = m_rawValue[at];
          m_heldValue[static_cast<size_t>(j)] = m_microvolts[static_cast<size_t>(j)] ? v / 1000.0 : v;
        }
        unknown[static_cast<size_t>(j)] = 0;
        break;
      }
    }
    end = start;
  }
  // Signals with no sample before `first`: the values before the first.
  for (int j = 0; j < m_signals; ++j) {
    if (unknown[static_cast<size_t>(j)] == 0) continue;
    m_heldCode[static_cast<size_t>(j)] = BaselineCode(m_wfdb->Signal[j]);
    m_heldValue[static_cast<size_t>(j)] = 0.0;
  }
}

void CRecordWindows::Read(SampleWindow& window) {
  const bool sequential = window.first == m_next;
  const uint32_t got = ReadRaw(window.first, window.frames);
  const size_t width = static_cast<size_t>(m_recordSignals);
  // After a seek the held values are known only at the record's start; a signal whose window
  // starts with a missing sample takes the last one before the window.
  if (!sequential && window.first > 0) {
    std::vector<char> unknown(static_cast<size_t>(m_signals), 0);
    bool any = false;
    for (int j = 0; j < m_signals && got > 0; ++j) {
      if (!Missing(j, static_cast<size_t>(j))) continue;
      unknown[static_cast<size_t>(j)] = 1;
      any = true;
    }
    if (any) {
      // The look-back reads over the window's raw frames: keep them, then stand after them again.
      std::vector<int> code(m_rawCode);
      std::vector<double> value(m_rawValue);
      LookBack(window.first, unknown);
      m_rawCode.swap(code);
      m_rawValue.swap(value);
      const uint64_t after = window.first + got;
      const SIGNAL_HANDLER* handler = GetSignalHandler(m_wfdb);
      m_next = handler != nullptr && after <= INT_MAX && handler->SeekEx(m_wfdb, static_cast<int>(after))
                   ? after
                   : UINT64_MAX;
    }
  } else if (!sequential) {
    for (int j = 0; j < m_signals; ++j) {
      m_heldCode[static_cast<size_t>(j)] = BaselineCode(m_wfdb->Signal[j]);
      m_heldValue[static_cast<size_t>(j)] = 0.0;
    }
  }
  const size_t signals = static_cast<size_t>(m_signals);
  for (uint32_t f = 0; f < got; ++f) {
    for (int j = 0; j < m_signals; ++j) {
      const size_t in = f * width + static_cast<size_t>(j);
      const size_t out = f * signals + static_cast<size_t>(j);
      if (m_codes) {
        int16_t& last = m_heldCode[static_cast<size_t>(j)];
        if (!Missing(j, in)) last = static_cast<int16_t>(m_rawCode[in]);
        window.code[out] = last;
      } else {
        double& last = m_heldValue[static_cast<size_t>(j)];
        const double v = m_rawValue[in];
        if (!std::isnan(v)) last = m_microvolts[static_cast<size_t>(j)] ? v / 1000.0 : v;
        window.value[out] = last;
      }
    }
  }
}
