// The `rheo` binary run as a user runs it, against a virtual simulator in this test's private
// device tree (the child inherits RHEO_DEV_DIR, RHEO_LOCK_DIR and RHEO_DAC_DIR): info, play of a
// generated waveform and of a record with what the simulator played checked sample by sample,
// preview as CSV against the library's own values and as SVG on ECG paper, the record tools,
// the demo, every error path with its sentence and exit status, a lost device, and Ctrl-C.
#include <fcntl.h>
#include <gtest/gtest.h>
#ifdef RHEO_HAVE_NLOHMANN_JSON
#include <nlohmann/json.hpp>
#endif
#include <poll.h>
#include <rheo/error.h>
#include <rheo/extra.h>
#include <rheo/rheo.h>
#include <rheo/wfdb.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CliProcess.h"
#include "FakeSysfs.h"
#include "PlayedLeads.h"
#include "RecordSums.h"
#include "TimeText.h"
#include "SimulatorFixture.h"
#include "TempDir.h"
#include "Recordings.h"

// Runs the command-line program as a child process and checks its exit status, both output streams
// and the files it writes against values worked out here. Child starts the program and gathers its
// output, and RunCli wraps that for runs that need no interference midway. ParseCsv, Points and
// Panels turn the written text back into numbers, which are compared with the simulator's captured
// codes or with the library called in this process. A simulator has to be running before the child
// that plays on it starts. Expected library values come from whatever waveform this process loaded
// last, and g_preview and m_header carry them within a test.
extern char** environ;

namespace {

using devsim::MessageKind;
using std::chrono::milliseconds;
using std::chrono::seconds;
using SteadyClock = std::chrono::steady_clock;

// The folder is fixed when the test is built. Tests that need a recording from it skip, or leave
// out that part, when the recording is not there.
const std::string kData = RHEO_DATA_DIR;
// The output range of 5 mV either side of zero spans 2000 codes, so one code is 0.0025 mV. It
// serves as the tolerance for the limb leads, and three times it, 0.0075 mV, for the chest leads.
constexpr double kTwelveBitStepMv = 5.0 / 2000;  // one DAC code of I and II
// A decoded chest lead carries its own code's truncation, scaled up, and a third of I's and II's.
constexpr double kChestStepsMv = 3 * kTwelveBitStepMv;


// A file that cannot be opened reads as an empty string, with no error raised here. A caller
// comparing two files therefore also has to check that they are not empty.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Lead values as the library reports them to a host, for the waveform loaded in this process.
std::vector<std::array<double, 13>> g_preview;
// The callback is a plain function with no room for a context, so its rows go into the global. The
// closing call with last set adds no row. Time takes column 0 and shifts the leads by one: lead
// index 1 (II) is column 2, and lead index 10 (V5) is column 11.
void CollectPreview(double time, double* values, bool last) {
  if (last) return;
  std::array<double, 13> row{time};
  for (int i = 0; i < 12; ++i) row[i + 1] = values[i];
  g_preview.push_back(row);
}
// Asks the library for the waveform this process has loaded, so the load has to come first. The
// rows are cleared beforehand and returned as a copy, which the next call cannot change.
std::vector<std::array<double, 13>> LibraryPreview(int start, int seconds) {
  g_preview.clear();
  EXPECT_TRUE(RHEOGetWaveformSignal(start, seconds, CollectPreview));
  return g_preview;
}

// Hands back the first line through header and turns each later line into thirteen numbers. A line
// with fewer fields does not fail here: "1.0,0.5" gives 1, 0.5 and eleven zeros, so a missing
// column shows up as a wrong value in the caller's comparison.
std::vector<std::array<double, 13>> ParseCsv(const std::string& text, std::string* header) {
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  *header = line;
  std::vector<std::array<double, 13>> rows;
  while (std::getline(in, line)) {
    std::array<double, 13> row{};
    const char* p = line.c_str();
    for (double& value : row) {
      char* end = nullptr;
      value = std::strtod(p, &end);
      // Steps over the comma, but stays put at the terminator. The remaining columns then convert
      // nothing and become 0 without reading past the end of the line.
      p = *end == ',' ? end + 1 : end;
    }
    rows.push_back(row);
  }
  return rows;
}

// Whether text is well-formed XML as far as an SVG writer can get it wrong: every tag closed in
// order, attribute values quoted, one root element.
bool WellFormed(const std::string& text, std::string* why) {
  // Names of the elements still open, the innermost last. A closing tag has to match the last one,
  // so wrongly nested tags are caught as well as missing ones.
  std::vector<std::string> open;
  int roots = 0;
  size_t i = 0;
  while ((i = text.find('<', i)) != std::string::npos) {
    const size_t end = text.find('>', i);
    if (end == std::string::npos) return *why = "unterminated tag", false;
    // The text between the angle brackets: "g class=..." for an opening tag, "/g" for a closing
    // one, and a trailing slash for one that closes itself. An attribute value containing '>'
    // would cut the tag short, so the check relies on the writer having none.
    const std::string tag = text.substr(i + 1, end - i - 1);
    i = end + 1;
    // The XML declaration starts with a question mark and has no closing tag, so it must not go on
    // the stack.
    if (tag.empty() || tag[0] == '?') continue;
    if (std::count(tag.begin(), tag.end(), '"') % 2 != 0) return *why = "quote in <" + tag, false;
    if (tag[0] == '/') {
      if (open.empty() || open.back() != tag.substr(1)) return *why = "stray </" + tag, false;
      open.pop_back();
      continue;
    }
    const std::string name = tag.substr(0, tag.find_first_of(" \n/"));
    // Counted before looking for a trailing slash, so that a document made of one self-closing
    // element still has a root.
    if (open.empty()) ++roots;
    if (tag.back() != '/') open.push_back(name);
  }
  if (!open.empty()) return *why = "unclosed <" + open.back(), false;
  // Empty text has no root and fails here with a count of 0. A file that was never written is
  // reported this way too.
  if (roots != 1) return *why = "root elements: " + std::to_string(roots), false;
  return true;
}

// The text between the first from and the next to after it; empty when either is missing.
std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  const size_t start = text.find(from);
  if (start == std::string::npos) return "";
  // The search for the end starts behind the whole opening text, so the two may share characters.
  // With data-lead=" as from and a quote as to, data-lead="V1" gives V1 and not an empty string.
  const size_t end = text.find(to, start + from.size());
  return end == std::string::npos ? "" : text.substr(start + from.size(), end - start - from.size());
}

// The coordinates of a polyline's points attribute.
std::vector<std::pair<double, double>> Points(const std::string& points) {
  // Pairs are separated by white space, with the comma inside a pair: "10,5 12,7" gives two
  // points. An empty attribute gives no points, which is how a missing trace or pulse comes out;
  // text that is no number throws and fails the test.
  std::vector<std::pair<double, double>> xy;
  std::istringstream in(points);
  std::string pair;
  while (in >> pair) {
    const size_t comma = pair.find(',');
    xy.emplace_back(std::stod(pair.substr(0, comma)), std::stod(pair.substr(comma + 1)));
  }
  return xy;
}

// Each test runs the real program against simulators from the base fixture and keeps its files in
// a temporary folder of its own. The base is set up first and torn down last, around what this
// class adds.
class CliTest : public SimulatorTest {
 protected:
  // Record names are looked up in WFDB: each test sets it itself.
  void SetUp() override {
    SimulatorTest::SetUp();
    // A WFDB path from the user's own environment would change which records are found, and with
    // it error sentences that end in "(WFDB is not set)".
    unsetenv("WFDB");
  }
  void TearDown() override {
    RHEOFreeECGHeader(m_header);
    SimulatorTest::TearDown();
  }
  TempDir m_dir{"rheo-cli"};
  ECG_HEADER* m_header = nullptr;  // a record loaded in this process for the expected values
};

