/* librheo record library: WFDB (MIT) headers, signal files in formats 16 and 212, and
 * annotation files (C++ linkage).
 *
 * Frames and samples
 *   A header's sample count is a count of frames. A frame holds SamplesPerFrame samples of each
 *   signal; the readers give one value per signal and frame (the mean of its samples). A record
 *   may keep its signals in several signal files: each is read with its own reader, in the format
 *   of its first signal, and the frames are joined across them. ByteOffset bytes at the start of
 *   a file are skipped; a signal of Skew s gives at frame t its stored frame t + s, and the record
 *   ends at the last frame every signal has a stored frame for (as the field's C reader ends it).
 *
 * Missing samples
 *   The formats' "no sample" code (-2048 in format 212, -32768 in format 16) has no value: the
 *   physical readers give NaN, the integer reader gives the format's code. A frame mean with such
 *   a sample among its samples has none either. The loaders play such a stretch holding the last
 *   value (0 mV before the first).
 *
 * Where the field's readers differ (checked against them frame by frame)
 *   - frame means: the physical value here is the mean of the samples' physical values and the
 *     integer mean is truncated toward zero; rdsamp rounds the integer mean (and prints that), the
 *     Python reader rounds it down. rdsamp -H and the Python reader's unsmoothed samples give the
 *     samples themselves, whose mean is this library's value.
 *   - skew: the Python reader gives the header's frame count, padding the skewed signals with no
 *     sample; here (and in rdsamp) the record ends where its most skewed signal ends.
 *   - the integer reader gives -2048 for a missing format-212 sample; rdsamp prints -32768.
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
  int Skew;              /* frames this signal lags: frame t reads its stored frame t + Skew */
  int ByteOffset;        /* bytes before the first sample of the signal's file (its first
                            signal's is used for the whole file) */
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
  long NumberOfSignals;          /* entries in Signal; WFDBLoadSignal leaves out those of a
                                    signal file that cannot be opened */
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
  SignalNextSampleEx NextSampleEx; /* count frames as integer ADC values (frame mean, truncated;
                                      the format's code for a missing sample) */
  SignalSeek Seek;                 /* position in whole seconds; beyond the end = start */
  SignalSeek SeekEx;               /* position in frames; beyond the end = start */
};

/* Parses the header file at filePath (full path with its ".hea" ending). Returns a new block,
 * or null when the file cannot be read, its first line is not a record line with a signal
 * count, frequency and sample count, or the signal count is above 1024. Every signal line is
 * kept, whatever its file (earlier versions kept only those naming a ".dat" file). Opens no
 * signal or annotation file. */
RHEO_API WFDB_HEADER* WFDBReadHeader(char* filePath);

/* Closes the record's signal and annotation files and frees the block. Null is ignored. */
RHEO_API void WFDBFreeHeader(WFDB_HEADER* pHeader);

/* Frees an array the record tools returned (allocated with malloc). Null is ignored. */
RHEO_API void WFDBMemFree(void* data);

/* Opens the record's signal files in the directory pathName ("" = current directory) and starts
 * reading at its first frame, after each file's byte offset. Replaces the files opened earlier.
 * A signal file that cannot be opened leaves its signals out of the header (NumberOfSignals
 * drops, the other signals keep their order) when another file opened, as the field's readers
 * read such a record; RHEOGetLastError then names the signals and the file ("s0010_re: signals
 * vx, vy, vz not read (signal file .../s0010_re.xyz: not found)"), and is "" otherwise. False
 * when no signal file can be opened; the header then keeps its earlier files and position. */
RHEO_API bool WFDBLoadSignal(const char* pathName, WFDB_HEADER* pHeader);

/* Reads up to count frames in physical units into values (room for count * NumberOfSignals
 * values, frame after frame, signal order; a signal with several samples per frame gives their
 * mean; NaN for a missing sample). Returns the frames read; 0 without an open signal file or a
 * readable format. */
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

/* Writes count annotations (in time order; Type 1 to 49, SubType, Channel and Number below 1024)
 * to pFilePath as an MIT-format annotation file, replacing an earlier regular file of that name
 * only once the new one is whole. False, with the reason for RHEOGetLastError, when an annotation
 * is out of order or range or the file cannot be written. */
RHEO_API bool WFDBWriteAnnotations(const char* pFilePath, const WFDB_ANNOTATION* pAnnotations,
                                   int count);

/* Rewinds the annotation stream to its first annotation; nothing without an annotation file. */
RHEO_API void WFDBAnnotationSeekBegin(WFDB_HEADER* pHeader);

