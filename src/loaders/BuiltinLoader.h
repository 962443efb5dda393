// Loading one of the built-in reference records, with or without one of the built-in noise
// tables, from the constant tables compiled into the library (no file is read).
#ifndef RHEO_LOADERS_BUILTIN_LOADER_H
#define RHEO_LOADERS_BUILTIN_LOADER_H

#include <rheo/rheo.h>

// Stops output, then loads the record's stored cycle ten times into eight buffers as WT_CSE at
// 1000 samples/s, and copies the noise table into the noise buffer with the overlay on (or, for
// CTSCSE_Noise_None, zeroes the buffer with the overlay off); the noise position is kept.
// Returns a new eight-signal header named after the record (NewECGHeaderAllChannel), owned by
// the caller and not the module's current header; null, with nothing loaded, for a record
// outside 0..118 or a noise outside 0..14, and null after the type, rate and count were set when
// the buffers cannot be allocated.
ECG_HEADER* LoadDatabaseCTS_CSE(CTSCSE_Database record, CTSCSE_Noise noise);

// The record's name ("ANE20000") and the noise's (CTSCSE_Noise without its prefix, "50HZ");
// null outside the tables.
const char* BuiltinRecordName(int record);
const char* BuiltinNoiseName(int noise);

#endif  // RHEO_LOADERS_BUILTIN_LOADER_H