// One device at a time is started on ports 1, 2 and 3, and stopped before the next. In the second
// case the command gets no port, so it has to find the device itself, and it must not meet one
// left over from another case.
TEST_F(CliTest, InfoPrintsWhatTheDeviceReports) {
  const struct {
    int port;
    bool givePort;
    int dacBits;
    bool calibration;
    const char* dacLine;
    const char* calibrationEnd;
  } cases[] = {
      {1, true, 12, false, "DAC            12-bit", "not found, codes are sent uncorrected"},
      {2, false, 12, true, "DAC            12-bit", ": found"},  // node found by the lock file
      {3, true, 16, false, "DAC            16-bit", "calibration    not used by a 16-bit DAC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    devsim::Options options;
    options.dacBits = c.dacBits;
    // Gives 41, 42 and 43, so each case expects a different number and a link id carried over from
    // an earlier device would fail.
    options.linkId = 40 + c.port;
    auto& simulator = StartSimulator(c.port, options);
    const std::string calibration = TestLocations::Get().dac + "/RHEO_DACTA1605123.txt";
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the child looks for it. Its name contains the serial number that the simulated device
    // reports.
    if (c.calibration) std::ofstream(calibration) << "2048, 2048\n";
    std::vector<std::string> args = {"info", "--timeout", "5000"};
    if (c.givePort) args.insert(args.end(), {"--port", std::to_string(c.port)});
    const Result result = RunCli(args);
    // Removed before any check, so that a failing case cannot leave the file for the next one,
    // which expects another text.
    std::filesystem::remove(calibration);
    simulator.Stop();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::string& out = result.out;
    EXPECT_NE(out.find("library        librheo 1.0.5.4\n"), std::string::npos) << out;
    EXPECT_NE(out.find("node           " + simulator.NodePath() + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("serial number  TA1605123\n"), std::string::npos) << out;
    EXPECT_NE(out.find(c.dacLine), std::string::npos) << out;
    EXPECT_NE(out.find(c.calibrationEnd), std::string::npos) << out;
    EXPECT_NE(out.find("link id        " + std::to_string(40 + c.port) + "\n"), std::string::npos)
        << out;
    EXPECT_FALSE(std::filesystem::exists(LockFilePath(c.port))) << "the library was freed";
  }
}

TEST_F(CliTest, PlayOfASineForSecondsPlaysTheSine) {
  auto& simulator = StartSimulator(0);
  const Result result = RunCli({"play", "sine:2:3", "--seconds", "2"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out + result.err, "") << "silent when not on a terminal";
  // The end of the child does not mean that the simulator has read everything. Waiting for the
  // close message makes the counts and frames below final.
  ASSERT_TRUE(simulator.WaitForCount(MessageKind::Close, 1, seconds(5)));
  ASSERT_EQ(simulator.StartCommands().size(), 1u);
  EXPECT_EQ(simulator.StartCommands()[0].rate, 1000);
  EXPECT_FALSE(simulator.IsPlaying());
  EXPECT_GE(simulator.Count(MessageKind::Stop), 1u);
  const auto frames = simulator.PlayedFrames();
  // Two seconds at 1000 samples/s are 2000 frames. The bounds of 1500 and 4000 leave room for
  // start-up and for frames already queued when the stop comes, yet still catch a play that
  // ignores --seconds.
  ASSERT_GE(frames.size(), 1500u) << "about two seconds at 1000 samples/s";
  EXPECT_LT(frames.size(), 4000u) << "stopped after --seconds";
  for (size_t n = 0; n < frames.size(); ++n) {
    // The source asks for 2 Hz and 3 mV from peak to peak, hence the amplitude of 1.5 mV. At slot
    // 125, a quarter of the 500-slot period, the value is the full 1.5 mV.
    const double expected = 1.5 * std::sin(2 * std::numbers::pi * 2 * static_cast<double>(n) / 1000);
    const auto leads = LeadsFromCodes(frames[n], 12);
    ASSERT_NEAR(leads[0], expected, kTwelveBitStepMv) << "I at slot " << n;
    ASSERT_NEAR(leads[11], expected, kChestStepsMv) << "V6 at slot " << n;
  }
  EXPECT_FALSE(std::filesystem::exists(LockFilePath(0)));
}

TEST_F(CliTest, PlayOfARecordPlaysItsSamplesFromTheStart) {
  const std::string record = kData + "/100s.hea";
  RHEO_SKIP_WITHOUT_RECORDING(record);
  auto& simulator = StartSimulator(0);
  const Result result = RunCli({"play", record, "--seconds", "3"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out + result.err, "");
  ASSERT_TRUE(simulator.WaitForCount(MessageKind::Close, 1, seconds(5)));
  ASSERT_EQ(simulator.StartCommands().size(), 1u);
  EXPECT_NEAR(simulator.StartCommands()[0].rate, 360, 0.01);
  const std::string summary = simulator.SummaryJson();
  EXPECT_NE(summary.find("\"samples_played\":" + std::to_string(simulator.SamplesPlayed())),
            std::string::npos);

  // The same record is loaded into this process once the child has finished. Only now does the
  // library here hold a waveform that LibraryPreview can report.
  m_header = RHEOLoadMITHeader(record.c_str());
  ASSERT_NE(m_header, nullptr);
  ASSERT_TRUE(RHEOLoadMITDatabase(m_header));
  // Four seconds at 360 samples/s are 1440 rows, more than the 3 s asked of the player. The loop
  // below stops at the shorter of the two series.
  const auto expected = LibraryPreview(0, 4);
  const auto frames = simulator.PlayedFrames();
  ASSERT_GE(frames.size(), 2 * 360u);
  for (size_t n = 0; n < frames.size() && n < expected.size(); ++n) {
    const auto leads = LeadsFromCodes(frames[n], 12);
    ASSERT_NEAR(leads[1], expected[n][2], kTwelveBitStepMv) << "II (MLII) at slot " << n;
    ASSERT_NEAR(leads[10], expected[n][11], kChestStepsMv) << "V5 at slot " << n;
  }
}

TEST_F(CliTest, PreviewCsvHoldsTheLibrarysValues) {
  const std::string record = kData + "/100s.hea";
  // Each case names a source as the user types it, and a function that loads the same waveform
  // through the library in this process. The CSV has to agree with what the library reports for
  // that load.
  const struct {
    std::vector<std::string> args;  // SOURCE and options after "preview"
    std::function<bool(ECG_HEADER**)> load;
    int start, seconds;
    // The rate times the seconds that are really there: half a second at 1000 samples/s is 500
    // rows. For the 10 s calibration signal started at 9, one second at 360 samples/s remains,
    // although five were asked for.
    size_t rows;
  } cases[] = {
      {{"sine:2:3", "--seconds", "1"},
       [](ECG_HEADER**) { return RHEOLoadWaveform(WAVEFORM_SINE, 2, 3); }, 0, 1, 1000},
      {{"tripulse:40:2:1", "--start", "2", "--seconds", "0.5"},
       [](ECG_HEADER**) { return RHEOLoadWaveformTrianglePulse(40, 2, 1); }, 2, 1, 500},
      {{"cal:1:1", "--start", "9", "--seconds", "5"},  // 10 s long: the last second only
       [](ECG_HEADER**) { return RHEOLoadWaveformCalibrationMode(1, 1); }, 9, 5, 360},
      {{"builtin:CAL20000+BL", "--seconds", "2"},  // noise reaches the device only
       [](ECG_HEADER** header) {
         return (*header = RHEOLoadDatabaseCTS_CSE(CAL20000, CTSCSE_Noise_BL)) != nullptr;
       },
       0, 2, 2000},
      {{"mit:" + kData + "/100s", "--start", "1", "--seconds", "2"},
       [&](ECG_HEADER** header) {
         *header = RHEOLoadMITHeader(record.c_str());
         return *header != nullptr && RHEOLoadMITDatabase(*header);
       },
       1, 2, 720},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    // Leaves out just the case that needs the recording; the generated and built-in sources are
    // checked either way.
    if (c.args[0].rfind("mit:", 0) == 0 && !HaveRecording(record)) continue;
    std::vector<std::string> args = {"preview"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--csv", m_dir.File("leads.csv"), "--precision", "9"});
    const Result result = RunCli(args);
    ASSERT_EQ(result.status, 0) << result.err;

    RHEOFreeECGHeader(m_header);
    // Cleared right after the free, because the next load may fail or may not touch the header at
    // all. TearDown would otherwise free the old pointer a second time.
    m_header = nullptr;
    ASSERT_TRUE(c.load(&m_header));
    const auto expected = LibraryPreview(c.start, c.seconds);
    std::string header;
    const auto rows = ParseCsv(ReadFile(m_dir.File("leads.csv")), &header);
    EXPECT_EQ(header, "time,I,II,III,aVR,aVL,aVF,V1,V2,V3,V4,V5,V6");
    // The library takes whole seconds, so for the half-second case it returns more rows than the
    // CSV has. The comparison therefore runs over the rows of the file, after their number has
    // been checked.
    ASSERT_EQ(rows.size(), c.rows);
    for (size_t n = 0; n < rows.size(); ++n)
      for (int column = 0; column < 13; ++column)
        // Six decimals for the time, --precision 9 for the millivolts, rounded.
        ASSERT_NEAR(rows[n][column], expected[n][column], column == 0 ? 5e-7 : 5e-10)
            << "row " << n << " column " << column;
  }
}

// One panel of a strip SVG: a lead over a stretch of time.
struct Panel {
  std::string lead, note;
  bool rhythm = false;
  double start = 0, end = 0;
  // Coordinates are in SVG units, where y grows downwards, so a higher voltage has a smaller y.
  // The pulse is empty for a panel outside the first column, and the trace is empty for a lead
  // without a signal.
  std::vector<std::pair<double, double>> pulse, trace;
  bool clipMark = false, noSignal = false;
};

// Cuts the SVG into its panel groups and reads each one by searching for its class names. The text
// of a group ends at the first closing tag of a group, so a panel must not contain nested groups.
std::vector<Panel> Panels(const std::string& svg) {
  std::vector<Panel> panels;
  for (size_t at = 0; (at = svg.find("<g class=\"", at)) != std::string::npos; ++at) {
    const std::string kind = Between(svg.substr(at), "<g class=\"", "\"");
    // Other groups, such as the grid, share the same opening text and are passed over.
    if (kind != "lead" && kind != "rhythm") continue;
    const std::string group = svg.substr(at, svg.find("</g>", at) - at);
    Panel panel;
    panel.rhythm = kind == "rhythm";
    panel.lead = Between(group, "data-lead=\"", "\"");
    panel.start = std::stod(Between(group, "data-start=\"", "\""));
    panel.end = std::stod(Between(group, "data-end=\"", "\""));
    // The inner cut leaves the rest of the tag and the name, as in ' x="5">II', without the '<'
    // that followed. Putting a '<' back gives the outer cut its end mark, and II remains. The name
    // drawn has to equal the one in the data attribute.
    EXPECT_EQ(Between(Between(group, "class=\"lead-name\"", "</text>") + "<", ">", "<"),
              panel.lead);
    // Without a note the inner cut is empty, no '>' is found, and the result is an empty string.
    panel.note = Between(Between(group, "class=\"lead-note\"", "</text>") + "<", ">", "<");
    panel.pulse = Points(Between(Between(group, "class=\"calibration\"", "/>"), "points=\"", "\""));
    panel.trace = Points(Between(Between(group, "class=\"trace\"", "/>"), "points=\"", "\""));
    panel.clipMark = group.find("class=\"clip-mark\"") != std::string::npos;
    panel.noSignal = group.find("class=\"no-signal\"") != std::string::npos;
    panels.push_back(panel);
  }
  return panels;
}

// The x of every "M x y" of a path.
std::vector<double> PathStarts(const std::string& d) {
  // Each number is read from just behind an M up to the first character that cannot belong to it:
  // "M10 5V90M72.5 5" gives 10 and 72.5. An empty path gives no values, which suits a layout with
  // a single column.
  std::vector<double> xs;
  for (size_t at = 0; (at = d.find('M', at)) != std::string::npos; ++at)
    xs.push_back(std::stod(d.substr(at + 1)));
  return xs;
}

// Each clinical layout at each scale: the leads where the layout puts them, in time order across
// the columns, with the rhythm strip and the column boundaries of 3x4; 1 mm is one SVG unit, so
// one second is `speed` units and one millivolt `gain` units.
TEST_F(CliTest, PreviewSvgDrawsEachLayoutToScale) {
  const struct {
    std::vector<std::string> options;  // after the SOURCE
    double seconds, speed, gain;
    int columns;
    bool rhythm;
  } cases[] = {
      {{"--seconds", "10", "--layout", "12x1"}, 10, 25, 10, 1, false},
      {{"--seconds", "4"}, 4, 25, 5, 1, false},  // 12x1 is the default for all but 10 s
      {{"--seconds", "5", "--layout", "6x2", "--speed", "50", "--gain", "5"}, 5, 50, 5, 2, false},
      {{"--seconds", "10", "--layout", "6x2", "--gain", "20"}, 10, 25, 20, 2, false},
      {{"--seconds", "10"}, 10, 25, 10, 4, true},  // 3x4, the default for 10 s
      {{"--seconds", "00:05", "--layout", "3x4", "--speed", "50", "--gain", "20"}, 5, 50, 20, 4,
       true},
  };
  // Peak of the 0.6 mV peak-to-peak sine in each lead: III = 0, aVL = aVF = half, aVR inverted.
  const std::map<std::string, double> peaks = {
      {"I", 0.3}, {"II", 0.3}, {"III", 0}, {"aVR", 0.3}, {"aVL", 0.15}, {"aVF", 0.15},
      {"V1", 0.3}, {"V2", 0.3}, {"V3", 0.3}, {"V4", 0.3}, {"V5", 0.3}, {"V6", 0.3}};
  const std::vector<std::vector<std::string>> columnLeads = {
      {"I", "II", "III", "aVR", "aVL", "aVF", "V1", "V2", "V3", "V4", "V5", "V6"},
      {"I", "II", "III", "aVR", "aVL", "aVF", "|", "V1", "V2", "V3", "V4", "V5", "V6"},
      {"I", "II", "III", "|", "aVR", "aVL", "aVF", "|", "V1", "V2", "V3", "|", "V4", "V5", "V6"}};
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& option : c.options) shown += option + " ";
    SCOPED_TRACE(shown);
    const std::string svgPath = m_dir.File("strip.svg");
    std::vector<std::string> args = {"preview", "sine:1:0.6"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    if (c.gain != 10) args.insert(args.end(), {"--gain", std::to_string(static_cast<int>(c.gain))});
    args.insert(args.end(), {"--svg", svgPath});
    const Result result = RunCli(args);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string svg = ReadFile(svgPath);
    std::string why;
    ASSERT_TRUE(WellFormed(svg, &why)) << why;
    EXPECT_NE(svg.find("width=\"297mm\" height=\"210mm\" viewBox=\"0 0 297 210\""),
              std::string::npos) << "an A4 landscape page, one unit a millimetre";
    EXPECT_NE(svg.find("class=\"grid-1mm\""), std::string::npos);
    EXPECT_NE(svg.find("class=\"grid-5mm\""), std::string::npos);

    const std::vector<Panel> panels = Panels(svg);
    ASSERT_EQ(panels.size(), c.rhythm ? 13u : 12u);
    // A page holds 250 mm of trace; its columns share it.
    const double width = 250 / c.speed / c.columns;
    std::vector<std::string> order;
    double columnStartX = 0;
    for (size_t n = 0; n < 12; ++n) {
      const Panel& panel = panels[n];
      SCOPED_TRACE(panel.lead);
      const int column = static_cast<int>(n) / (12 / c.columns);
      if (n > 0 && n % (12 / c.columns) == 0) order.push_back("|");
      order.push_back(panel.lead);
      EXPECT_NEAR(panel.start, column * width, 1e-3) << "columns in time order";
      EXPECT_NEAR(panel.end - panel.start, width, 1e-3);
      // A flat lead (III) is a straight run, drawn with few points.
      ASSERT_GT(panel.trace.size(), peaks.at(panel.lead) > 0 ? 50u : 1u);
      if (n % (12 / c.columns) == 0 && column == 0) columnStartX = panel.trace.front().first;
      EXPECT_NEAR(panel.trace.front().first, columnStartX + column * width * c.speed, 0.05);
      EXPECT_NEAR(panel.trace.back().first - panel.trace.front().first,
                  (std::min(width, c.seconds - column * width) - 0.001) * c.speed, 0.1)
          << c.speed << " mm/s";
      double low = 1e9, high = -1e9;
      for (const auto& [x, y] : panel.trace) {
        low = std::min(low, y);
        high = std::max(high, y);
      }
      EXPECT_NEAR(high - low, 2 * peaks.at(panel.lead) * c.gain, 0.05) << c.gain << " mm/mV";
      if (column == 0) {
        // The pulse: 1 mV at the gain, 200 ms at the speed, ending where the trace starts.
        ASSERT_EQ(panel.pulse.size(), 6u);
        EXPECT_DOUBLE_EQ(panel.pulse[1].second - panel.pulse[2].second, c.gain);
        EXPECT_NEAR(panel.pulse[3].first - panel.pulse[2].first, 0.2 * c.speed, 1e-9);
        EXPECT_NEAR(panel.pulse[5].first, panel.trace.front().first, 0.05);
        EXPECT_NEAR((high + low) / 2, panel.pulse[0].second, 0.05) << "centred on the baseline";
      } else {
        EXPECT_TRUE(panel.pulse.empty());
      }
      EXPECT_FALSE(panel.clipMark);
      EXPECT_EQ(panel.note, "");
    }
    EXPECT_EQ(order, columnLeads[c.columns == 1 ? 0 : c.columns == 2 ? 1 : 2]);
    const std::vector<double> marks =
        PathStarts(Between(Between(svg, "class=\"column-mark\"", "/>"), "d=\"", "\""));
    ASSERT_EQ(marks.size(), static_cast<size_t>(c.columns - 1));
    for (size_t m = 0; m < marks.size(); ++m)
      EXPECT_NEAR(marks[m] - columnStartX, (m + 1) * 250.0 / c.columns, 0.05)
          << "column boundaries every " << width << " s";
    if (c.rhythm) {
      const Panel& rhythm = panels[12];
      EXPECT_TRUE(rhythm.rhythm);
      EXPECT_EQ(rhythm.lead, "II");
      EXPECT_NEAR(rhythm.end - rhythm.start, 250 / c.speed, 1e-3) << "the whole page";
      EXPECT_NEAR(rhythm.trace.back().first - rhythm.trace.front().first,
                  (c.seconds - 0.001) * c.speed, 0.1);
    }
  }
}

// Asks the shell whether it can find the program, with the output discarded. The name goes into
// the command unquoted, so it has to be a plain word.
bool HaveProgram(const char* name) {
  const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// What a program prints on its standard output.
std::string Output(const std::string& command) {
  // The command runs through the shell, so file names are quoted by the caller. A command that
  // cannot be started gives an empty string, and its exit status is not looked at, so a failure
  // shows up as missing text.
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  pclose(pipe);
  return text;
}

// A strip longer than a page continues on further pages, each with the source, the scale, the
// layout, its time ruler and its page number.
TEST_F(CliTest, PdfReportHasAPagePerTenSeconds) {
#ifndef RHEO_HAVE_CAIRO
  // The skip returns from the test, so what follows is compiled but not run in such a build.
  GTEST_SKIP() << "built without cairo: no PDF";
#endif
  if (!HaveProgram("pdftotext") || !HaveProgram("pdfinfo"))
    GTEST_SKIP() << "pdftotext and pdfinfo (poppler-utils) are needed";
  const std::string pdf = m_dir.File("report.pdf");
  // At 25 mm/s a page holds 10 s, so 25 s fill two pages and half of a third.
  const Result result = RunCli({"preview", "sine:1:1", "--seconds", "25", "--pdf", pdf});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(Output("pdfinfo '" + pdf + "'").find("Pages:           3"), std::string::npos);
  const std::string text = Output("pdftotext -layout '" + pdf + "' -");
  for (const char* expected : {"sine:1:1: 0 s to 25 s", "25 mm/s, 10 mm/mV, layout 12x1, page 1 of 3",
                               "page 3 of 3", "previewed", "aVR", "V6", "20 s", "25 s"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << " in\n" << text;
  // Pages end in a form feed: the second page's time ruler runs from 10 s to 20 s.
  std::istringstream second(text.substr(text.find('\f') + 1));
  std::string line;
  // Moves on to the line with "previewed", because the time ruler is the line right after it in
  // the extracted text.
  while (std::getline(second, line) && line.find("previewed") == std::string::npos) {
  }
  std::getline(second, line);
  std::istringstream ruler(line);
  std::vector<std::string> labels{std::istream_iterator<std::string>(ruler), {}};
  // The ruler has the eleven labels from 10 s to 20 s. Each number and its unit are separate
  // words, which makes 22, and the last number is the last word but one.
  ASSERT_EQ(labels.size(), 22u) << line;
  EXPECT_EQ(labels.front(), "10");
  EXPECT_EQ(labels[labels.size() - 2], "20");
}

// Values far outside what a trace may use are drawn at its edge and marked: in 12x1 the paper's
// (a trace crosses into the neighbouring rows), in the column layouts the band's. Leads without a
// signal are grey lines labelled so, and limb leads derived from an absent I say what they repeat.
TEST_F(CliTest, StripsClipToTheirBandAndSayWhatHasNoSignal) {
  const std::string svgPath = m_dir.File("clipped.svg");
  Result result = RunCli({"preview", "fixed:-9", "--seconds", "1", "--svg", svgPath});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "rheo preview: 1000 samples leave the device's output range of -5..+5 mV "
                        "and would be played clipped on I, II, V1, V2, V3, V4, V5, V6.\n");
  constexpr double kPaperTop = 25, kPaperBottom = 205;
  int clipped = 0;
  for (const Panel& panel : Panels(ReadFile(svgPath))) {
    SCOPED_TRACE(panel.lead);
    if (panel.lead == "III") continue;  // II - I = 0
    // -9 mV at 10 mm/mV runs 90 mm from a 15 mm row's baseline: across the rows below, held
    // and marked only at the paper's edge.
    const double y = panel.trace.back().second;
    for (const auto& point : panel.trace) ASSERT_DOUBLE_EQ(point.second, y);
    EXPECT_GE(y, kPaperTop - 1e-9);
    EXPECT_LE(y, kPaperBottom + 1e-9);
    const bool atEdge = std::fabs(y - kPaperTop) < 1e-9 || std::fabs(y - kPaperBottom) < 1e-9;
    EXPECT_EQ(panel.clipMark, atEdge) << y;
    clipped += atEdge;
    if (panel.lead == "I") {
      EXPECT_GT(y, panel.pulse.at(0).second + 15) << "into the rows below";
    }
  }
  EXPECT_GT(clipped, 0);
  result = RunCli({"preview", "fixed:-9", "--seconds", "1", "--layout", "6x2", "--svg", svgPath});
  ASSERT_EQ(result.status, 0) << result.err;
  for (const Panel& panel : Panels(ReadFile(svgPath))) {
    SCOPED_TRACE(panel.lead);
    if (panel.lead == "III") continue;
    // In a 30 mm band of 6x2, whose baseline the pulse starts from (18 mm above it).
    const double baseline = panel.pulse.empty() ? -1 : panel.pulse.at(0).second;
    for (const auto& [x, y] : panel.trace) {
      if (baseline < 0) break;
      ASSERT_LE(y, baseline + 12 + 1e-9);
      ASSERT_GE(y, baseline - 18 - 1e-9);
    }
  }

  const std::string record = kData + "/100s.hea";
  if (!std::filesystem::exists(record)) GTEST_SKIP() << "recording " << record << " not found";
  result = RunCli({"preview", record, "--svg", svgPath});  // 10 s: 3x4
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out.substr(0, result.out.find('\n')),
            "MLII -> II, V5 -> V5, unmapped: I III aVR aVL aVF V1 V2 V3 V4 V6");
  const std::map<std::string, std::string> notes = {
      {"I", "no signal"},  {"II", ""}, {"III", "= II, no I"}, {"aVR", "= -II/2, no I"},
      {"aVL", "= -II/2, no I"}, {"aVF", "= II, no I"}, {"V1", "no signal"}, {"V2", "no signal"},
      {"V3", "no signal"}, {"V4", "no signal"}, {"V5", ""}, {"V6", "no signal"}};
  for (const Panel& panel : Panels(ReadFile(svgPath))) {
    SCOPED_TRACE(panel.lead);
    EXPECT_EQ(panel.note, notes.at(panel.lead));
    EXPECT_EQ(panel.noSignal, panel.note == "no signal");
    EXPECT_EQ(panel.trace.empty(), panel.noSignal) << "no trace that looks recorded";
  }
}

// A record's missing samples ("no sample" codes) are a gap in the strip, drawn like an absent
// lead instead of the value the library holds there, in the preview and in what was played; and
// a record without one of its signal files is previewed with the signals present, the others
// named on standard error.
TEST_F(CliTest, StripsDrawGapsAndMissingSignalFilesAreNamed) {
  // One signal at 100/s, 2 s: a 1 mV square wave with no sample from 0.5 s to 1.1 s.
  std::string bytes;
  for (int f = 0; f < 200; ++f) {
    const int v = f >= 50 && f < 110 ? -32768 : (f / 20) % 2 == 0 ? 1000 : -1000;
    bytes.push_back(static_cast<char>(v & 0xFF));
    bytes.push_back(static_cast<char>((v >> 8) & 0xFF));
  }
  std::ofstream(m_dir.File("gap.dat"), std::ios::binary) << bytes;
  std::ofstream(m_dir.File("gap.hea"))
      << "gap 3 100 200\ngap.dat 16 1000/mV 16 0 0 0 0 II\n"
      << "lost.dat 16 1000/mV 16 0 0 0 0 V1\nlost.dat 16 1000/mV 16 0 0 0 0 V2\n";
  const std::string svgPath = m_dir.File("gap.svg");
  Result result = RunCli({"preview", m_dir.File("gap.hea"), "--seconds", "2", "--svg", svgPath});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "rheo preview: gap: signals V1, V2 not read (signal file " +
                            m_dir.File("lost.dat") + ": not found).\n");
  const std::string previewed = ReadFile(svgPath);
  // What the device played of it shows the same gap, on the output's clock.
  StartSimulator(0);
  result = RunCli({"play", m_dir.File("gap.hea"), "--quiet", "--svg", svgPath});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string played = ReadFile(svgPath);
  // Looped, each pass plays the gap again: from 0.5 s and from 2.5 s of 3.
  result = RunCli({"play", m_dir.File("gap.hea"), "--quiet", "--loop", "--seconds", "3",
                   "--layout", "12x1", "--svg", svgPath});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string looped = ReadFile(svgPath);
  const size_t second = looped.find("data-lead=\"II\"");
  ASSERT_NE(second, std::string::npos);
  const std::string loopedII = looped.substr(second, looped.find("</g>", second) - second);
  const std::string gaps = Between(Between(loopedII, "class=\"no-signal\"", "/>"), "d=\"", "\"");
  EXPECT_EQ(std::count(gaps.begin(), gaps.end(), 'M'), 2) << gaps;
  // The header names the record, not the path it was read from.
  const auto title = [](const std::string& svg) {
    return Between(Between(svg, "class=\"title\"", "</text>") + "<", ">", "<");
  };
  EXPECT_EQ(title(previewed), "gap: 0 s to 2 s");
  EXPECT_EQ(title(played).rfind("what ", 0), 0u) << title(played);
  EXPECT_NE(title(played).find(" played of gap from 0 s"), std::string::npos) << title(played);
  EXPECT_NE(played.find("100 samples/s, 00:00:02.000 long"), std::string::npos);
  for (const std::string* svg : {&previewed, &played}) {
    SCOPED_TRACE(svg == &previewed ? "preview" : "play");
    const size_t at = svg->find("data-lead=\"II\"");
    ASSERT_NE(at, std::string::npos);
    const std::string group = svg->substr(at, svg->find("</g>", at) - at);
    EXPECT_EQ(Between(Between(group, "class=\"gap-note\"", "</text>") + "<", ">", "<"), "no signal");
    // The gap's grey line, and the trace on both sides of it but not within.
    const std::string gap = Between(Between(group, "class=\"no-signal\"", "/>"), "d=\"M", "\"");
    ASSERT_FALSE(gap.empty());
    const double x0 = std::stod(gap), x1 = std::stod(gap.substr(gap.find('H') + 1));
    EXPECT_NEAR(x1 - x0, 0.6 * 25, 0.01);  // 0.6 s at 25 mm/s
    int traces = 0, before = 0, after = 0;
    for (size_t t = 0; (t = group.find("class=\"trace\"", t)) != std::string::npos; ++t) {
      ++traces;
      for (const auto& [x, y] : Points(Between(group.substr(t), "points=\"", "\""))) {
        ASSERT_TRUE(x <= x0 + 1e-6 || x >= x1 - 1e-6) << x << " lies in the gap";
        (x < x0 + 1e-6 ? before : after)++;
      }
    }
    EXPECT_EQ(traces, 2);
    EXPECT_GT(before, 0);
    EXPECT_GT(after, 0);
  }
}

// What the library reported while the device played, against the simulator's capture of the
// same run, and that capture drawn again by `rheo strip`.
TEST_F(CliTest, PlayWritesWhatWasPlayedAndStripDrawsTheCapture) {
  devsim::Options options;
  options.capturePath = m_dir.File("capture.csv");
  auto& simulator = StartSimulator(0, options);
  const std::string csvPath = m_dir.File("played.csv");
  Result result = RunCli({"play", "sine:2:3", "--seconds", "2", "--csv", csvPath});
  ASSERT_EQ(result.status, 0) << result.err;
  ASSERT_TRUE(simulator.WaitForCount(MessageKind::Close, 1, seconds(5)));
  const auto frames = simulator.PlayedFrames();
  std::string header;
  const auto rows = ParseCsv(ReadFile(csvPath), &header);
  EXPECT_EQ(header, "time,I,II,III,aVR,aVL,aVF,V1,V2,V3,V4,V5,V6");
  ASSERT_GE(rows.size(), 1900u);
  EXPECT_LE(rows.size(), 2000u) << "--seconds 2 at 1000 samples/s";
  size_t compared = 0;
  for (const auto& row : rows) {
    const size_t slot = static_cast<size_t>(std::llround(row[0] * 1000));
    if (slot >= frames.size()) continue;
    const auto leads = LeadsFromCodes(frames[slot], 12);
    ASSERT_NEAR(row[1], leads[0], kTwelveBitStepMv + 5e-4) << "I at " << row[0] << " s";
    ASSERT_NEAR(row[12], leads[11], kChestStepsMv + 5e-4) << "V6 at " << row[0] << " s";
    ++compared;
  }
  EXPECT_GE(compared, 1900u);
  simulator.Stop();

  const std::string svgPath = m_dir.File("played.svg");
  StartSimulator(1);
  result = RunCli({"play", "sine:2:3", "--seconds", "2", "--port", "1", "--svg", svgPath});
  ASSERT_EQ(result.status, 0) << result.err;
  std::string svg = ReadFile(svgPath);
  std::string why;
  EXPECT_TRUE(WellFormed(svg, &why)) << why;
  EXPECT_NE(svg.find("played on TA1605123 (12-bit DAC)"), std::string::npos);
  EXPECT_EQ(Panels(svg).size(), 12u) << "2 s: 12x1";
  // A record of 10 s played to its end, without --seconds: the resting-ECG page.
  result = RunCli({"play", "builtin:ANE20000", "--port", "1", "--svg", svgPath});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(Panels(ReadFile(svgPath)).size(), 13u) << "10 s: 3x4 and the rhythm strip";

  // The capture holds every slot played on port 0; decoded, it is the same sine.
  const std::string stripPath = m_dir.File("capture.svg");
  result = RunCli({"strip", options.capturePath, "--dac", "12", "--layout", "6x2", "--gain", "5",
                   "--svg", stripPath});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "wrote " + stripPath + ": " + std::to_string(frames.size()) +
                            " slots of 12-bit codes at 1000 samples/s\n");
  svg = ReadFile(stripPath);
  const std::vector<Panel> panels = Panels(svg);
  ASSERT_EQ(panels.size(), 12u);
  EXPECT_NE(svg.find("decoded from 12-bit DAC codes"), std::string::npos);
  double low = 1e9, high = -1e9;
  for (const auto& [x, y] : panels[0].trace) {
    low = std::min(low, y);
    high = std::max(high, y);
  }
  EXPECT_NEAR(high - low, 15, 0.1) << "3 mV peak to peak at 5 mm/mV";
  result = RunCli({"strip", options.capturePath, "--dac", "16", "--svg", stripPath});
  EXPECT_EQ(result.status, 0) << "12-bit codes are within the 16-bit range: " << result.err;

  // Two runs of 500 slots, at 500 and at 1000 samples/s: 1 s and 0.5 s, each at its own rate.
  std::string twoRuns = "index,c0,c1,c2,c3,c4,c5,c6,c7\n";
  for (int run = 0; run < 2; ++run) {
    twoRuns += run == 0 ? "# run 500 at 10.0\n" : "# run 1000 at 11.5\n";
    for (int n = 0; n < 500; ++n)
      twoRuns += std::to_string(run * 500 + n) + ",2048,2048,2048,2048,2048,2048,2048,2048\n";
    twoRuns += "# end 500 0 at 11.0\n";
  }
  std::ofstream(m_dir.File("two-runs.csv")) << twoRuns;
  result = RunCli({"strip", m_dir.File("two-runs.csv"), "--dac", "12", "--svg", stripPath});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "wrote " + stripPath + ": 1000 slots of 12-bit codes in 2 runs, each at "
                        "its own rate\n");
  const std::vector<Panel> drawn = Panels(ReadFile(stripPath));
  ASSERT_FALSE(drawn.at(0).trace.empty());
  EXPECT_NEAR(drawn[0].trace.back().first - drawn[0].trace.front().first, 1.5 * 25, 0.2)
      << "1.5 s at 25 mm/s";
}

// --map chooses the signal of each output, through the library: what it reports follows.
TEST_F(CliTest, MapChangesWhichSignalDrivesAnOutput) {
  const std::string record = kData + "/100s.hea";
  if (!std::filesystem::exists(record)) GTEST_SKIP() << "recording " << record << " not found";
  const std::string mapped = m_dir.File("mapped.csv"), plain = m_dir.File("plain.csv");
  // Swaps the roles on purpose: V5 moves to II, and MLII moves to V1. Output V5 is then left
  // without a signal and has to read exactly 0.
  Result result = RunCli({"preview", record, "--seconds", "2", "--map", "II=V5,V1=MLII",
                          "--csv", mapped, "--precision", "6"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out.substr(0, result.out.find('\n')),
            "MLII -> V1, V5 -> II, unmapped: I III aVR aVL aVF V2 V3 V4 V5 V6");
  result = RunCli({"preview", record, "--seconds", "2", "--csv", plain, "--precision", "6"});
  ASSERT_EQ(result.status, 0) << result.err;
  std::string header;
  const auto swapped = ParseCsv(ReadFile(mapped), &header);
  const auto original = ParseCsv(ReadFile(plain), &header);
  ASSERT_EQ(swapped.size(), original.size());
  for (size_t n = 0; n < swapped.size(); ++n) {
    // Exact comparison works because both files print the same samples with the same six decimals.
    // Columns 2, 7 and 11 are II, V1 and V5, counted with the time as column 0.
    ASSERT_EQ(swapped[n][2], original[n][11]) << "II now carries V5, row " << n;
    ASSERT_EQ(swapped[n][7], original[n][2]) << "V1 now carries MLII, row " << n;
    ASSERT_EQ(swapped[n][11], 0) << "V5 has no signal left";
  }

  // Play shows the mapped leads and reports them in its summary.
  StartSimulator(0);
  result = RunCli({"play", record, "--seconds", "1", "--map", "I=MLII", "--json"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("\"mapping\":\"MLII -> I, V5 -> V5, unmapped: II III aVR aVL aVF V1 V2 "
                            "V3 V4 V6\""),
            std::string::npos) << result.out;

  // Two different mistakes: a target lead that the device derives by itself, and a source label
  // that the record does not have. Each message lists the choices that would have been accepted.
  const struct {
    const char* map;
    std::string message;
  } refused[] = {
      {"aVF=MLII", "rheo preview: --map: 'aVF' is not an output of the simulator; the outputs are "
                   "I, II, V1, V2, V3, V4, V5 and V6 (III, aVR, aVL and aVF follow from I and II)."},
      {"II=ABP", "rheo preview: --map: 'ABP' is not a signal of the record; its signals are "
                 "'MLII', 'V5'."},
  };
  for (const auto& c : refused) {
    result = RunCli({"preview", record, "--map", c.map, "--csv", mapped});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, c.message + "\n");
  }
}

// Record names as the PhysioNet tools take them, times in their forms, '-' for standard output.
TEST_F(CliTest, FieldConventionsForNamesTimesAndStandardOutput) {
  const std::string record = kData + "/100s.hea";
  if (!std::filesystem::exists(record)) GTEST_SKIP() << "recording " << record << " not found";
  // Two folders separated by a space, the first of which does not exist. The record is found only
  // if the search goes on to the second.
  setenv("WFDB", (m_dir.Path() + "/none " + kData).c_str(), 1);
  // The start is 1 s and the length 2.5 s, which at 360 samples/s is 900 rows.
  Result result = RunCli({"preview", "100s", "--start", "0:01", "--seconds", "00:00:02.500",
                          "--csv", "-"});
  unsetenv("WFDB");
  ASSERT_EQ(result.status, 0) << result.err;
  // Standard output carries the CSV here, so the mapping and the closing sentence have to go to
  // standard error. Otherwise they would end up among the data.
  EXPECT_EQ(result.err, "MLII -> II, V5 -> V5, unmapped: I III aVR aVL aVF V1 V2 V3 V4 V6\n"
                        "wrote standard output: 900 samples of 12 leads at 360 samples/s from 1 s\n");
  std::string header;
  const auto rows = ParseCsv(result.out, &header);
  ASSERT_EQ(rows.size(), 900u);
  EXPECT_DOUBLE_EQ(rows.front()[0], 1.0);
  // Three decimals by default.
  const std::string firstRow = result.out.substr(result.out.find('\n') + 1,
                                                 result.out.find('\n', result.out.find('\n') + 1) -
                                                     result.out.find('\n') - 1);
  // The time and its comma take nine characters, so the search from index 9 finds the comma after
  // lead I. That lead has no signal and reads 0.000, so the length alone shows the number of
  // decimals.
  EXPECT_EQ(firstRow.substr(0, firstRow.find(',', 9) + 1).size(), std::string("1.000000,0.000,").size())
      << firstRow;

  // A fractional start the library cannot give is cut from the second it can.
  result = RunCli({"preview", record, "--start", "1.5", "--seconds", "1", "--csv", "-"});
  ASSERT_EQ(result.status, 0) << result.err;
  const auto cut = ParseCsv(result.out, &header);
  ASSERT_EQ(cut.size(), 360u);
  // 1.5 s times 360 is sample 540; the first row may lie one sample period away from the time
  // asked for.
  EXPECT_NEAR(cut.front()[0], 1.5, 1.0 / 360);

  result = RunCli({"preview", "sine:1:1", "--seconds", "1", "--svg", "-"});
  ASSERT_EQ(result.status, 0) << result.err;
  std::string why;
  EXPECT_TRUE(WellFormed(result.out, &why)) << why;
  // A program that took the dash for a file name would have left such a file in the current
  // folder.
  EXPECT_FALSE(std::filesystem::exists("-"));

  // An ending in capitals is the same kind.
  std::filesystem::copy_file(record, m_dir.File("100S.HEA"));
  // The data file keeps its lower-case name, because it is looked up under the name written inside
  // the header and not under the header's own.
  std::filesystem::copy_file(kData + "/100s.dat", m_dir.File("100s.dat"));
  result = RunCli({"preview", m_dir.File("100S.HEA"), "--seconds", "1", "--csv", "-"});
  EXPECT_EQ(result.status, 0) << result.err;
  if (std::filesystem::exists(kData + "/100s.edf")) {
    std::filesystem::copy_file(kData + "/100s.edf", m_dir.File("100S.EDF"));
    result = RunCli({"preview", m_dir.File("100S.EDF"), "--seconds", "1", "--csv", "-"});
    EXPECT_EQ(result.status, 0) << result.err;
  }
}

// `ann` lists 100s.atr as the field's tools do.
TEST_F(CliTest, AnnListsTheAnnotationsOfARecord) {
  const std::string record = kData + "/100s";
  if (!std::filesystem::exists(record + ".atr")) GTEST_SKIP() << record << ".atr not found";
  Result result = RunCli({"ann", record});
  ASSERT_EQ(result.status, 0) << result.err;
  std::istringstream lines(result.out);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line.substr(0, 4), "time");
  std::map<std::string, int> types;
  std::vector<std::string> listed;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string time, sample, type;
    fields >> time >> sample >> type;
    // Counts the annotations by type while the lines are kept for the column checks. Splitting at
    // white space is enough for the first three fields.
    ++types[type];
    listed.push_back(line);
  }
  EXPECT_EQ(listed.size(), 75u);
  EXPECT_EQ(types, (std::map<std::string, int>{{"+", 1}, {"A", 1}, {"N", 73}}));
  // The rhythm at the start, its text "(N"; the premature atrial beat at sample 2044.
  EXPECT_EQ(listed[0].substr(0, 26), "00:00:00.050          18  ");
  EXPECT_NE(listed[0].find("  (N"), std::string::npos);
  const auto atrial = std::find_if(listed.begin(), listed.end(), [](const std::string& l) {
    return l.find(" A ") != std::string::npos;
  });
  ASSERT_NE(atrial, listed.end());
  // Sample 2044 divided by 360 is about 5.678 s, and the listing has to round it in the same way
  // as FormatTime.
  EXPECT_EQ(atrial->substr(0, 26), FormatTime(2044 / 360.0) + "        2044  ");
}

// The listing's columns hold what the fields can: the largest subtype, channel and number, text
// to its last character, a code without a mnemonic, hours past 99 and a time and sample number
// wider than their columns, which push the rest along as the field's listings do.
TEST_F(CliTest, AnnListsEveryFieldInItsColumn) {
  std::ofstream(m_dir.File("wide.hea")) << "wide 1 1 2000000001\nwide.dat 16 200 16 0 0 0 0 I\n";
  WFDB_ANNOTATION annotations[3] = {};
  annotations[0] = {5, 1, 0, 3, 2, 7, "(AFIB"};
  annotations[1] = {367200, 5, 0, 1023, 1023, 1023, "abcdefghijklmnopqrstuvwxyz01234"};
  annotations[2] = {2000000000, 45, 0, 0, 0, 0, ""};
  ASSERT_TRUE(WFDBWriteAnnotations(m_dir.File("wide.atr").c_str(), annotations, 3))
      << RHEOGetLastError();
  const Result result = RunCli({"ann", m_dir.File("wide")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "time              sample  type  sub  chan  num  aux\n"
            "00:00:05.000           5     N    3     2    7  (AFIB\n"
            "102:00:00.000     367200     V 1023  1023 1023  abcdefghijklmnopqrstuvwxyz01234\n"
            "555555:33:20.000 2000000000  [45]    0     0    0  \n");
}

// --json: one object a JSON reader takes, with the same facts as the text.
TEST_F(CliTest, JsonSummariesParse) {
#ifndef RHEO_HAVE_NLOHMANN_JSON
  GTEST_SKIP() << "no JSON reader (nlohmann-json3-dev) to check the output with";
#else
  auto& simulator = StartSimulator(0);
  Result result = RunCli({"info", "--json"});
  ASSERT_EQ(result.status, 0) << result.err;
  nlohmann::json info = nlohmann::json::parse(result.out);
  EXPECT_EQ(info["serial_number"], "TA1605123");
  EXPECT_EQ(info["dac_bits"], 12);
  EXPECT_EQ(info["node"], simulator.NodePath());
  EXPECT_EQ(info["calibration"]["found"], false);

  result = RunCli({"play", "fixed:7", "--seconds", "1", "--json"});
  ASSERT_EQ(result.status, 0) << result.err;
  nlohmann::json play = nlohmann::json::parse(result.out);
  EXPECT_EQ(play["source"], "fixed:7");
  EXPECT_EQ(play["rate"], 1000);
  // About 1000 samples are played in the second and all of them lie outside the range. The low
  // bound allows for a late start.
  EXPECT_GT(play["clipped"]["samples"].get<int>(), 500);
  EXPECT_EQ(play["clipped"]["leads"],
            nlohmann::json::array({"I", "II", "V1", "V2", "V3", "V4", "V5", "V6"}));
  EXPECT_NE(result.err.find("left the device's output range of -5..+5 mV and were played clipped "
                            "on I, II, V1, V2, V3, V4, V5, V6."),
            std::string::npos) << result.err;

  const std::string record = kData + "/100s";
  // A plain return and not a skip, so the checks already made on info and play still count as a
  // passed test.
  if (!std::filesystem::exists(record + ".atr")) return;
  result = RunCli({"sigamp", record, "--json"});
  ASSERT_EQ(result.status, 0) << result.err;
  nlohmann::json sigamp = nlohmann::json::parse(result.out);
  std::string path = record;
  int count = 0;
  // The function takes a writable char pointer, hence the copy of the path. The array it returns
  // belongs to the caller and is given back with WFDBMemFree.
  double* amplitudes = WFDBSignalAmplitudeEx(path.data(), &count);
  ASSERT_EQ(count, 2);
  ASSERT_EQ(sigamp["signals"].size(), 2u);
  EXPECT_EQ(sigamp["method"], "peak-to-peak");
  EXPECT_EQ(sigamp["signals"][0]["label"], "MLII");
  EXPECT_EQ(sigamp["signals"][1]["label"], "V5");
  // Compared without a tolerance, so the JSON has to carry enough digits to restore the very same
  // double.
  EXPECT_EQ(sigamp["signals"][0]["adc_units"].get<double>(), amplitudes[0]);
  EXPECT_EQ(sigamp["signals"][1]["unit"], "mV");
  WFDBMemFree(amplitudes);

  // 100s is a minute long: the mix ends inside the clean lead-in, and says so.
  result = RunCli({"nst", record, record, m_dir.File("mix"), "--snr", "6", "--json"});
  ASSERT_EQ(result.status, 0) << result.err;
  nlohmann::json nst = nlohmann::json::parse(result.out);
  EXPECT_EQ(nst["header"], m_dir.File("mix") + ".hea");
  EXPECT_EQ(nst["snr_db"], 6);
  EXPECT_EQ(nst["noise_mixed"], false);
  EXPECT_NEAR(nst["signal_seconds"].get<double>(), 60, 0.5);

  result = RunCli({"ann", record, "--json"});
  ASSERT_EQ(result.status, 0) << result.err;
  nlohmann::json ann = nlohmann::json::parse(result.out);
  ASSERT_EQ(ann["annotations"].size(), 75u);
  EXPECT_EQ(ann["annotations"][0]["type"], "+");
  EXPECT_EQ(ann["annotations"][0]["aux"], "(N");
  EXPECT_EQ(ann["annotations"][1]["type"], "N");
  EXPECT_EQ(ann["annotations"][1]["sample"], 77);
#endif
}

TEST_F(CliTest, RecordToolsWriteAndMeasureRecords) {
  const std::string edf = kData + "/100s.edf";
  RHEO_SKIP_WITHOUT_RECORDING(edf);
  Result result = RunCli({"convert", "edf", edf, m_dir.Path()});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "wrote " + m_dir.File("100s.hea") + " and " + m_dir.File("100s.dat") + "\n");

  {
    std::ofstream aha(m_dir.File("1201.txt"), std::ios::binary);
    // Two sawtooth channels, one from 0 to 392 and one from 0 to -96, with a beat label on each
    // line. The block around the stream closes the file before the child reads it.
    for (int i = 0; i < 500; ++i) aha << (i % 50) * 8 << "," << -(i % 25) * 4 << ",\"N\"\n";
  }
  result = RunCli({"convert", "aha", m_dir.File("1201.txt"), m_dir.Path()});
  ASSERT_EQ(result.status, 0) << result.err;
  // The fields are the record name, two signals, 250 samples per second and the 500 lines written
  // above.
  EXPECT_NE(ReadFile(m_dir.File("1201.hea")).find("1201 2 250 500"), std::string::npos);

  // sigamp prints what the library measures, signal by signal.
  result = RunCli({"sigamp", m_dir.File("100s")});
  ASSERT_EQ(result.status, 0) << result.err;
  std::string path = m_dir.File("100s");
  int count = 0;
  double* amplitudes = WFDBSignalAmplitudeEx(path.data(), &count);
  ASSERT_EQ(count, 2);
  for (int i = 0; i < count; ++i) {
    char number[32];
    snprintf(number, sizeof number, "%.5f", amplitudes[i]);
    EXPECT_NE(result.out.find(number), std::string::npos) << result.out;
  }
  WFDBMemFree(amplitudes);

  result = RunCli({"nst", m_dir.File("100s"), m_dir.File("1201"), m_dir.File("mixed"), "--snr", "6"});
  ASSERT_EQ(result.status, 0) << result.err;
  // The converted 100s holds the EDF's seven data records of 10 s.
  EXPECT_EQ(result.out, "wrote " + m_dir.File("mixed") + ".hea and " + m_dir.File("mixed") +
                            ".dat with no noise mixed: '" + m_dir.File("100s") +
                            "' holds 70.0 s of signal, and noise is mixed only after the first "
                            "300 s.\n");
  std::string signal = m_dir.File("100s"), noise = m_dir.File("1201"), own = m_dir.File("own");
  // The same mix is made through the library under another name. Just the data files can be equal,
  // since the header holds the record's own name.
  ASSERT_TRUE(WFDBNoiseTest(signal.data(), noise.data(), own.data(), 6));
  EXPECT_EQ(ReadFile(m_dir.File("mixed.dat")), ReadFile(m_dir.File("own.dat")));
  // Two missing files would both read as empty and compare equal, so the size has to be checked as
  // well.
  EXPECT_GT(ReadFile(m_dir.File("mixed.dat")).size(), 0u);
  for (const char* record : {"100s.hea", "1201.hea", "mixed.hea"}) {
    EXPECT_TRUE(HeaderMatchesData(m_dir.File(record)));
  }
}

// Inputs of one record name share its files: convert edf replaces a record only when its header
// names the same input, or with --force.
TEST_F(CliTest, ConvertEdfReplacesAnotherFilesRecordOnlyWithForce) {
  const std::string edf = kData + "/100s.edf";
  RHEO_SKIP_WITHOUT_RECORDING(edf);
  const std::string out = m_dir.File("out"), header = m_dir.File("out/100s.hea");
  for (const char* folder : {"a", "b", "out", "plain"}) std::filesystem::create_directory(m_dir.File(folder));
  std::filesystem::copy_file(edf, m_dir.File("a/100s.edf"));
  std::filesystem::copy_file(edf, m_dir.File("b/100s.edf"));
  std::ofstream(m_dir.File("plain/100s.hea")) << "100s 1 360 1\n100s.dat 212 200 11 1024 0 0 0 MLII\n";
  auto source = [&] {
    const std::string text = ReadFile(header);
    const size_t at = text.find(" path=");
    return at == std::string::npos ? std::string() : text.substr(at + 6);
  };
  const struct {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string err;
    const char* source;  // the folder of the input the record there names afterwards
  } cases[] = {
      {"a new record", {"convert", "edf", m_dir.File("a/100s.edf"), out}, 0, "", "a"},
      {"the same input again", {"convert", "edf", m_dir.File("a/../a/100s.edf"), out}, 0, "", "a"},
      {"another input of that name", {"convert", "edf", m_dir.File("b/100s.edf"), out}, 1,
       "rheo convert: '" + header + "' was converted from another file, '" +
           m_dir.File("a/100s.edf") + "'; give --force to replace it.\n",
       "a"},
      {"another input, forced", {"convert", "edf", m_dir.File("b/100s.edf"), out, "--force"}, 0,
       "", "b"},
      {"--force for AHA", {"convert", "aha", m_dir.File("b/100s.txt"), out, "--force"}, 2,
       "rheo convert: --force is for EDF files, whose records name their source.\n", "b"},
  };
  for (const auto& c : cases) {
    const Result result = RunCli(c.args);
    EXPECT_EQ(result.status, c.status) << c.what << ": " << result.err;
    EXPECT_EQ(result.err, c.err) << c.what;
    EXPECT_EQ(source(), m_dir.File(std::string(c.source) + "/100s.edf") + "\n") << c.what;
  }
  // A record that names no EDF source is not replaced either.
  const std::string plain = ReadFile(m_dir.File("plain/100s.hea"));
  Result result = RunCli({"convert", "edf", m_dir.File("a/100s.edf"), m_dir.File("plain")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "rheo convert: '" + m_dir.File("plain/100s.hea") +
                            "' exists and was not converted from '" + m_dir.File("a/100s.edf") +
                            "'; give --force to replace it.\n");
  EXPECT_EQ(ReadFile(m_dir.File("plain/100s.hea")), plain);
  result = RunCli({"convert", "edf", m_dir.File("a/100s.edf"), m_dir.File("plain"), "--force"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(ReadFile(m_dir.File("plain/100s.hea")), plain);
  // A FIFO at the header's name is looked at without waiting on it, and not replaced.
  std::filesystem::create_directory(m_dir.File("fifo"));
  ASSERT_EQ(mkfifo(m_dir.File("fifo/100s.hea").c_str(), 0600), 0);
  result = RunCli({"convert", "edf", m_dir.File("a/100s.edf"), m_dir.File("fifo")});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("exists and was not converted from"), std::string::npos) << result.err;
  EXPECT_TRUE(std::filesystem::is_fifo(m_dir.File("fifo/100s.hea")));
}

// Noise is mixed from the 301st second on: a signal record of 300 s comes out clean, and says so.
TEST_F(CliTest, NstSaysWhenNoNoiseWasMixed) {
  {
    std::ofstream noise(m_dir.File("noise.hea"));
    // One signal at 10 samples/s and 400 samples, so the noise lasts 40 s and is much shorter than
    // the signal it is mixed into.
    noise << "noise 1 10 400\nnoise.dat 16 200 16 0 0 0 0 n\n";
    std::ofstream data(m_dir.File("noise.dat"), std::ios::binary);
    for (int f = 0; f < 400; ++f) {
      // Writes 16-bit samples with the low byte first. The high byte is 0 for 50 and -1, which is
      // 0xFF, for -50, as two's complement needs it.
      data.put(static_cast<char>(f % 3 == 0 ? 50 : -50)).put(f % 3 == 0 ? 0 : -1);
    }
  }
  // The boundary from both sides: at 10 samples/s, 3000 frames are exactly 300.0 s and get no
  // noise, while a single further frame is enough to have some mixed in.
  const struct {
    int frames;
    std::string said;
  } cases[] = {
      {3000, " with no noise mixed: '" + m_dir.File("sig") +
                 "' holds 300.0 s of signal, and noise is mixed only after the first 300 s.\n"},
      {3001, " at 6 dB\n"},
  };
  for (const auto& c : cases) {
    {
      std::ofstream header(m_dir.File("sig.hea"));
      header << "sig 1 10 " << c.frames << "\nsig.dat 16 200 16 0 0 0 0 s\n";
      std::ofstream data(m_dir.File("sig.dat"), std::ios::binary);
      for (int f = 0; f < c.frames; ++f) {
        data.put(static_cast<char>(f % 2 == 0 ? 100 : -100)).put(f % 2 == 0 ? 0 : -1);
      }
    }
    const Result result =
        RunCli({"nst", m_dir.File("sig"), m_dir.File("noise"), m_dir.File("out"), "--snr", "6"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "wrote " + m_dir.File("out") + ".hea and " + m_dir.File("out") + ".dat" +
                              c.said) << c.frames;
  }
}

// Each signal's amplitude is given in the unit its header names, or in millivolts where it names
// none (the header format's default): a blood pressure in mmHg is no millivolt.
TEST_F(CliTest, SigampGivesEachSignalsOwnUnit) {
  {
    std::ofstream header(m_dir.File("bp.hea"));
    // Four ways to state the gain: with a unit, without one, with a baseline in brackets before
    // the unit, and with a slash that no unit follows. The last one has to fall back to millivolts
    // just like the second.
    header << "bp 4 360 3600\n# comment line\nbp.dat 16 100/mmHg 16 0 0 0 0 ABP\n"
              "bp.dat 16 200 16 0 0 0 0 ECG\nbp.dat 16 1000(3)/uV 16 0 0 0 0 EEG\n"
              "bp.dat 16 50/ 16 0 0 0 0 RESP\n";
    std::ofstream data(m_dir.File("bp.dat"), std::ios::binary);
    for (int f = 0; f < 3600; ++f) {
      const int v = f % 2 == 0 ? 400 : -400;  // RMS 400 on every signal
      for (int i = 0; i < 4; ++i) {
        // Low byte first: -400 is 0xFE70 and is written as 0x70, 0xFE.
        data.put(static_cast<char>(v & 0xFF)).put(static_cast<char>(v >> 8));
      }
    }
  }
  const Result result = RunCli({"sigamp", m_dir.File("bp")});
  ASSERT_EQ(result.status, 0) << result.err;
  std::string path = m_dir.File("bp");
  int count = 0;
  double* amplitudes = WFDBSignalAmplitudeEx(path.data(), &count);
  ASSERT_EQ(count, 4);
  // The four signals hold identical samples, so one amplitude in converter units serves for all.
  // Dividing it by each gain gives the value expected in that signal's unit.
  const double amplitude = amplitudes[0];
  WFDBMemFree(amplitudes);
  ASSERT_GT(amplitude, 0.0);
  const struct {
    const char* label;
    double value;
    const char* unit;
  } lines[] = {{"ABP", amplitude / 100, "mmHg"},
               {"ECG", amplitude / 200, "mV"},
               {"EEG", amplitude / 1000, "uV"},
               {"RESP", amplitude / 50, "mV"}};
  for (const auto& line : lines) {
    char expected[64];
    snprintf(expected, sizeof expected, "%11.4f %s\n", line.value, line.unit);
    // The cut drops the line end, and it is added again because the expected text includes it.
    // This makes sure that nothing follows the unit.
    const std::string row = Between(result.out, std::string(" ") + line.label + " ", "\n") + "\n";
    EXPECT_NE(row.find(expected), std::string::npos) << line.label << ": " << result.out;
  }
}

TEST_F(CliTest, DemoPlaysABuiltinRecordAndDrawsWhatWasPlayed) {
  const std::string svgPath = m_dir.File("demo.svg");
  // The command brings its own virtual simulator, so none is started here.
  const Result result = RunCli({"demo", "--seconds", "1", "--svg", svgPath});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("playing builtin:ANE20000"), std::string::npos) << result.out;
  const std::string played = Between(result.out, "packets, ", " samples played");
  ASSERT_FALSE(played.empty()) << result.out;
  EXPECT_GE(std::stoi(played), 900);
  const std::string tree = Between(result.out, "virtual simulator at ", "/dev/ttyACM0");
  // The path is printed by the program, so its beginning is checked first. An empty or wrong match
  // would make the test for the removed folder below meaningless.
  ASSERT_EQ(tree.rfind("/tmp/rheo-demo-", 0), 0u) << result.out;
  EXPECT_FALSE(std::filesystem::exists(tree)) << "the demo's tree is removed";
  const std::string svg = ReadFile(svgPath);
  std::string why;
  EXPECT_TRUE(WellFormed(svg, &why)) << why;
  size_t rows = 0;
  // The closing quote in the search text keeps class names that merely begin with "lead" from
  // being counted.
  for (size_t at = 0; (at = svg.find("<g class=\"lead\"", at)) != std::string::npos; ++at) ++rows;
  EXPECT_EQ(rows, 12u);
}

TEST_F(CliTest, ErrorsAreOneSentenceNamingTheInput) {
  const std::string dir = m_dir.Path();
  std::ofstream(m_dir.File("junk.hea")) << "not a header\n";
  std::ofstream(m_dir.File("nodata.hea")) << "nodata 1 360 10\nnodata.dat 212 200 11 1024 0 0 0 MLII\n";
  std::ofstream(m_dir.File("unlabelled.hea")) << "unlabelled 1 360 4\nunlabelled.dat 16 200 16 0 0 0 0 pressure\n";
  std::ofstream(m_dir.File("unlabelled.dat")) << std::string(8, '\0');
  std::ofstream(m_dir.File("short.dcd")) << std::string(100, ' ');
  std::ofstream(m_dir.File("junk.edf")) << std::string(300, 'x');
  const std::string dev = TestLocations::Get().dev;
  const struct {
    std::vector<std::string> args;
    int status;
    std::string message;  // the whole of standard error
  } cases[] = {
      {{"play", "mit:" + dir + "/missing.hea"}, 1, "rheo play: '" + dir + "/missing.hea' does not exist."},
      {{"preview", dir + "/rec.txt", "--csv", "x"}, 2,
       "rheo preview: source '" + dir + "/rec.txt' is neither a known kind (mit:, aha:, cse:, "
       "native:, edf:, builtin:, sine:, triangle:, square:, rect:, tripulse:, cal:, autocal, "
       "fixed:) nor a path ending in .hea, .edf, .dcd or .ecg, nor a record name."},
      {{"preview", dir, "--csv", "x"}, 1,
       "rheo preview: record '" + dir + "' was not found: no '" + dir + ".hea' in the current "
       "folder (WFDB is not set)."},
      {{"play", "sine:1:2", "--start", "1.5"}, 2,
       "rheo play: --start 1.5 is not a whole second; the device starts playing only at whole "
       "seconds."},
      {{"play", "sine:1:2", "--seconds", "1:75"}, 2,
       "rheo play: --seconds expects a time from 0.001 to 10000000 s as SS, SS.sss, MM:SS or "
       "HH:MM:SS.sss, not '1:75'."},
      {{"play", "sine:1:2", "--start", "1:5"}, 2,
       "rheo play: --start expects a time from 0 to 1000000 s as SS, SS.sss, MM:SS or "
       "HH:MM:SS.sss, not '1:5'."},
      // Refused before the device is asked for, not after the output has played.
      {{"play", "sine:1:2", "--seconds", "30", "--svg", "x"}, 2,
       "rheo play: 30 s of strip need 3 pages at 25 mm/s, and an SVG holds one (10 s); write "
       "them with --pdf FILE, or give fewer --seconds."},
      {{"play", "builtin:ANE20000", "--csv", dir + "/absent/played.csv"}, 2,
       "rheo play: the folder of '" + dir + "/absent/played.csv' does not exist."},
      {{"preview", "sine:1:2", "--map", "II=MLII", "--csv", "x"}, 2,
       "rheo preview: --map changes which signal of a WFDB or EDF record drives an output; "
       "'sine:1:2' is not one."},
      {{"preview", "sine:1:2", "--seconds", "30", "--svg", "x"}, 1,
       "rheo preview: 30 s of strip need 3 pages at 25 mm/s, and an SVG holds one (10 s); write "
       "them with --pdf FILE, or give fewer --seconds."},
      {{"preview", "sine:1:2", "--layout", "12x1", "--gain", "20", "--svg", "x"}, 2,
       "rheo preview: --gain 20 needs rows taller than the 15 mm of --layout 12x1; use 6x2 or "
       "3x4, or a smaller gain."},
      {{"preview", "sine:1:2", "--speed", "30", "--svg", "x"}, 2,
       "rheo preview: --speed expects 25 or 50 (mm/s), not '30'."},
      {{"preview", "sine:1:2", "--layout", "4x3", "--svg", "x"}, 2,
       "rheo preview: --layout expects 12x1, 6x2 or 3x4, not '4x3'."},
      {{"preview", "sine:1:2", "--svg", "a", "--pdf", "b"}, 2,
       "rheo preview: give one of --svg FILE, --pdf FILE and --csv FILE."},
      {{"strip", m_dir.File("junk.hea"), "--dac", "12", "--svg", "x"}, 1,
       "rheo strip: '" + dir + "/junk.hea' is not a capture file: its first line is not the "
       "capture header \"index,c0,c1,c2,c3,c4,c5,c6,c7\"."},
      {{"strip", m_dir.File("junk.hea"), "--svg", "x"}, 2,
       "rheo strip: give the device's DAC width with --dac 12|16."},
      {{"ann", dir + "/missing"}, 1,
       "rheo ann: record '" + dir + "/missing' was not found: no header in the current folder "
       "(WFDB is not set)."},
      {{"ann", m_dir.File("junk.hea"), "--annotator", "../x"}, 2,
       "rheo ann: --annotator expects a name of letters, digits and '_', such as atr, not "
       "'../x'."},
      {{"preview", "mit:" + dir, "--csv", "x"}, 1, "rheo preview: '" + dir + "' is a directory, not a file."},
      {{"preview", m_dir.File("junk.hea"), "--csv", "x"}, 1,
       "rheo preview: " + dir + "/junk.hea: not a WFDB header that can be read."},
      {{"preview", m_dir.File("nodata.hea"), "--csv", "x"}, 1,
       "rheo preview: signal file " + dir + "/nodata.dat: not found."},
      {{"preview", m_dir.File("unlabelled.hea"), "--csv", "x"}, 1,
       "rheo preview: no signal of '" + dir + "/unlabelled.hea' is labelled with a lead the "
       "simulator outputs (labels 'pressure')."},
      {{"preview", "aha:" + m_dir.File("junk.hea"), "--csv", "x"}, 1,
       "rheo preview: '" + dir + "/junk.hea' is neither an AHA text file (.txt) nor an AHA binary "
       "file (.ecg)."},
      {{"preview", m_dir.File("short.dcd"), "--csv", "x"}, 1,
       "rheo preview: " + dir + "/short.dcd: not a CSE record (a DCD file with the samples its "
       "count gives, or text of twelve whole numbers a line)."},
      {{"preview", "edf:" + m_dir.File("junk.hea"), "--csv", "x"}, 1,
       "rheo preview: '" + dir + "/junk.hea' is not an EDF file: its name does not end in .edf."},
      {{"preview", m_dir.File("junk.edf"), "--csv", "x"}, 1,
       "rheo preview: " + dir + "/junk.edf: not an EDF file that can be converted."},
      {{"play", "builtin:NOPE"}, 1,
       "rheo play: unknown built-in record 'NOPE'; the records are ANE20000..ANE20002, "
       "CAL05000..CAL50000 and MA1_001..MA1_125 (the names of CTSCSE_Database in rheo/rheo.h)."},
      {{"play", "builtin:ANE20000+HUM"}, 1,
       "rheo play: unknown built-in noise 'HUM'; the noises are 50HZ, 60HZ, BL, BL_HF and HF_05, "
       "HF_10 .. HF_50."},
      {{"play", "sine:1"}, 2, "rheo play: source 'sine:1' is not of the form sine:HZ:MV with numbers."},
      {{"preview", "fixed:99", "--csv", "x"}, 2,
       "rheo preview: source 'fixed:99': fixed voltage 99 mV is outside -10..10 mV."},
      {{"play", "sine:1:2", "--port", "9"}, 1,
       "rheo play: no device connected within 5000 ms: " + dev + "/ttyACM9: no device node."},
      {{"info", "--port", "9", "--timeout", "300"}, 1,
       "rheo info: no device connected within 300 ms: " + dev + "/ttyACM9: no device node."},
      {{"info", "--timeout", "soon"}, 2,
       "rheo info: --timeout expects a whole number from 1 to 600000, not 'soon'."},
      {{"play", "sine:1:2", "--bogus"}, 2, "rheo play: unknown option '--bogus'; the options are --svg, --pdf, --layout, --speed, "
       "--gain, --csv, --precision, --port, --start, --seconds, --loop, --quiet, --map, --json "
       "and --log."},
      {{"dac", "1", "-x"}, 2, "rheo dac: unknown option '-x'; its only option is --port."},
      {{"sumstats", "--all"}, 2, "rheo sumstats: unknown option '--all'; the command takes no "
                                 "options."},
      {{"play", "cal:1:1", "--start", "10"}, 2,
       "rheo play: --start 10 is past the end of 'cal:1:1', which lasts 10 s."},
      {{"preview", "sine:1:2", "--svg", dir + "/no/such/dir/x.svg"}, 1,
       "rheo preview: cannot write '" + dir + "/no/such/dir/x.svg': No such file or directory."},
      {{"preview", "sine:1:2", "--svg", "a", "--csv", "b"}, 2,
       "rheo preview: give one of --svg FILE, --pdf FILE and --csv FILE."},
      {{"convert", "edf", m_dir.File("junk.hea"), dir}, 1,
       "rheo convert: '" + dir + "/junk.hea' is not an EDF file: its name does not end in .edf."},
      {{"convert", "aha", m_dir.File("junk.hea"), dir + "/none"}, 1,
       "rheo convert: '" + dir + "/none' is not a directory."},
      {{"sigamp", dir + "/missing"}, 1, "rheo sigamp: '" + dir + "/missing.hea' does not exist."},
      {{"nst", "a", "b", "c"}, 2, "rheo nst: give the ratio with --snr DB."},
      {{"nst", m_dir.File("junk"), m_dir.File("junk"), m_dir.File("a.b"), "--snr", "6"}, 2,
       "rheo nst: OUTPUT '" + dir + "/a.b' must end in a record name of 1 to 15 characters "
       "without '.'."},
      {{"dac", "5000"}, 2, "rheo dac: CODE must be a whole number from 0 to 4095, not '5000'."},
      {{"frobnicate"}, 2, "rheo: unknown command 'frobnicate'; run 'rheo --help' for the list."},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += arg + " ";
    SCOPED_TRACE(shown);
    const Result result = RunCli(c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, c.message + "\n");
    EXPECT_EQ(result.out, "");
  }
}

// Without its lock folder the library can claim no port: play and info name the folder rather
// than say that no simulator answered.
TEST_F(CliTest, AMissingLockFolderIsNamed) {
  StartSimulator(0);
  const std::string kept = TestLocations::Get().lock;
  const std::string missing = m_dir.File("no-lock-folder");
  setenv("RHEO_LOCK_DIR", missing.c_str(), 1);
  const Result info = RunCli({"info"});
  const Result play = RunCli({"play", "sine:1:1", "--seconds", "1"});
  setenv("RHEO_LOCK_DIR", kept.c_str(), 1);
  EXPECT_EQ(info.status, 1);
  EXPECT_EQ(info.err, "rheo info: the lock folder '" + missing + "' does not exist (RHEO_LOCK_DIR "
                      "sets it).\n");
  EXPECT_EQ(play.status, 1);
  EXPECT_EQ(play.err, "rheo play: the lock folder '" + missing + "' does not exist (RHEO_LOCK_DIR "
                      "sets it).\n");
}

// A report goes to a new file renamed over its name: a link planted there is replaced by nothing
// and its target stays as it was, a FIFO is refused rather than waited on, and a regular file of
// that name is replaced whole.
TEST_F(CliTest, ReportsNeverWriteThroughLinksOrOpenFifos) {
  const std::string victim = m_dir.File("victim");
  std::ofstream(victim) << "root's file";
  ASSERT_EQ(symlink(victim.c_str(), m_dir.File("link.svg").c_str()), 0);
  ASSERT_EQ(mkfifo(m_dir.File("fifo.csv").c_str(), 0666), 0);
  ASSERT_EQ(mkdir(m_dir.File("dir.svg").c_str(), 0777), 0);
  std::ofstream(m_dir.File("old.csv")) << "an earlier table";
  const struct {
    std::string option, name;
    int status;
    std::string message;  // the whole of standard error
  } cases[] = {
      {"--svg", "link.svg", 1, "it is a symbolic link, not a regular file that a report may replace."},
      {"--csv", "fifo.csv", 1, "it is a FIFO, not a regular file that a report may replace."},
      {"--svg", "dir.svg", 1, "it is a directory, not a regular file that a report may replace."},
      {"--csv", "old.csv", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = m_dir.File(c.name);
    const Result result = RunCli({"preview", "sine:1:2", "--seconds", "1", c.option, path});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err,
              c.message.empty() ? "" : "rheo preview: cannot write '" + path + "': " + c.message + "\n");
  }
  std::ifstream target(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(target), {}), "root's file");
  std::ifstream table(m_dir.File("old.csv"));
  const std::string written(std::istreambuf_iterator<char>(table), {});
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1001) << "header and 1000 rows";
  // Nothing of the files written beside the names is left.
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path())) {
    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
    ++entries;
  }
  EXPECT_EQ(entries, 5u);
}

