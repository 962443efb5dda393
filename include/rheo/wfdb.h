/* librheo record library: WFDB (MIT) headers, signal files in formats 16 and 212, and
 * annotation files (C++ linkage).
 *
 * How results are reported
 *   Functions return a pointer (null = failed), a bool (true = done), a count of whole frames
 *   (0 up to the number asked; fewer at the end of the signal file or on a read error) or
 *   nothing. A failed call leaves the header as it was. Nothing is logged.
 *
 * Ownership
 *   WFDBReadHeader allocates one block: the WFDB_HEADER followed by its signals. The caller owns
 *   it and releases it only with WFDBFreeHeader, which also closes the signal and annotation
 *   files opened into it. Arrays that the record tools return are released with WFDBMemFree.
 *
 * Threads
 *   A header is read by one thread at a time; different headers are independent, except that
 *   annotation decoding is process-wide: one annotation stream is read at a time, and loading
 *   or rewinding any stream restarts it.
 *
 * Units
 *   Sampling frequency in frames per second; sample counts, positions and annotation times in
 *   frames (sample numbers); physical values are (ADC value - ADCBaseLine) / ADCGain in the
 *   signal's own units (ADCUnit 'u' = microvolts, otherwise usually millivolts).
 *
 * Layout
 *   The records are packed to 4 bytes and use the platform's long, so WFDB_HEADER differs
 *   between 64-bit and 32-bit builds.
 */
#ifndef RHEO_WFDB_H
#define RHEO_WFDB_H

#include <rheo/rheo.h>

#pragma pack(push, 4)
/* One signal line of a header (324 bytes). Texts are NUL-terminated. */
struct WFDB_SIGNAL {
  char FileName[256];    /* signal file name as written, at most 255 characters */
  int Format;            /* storage format; 16 and 212 can be read */
  int SamplesPerFrame;   /* samples of this signal in each frame, at least 1 */
  int Skew;              /* stored, not applied */
  int ByteOffset;        /* stored, not applied */
  double ADCGain;        /* ADC units per physical unit (200 when not given) */
  int ADCBaseLine;       /* ADC value of 0 physical units */
  char ADCUnit;          /* first character of the units text, 0 when none */
  char Reserved[3];
  int ADCResolution;     /* bits; per-format default when not given (212: 12, 16: 0) */
  int ADCZero;
  int InitialValue;      /* value of the first sample as written (0 when not given) */
  int Checksum;          /* 16-bit sum of the samples as written; not verified */
  int BlockSize;
  char Description[16];  /* signal description (lead name), at most 15 characters */
};

/* A parsed header and the handle of an open record. */
struct WFDB_HEADER {
  char RecordName[256];          /* record name, cut at its first '/' */
  int NumberOfSetments;          /* always 0: single-segment records only */
  long NumberOfSignals;          /* entries in Signal */
  long SamplingFrequency;        /* frames per second, integer */
  int CounterFrequency;          /* always 0 */
  int BaseCounter;               /* always 0 */
  long NumberOfSamplesPerSignal; /* frames in the record, as written */
  char BaseTime[16];             /* as written, at most 15 characters; empty when absent */
  char BaseDate[16];             /* as written, at most 15 characters; empty when absent */
  unsigned char Reserved[32];    /* the library's reading state; zero after parsing */
  WFDB_SIGNAL Signal[1];         /* NumberOfSignals entries, in file order */
};

/* One decoded annotation (44 bytes). */
struct WFDB_ANNOTATION {
  unsigned int Time;        /* sample number from the start of the record */
  unsigned char Type;       /* annotation code, 0 to 58 */
  unsigned char Reserved;
  unsigned short SubType;   /* 0 unless given for this annotation */
  unsigned short Channel;   /* current channel, 0 until the file sets one */
  unsigned short Number;    /* current number field, 0 until the file sets one */
  char AuxText[32];         /* auxiliary text, at most 31 characters; empty if none */
};
#pragma pack(pop)

/* The reader of one storage format, selected by the first signal's Format. */
typedef int (*SignalNextSample)(WFDB_HEADER* pHeader, double* values, int count);
typedef int (*SignalNextSampleEx)(WFDB_HEADER* pHeader, int* values, int count);
typedef bool (*SignalSeek)(WFDB_HEADER* pHeader, int position);

struct SIGNAL_HANDLER {
  SignalNextSample NextSample;     /* count frames in physical units; returns frames read */
  SignalNextSampleEx NextSampleEx; /* count frames as integer ADC values (frame mean, truncated) */
  SignalSeek Seek;                 /* position in whole seconds; beyond the end = start */
  SignalSeek SeekEx;               /* position in frames; beyond the end = start */
};

/* Parses the header file at filePath (full path with its ".hea" ending). Returns a new block,
 * or null when the file cannot be read, its first line is not a record line with a signal
 * count, frequency and sample count, or the signal count is above 1024. Only signal lines that
 * name a ".dat" file are kept. Opens no signal or annotation file. */
RHEO_API WFDB_HEADER* WFDBReadHeader(char* filePath);

/* Closes the record's signal and annotation files and frees the block. Null is ignored. */
RHEO_API void WFDBFreeHeader(WFDB_HEADER* pHeader);

/* Frees an array the record tools returned (allocated with malloc). Null is ignored. */
RHEO_API void WFDBMemFree(void* data);

/* Opens the first signal's file in the directory pathName ("" = current directory) and starts
 * reading at its first frame. Replaces a signal file opened earlier. False when it cannot be
 * opened; the header then keeps its earlier file and position. */
RHEO_API bool WFDBLoadSignal(const char* pathName, WFDB_HEADER* pHeader);

/* Reads up to count frames in physical units into values (room for count * NumberOfSignals
 * values, frame after frame, signal order; a signal with several samples per frame gives their
 * mean). Returns the frames read; 0 without an open signal file or a readable format. */
RHEO_API int WFDBNextSample(WFDB_HEADER* pHeader, double* values, int count);

/* Positions reading at position whole seconds; a time beyond the record's duration means its
 * start, the duration itself its end. False for a negative time, without an open signal file or
 * a readable format; the position is then unchanged. */
RHEO_API bool WFDBSeek(WFDB_HEADER* pHeader, int position);

/* Opens the annotation file at pFilePath (full path) into the header and rewinds the process-wide
 * annotation stream to its first annotation. False when it cannot be opened or holds no first
 * annotation word; the header then keeps its earlier annotation file. */
RHEO_API bool WFDBLoadAnnotation(const char* pFilePath, WFDB_HEADER* pHeader);

/* Fills pAnnotation with the next annotation. False at the end of the annotations, on a
 * truncated file (the stream then ends) or without an open annotation file. */
RHEO_API bool WFDBNextAnnotation(WFDB_HEADER* pHeader, WFDB_ANNOTATION* pAnnotation);

/* Rewinds the annotation stream to its first annotation; nothing without an annotation file. */
RHEO_API void WFDBAnnotationSeekBegin(WFDB_HEADER* pHeader);

#endif /* RHEO_WFDB_H */
