// What the loaded waveform drives and derives, and the output stage's numbers and inverse, read
// off the table of waveform modes (WaveformModes.h) and the waveform state.
#ifndef RHEO_PLAYBACK_WAVEFORM_DESCRIPTION_H
#define RHEO_PLAYBACK_WAVEFORM_DESCRIPTION_H

#include <rheo/describe.h>

// The loaded waveform. Caller holds g_CriticalSection.
void DescribeLoadedWaveform(RHEO_WAVEFORM_DESCRIPTION& description);
// False for an unknown type or a width other than 12 or 16.
bool OutputStageOf(int type, int dacBits, RHEO_OUTPUT_STAGE& stage);
void LeadsFromCodes(const RHEO_OUTPUT_STAGE& stage, const int codes[RHEO_OUTPUT_COUNT],
                    double leads[RHEO_LEAD_COUNT]);

#endif  // RHEO_PLAYBACK_WAVEFORM_DESCRIPTION_H
