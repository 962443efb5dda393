// Inputs the fuzz harnesses (tests/fuzz) found to break the library, kept as ordinary cases: each
// one must now give the documented result.
#include <gtest/gtest.h>
#include <rheo/rheo.h>
#include <rheo/wfdb.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "PlaybackState.h"
#include "TempDir.h"
#include "device/DeviceProtocol.h"
#include "loaders/AhaLoader.h"
#include "playback/DacConversion.h"
#include "playback/WaveformState.h"

namespace {

// fuzz_calibration: a table value too large for an int (or not a number) once subtracted from
// twice the level used to overflow the conversion of the corrected code.
TEST(FuzzRegressions, CalibrationValuesBeyondAnyCodeStayWithinTheScale) {
  const struct {
    const char* line;  // the table's row 50; rows 0 to 49 are empty
    int channel;
    int code;  // what row 50's level on that channel is sent as
  } cases[] = {
      {"1.2/-, x,4e8210,$4 8 5, #", 2, 0},  // the input found, cut to its row: "4e8210" is inf
      {"1e300", 0, 0},
      {"-1e300", 0, 4095},
      {"0, inf", 1, 0},
      {"0, -inf", 1, 4095},
      {"nan", 0, 50},  // no correction
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ResetPlaybackState();
    std::memset(g_DACError, 0, sizeof g_DACError);
    std::string text(50, '\n');
    text += c.line;
    text += '\n';
    FILE* file = fmemopen(text.data(), text.size(), "r");
    ASSERT_NE(file, nullptr);
    ReadDACTable(file);
    std::fclose(file);
    g_bDACAvailable = 1;
    g_WaveformType = WT_MIT;
    const double millivolts = (50.5 - 2048.0) / 2000.0 * g_fVoltageRange;  // level 50.5
    EXPECT_EQ(DAC(millivolts, c.channel), c.code);
  }
  ResetPlaybackState();
}

int g_previewCalls = 0;
void CountPreview(double, double*, bool) { ++g_previewCalls; }

// fuzz_aha: a refused AHA load set the AHA type over the earlier waveform (form byte 0x02: a
// ".dat" path over a record of one signal), and AHA frames read two buffers, so over a single one
// the preview read past the buffer table. A refused AHA load now keeps the earlier type: the
// earlier record previews as itself, whatever its number of signals.
TEST(FuzzRegressions, RefusedAhaLoadOverOneSignalKeepsTheEarlierRecord) {
  for (const int signals : {1, 2, 8}) {  // of the earlier WFDB record, four samples at 360/s
    SCOPED_TRACE(signals);
    ResetPlaybackState();
    LoadSignals(WT_MIT, 360, std::vector<std::vector<double>>(signals, {0.5, 1, 1.5, 2}));
    g_ECGMappingLead[LEAD_I] = 0;
    EXPECT_EQ(LoadDatabaseAHA("rec.dat"), nullptr);
    EXPECT_EQ(g_WaveformType, WT_MIT);
    EXPECT_EQ(g_iECGSignalNumber, signals) << "the earlier buffers stay";
    g_previewCalls = 0;
    EXPECT_TRUE(RHEOGetWaveformSignal(0, 1, CountPreview));
    EXPECT_EQ(g_previewCalls, 5);
  }
  ResetPlaybackState();
}

// fuzz_edf: the unit and the label are copied into the blank-separated signal line of the
// converted header. A blank or a parenthesis in the unit shifted the fields after it or read as a
// baseline (the scale of the record then changed), a line break in the label made a line of its
// own, which could even name a signal file.
TEST(FuzzRegressions, EdfUnitsAndLabelsKeepTheSignalLineReadable) {
  const struct {
    const char* label;
    const char* unit;
    const char* description;  // as read back
    char unitCharacter;
  } cases[] = {
      {" ECG I", " mV", " ECG I", '_'},  // the input found: both fields starting with a blank
      {"ECG I", "m V", "ECG I", 'm'},
      {"ECG I", "\tmV", "ECG I", '_'},
      {"ECG I", "(mV)", "ECG I", '_'},
      {"a\nb.dat 16", "mV", "a b.dat 16", 'm'},
      {"a\r\n#", "uV", "a  #", 'u'},
  };
  auto field = [](const std::string& text, size_t width) {
    std::string f = text.substr(0, width);
    f.resize(width, ' ');
    return f;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // One signal, one 1 s record of four samples; digital 0..4095 for -5..5 mV: gain 409.5, zero
    // and baseline 2048 (so the baseline is not written apart from the zero).
    const std::string edf =
        field("0", 8) + field("", 160) + field("", 16) + field("512", 8) + field("", 44) +
        field("1", 8) + field("1", 8) + field("1", 4) + field(c.label, 16) + field("", 80) +
        field(c.unit, 8) + field("-5", 8) + field("5", 8) + field("0", 8) + field("4095", 8) +
        field("", 80) + field("4", 8) + field("", 32) + std::string("\x01\0\x02\0\x03\0\xfc\xff", 8);
    TempDir dir;
    std::ofstream(dir.File("rec.edf"), std::ios::binary) << edf;
    ASSERT_TRUE(WFDBConvertEDF(dir.File("rec.edf").c_str(), dir.Path().c_str()));
    std::string headerPath = dir.File("rec.hea");
    std::unique_ptr<WFDB_HEADER, void (*)(WFDB_HEADER*)> header(WFDBReadHeader(headerPath.data()),
                                                                WFDBFreeHeader);
    ASSERT_NE(header, nullptr);
    ASSERT_EQ(long{header->NumberOfSignals}, 1);  // packed: compared by value
    const WFDB_SIGNAL& signal = header->Signal[0];
    EXPECT_STREQ(signal.FileName, "rec.dat");
    EXPECT_STREQ(signal.Description, c.description);
    EXPECT_EQ(char{signal.ADCUnit}, c.unitCharacter);
    EXPECT_DOUBLE_EQ(double{signal.ADCGain}, 409.5);
    EXPECT_EQ(int{signal.ADCResolution}, 11);
    EXPECT_EQ(int{signal.ADCZero}, 2048);
    EXPECT_EQ(int{signal.ADCBaseLine}, 2048);
    ASSERT_TRUE(WFDBLoadSignal(dir.Path().c_str(), header.get()));
    double values[4];
    ASSERT_EQ(WFDBNextSample(header.get(), values, 4), 4);
    EXPECT_DOUBLE_EQ(values[0], (1 - 2048) / 409.5);
    EXPECT_DOUBLE_EQ(values[3], (-4 - 2048) / 409.5);
  }
}

}  // namespace