// A port whose lock file says it is busy is told apart from an absent simulator, and a lock file
// planted as a FIFO makes the command end instead of waiting on it.
TEST_F(CliTest, BusyPortsAreToldFromAbsentSimulators) {
  // A working device is present throughout, so the planted lock file is the one thing that can
  // keep the command from connecting.
  StartSimulator(0);
  const std::string lock = LockFilePath(0);
  // This process is certain to be alive while the child runs, so a lock file with its id looks
  // like a port in use.
  const int32_t self = getpid();
  const struct {
    const char* what;
    // A function, because the lock file is removed after each case and has to be planted anew just
    // before its own run.
    std::function<void()> plant;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(lock.c_str(), 0666), 0); },
       {"info", "--port", "0", "--timeout", "1000"},
       "rheo info: no device connected within 1000 ms: lock file of ttyACM0: not a regular file."},
      {"a link", [&] { std::filesystem::create_symlink("/dev/null", lock); },
       {"info", "--port", "0", "--timeout", "1000"},
       "rheo info: no device connected within 1000 ms: lock file of ttyACM0: not a regular file."},
      {"a live process's id", [&] { WriteLockFile(0, &self, sizeof self); },
       {"info", "--port", "0", "--timeout", "1000"},
       "rheo info: no device connected within 1000 ms: lock file of ttyACM0 is held by process " +
           std::to_string(self) + "."},
      {"a live process's id, every port searched", [&] { WriteLockFile(0, &self, sizeof self); },
       {"info", "--timeout", "1000"},
       "rheo info: no device connected within 1000 ms: lock file of ttyACM0 is held by process " +
           std::to_string(self) + "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant();
    const Result result = RunCli(c.args);
    // Done before the checks so that the next case starts without a lock file. For the symbolic
    // link this removes the link itself and leaves its target alone.
    std::filesystem::remove(lock);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.message + "\n");
  }
}

