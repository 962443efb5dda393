// A WFDB record's frames read a window at a time (playback's IRecordReader), as the samples step
// would have stored them in whole-record buffers: codes, or values in mV ('u' units divided by
// 1000); a missing sample holds the signal's last value (the baseline's code or 0 mV before the
// first), found by reading back from the window when the window starts with one; frames past the
// files' end stay 0. Owns its own open record, so the host's header and the files' names may go.
#ifndef RHEO_LOADERS_RECORD_WINDOWS_H
#define RHEO_LOADERS_RECORD_WINDOWS_H

#include <rheo/wfdb.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "playback/SampleStream.h"

class CRecordWindows final : public IRecordReader {
 public:
  // wfdb: an open record, owned from here on, read through its format's reader; the first
  // `signals` of its signals are given.
  CRecordWindows(WFDB_HEADER* wfdb, int signals, SampleStorage storage);
  ~CRecordWindows() override;
  CRecordWindows(const CRecordWindows&) = delete;
  CRecordWindows& operator=(const CRecordWindows&) = delete;

  void Read(SampleWindow& window) override;
  uint64_t FramesRead() const override { return m_framesRead.load(); }

 private:
  // Reads frames from `first` into m_raw (m_recordSignals a frame); the frames read.
  uint32_t ReadRaw(uint64_t first, uint32_t frames);
  bool Missing(int j, size_t at) const;
  // The held value of each signal in `unknown` at frame `first`: the last sample before it that
  // is not missing.
  void LookBack(uint64_t first, std::vector<char>& unknown);

  WFDB_HEADER* m_wfdb;
  const int m_signals;
  const long m_recordSignals;
  const bool m_codes;
  std::vector<int> m_invalid;     // each signal's "no sample" code
  std::vector<bool> m_microvolts;
  uint64_t m_next = 0;            // the frame the files stand at
  std::vector<int> m_rawCode;
  std::vector<double> m_rawValue;
  std::vector<int16_t> m_heldCode;  // each signal's value held over a missing sample
  std::vector<double> m_heldValue;
  std::atomic<uint64_t> m_framesRead{0};
};

#endif  // RHEO_LOADERS_RECORD_WINDOWS_H
