/* librheo: drives an eight-channel ECG patient simulator attached over USB (CDC-ACM).
 *
 * How results are reported
 *   Exports return a bool (true = done), a pointer (null = failed) or nothing. There are no
 *   error codes, no exceptions cross this interface and nothing is logged.
 *
 * Threads and callbacks
 *   Every export may be called from any host thread; exports are serialised by one library lock.
 *   The connection callback (RHEOInit) runs on the library's connection thread with no library
 *   lock held. It may call exports, except RHEOFree, which waits for that thread.
 *   The output-signal callback runs on the library's dispatcher thread with no library lock held
 *   and may call exports (RHEOStopOutput included). The output-delay callback runs on the playback
 *   reader thread: it must not stop output or load data. The preview callback runs on the calling
 *   thread while the library lock is held: it must not call exports.
 *
 * Ownership
 *   Every ECG_HEADER returned by the library belongs to the host and is released with
 *   RHEOFreeECGHeader. Sample buffers belong to the library for its whole life.
 *
 * Units
 *   Voltages in millivolts (double), times in seconds (double), timeouts and pulse widths in
 *   milliseconds, sample rates in samples per second. The twelve lead values always come in the
 *   order I, II, III, aVR, aVL, aVF, V1..V6.
 *
 * Locations (each moved by an environment variable read once, for tests and unusual installs)
 *   RHEO_DEV_DIR  (/dev)                     device nodes ttyACM<n>
 *   RHEO_LOCK_DIR (/var/lock)                lock files tarnwell.ACM<n>.lock
 *   RHEO_DAC_DIR  (/usr/local/tarnwell/rheo) calibration files RHEO_DAC<serial>.txt
 */
#ifndef RHEO_RHEO_H
#define RHEO_RHEO_H

#if defined(RHEO_BUILDING_LIBRARY)
#define RHEO_API __attribute__((visibility("default")))
#else
#define RHEO_API
#endif

/* ---- Records and enumerations shared with the host ------------------------------------- */

/* Output leads of the simulator; LEAD_NONE: the signal feeds no output. */
enum ECG_Lead {
  LEAD_I = 0,
  LEAD_II = 1,
  LEAD_V1 = 2,
  LEAD_V2 = 3,
  LEAD_V3 = 4,
  LEAD_V4 = 5,
  LEAD_V5 = 6,
  LEAD_V6 = 7,
  LEAD_NONE = 8
};

/* What the library's sample buffers hold; values from 128 up are generated, endless waveforms. */
enum WaveformType {
  WT_NONE = 0,
  WT_CSE = 1,
  WT_AHA = 2,
  WT_MIT = 3,
  WT_TARNWELL = 4,
  WT_CALIBRATION = 5,
  WT_EDF_6LEAD = 6,
  WT_EDF_8LEAD = 7,
  WT_SINE = 129,
  WT_TRIANGLE = 130,
  WT_RECTANGLE_PULSE = 131,
  WT_SQUARE = 132,
  WT_TRIANGLE_PULSE = 133
};

/* Generated waveform chosen by the host for RHEOLoadWaveform / RHEOLoadWaveformEx. */
enum WAVEFORM_TYPE { WAVEFORM_SINE = 0, WAVEFORM_TRIANGLE = 1, WAVEFORM_SQUARE = 2 };

#pragma pack(push, 4)
/* One signal of a record: its label and the output lead it feeds (20 bytes). */
struct ECG_LEAD_MAPPING {
  char Label[16];      /* NUL-terminated, at most 15 characters */
  ECG_Lead Mapping;    /* output lead, or LEAD_NONE */
};

/* A record header handed to the host; allocated by the library with one entry per signal
 * after the fixed fields, released with RHEOFreeECGHeader. Its layout follows the platform's
 * long (64-bit on x86-64 and aarch64, 32-bit on 32-bit ARM). */
struct ECG_HEADER {
  char RecordName[16];         /* NUL-terminated */
  long NumberOfSignals;        /* entries in Leads */
  long SamplingFrequency;      /* samples per second of every signal */
  long NumberOfSamples;        /* samples per signal */
  unsigned char WFDBHeader[16];/* first pointer-sized word: the record's WFDB header, or null */
  ECG_LEAD_MAPPING Leads[1];   /* NumberOfSignals entries, in signal order */
};
#pragma pack(pop)

/* One lead-value record of a running output, as queued for the host. */
struct OUTPUT_SIGNAL_DATA {
  double OutputTime;  /* s of output before this sample (records already produced / rate) */
  double RecordTime;  /* s into the record of this sample */
  double Value[12];   /* mV: I, II, III, aVR, aVL, aVF, V1..V6 */
  bool IsLast;        /* only on the final record of an output */
};

/* Device model and serial number texts (32 bytes). */
struct MODEL_INFORMATION {
  char szModel[16];
  char szSerialNumber[16];
};

/* ---- Callback types --------------------------------------------------------------------- */

/* Connection callback: true once a simulator is connected and identified, false when lost. */
typedef void (*ConnectionCallback)(bool connected);
/* Output-signal callback: seconds of output, seconds into the record, twelve lead values in mV
 * (valid only during the call), and whether this is the last record of the output. */
