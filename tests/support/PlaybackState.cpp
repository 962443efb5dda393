/*
 * Writes the playback module's globals directly, so a test can run against a waveform without a
 * loader. A test resets first, then one filling function sets type, rate, length and samples; the
 * constant and earlier waveform helpers both go through it. The checking functions read the same
 * globals, or a host header, and report differences as test failures.
 */
#include "PlaybackState.h"

#include <gtest/gtest.h>

#include "device/DeviceProtocol.h"
#include "playback/DacConversion.h"
#include "playback/RecordHeader.h"
#include "playback/WaveformState.h"

void ResetPlaybackState() {
  // The device a test plays to: 12-bit, with a block.
  g_nDACBit = 0;
  g_bIsISPSupported = 1;
  ResetDacConversionState();
  ResetWaveformState();
}

void LoadSignals(WaveformType type, int rate, const std::vector<std::vector<double>>& signals) {
  g_WaveformType = type;
  g_nSampleRate = rate;
  g_nSampleCount = signals.empty() ? 0 : signals[0].size();
  // Only the number of signals is passed here, so g_nSampleCount has to hold the new length before
  // this call.
  ReallocateECGDataBuffer(static_cast<int>(signals.size()));
  for (size_t j = 0; j < signals.size(); ++j)
    if (g_pECGData[j] != nullptr)
      for (size_t i = 0; i < signals[j].size(); ++i) g_pECGData[j][i] = signals[j][i];
}

void LoadConstantSignals(WaveformType type, int rate, int count, double value) {
  LoadSignals(type, rate, std::vector<std::vector<double>>(8, std::vector<double>(count, value)));
}

void LoadEarlierWaveform() { LoadConstantSignals(WT_CALIBRATION, 360, 5, 1.5); }

void ExpectEarlierWaveform() {
  EXPECT_EQ(g_WaveformType, WT_CALIBRATION);
  EXPECT_EQ(g_nSampleRate, 360);
  ASSERT_EQ(g_nSampleCount, 5u);
  ASSERT_EQ(g_iECGSignalNumber, 8);
  ASSERT_NE(g_pECGData, nullptr);
  // The last sample of the last signal; the assertions above stop the check before this read if
  // the waveform is smaller.
  EXPECT_DOUBLE_EQ(g_pECGData[7][4], 1.5);
}

void ExpectAllChannelHeader(const ECG_HEADER* header, const char* name, long rate, long samples) {
  ASSERT_NE(header, nullptr);
  EXPECT_STREQ(header->RecordName, name);
  EXPECT_EQ(header->NumberOfSignals, 8);
  EXPECT_EQ(header->SamplingFrequency, rate);
  EXPECT_EQ(header->NumberOfSamples, samples);
  const char* labels[] = {"ECG 1",  "ECG 2",  "ECG V1", "ECG V2",
                          "ECG V3", "ECG V4", "ECG V5", "ECG V6"};
  const ECG_Lead leads[] = {LEAD_I, LEAD_II, LEAD_V1, LEAD_V2, LEAD_V3, LEAD_V4, LEAD_V5, LEAD_V6};
  for (int j = 0; j < 8; ++j) {
    EXPECT_STREQ(header->Leads[j].Label, labels[j]);
    EXPECT_EQ(header->Leads[j].Mapping, leads[j]);
  }
  EXPECT_EQ(GetWFDBHeader(header), nullptr);
  EXPECT_NE(header, g_pECGHeader) << "the host's header only";
}
