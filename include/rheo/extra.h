/* librheo extra exports: device records and direct device commands (C++ linkage).
 *
 * These functions talk to the device directly on the calling thread and take no library lock;
 * call them while no output is playing (the playback reader takes every reply the device sends).
 * Results are bool success flags or counts, as each comment says. Texts in the records are not
 * always terminated; the comments say which.
 */
#ifndef RHEO_EXTRA_H
#define RHEO_EXTRA_H

#include <rheo/rheo.h>

#pragma pack(push, 4)
/* Model code and serial number of a device with a hardware-information block (12 bytes). */
struct MODEL_INFORMATION_EX {
  char szModelCode[4]; /* not terminated: 'R', 'H', model number, model byte */
  int nSerialNumber;
  int nSerialGroup;
};

/* The device's three hardware values (12 bytes). */
struct HW_INFORMATION_EX {
  int nHWInfo1;
  int nHWInfo2;
  int nHWInfo3;
};
#pragma pack(pop)

/* Model name "RHEO 2.0" and the serial-number text of the connected device; always true. */
RHEO_API bool GetModelInfo(MODEL_INFORMATION* info);
/* Model code and serial of a device with a block; false (info untouched) without one. */
RHEO_API bool GetModelInfo(MODEL_INFORMATION_EX* info);
/* Hardware values of a device with a block; false (info untouched) without one. */
RHEO_API bool GetHWInfo(HW_INFORMATION_EX* info);
/* Rewrites the device's block with the given model code, serial and hardware values, then reads it
 * back (serial texts refreshed). False without a block or when the exchange fails. */
RHEO_API bool UpdateDeviceInformation(MODEL_INFORMATION_EX* model, HW_INFORMATION_EX* hw);
/* Copies min(size, 16) bytes of the manufacturing area into buffer; always true. */
RHEO_API bool ReadMfgInfo(unsigned char* buffer, unsigned long size);
/* Writes min(size, 16) bytes into the manufacturing area and sends the block; true when the device
 * answered with a full block. */
RHEO_API bool WriteMfgInfo(const unsigned char* data, unsigned long size);

/* Whether the generator of type (WT_SINE .. WT_TRIANGLE_PULSE, or WT_CALIBRATION for the
 * calibration square wave) would play exactly these arguments, nothing rounded away or clamped:
 * frequency (Hz) and amplitude (mV) finite within the limits of rheo.h and, for the two pulse
 * trains, pulseWidth (ms; ignored otherwise) from RHEO_PULSE_WIDTH_MIN_MS to the period. False
 * with the limit broken as RHEOGetLastError's text. Takes no lock and loads nothing; tools call it
 * to refuse what the exports would quietly hold within the limits. */
RHEO_API bool CheckWaveformArguments(WaveformType type, int pulseWidth, double frequency,
                                     double amplitude);

/* Loads one second (1000 samples) of a constant voltage (mV) on all eight signals; stops output.
 * A voltage that is not finite or beyond RHEO_AMPLITUDE_MAX_MV is refused (false, the reason as
 * RHEOGetLastError's text) and nothing changes; earlier any value was loaded. */
RHEO_API bool LoadWaveformFixedVoltage(double millivolts);

/* ---- EDF and noise-stress-test loaders --------------------------------------------------
 * These stop any output and take the playback lock themselves (not the lock of the RHEO
 * exports): do not call them from a library callback. They return a new ECG_HEADER that the
 * host releases with RHEOFreeECGHeader, or null. */

/* Plays an EDF file under type, WT_EDF_6LEAD or WT_EDF_8LEAD (any other type: null). The file is
 * converted once (WFDBConvertEDF) into the folder "c:\Physionet" in the working directory (the
 * backslash is part of its name), named by its file name cut to 15 characters; a record of that
 * name already there is loaded without converting again only when its header's comment line
 * names this file with its present size and modification time. A record made of another file,
 * or of this one before it changed, is converted again; when that conversion fails, null (the
 * record there is not loaded). Returns the
 * record's header with zeroed buffers of its length; load the samples with RHEOLoadMITDatabase
 * and this header, which keeps the EDF type. */
RHEO_API ECG_HEADER* LoadDatabaseEDF(const char* path, WaveformType type);

/* Mixes noise into signal at snr dB (WFDBNoiseTest) into a temporary record and loads it with its
 * samples as WT_MIT. The record is written in a private folder /tmp/rheoXXXXXX (mode 0700) and is
 * named as it; the folder and its files are removed once loaded, or when the load fails, so
 * nothing is left in /tmp (earlier an empty file reserving the name stayed). Null when the mix or
 * the load fails. */
RHEO_API ECG_HEADER* LoadDatabaseNoiseTest(const char* signal, const char* noise, int snr);
/* The same for the mix set up with WFDBNoiseTestExSetSignal and WFDBNoiseTestExAddNoise; null
 * without a signal or a noise record. The settings stay for later runs. */
RHEO_API ECG_HEADER* LoadDatabaseNoiseTest();

/* Drives all eight outputs to the low 12 bits of code; returns the bytes written (64 = sent). */
RHEO_API int DACSendStaticValue(int code);
/* The device's link id; 0 when no device answered. */
RHEO_API unsigned char GetLinkID();
/* Bytes the device sent during the current or last output that were neither data requests nor
 * delay or status reports (including a report cut short when the output ended). A healthy link
 * gives 0; anything else means the device, the cable or a second program on the port garbles the
 * stream. Reset when an output starts. */
RHEO_API unsigned long long GetUnclassifiedDeviceBytes();
/* Underruns the device counted in its status reports during the current or last output: sample
 * slots its clock found no data for while more data was still to come (the link or the host did
 * not keep up). Only reports the device made while it still had data to play are taken, so the
 * empty FIFO after a record's last packet does not count. Non-zero means the DUT saw gaps in
 * what was played; 0 also from a device that sends no status reports. Reset when an output
 * starts. */
RHEO_API unsigned long long GetDeviceUnderruns();
/* Entry for a DAC compensation callback; the callback is neither called nor kept. Returns 0. */
RHEO_API int DACCompensation(void (*callback)(int*));

#endif /* RHEO_EXTRA_H */
