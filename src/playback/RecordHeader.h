// The record header handed to the host (ECG_HEADER: fixed fields, then one ECG_LEAD_MAPPING per
// signal, in one block) and the module's own copy of the last WFDB record header.
#ifndef RHEO_PLAYBACK_RECORD_HEADER_H
#define RHEO_PLAYBACK_RECORD_HEADER_H

#include <rheo/rheo.h>
#include <rheo/wfdb.h>

#include <string>

// The layout follows the platform's long: 76 + 20 n bytes on 64-bit builds, 64 + 20 n on 32-bit.
static_assert(sizeof(ECG_LEAD_MAPPING) == 20, "ECG_LEAD_MAPPING is 20 bytes");
static_assert(sizeof(ECG_HEADER) == (sizeof(long) == 8 ? 76 : 64), "ECG_HEADER layout");

// The module's copy of the most recent WFDB record header (its WFDB pointer belongs to the host's
// copy and is never used through this one). Read and replaced only under g_CriticalSection.
extern ECG_HEADER* g_pECGHeader;

// Bytes of a header for n signals: the fixed fields, the one declared entry and n more.
size_t CalcECGHeaderSize(int n);
// A zero-filled header block for n signals (NumberOfSignals set); null when n < 0 or out of memory.
ECG_HEADER* AllocateECGHeader(int n);
ECG_HEADER* NewECGHeaderAHA(int sampleCount, const std::string& name);
ECG_HEADER* NewECGHeaderAllChannel(int sampleRate, int sampleCount, const std::string& name);
WFDB_HEADER* GetWFDBHeader(const ECG_HEADER* header);
void SetWFDBHeader(ECG_HEADER* header, WFDB_HEADER* wfdb);
// Releases the header and the WFDB header it holds; null does nothing.
void FreeECGHeader(ECG_HEADER* header);

#endif  // RHEO_PLAYBACK_RECORD_HEADER_H
