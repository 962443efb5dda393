// Loading an EDF file: converted once into a WFDB record kept in the repository folder, then
// loaded like any MIT record under one of the two EDF waveform types.
#ifndef RHEO_LOADERS_EDF_LOADER_H
#define RHEO_LOADERS_EDF_LOADER_H

#include <rheo/rheo.h>

// The repository folder, relative to the working directory; its name is the whole text,
// backslash included.
extern const char* const g_pszRepository;

// Converts path into the repository unless the record's header and signal files are both there
// already and the header names path, as it is now, as its source (its size and modification
// time: a changed file is converted again), then loads the header as the WFDB header step does,
// as type. When a conversion was needed and failed, no record is loaded. The host then loads the
// samples with RHEOLoadMITDatabase, which keeps the EDF type. Returns the host's header, or null:
// the record cannot be converted or loaded, or type is neither WT_EDF_6LEAD nor WT_EDF_8LEAD
// (nothing done). Runs the load's steps (WaveformLoad.h); the caller holds no library lock.
ECG_HEADER* LoadDatabaseEDF(const char* path, WaveformType type);

#endif  // RHEO_LOADERS_EDF_LOADER_H
