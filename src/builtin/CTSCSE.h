// The built-in reference database compiled into the library: 119 eight-lead records (indexed by
// CTSCSE_Database) and 14 noise tables (indexed by CTSCSE_Noise). The definitions are generated
// at build time (src/builtin/generator); the values are synthetic stand-ins, see docs/builtin.md.
#ifndef RHEO_BUILTIN_CTSCSE_H
#define RHEO_BUILTIN_CTSCSE_H

#include <cstdint>

constexpr int kCTSCSERecords = 119;
constexpr int kCTSCSENoiseTables = 14;
constexpr int kCTSCSELeads = 8;             // stored lead after lead: I, II, V1..V6
constexpr int kCTSCSESampleRate = 1000;     // samples per second of every record
constexpr int kCTSCSENoiseSamples = 10000;  // 10 s per noise table

// Record r: kCTSCSELeads * g_Database_CTSCSE_SampleCount[r] values in mV, each a multiple of
// 0.001 mV and at most 5 mV in magnitude; one cycle per lead that joins smoothly end to start.
extern const double* const g_Database_CTSCSE[kCTSCSERecords];
extern const char* const g_Database_CTSCSE_Name[kCTSCSERecords];
extern const int32_t g_Database_CTSCSE_SampleCount[kCTSCSERecords];
// Noise table t: kCTSCSENoiseSamples values in microvolts.
extern const int32_t* const g_Database_CTSCSE_Noise[kCTSCSENoiseTables];

#endif  // RHEO_BUILTIN_CTSCSE_H