// A port given as a path (a udev by-serial link) is the node it leads to, lock file included.
TEST_F(CliTest, PortPathsAreTheNodesTheyLeadTo) {
  StartSimulator(2);
  const std::string link = m_dir.File("TA1605123");
  std::filesystem::create_symlink(TestLocations::Get().dev + "/ttyACM2", link);
  Result result = RunCli({"info", "--port", link});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("node           " + TestLocations::Get().dev + "/ttyACM2\n"),
            std::string::npos)
      << result.out;
  result = RunCli({"info", "--port", m_dir.File("absent")});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "rheo info: --port " + m_dir.File("absent") +
                            ": No such file or directory.\n");
}

// Run as a user who may not write in the lock folder, rheo says what to change. (Root may write
// anywhere: the command runs as "nobody", and the simulator's terminal is opened up for it.)
TEST_F(CliTest, ALockFolderTheUserCannotWriteIsExplained) {
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv (util-linux)";
  if (getuid() != 0) GTEST_SKIP() << "needs root to run the command as another user";
  auto& simulator = StartSimulator(0);
  const TestLocations& where = TestLocations::Get();
  char terminal[512] = {};
  ASSERT_GT(readlink(simulator.NodePath().c_str(), terminal, sizeof terminal - 1), 0);
  ASSERT_EQ(chmod(terminal, 0666), 0);
  struct stat root {}, lock {};
  ASSERT_EQ(stat(where.root.c_str(), &root), 0);
  ASSERT_EQ(stat(where.lock.c_str(), &lock), 0);
  ASSERT_EQ(chmod(where.root.c_str(), 0711), 0);
  ASSERT_EQ(chmod(where.lock.c_str(), 0775), 0);
  const Result result = Child({"--reuid=65534", "--regid=65534", "--clear-groups", RHEO_CLI_BIN,
                               "info", "--port", "0", "--timeout", "1000"},
                              "/usr/bin/setpriv")
                            .Finish();
  chmod(where.lock.c_str(), lock.st_mode & 07777);
  chmod(where.root.c_str(), root.st_mode & 07777);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "rheo info: no device connected within 1000 ms: lock folder " +
                            where.lock + ": not writable by this user (lock file of ttyACM0). " +
                            "The lock folder " + where.lock + " is not writable for you: set " +
                            "RHEO_LOCK_DIR to a folder you may write (see docs/install.md).\n");
}

