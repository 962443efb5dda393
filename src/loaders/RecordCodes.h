// A whole record's codes decoded from its signal file straight into the sample buffers, by one
// thread or, for a large record, by several, each a range of frames.
#ifndef RHEO_LOADERS_RECORD_CODES_H
#define RHEO_LOADERS_RECORD_CODES_H

#include <rheo/wfdb.h>

#include <cstdint>
#include <vector>

// Buffers of more bytes than this are filled by several threads (64 MiB; tests lower it).
extern uint64_t g_nParallelLoadBytes;

// Reads count frames of the record's codes into the first signals buffers of g_pECGCodes, from
// where the record's reading stands, holding the last code over missing ones (held: the code
// before the first, per signal, left as the last one loaded). For a record of one signal file
// without skew, of one sample a frame, whose reading stands at a frame with nothing decoded ahead,
// as a header fresh from the header step does; false, with nothing read, for any other. Frames
// the file no longer holds stay as they were (zero); the reader is left where it would stand
// after the frames read. The caller holds the playback lock; the threads take no lock and are
// joined before this returns.
bool ReadRecordCodes(WFDB_HEADER* wfdb, long signals, uint64_t count, std::vector<int16_t>& held);

#endif  // RHEO_LOADERS_RECORD_CODES_H
