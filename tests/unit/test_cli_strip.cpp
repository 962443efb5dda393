// The command-line host's parts that need no library call: times, the clinical layouts, what
// drives each lead, --map, the output range, the capture reader, the WFDB path and JSON text.
#include <gtest/gtest.h>
#include <rheo/rheo.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CaptureCsv.h"
#include "FieldText.h"
#include "JsonText.h"
#include "LeadMap.h"
#include "OutputRange.h"
#include "SourceFile.h"
#include "StripLayout.h"
#include "TimeText.h"

namespace {

TEST(CliTime, ReadsThePhysioNetForms) {
  const struct {
    const char* text;
    bool ok;
    double seconds;
  } cases[] = {
      {"90", true, 90},        {"90.25", true, 90.25},   {"1:30", true, 90},
      {"01:30.5", true, 90.5}, {"1:00:00", true, 3600},  {"0:01:30.250", true, 90.25},
      {"", false, 0},          {"-1", false, 0},         {"1:60", false, 0},
      {"1::2", false, 0},      {"1:2:3:4", false, 0},    {"1.5:00", false, 0},
      {" 1", false, 0},        {"1e3", false, 0},        {"1:", false, 0},
      {"1:5", false, 0},       {"1:05", true, 65},       {"0:1:30", false, 0},
      {"1:5.5", false, 0},     {"1:05.5", true, 65.5},   {"1:050", false, 0},
  };
  for (const auto& c : cases) {
    double seconds = -1;
    EXPECT_EQ(ReadTime(c.text, seconds), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(seconds, c.seconds) << c.text;
    }
  }
  EXPECT_EQ(FormatTime(0.0505), "00:00:00.051");
  EXPECT_EQ(FormatTime(3725.5), "01:02:05.500");
}

std::string Printed(const char* format, long long value) {
  char text[64];
  snprintf(text, sizeof text, format, value);
  return text;
}

// The listings' fields are written without printf, and must read as printf's: padding, the
// sign before zeros, widths a value overflows, and times of any length (hours past 99, and a
// time too large for a millisecond count, which printf shows as the wrapped count).
TEST(CliTime, FieldsAndTimesReadAsPrintfWritesThem) {
  const long long values[] = {0, 7, -7, 42, -42, 999, 1000, 123456789, -123456789,
                              4294967295LL, LLONG_MAX, LLONG_MIN};
  const struct {
    const char* format;
    int width;
    char pad;
  } forms[] = {{"%lld", 0, ' '}, {"%5lld", 5, ' '}, {"%9lld", 9, ' '}, {"%02lld", 2, '0'},
               {"%03lld", 3, '0'}, {"%06lld", 6, '0'}};
  for (const auto& form : forms)
    for (long long value : values) {
      char text[64];
      const std::string written(text, WriteInteger(text, value, form.width, form.pad));
      EXPECT_EQ(written, Printed(form.format, value)) << form.format << ' ' << value;
    }
  for (const char* text : {"", "N", "[255]", "a longer text"})
    for (int width : {0, 5, 14}) {
      char right[64], left[64], a[64], b[64];
      snprintf(right, sizeof right, "%*s", width, text);
      snprintf(left, sizeof left, "%-*s", width, text);
      EXPECT_EQ(std::string(a, WriteField(a, text, width)), right) << text << ' ' << width;
      EXPECT_EQ(std::string(b, WriteField(b, text, width, true)), left) << text << ' ' << width;
    }
  for (double seconds : {0.0, -3.0, 0.0005, 59.9995, 3599.9996, 86399.999, 360000.0, 1e12, 1e300,
                         std::nan("")}) {
    const long long ms = std::llround(std::max(seconds, 0.0) * 1000);
    char text[96];
    snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60,
             ms / 1000 % 60, ms % 1000);
    EXPECT_EQ(FormatTime(seconds), text) << seconds;
  }
}