typedef void (*OutputSignalCallback)(double outputTime, double recordTime, double* values,
                                     bool last);
/* Output-delay callback: the delay value reported by the device. */
typedef void (*OutputDelayCallback)(int delay);
/* Preview callback: seconds into the waveform, twelve lead values in mV, last flag. Runs on the
 * calling thread while the library lock is held: it must not call exports. */
typedef void (*WaveformSignalCallback)(double time, double* values, bool last);

/* ---- Exports ---------------------------------------------------------------------------- */

extern "C" {

/* Starts the connection thread, which searches every port (ttyACM0..127), claims the first
 * simulator it identifies and reports it through callback (may be null); it reconnects by itself
 * after a loss. Calling it again keeps the one thread and replaces the callback.
 * False only when the thread cannot be started. */
RHEO_API bool RHEOInit(ConnectionCallback callback);

/* Like RHEOInit for one port (-1 = every port), then waits up to timeoutMs milliseconds for a
 * connection. False when none was reported in time; the library has then been freed. An earlier
 * RHEOInit callback is no longer called afterwards. */
RHEO_API bool RHEOConnect(int port, unsigned int timeoutMs);

/* Stops output, sends the close command, ends and joins the connection thread, and releases the
 * port and its lock file. The host hears no further connection callback. Harmless when nothing
 * was started or when called twice. Must not be called from the connection callback. */
RHEO_API void RHEOFree(void);

/* Library version, 0x01000504 for 1.0.5.4 (one byte per field, major first). */
RHEO_API unsigned int RHEOGetVersion(void);

/* Serial-number text of the last connected device ("TR" before any connection). The text lives in
 * one library buffer that the next call overwrites. */
RHEO_API const char* RHEOGetSerialNumber(void);

/* Fills info with the model name "RHEO 2.0" and the serial-number text; always true. Fields
 * whose text does not fit are left as they were. */
RHEO_API bool RHEOGetDeviceInformation(MODEL_INFORMATION* info);

/* ---- Generated waveforms. Each stops any output and replaces the loaded waveform. Frequencies
 * (Hz) are rounded to 0.01 and held within 0..100; amplitudes (mV peak to peak) held within
 * -10..10. A frequency of 0 has no period and is refused (false). */

/* Sine, triangle or square on all eight signals; false for another type. */
RHEO_API bool RHEOLoadWaveform(WAVEFORM_TYPE type, double frequency, double amplitude);
/* The same with one amplitude per signal (I, II, V1..V6); the array is held in place. */
RHEO_API bool RHEOLoadWaveformEx(WAVEFORM_TYPE type, double frequency, double* amplitudes);
/* Rectangle pulses of pulseWidth ms. */
RHEO_API bool RHEOLoadWaveformRectanglePulse(int pulseWidth, double frequency, double amplitude);
/* Triangle pulses of pulseWidth ms. */
RHEO_API bool RHEOLoadWaveformTrianglePulse(int pulseWidth, double frequency, double amplitude);
/* 10 s calibration square wave at 360 samples/s: half a period at 0 mV, half at amplitude. */
RHEO_API bool RHEOLoadWaveformCalibrationMode(double frequency, double amplitude);
/* 45 s staircase at 1000 samples/s: 0, 0.2, 1, 2, 5, -0.2, -1, -2, -5 mV, 5 s each. */
RHEO_API bool RHEOLoadWaveformAutoCalibrationMode(void);

/* ---- Preview and output ----------------------------------------------------------------- */

/* Calls callback for every sample from startSecond for seconds (s, twelve lead values in mV,
 * false), then once more with zero values and true. False when nothing playable is loaded or the
 * callback is null. Does not touch the device. */
RHEO_API bool RHEOGetWaveformSignal(int startSecond, int seconds, WaveformSignalCallback callback);
/* Plays the loaded waveform from startSecond on the connected device; either callback may be
 * null. False when no device is connected, nothing playable is loaded or the device could not be
 * told to start. */
RHEO_API bool RHEOOutputWaveform(int startSecond, OutputSignalCallback signalCallback,
                                 OutputDelayCallback delayCallback);
/* Stops output and waits for it to end; returns at once when another stop is in progress. */
RHEO_API void RHEOStopOutput(void);
/* Whether output is running. */
RHEO_API bool RHEOIsOutputting(void);
/* Loop: at the end of the data output continues at the start position. Takes effect at once. */
RHEO_API void RHEOEnableLoop(bool loop);
/* Noise overlay of the built-in CSE records, from the next frame on. */
RHEO_API void RHEOEnableNoise(bool on);

/* ---- Record headers ---------------------------------------------------------------------- */

/* Releases a header the library returned (and the WFDB record it holds open); null is ignored. */
RHEO_API void RHEOFreeECGHeader(ECG_HEADER* header);
/* Takes the Mapping of each entry of header as the output lead of that signal of the last WFDB
 * record loaded; a running output uses it from its next frame. */
RHEO_API void RHEOUpdateECGHeaderMappingLead(ECG_HEADER* header);

}  // extern "C"

#endif  // RHEO_RHEO_H