// `rheo udev-rule` on a sysfs tree of this test: the rule printed, then installed next to
// another simulator's and applied through udevadm (a stand-in that records its arguments).
TEST_F(CliTest, UdevRuleIsMadeFromSysfsAndInstalledWithAReload) {
  const std::string sys = m_dir.File("sys"), rules = m_dir.File("rules");
  const std::string udevadm = m_dir.File("udevadm"), calls = m_dir.File("udevadm.log");
  std::filesystem::create_directories(rules);
  std::ofstream(udevadm) << "#!/bin/sh\necho \"$@\" >> '" << calls << "'\n";
  std::filesystem::permissions(udevadm, std::filesystem::perms::owner_all);
  setenv("RHEO_SYS_DIR", sys.c_str(), 1);
  setenv("RHEO_UDEV_RULES_DIR", rules.c_str(), 1);
  setenv("RHEO_UDEVADM", udevadm.c_str(), 1);

  Result result = RunCli({"udev-rule"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "rheo udev-rule: sysfs (" + sys + "/class/tty) has no ttyACM device: is "
                        "the simulator plugged in? 'dmesg' shows what the system made of it.\n");
  AddFakeUsbTty(sys, 0, "1d6b", "0104", "TA1605123");
  const std::string rule =
      "SUBSYSTEM==\"tty\", KERNEL==\"ttyACM[0-9]*\", ATTRS{idVendor}==\"1d6b\", "
      "ATTRS{idProduct}==\"0104\", ATTRS{serial}==\"TA1605123\", ENV{ID_MM_DEVICE_IGNORE}=\"1\", "
      "GROUP=\"plugdev\", MODE=\"0660\", TAG+=\"uaccess\", SYMLINK+=\"rheo/by-serial/TA1605123\"";
  result = RunCli({"udev-rule"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out.substr(result.out.find("SUBSYSTEM")), rule + "\n");

  AddFakeUsbTty(sys, 1, "1d6b", "0104", "TA1605124");
  result = RunCli({"udev-rule", "--install"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "rheo udev-rule: there are several ttyACM devices: ttyACM0 (1d6b:0104, "
                        "serial TA1605123) ttyACM1 (1d6b:0104, serial TA1605124); choose one with "
                        "--port N, and run it again for each simulator.\n");
  EXPECT_FALSE(std::filesystem::exists(rules + "/60-rheo.rules"));
  for (const char* port : {"1", "0"}) {
    result = RunCli({"udev-rule", "--port", port, "--install"});
    EXPECT_EQ(result.status, 0) << result.err;
  }
  EXPECT_EQ(result.out, "wrote " + rules + "/60-rheo.rules: " + rule + "\nudev reloaded: the "
                        "simulator is /dev/rheo/by-serial/TA1605123, group plugdev.\n");
  const std::string installed = ReadFile(rules + "/60-rheo.rules");
  EXPECT_NE(installed.find(rule + "\n"), std::string::npos) << installed;
  EXPECT_NE(installed.find("\"rheo/by-serial/TA1605124\""), std::string::npos) << installed;
  EXPECT_EQ(ReadFile(calls), "control --reload\ntrigger --action=change " + sys +
                                 "/class/tty/ttyACM1\ncontrol --reload\n"
                                 "trigger --action=change " + sys + "/class/tty/ttyACM0\n");
  // The file is one udev itself accepts, where this udevadm can say so: `udevadm verify`, or
  // `udevadm test` reading it as /etc/udev/rules.d in a private mount namespace (as root), whose
  // complaints name the file and line. A broken copy shows that such a complaint is seen.
  if (system("udevadm verify --help >/dev/null 2>&1") == 0) {
    const std::string verify = "udevadm verify '" + rules + "/60-rheo.rules'";
    EXPECT_EQ(system(verify.c_str()), 0) << installed;
  } else if (getuid() == 0 && access("/sys/class/tty/tty0", F_OK) == 0 &&
             system("command -v unshare udevadm >/dev/null") == 0) {
    const auto complaints = [](const std::string& folder) {
      const std::string command =
          "unshare --mount --propagation private sh -c 'mount --bind \"" + folder +
          "\" /etc/udev/rules.d && udevadm test /sys/class/tty/tty0 2>&1' | "
          "grep '^/etc/udev/rules.d/60-rheo.rules:'";
      std::string found;
      if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (fgets(buffer, sizeof buffer, pipe) != nullptr) found += buffer;
        pclose(pipe);
      }
      return found;
    };
    EXPECT_EQ(complaints(rules), "") << installed;
    const std::string broken = m_dir.File("broken-rules");
    std::filesystem::create_directories(broken);
    std::ofstream(broken + "/60-rheo.rules") << installed << "SUBSYSTEM==\"tty\", BOGUS{x}==\"1\"\n";
    EXPECT_NE(complaints(broken), "") << "udevadm test names no fault of a broken rule";
  } else {
    std::cout << "[  NOTE    ] neither udevadm verify nor udevadm test in a mount namespace can "
                 "run here: the rule's syntax was not checked by udev\n";
  }

  setenv("RHEO_UDEVADM", m_dir.File("no-such-udevadm").c_str(), 1);
  result = RunCli({"udev-rule", "--port", "0", "--install"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "rheo udev-rule: cannot run " + m_dir.File("no-such-udevadm") +
                            ": No such file or directory; the rule takes effect when the "
                            "simulator is plugged in again.\n");
  unsetenv("RHEO_SYS_DIR");
  unsetenv("RHEO_UDEV_RULES_DIR");
  unsetenv("RHEO_UDEVADM");
}

TEST_F(CliTest, EveryCommandHasHelp) {
  for (const char* command :
       {"info", "play", "preview", "strip", "ann", "convert", "nst", "sigamp", "dac", "demo",
        "udev-rule"}) {
    const Result result = RunCli({command, "--help"});
    EXPECT_EQ(result.status, 0) << command;
    EXPECT_EQ(result.out.rfind(std::string("usage: rheo ") + command, 0), 0u) << result.out;
    EXPECT_EQ(result.err, "");
  }
  const Result overall = RunCli({"--help"});
  EXPECT_EQ(overall.status, 0);
  for (const char* command :
       {"info", "play", "preview", "strip", "ann", "convert", "nst", "sigamp", "dac", "demo"})
    EXPECT_NE(overall.out.find(std::string("rheo ") + command), std::string::npos) << command;
}

TEST_F(CliTest, LostDeviceEndsPlayWithAnError) {
  auto& simulator = StartSimulator(0);
  // The child is held directly and not through RunCli, since the device has to disappear while the
  // program is still playing.
  Child child({"play", "square:1:1"});
  // Unplugging only after 500 samples makes sure that the loss hits a running output and not the
  // connection phase, which has other messages.
  ASSERT_TRUE(simulator.WaitForSamplesPlayed(500, seconds(10)));
  simulator.Unplug();
  const Result result = child.Finish();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "rheo play: " + simulator.NodePath() + " was lost while playing 'square:1:1'.\n");
  EXPECT_FALSE(std::filesystem::exists(LockFilePath(0)));
}

// The device's status reports say it ran dry while data was still to come (its requests reach
// the host 400 ms late): the run fails, though its time was up as asked.
TEST_F(CliTest, PlayFailsARunTheDeviceReportsAsStarved) {
  devsim::Options options;
  options.statusReportMs = 20;
  options.requestDelayMs = 400;
  auto& simulator = StartSimulator(0, options);
  const Result result = RunCli({"play", "sine:1:1", "--seconds", "2", "--json"});
  EXPECT_EQ(result.status, 1);
  const std::string prefix = "rheo play: " + simulator.NodePath() + " ran out of data ";
  EXPECT_EQ(result.err.rfind(prefix, 0), 0u) << result.err;
  EXPECT_NE(result.err.find(" while playing 'sine:1:1' (it counts each sample slot it had nothing "
                            "for): what it played has gaps, the link or this host did not keep "
                            "up.\n"),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.out.find("\"end\":\"starved\""), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("\"device_underruns\":0,"), std::string::npos) << result.out;
  EXPECT_GT(simulator.Underruns(), 0u);
}

TEST_F(CliTest, CtrlCStopsALoopingPlayAndFreesTheDevice) {
  auto& simulator = StartSimulator(0);
  Child child({"play", "builtin:CAL20000", "--loop"});  // 10 s, so at least 1 s stays unplayed
  ASSERT_TRUE(simulator.WaitForSamplesPlayed(1500, seconds(10)));
  // The lock file holds the id of the process that owns the port, which has to be the child and
  // not this test.
  EXPECT_EQ(ReadLockOwner(0), child.Pid()) << "the device is claimed while playing";
  child.Signal(SIGINT);
  const Result result = child.Finish();
  // The shell's convention of 128 plus the signal number, which is 2 for SIGINT. The program has
  // to catch the signal and exit by itself, because death by the signal would be reported as -1.
  EXPECT_EQ(result.status, 130) << result.err;
  EXPECT_EQ(result.err, "");
  // The child has written its last bytes; the simulator reads them on its own thread.
  EXPECT_TRUE(simulator.WaitForCount(MessageKind::Close, 1, seconds(5))) << "the library was freed";
  EXPECT_GE(simulator.Count(MessageKind::Stop), 1u) << "output stopped";
  EXPECT_FALSE(simulator.IsPlaying());
  EXPECT_FALSE(std::filesystem::exists(LockFilePath(0))) << "lock file gone";
}

}  // namespace
