// Loading a CSE database record: twelve leads at 500 samples/s in microvolts, of which the eight
// the simulator outputs (I, II, V1..V6) are kept, from the binary DCD layout or the text layout.
//
// The record plays as WT_CSE (direct mode: buffer 0 is I, 1 is II, 2..7 are V1..V6). The header
// returned is the host's ("ECG 1", "ECG 2", "ECG V1".."ECG V6"), named after the file without its
// last extension; it does not replace the module's WFDB header copy, and the lead mapping is left
// alone.
#ifndef RHEO_LOADERS_CSE_LOADER_H
#define RHEO_LOADERS_CSE_LOADER_H

#include <rheo/rheo.h>

// Stops the output and loads the layout the path names: DCD when ".dcd" occurs anywhere in it
// (any letter case), else text.
ECG_HEADER* LoadDatabaseCSE(const char* path);

// DCD: the sample count per lead is the 4-character decimal field at byte 36; from byte 3000 on,
// four blocks of N frames of three big-endian signed 16-bit samples (I II III, aVR aVL aVF,
// V1 V2 V3, V4 V5 V6). Null, with the earlier waveform kept, for an unreadable file, one of 40
// bytes or less, a count that reads negative, or a file not longer than 3000 + 24 N bytes.
// Called by LoadDatabaseCSE within the load's steps (WaveformLoad.h), as is the text layout.
ECG_HEADER* LoadDatabaseCSEInDCDFmt(const char* path);

// Text: one frame per line (up to 1023 characters; a longer line reads as several) of at least
// twelve integer fields separated by blanks, tabs or CRs; the first line that is empty after
// trimming ends the record. A line of fewer than twelve fields fails the load (null) after the
// waveform was replaced, with the frames before it loaded.
ECG_HEADER* LoadDatabaseCSEInTxtFmt(const char* path);

#endif  // RHEO_LOADERS_CSE_LOADER_H