// Every lead in its place: the 3x4 columns follow the resting-ECG order, in time order across
// the page, with the rhythm strip under them; a page holds 250 mm.
TEST(CliStripLayout, PlacesLeadsAndPages) {
  StripOptions options;
  options.layout = StripLayout::Columns3x4;
  const std::vector<StripPage> pages = LayOutStrip(0, 10, options);
  ASSERT_EQ(pages.size(), 1u);
  const StripPage& page = pages[0];
  ASSERT_EQ(page.panels.size(), 13u);
  const int order[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  for (int n = 0; n < 12; ++n) {
    const StripPanel& panel = page.panels[n];
    EXPECT_EQ(panel.lead, order[n]);
    EXPECT_DOUBLE_EQ(panel.start, 2.5 * (n / 3)) << n;
    EXPECT_DOUBLE_EQ(panel.end - panel.start, 2.5);
    EXPECT_FALSE(panel.rhythm);
  }
  EXPECT_TRUE(page.panels[12].rhythm);
  EXPECT_EQ(page.panels[12].lead, 1);
  EXPECT_DOUBLE_EQ(page.panels[12].end, 10);
  ASSERT_EQ(page.columnMarks.size(), 3u);
  EXPECT_DOUBLE_EQ(page.columnMarks[1] - page.columnMarks[0], 62.5);

  options.speed = 50;
  EXPECT_EQ(PagesNeeded(10, options), 2);
  EXPECT_EQ(LayOutStrip(0, 10, options)[1].start, 5);
  options.layout = StripLayout::Rows12x1;
  options.speed = 25;
  EXPECT_EQ(PagesNeeded(10, options), 1);
  EXPECT_EQ(PagesNeeded(10.01, options), 2);
  options.gain = 20;  // a 20 mm pulse in a 15 mm row
  EXPECT_NE(StripOptionsProblem(options).find("--layout 12x1"), std::string::npos);
  options.layout = StripLayout::Columns6x2;
  EXPECT_EQ(StripOptionsProblem(options), "");
}

TEST(CliLeadCoverage, SaysWhatALimbLeadRepeats) {
  // MLII and V5 only: I is absent, so III = II and aVR = -II/2.
  const LeadCoverage coverage =
      CoverageOfOutputs({false, true, false, false, false, false, true, false});
  EXPECT_FALSE(coverage.signal[0]);
  EXPECT_TRUE(coverage.signal[1]);
  EXPECT_TRUE(coverage.signal[2]);
  EXPECT_EQ(LeadLabel(coverage, 2), "III (= II, no I)");
  EXPECT_EQ(LeadLabel(coverage, 3), "aVR (= -II/2, no I)");
  EXPECT_FALSE(coverage.signal[6]);
  EXPECT_TRUE(coverage.signal[10]);
  // Without I and II, and for a kind whose limb leads the library does not report, none.
  EXPECT_FALSE(CoverageOfOutputs({}).signal[2]);
  RHEO_WAVEFORM_DESCRIPTION unreported{};
  unreported.leads[0] = unreported.leads[1] = {RHEO_LEAD_DRIVEN, 0, true};
  for (int lead = 2; lead <= 5; ++lead) unreported.leads[lead] = {RHEO_LEAD_DERIVED, -1, false};
  EXPECT_TRUE(CoverageOf(unreported).signal[1]);
  EXPECT_FALSE(CoverageOf(unreported).signal[5]);
}

// A header as the library lays it out, with room for its signals.
struct Header {
  explicit Header(const std::vector<std::pair<const char*, ECG_Lead>>& signals)
      : bytes(sizeof(ECG_HEADER) + signals.size() * sizeof(ECG_LEAD_MAPPING)) {
    header = reinterpret_cast<ECG_HEADER*>(bytes.data());
    header->NumberOfSignals = static_cast<long>(signals.size());
    for (size_t n = 0; n < signals.size(); ++n) {
      strncpy(header->Leads[n].Label, signals[n].first, sizeof header->Leads[n].Label - 1);
      header->Leads[n].Mapping = signals[n].second;
    }
  }
  std::vector<unsigned char> bytes;
  ECG_HEADER* header;
};

TEST(CliLeadMap, ShowsAndChangesTheMapping) {
  Header record({{"MLII", LEAD_II}, {"V5", LEAD_V5}});
  EXPECT_EQ(DescribeMapping(*record.header),
            "MLII -> II, V5 -> V5, unmapped: I III aVR aVL aVF V1 V2 V3 V4 V6");
  std::string error;
  ASSERT_TRUE(ApplyLeadMap("I=MLII,v1=v5", *record.header, error)) << error;
  EXPECT_EQ(DescribeMapping(*record.header),
            "MLII -> I, V5 -> V1, unmapped: II III aVR aVL aVF V2 V3 V4 V5 V6");

  const struct {
    const char* map;
    const char* reason;
  } refused[] = {
      {"III=MLII", "'III' is not an output of the simulator"},
      {"II=ABP", "'ABP' is not a signal of the record; its signals are 'MLII', 'V5'"},
      {"II", "--map expects LEAD=SIGNAL pairs"},
      {"II=MLII,V1=MLII", "names the signal 'MLII' twice"},
      {"II=MLII,ii=V5", "names the output 'ii' twice"},
  };
  for (const auto& c : refused) {
    Header before({{"MLII", LEAD_II}, {"V5", LEAD_V5}});
    EXPECT_FALSE(ApplyLeadMap(c.map, *before.header, error)) << c.map;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(before.header->Leads[0].Mapping, LEAD_II) << "untouched after " << c.map;
  }
}

// An output channel clips at 5 mV; a chest channel carries V with a third of I and II.
TEST(CliOutputRange, CountsSamplesBeyondTheRangeByOutput) {
  OutputClipping clipping;
  std::array<double, 12> mv{};
  clipping.Add(mv);
  mv[1] = 5.5;  // II
  clipping.Add(mv);
  mv = {};
  mv[0] = mv[1] = 4.5;
  mv[6] = 5.0;  // V1: (5 + 3) * 0.5927 = 4.74, inside
  clipping.Add(mv);
  mv[6] = 6.0;  // beyond by itself
  clipping.Add(mv);
  mv = {};
  mv[0] = mv[1] = 0;
  mv[11] = -8.5;  // V6 is held at -5 before the stage: -2.96 on the channel, still clipped
  clipping.Add(mv);
  EXPECT_EQ(clipping.Samples(), 3u);
  EXPECT_EQ(clipping.OnOutput(1), 1u);
  EXPECT_EQ(clipping.OnOutput(2), 1u);
  EXPECT_EQ(clipping.OnOutput(7), 1u);
  EXPECT_EQ(clipping.Sentence(true),
            "3 samples left the device's output range of -5..+5 mV and were played clipped on "
            "II, V1, V6.");
  EXPECT_EQ(OutputClipping().Sentence(false), "");
}

TEST(CliCaptureCsv, ReadsSlotsAndRefusesOtherFiles) {
  std::vector<std::array<int, 8>> slots;
  std::string error;
  ASSERT_TRUE(ReadCaptureCsv("index,c0,c1,c2,c3,c4,c5,c6,c7\n0,1,2,3,4,5,6,7,8\n"
                             "1,2048,2048,2048,2048,2048,2048,2048,4095\n",
                             4095, slots, error))
      << error;
  ASSERT_EQ(slots.size(), 2u);
  EXPECT_EQ(slots[1][7], 4095);
  // Read while the simulator writes: the last line, cut within a code, is not taken as 40.
  ASSERT_TRUE(ReadCaptureCsv("index,c0,c1,c2,c3,c4,c5,c6,c7\n0,1,2,3,4,5,6,7,8\n"
                             "1,2048,2048,2048,2048,2048,2048,2048,40",
                             4095, slots, error))
      << error;
  ASSERT_EQ(slots.size(), 1u);
  EXPECT_EQ(slots[0][7], 8);
  const struct {
    const char* text;
    const char* reason;
  } refused[] = {
      {"time,I\n", "not the capture header"},
      {"index,c0,c1,c2,c3,c4,c5,c6,c7\n0,1,2,3\n", "line 2 does not hold eight DAC codes"},
      {"index,c0,c1,c2,c3,c4,c5,c6,c7\n0,1,2,3,4,5,6,7,4096\n", "code 4096, outside 0..4095"},
      {"index,c0,c1,c2,c3,c4,c5,c6,c7\n1,1,2,3,4,5,6,7,8\n", "slot 1 out of order"},
      {"index,c0,c1,c2,c3,c4,c5,c6,c7\n0,1,2,3,4,5,6,7,8,9\n", "more than eight"},
      {"index,c0,c1,c2,c3,c4,c5,c6,c7\n# run fast\n", "line 2 is neither a slot nor a run mark"},
      {"index,c0,c1,c2,c3,c4,c5,c6,c7\n# end 1 0\n", "line 2 is neither a slot nor a run mark"},
      {"index,c0,c1,c2,c3,c4,c5,c6,c7\n# run 1000 at\n", "line 2 is neither a slot nor a run mark"},
      {"index,c0,c1,c2,c3,c4,c5,c6,c7\n# run 1000 at 1\n# end 1 0 at 2 slots 1.5 1.2\n",
       "line 3 is neither a slot nor a run mark"},  // its last slot before its first
  };
  for (const auto& c : refused) {
    EXPECT_FALSE(ReadCaptureCsv(c.text, 4095, slots, error)) << c.text;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

// The simulator marks each run; a reader of the whole file or of its tail from a run's mark on
// gets the runs apart, with their rates and the counts at their ends.
TEST(CliCaptureCsv, SplitsTheRunsAtTheirMarks) {
  const std::string tail = "# run 359.993 at 5.25\n0,1,2,3,4,5,6,7,8\n1,1,2,3,4,5,6,7,8\n"
                           "# end 2 7 at 7.5 slots 5.26 7.49\n# run 1000\n2,9,9,9,9,9,9,9,9\n";
  const std::string header = "index,c0,c1,c2,c3,c4,c5,c6,c7\n";
  std::vector<CaptureRun> runs;
  std::string error;
  ASSERT_TRUE(ReadCaptureRuns(header + tail, 4095, runs, error)) << error;
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_DOUBLE_EQ(runs[0].rate, 359.993);
  EXPECT_EQ(runs[0].slots.size(), 2u);
  EXPECT_TRUE(runs[0].ended);
  EXPECT_EQ(runs[0].played, 2u);
  EXPECT_EQ(runs[0].underruns, 7u);
  EXPECT_EQ(runs[0].position, header.size());
  EXPECT_EQ(runs[0].startedAt, 5.25);
  EXPECT_EQ(runs[0].endedAt, 7.5);
  EXPECT_EQ(runs[0].firstSlotAt, 5.26);
  EXPECT_EQ(runs[0].lastSlotAt, 7.49);
  EXPECT_EQ(runs[1].startedAt, -1);  // a mark without its time
  EXPECT_FALSE(runs[1].ended);  // still playing
  EXPECT_EQ(runs[1].slots.at(0)[0], 9);
  // The tail from the second run's mark: the slot indices count on from its first.
  const size_t second = tail.find("# run 1000");
  ASSERT_TRUE(ReadCaptureRuns(tail.substr(second), 4095, runs, error, false)) << error;
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].rate, 1000);
  std::vector<std::array<int, 8>> slots;
  ASSERT_TRUE(ReadCaptureCsv(header + tail, 4095, slots, error)) << error;
  EXPECT_EQ(slots.size(), 3u);
}

TEST(CliWfdbPath, SplitsAtColonsAndBlanksAndSkipsNetworkPlaces) {
  const char* saved = getenv("WFDB");
  const std::string keep = saved != nullptr ? saved : "";
  setenv("WFDB", ". /a:/b  http://physionet.org/files:/c", 1);
  EXPECT_EQ(WfdbPath(), (std::vector<std::string>{".", "/a", "/b", "/c"}));
  unsetenv("WFDB");
  EXPECT_TRUE(WfdbPath().empty());
  if (saved != nullptr) setenv("WFDB", keep.c_str(), 1);
}

TEST(CliJson, EscapesAndSeparates) {
  JsonText json;
  json.BeginObject().String("a", "q\"\\\n\x01").Number("b", 0.25).BeginArray("c");
  json.Integer(nullptr, -3).Bool(nullptr, true).End().Null("d").End();
  EXPECT_EQ(json.Text(), "{\"a\":\"q\\\"\\\\\\n\\u0001\",\"b\":0.25,\"c\":[-3,true],\"d\":null}");
}

}  // namespace
