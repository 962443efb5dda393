/* librheo: what the loaded waveform drives and derives, and how a played DAC code becomes a
 * value again.
 *
 * A tool that draws or checks what was played reads these facts here instead of restating the
 * library's rules: which of the twelve leads a signal drives, which follow from I and II, which
 * are absent, and the numbers of the output stage, so that the eight codes of one sample slot
 * (a simulator capture) give back the twelve lead values.
 *
 * Units: mV, samples, samples per second. Nothing returned is to be freed.
 */
#ifndef RHEO_DESCRIBE_H
#define RHEO_DESCRIBE_H

#include <rheo/rheo.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Lead order of every array of twelve: I, II, III, aVR, aVL, aVF, V1..V6. */
enum { RHEO_LEAD_COUNT = 12, RHEO_OUTPUT_COUNT = 8 };

typedef enum RHEOLeadKind {
  RHEO_LEAD_ABSENT = 0,  /* no signal: the output carries 0 mV (chest: the terminal only) */
  RHEO_LEAD_DRIVEN = 1,  /* a signal of the waveform drives it */
  RHEO_LEAD_DERIVED = 2  /* III, aVR, aVL, aVF: they follow from I and II on the device */
} RHEOLeadKind;

typedef struct RHEO_LEAD_DESCRIPTION {
  RHEOLeadKind kind;
  int signal;      /* signal of the record or buffer feeding a driven lead; -1 otherwise and for
                      generated waveforms */
  bool reported;   /* its value reaches the host's callbacks (else they carry 0 for it) */
} RHEO_LEAD_DESCRIPTION;

/* The output stage: the code a DAC channel is sent for a level of v mV is
 *   code = codeZero + v * codesPerMv          (v held within -rangeMv..+rangeMv; 12-bit codes
 *                                               further corrected by the calibration table)
 * outputs 0 and 1 carry I and II; output k = 2..7 carries chest lead V(8 - k) as
 *   v = (V + terminalFraction * (I + II)) * chestGain       (chestGain 0: the terminal only,
 *   v = terminalFraction * (I + II) * terminalGain           as for AHA records)
 * so that V = v / chestGain - terminalFraction * (I + II). */
typedef struct RHEO_OUTPUT_STAGE {
  int dacBits;             /* 12 or 16 */
  double codeZero;         /* code of 0 mV */
  double codesPerMv;
  double rangeMv;          /* levels are held within +-rangeMv */
  double terminalFraction;
  double chestGain;        /* 0 when the chest outputs carry no chest lead */
  double terminalGain;     /* what scales the terminal on a chest output */
  bool chestLeadHeld;      /* V is held within +-rangeMv before it is scaled (I and II always are) */
  int outputLead[RHEO_OUTPUT_COUNT]; /* lead (index of the twelve) on each output */
} RHEO_OUTPUT_STAGE;

typedef struct RHEO_WAVEFORM_DESCRIPTION {
  int type;                    /* WaveformType; WT_NONE when nothing is loaded */
  int sampleRate;              /* samples per second of the data */
  int deviceRate;              /* samples per second the device plays (1000 for WT_TARNWELL) */
  unsigned long long samples;  /* samples of the data; 0 for a generated waveform */
  bool endless;                /* generated: never ends, never loops */
  int signals;                 /* buffers held */
  RHEO_LEAD_DESCRIPTION leads[RHEO_LEAD_COUNT];
  RHEO_OUTPUT_STAGE stage;     /* for the DAC width of the device claimed (12 before one is) */
} RHEO_WAVEFORM_DESCRIPTION;

/* Describes the loaded waveform. False only for a null pointer; with nothing loaded the type is
 * WT_NONE and every lead absent. Takes the API lock. */
RHEO_API bool RHEODescribeWaveform(RHEO_WAVEFORM_DESCRIPTION* description);

/* The output stage of a waveform type at a DAC width (12 or 16), for codes played earlier or
 * elsewhere (a simulator capture). False for a null pointer, an unknown type or another width. */
RHEO_API bool RHEOGetOutputStage(int type, int dacBits, RHEO_OUTPUT_STAGE* stage);

/* The twelve lead values (mV) one slot of eight codes stands for, by output channel. Levels held
 * at the ends of the range and calibration corrections are not undone; for a stage whose chest
 * outputs carry no chest lead, V1..V6 are 0. No lock; any thread. */
RHEO_API void RHEOLeadsFromCodes(const RHEO_OUTPUT_STAGE* stage, const int codes[RHEO_OUTPUT_COUNT],
                                 double leads[RHEO_LEAD_COUNT]);

/* The names of the built-in records, in the order of CTSCSE_Database ("ANE20000", ...), and of
 * the built-in noises, in the order of CTSCSE_Noise without its prefix ("50HZ", ...; not
 * CTSCSE_Noise_None). Null past the last one. The texts belong to the library. No lock. */
RHEO_API const char* RHEOGetBuiltinRecordName(int record);
RHEO_API const char* RHEOGetBuiltinNoiseName(int noise);

#ifdef __cplusplus
}
#endif

#endif /* RHEO_DESCRIBE_H */
