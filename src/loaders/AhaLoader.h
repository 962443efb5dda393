// Loading an AHA database record: two channels at 250 samples/s in units of 1/400 mV, as text
// (a path containing ".txt") or as 5-byte binary frames (a path containing ".ecg").
#ifndef RHEO_LOADERS_AHA_LOADER_H
#define RHEO_LOADERS_AHA_LOADER_H

#include <rheo/rheo.h>

// Stops output and loads, as WT_AHA, the layout the path names: ".txt" anywhere in it (any
// letter case) for text, else ".ecg" for binary. Returns a new two-signal header ("ECG 1" -> I, "ECG 2" -> II) named after the file
// without its last extension, owned by the caller; null for another path, an unreadable file or
// buffers that cannot be allocated. A file refused before its buffers were made leaves the earlier
// waveform as it was. The module's WFDB header copy and mapping are left alone.
ECG_HEADER* LoadDatabaseAHA(const char* path);

// The two layouts; called by LoadDatabaseAHA within the load's steps (WaveformLoad.h).
// Text: one frame per non-blank line, fields split at commas and blanks, the first two read as
// numbers; a line with fewer than two fields is skipped but still counted, so the record ends in
// zero samples. Binary: little-endian signed 16-bit channel 1 and 2, one unused byte; a trailing
// partial frame is ignored.
ECG_HEADER* DoLoadDatabaseAHAFormatTxt(const char* path);
ECG_HEADER* DoLoadDatabaseAHAFormatECG(const char* path);

#endif  // RHEO_LOADERS_AHA_LOADER_H
