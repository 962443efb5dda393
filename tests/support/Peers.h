// The field's own WFDB tools in ../shared/peers (the C package's programs and the Python reader),
// run as oracles: what they read from a record, value by value, and what they said on stderr.
// Without the folder a test is skipped, or fails when the recordings are required (CI).
#ifndef RHEO_TESTS_PEERS_H
#define RHEO_TESTS_PEERS_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

// True when the peers folder exists; otherwise, with RHEO_REQUIRE_RECORDINGS=1, a failure. False
// in builds for other machines than x86-64, the only one the peers are built for.
bool HavePeers();

#define RHEO_SKIP_WITHOUT_PEERS()                                                       \
  do {                                                                                  \
    if (!HavePeers()) GTEST_SKIP() << "the peer tools " << RHEO_PEERS_DIR << " not found"; \
  } while (0)

struct PeerRun {
  int status = -1;  // exit status; -1 when it could not be run or died by a signal
  std::string out, err;
};

// Runs a program of the C package's bin folder (name, then its arguments) in folder, with WFDB
// set to folder so that a record is found by its name there.
PeerRun RunWfdbTool(const std::vector<std::string>& args, const std::string& folder);

// What a peer read of a record: values[i] is row i (a frame, or with every sample one sample
// interval of the fastest signal), one value per signal; NaN where the peer gives no sample.
struct PeerReading {
  std::vector<std::vector<double>> rows;
  std::string err;  // the peer's standard error; empty when it read cleanly
  bool ran = false;
};

// rdsamp -P of record in folder: one row per frame, or with everySample (-H) one row per sample
// interval of the fastest signal, slower signals repeated.
PeerReading RdsampPhysical(const std::string& folder, const std::string& record, bool everySample);

// wfdb.rdrecord of folder/record: p_signal (frame means of signals with several samples per
// frame), or with everySample its e_p_signal laid out as rdsamp -H lays it out. channels: the
// signals to read (all when empty; the reader refuses a record with a missing signal file, so
// its present signals are named).
PeerReading PythonPhysical(const std::string& folder, const std::string& record, bool everySample,
                           const std::vector<int>& channels = {});

// wfdb.rdheader of folder/record, as "field=value" lines: fs, sig_len, base_time, base_date,
// then per signal file_name, fmt, samps_per_frame, adc_gain, baseline, units, adc_res,
// adc_zero, init_value, checksum, sig_name; then the comments. err as above.
PeerRun PythonHeader(const std::string& folder, const std::string& record);

#endif  // RHEO_TESTS_PEERS_H