/* ---- Record tools ---------------------------------------------------------------------- */
/* Record paths name a record: the header path is the path with ".hea" appended (unless the path
 * already holds ".hea" for the noise stress test, or cut to its record name for the amplitude
 * functions); signal and ".atr" annotation files are looked up in the path's directory. */

/* One amplitude per signal in ADC units, cut to five decimal places: peak-to-peak over +-0.05 s
 * around up to 300 normal beats when the record has an open annotation file (rewound first),
 * otherwise the RMS of up to 300 consecutive 360-frame windows from the current reading position.
 * Each is the trimmed mean of the measurements made (count / 20 dropped at each end of the
 * sorted values); 0 when none could be made. Missing samples take no part (the peak-to-peak
 * measure equals the field's sigamp; with missing samples its RMS measure differs from this
 * one, which takes the mean and RMS of a window's samples that are present). Moves the reading position. Returns a new array of
 * *numberOfSignals values, released with WFDBMemFree; null and a count of 0 for a null or
 * unreadable header. numberOfSignals may be null. */
RHEO_API double* WFDBSignalAmplitude(WFDB_HEADER* header, int* numberOfSignals);
/* The same for the record named by filePath, opened (with its annotation file, when there is
 * one) and closed by the call; null and 0 when it cannot be opened. */
RHEO_API double* WFDBSignalAmplitudeEx(char* filePath, int* numberOfSignals);

/* Noise stress test. Mixes the signal record with noise records into the output record
 * outputPathName.hea and outputPathName.dat (format 212, every signal of the signal record; the
 * output path's file name must be a record name: at most 15 characters, no '.'). The output
 * starts with 300 s of the clean signal minus each signal's baseline, then alternates 120 s with
 * noise and 120 s clean to the end of the signal record. Each noise record is scaled so that the
 * signal's amplitude (peak-to-peak with annotations, else RMS) stands at snr dB over the noise's
 * RMS amplitude; signal i takes noise signal i modulo the noise record's signal count, and a
 * noise record that runs out is reused from its start. The header gives each signal's checksum
 * and initial value of the mixed data. Where the signal has no sample the output has none
 * either (format 212's code); a missing noise sample adds nothing. The settings are process-wide and not locked: calls must
 * not overlap. False when a setting is missing, a record cannot be opened, a used noise signal
 * measures 0 (nothing is written then) or an output file cannot be created or written (a data
 * file already created stays). */
RHEO_API bool WFDBNoiseTest(char* signalPathName, char* noisePathName, char* outputPathName,
                            int snr);
/* The four-step form: set the signal record, add noise records with their own ratios (dB),
 * clear them, and run the mix into outputPathName. Settings persist between runs. */
RHEO_API void WFDBNoiseTestExSetSignal(char* signalPathName);
RHEO_API void WFDBNoiseTestExAddNoise(char* noisePathName, double snr);
RHEO_API void WFDBNoiseTestExResetNoise();
RHEO_API bool WFDBNoiseTestExOutput(char* outputPathName);

/* Converts an AHA text record (extension exactly ".txt"; lines "ch1,ch2,"c" with single-character
 * line ends, AHA units of 400 per mV) into N.hea and N.dat in destFolder ("" = current
 * directory), N being the file name cut to 15 characters and at its last '.': two signals at
 * 250 Hz, format 212, 12-bit values (others keep their low 12 bits), the header giving each
 * signal's checksum and initial value. Lines are read in pieces of at most 128 characters, each
 * parsed as a line: the line end after a piece of 128 reads as an empty line. A last line
 * without a line end is not converted. False on a wrong extension, an unreadable input, a line
 * that does not parse (its partial signal file is deleted) or an output file that cannot be
 * created. */
RHEO_API bool WFDBConvertAHA(const char* filePath, const char* destFolder);

/* Converts an EDF file (extension exactly ".edf", version field "0") into N.hea and N.dat in
 * destFolder: format 16, the digital values unchanged, each signal's physical range carried as
 * gain, baseline and unit (blanks, line breaks and parentheses of a unit written as '_', line
 * breaks of a label as blanks), and each signal's checksum and initial value. The record line
 * gives the number of frames written (a frame holds each signal's samples per frame) and the
 * EDF start time and date ("HH:MM:SS DD/MM/YYYY", left out when not valid). A last data record
 * cut short is completed with 0. False on a wrong extension, an unreadable or malformed file
 * (nothing is written for a header whose frame layout is undefined) or an output file that
 * cannot be created or written. */
RHEO_API bool WFDBConvertEDF(const char* filePath, const char* destFolder);

#endif /* RHEO_WFDB_H */
