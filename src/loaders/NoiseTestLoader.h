// Loading a noise stress test: the mix is written as a temporary WFDB record in /tmp, loaded
// through the MIT loader and its files deleted once the samples are in memory.
#ifndef RHEO_LOADERS_NOISE_TEST_LOADER_H
#define RHEO_LOADERS_NOISE_TEST_LOADER_H

#include <rheo/rheo.h>

// Mixes noise into signal at snr dB (WFDBNoiseTest) and loads the result as WT_MIT.
ECG_HEADER* LoadDatabaseNoiseTest(const char* signal, const char* noise, int snr);
// Runs the mix set up with WFDBNoiseTestExSetSignal / ExAddNoise (WFDBNoiseTestExOutput) and
// loads the result as WT_MIT; the settings stay for later runs.
//
// Both return the host's header of the mixed record (named after the temporary record), or null:
// the mix failed (nothing loaded), its header could not be loaded (the temporary files stay) or
// its samples could not be loaded (files deleted, header released). The temporary record's .hea
// and .dat (mode 0600) are created only as new files: when either name is taken (by anything, a
// link or FIFO included) another temporary name is tried, up to 8 in all, and none of those
// files is opened. They are deleted after a load; the empty file reserving each name tried in
// /tmp is left. Run the load's steps (WaveformLoad.h); the caller holds no library lock.
ECG_HEADER* LoadDatabaseNoiseTest();

#endif  // RHEO_LOADERS_NOISE_TEST_LOADER_H
