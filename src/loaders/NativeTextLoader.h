// Loading a record in the system's own text format: eight leads at the record's own rate, played
// resampled to 1000 samples/s as WT_TARNWELL.
//
// The format, counting only lines that hold something other than white space (each cut to 255
// characters, trailing white space removed):
//   line 1   sampling rate (samples/s), a number truncated to an integer
//   line 2   samples per lead, a number truncated to an integer
//   line 3   "start" in any letter case
//   then     sections: a label line ("Lead I", "Lead II", "V1".."V6", whole line, any letter
//            case), then that lead's samples in microvolts, one number per line
// A line starting with a digit is always a sample; a line that is no label is a sample too (0
// when it holds no number). Samples before the first label and beyond the count are dropped; a
// label seen again restarts its lead at sample 0; leads without a section stay zero.
#ifndef RHEO_LOADERS_NATIVE_TEXT_LOADER_H
#define RHEO_LOADERS_NATIVE_TEXT_LOADER_H

#include <rheo/rheo.h>

// Stops the output and, under g_CriticalSection, loads the record at path into eight buffers in
// mV. Returns the host's new header ("ECG 1", "ECG 2", "ECG V1".."ECG V6", named after the file
// without its last extension); the module's WFDB header copy and lead mapping are left alone. A
// file that ends within the first three lines loads with what it gave (a missing rate or count
// is 0). Null, with the earlier waveform kept, for an unreadable file, a third line other than
// "start", a rate or count that is negative, not a number or beyond an int, or a count whose
// buffers the machine's memory cannot hold; null after the waveform was replaced when the
// buffers cannot be allocated.
ECG_HEADER* LoadDatabaseTarnwell(const char* path);

#endif  // RHEO_LOADERS_NATIVE_TEXT_LOADER_H
