// EDF to WFDB record conversion internals: the EDF header block and its fixed-width ASCII fields.
#ifndef RHEO_WFDB_EDF2MIT_H
#define RHEO_WFDB_EDF2MIT_H

#include <cstdio>

// The first 256 bytes of an EDF file, in file order. Fields are fixed-width ASCII, not
// terminated; once read, trailing spaces are NUL bytes.
struct EDF_HEADER {
  char DataFormat[8];
  char PatientID[80];
  char RecordingID[80];
  char RecordingDate[8];
  char RecordingTime[8];
  char NumberOfBytesInHeaderRecord[8];
  char FreeSpace[44];
  char NumberOfDataRecords[8];
  char DurationOfEachDataRecordInSeconds[8];
  char NumberOfSignals[4];
};

// One signal's fields, gathered from the field-by-field layout of the file.
struct EDF_SIGNSAL {
  char Label[16];
  char TransducerType[80];
  char PhysicalDimension[8];
  char PhysicalMinimum[8];
  char PhysicalMaximum[8];
  char DigitalMinimum[8];
  char DigitalMaximum[8];
  char Prefiltering[80];
  char NumberOfSamplesPerRecord[8];
  char FreeSpace[32];
};

static_assert(sizeof(EDF_HEADER) == 256 && sizeof(EDF_SIGNSAL) == 256,
              "EDF header records are 256 bytes");

// The signal records that follow the header in a block from ReadHeader.
inline EDF_SIGNSAL* EdfSignals(EDF_HEADER* header) {
  return reinterpret_cast<EDF_SIGNSAL*>(header + 1);
}

// A field as a number, read from a terminated copy of its whole width: an integer as atoi reads
// it, a decimal number (point and exponent allowed, nothing else) as atof reads it.
int EdfInteger(const char* field, int width);
double EdfDecimal(const char* field, int width);

// Turns the trailing spaces of a field of size bytes into NUL bytes.
void TrimString(char* text, int size);

// Reads the header and the signal records from the start of file into one zeroed malloc'ed block
// of (signals + 1) x 256 bytes, fields trimmed. Null when the file is short, its version field
// is not "0" and seven spaces, or its signal count is negative. The caller frees the block.
EDF_HEADER* ReadHeader(FILE* file);

// Samples per record over the record duration, reduced over the signals by gcd; 0 for a header
// without signals.
double CalcSamplingFrequency(EDF_HEADER* header);

// Converts filePath (extension exactly ".edf") into N.hea and N.dat (format 16) in destFolder.
// The record line gives the frames written and the EDF start time and date; a comment line after
// the signal lines names the input (SourceComment). Returns 1 when the conversion ran to the end
// of the input, else 0. Files whose frame layout is
// undefined (duration below one second, a rate or samples per frame of 0, no signals, a zero
// gain) are refused before anything is written. Blanks, line breaks and parentheses in a unit
// are written as '_', line breaks in a label as blanks, so that each signal line reads back as
// written. Both files (mode 0666 less the umask) are written beside their names and renamed over
// them at the end: a failed conversion leaves no new file and an earlier record of that name
// whole; a link, FIFO, directory or device at either name is refused, never written through.
int edf2mit(const char* filePath, const char* destFolder);

#endif  // RHEO_WFDB_EDF2MIT_H
