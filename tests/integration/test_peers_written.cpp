// The records the library writes, read by the field's own readers (rdsamp and the Python reader
// of ../shared/peers): EDF conversions (the shared 100s.edf and a twelve-signal file with several
// samples per frame, both also converted by the field's edf2mit), an AHA conversion, a noise
// stress test mix with its inputs and the record writer's header forms. Each must read without a word on stderr,
// every frame the header gives, the values the library reads and the values that went in.
#include <gtest/gtest.h>
#include <rheo/wfdb.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Peers.h"
#include "RecordFiles.h"
#include "Recordings.h"
#include "TempDir.h"
#include "platform/FileHelpers.h"
#include "wfdb/Record.h"
#include "wfdb/RecordWriter.h"

namespace {

namespace fs = std::filesystem;

const std::string kDataDir = RHEO_DATA_DIR;
using Rows = std::vector<std::vector<double>>;

// Every frame of folder/record as the library reads it, as codes, in physical units: NaN where
// the code is the format's "no sample" code, as the field's readers give it. Empty when the
// record cannot be read.
Rows LibraryFrames(const std::string& folder, const std::string& record) {
  std::string path = folder + "/" + record + ".hea";
  ParsedHeader header(WFDBReadHeader(path.data()));
  Rows rows;
  if (header == nullptr || !WFDBLoadSignal(folder.c_str(), header.get())) return rows;
  const auto signals = static_cast<size_t>(header->NumberOfSignals);
  const int invalid = header->Signal[0].Format == 16 ? -32768 : -2048;
  std::vector<int> codes(signals);
  while (GetSignalHandler(header.get())->NextSampleEx(header.get(), codes.data(), 1) == 1) {
    std::vector<double> frame(signals);
    for (size_t j = 0; j < signals; ++j) {
      const WFDB_SIGNAL& s = header->Signal[j];
      frame[j] = codes[j] == invalid ? NAN : (codes[j] - s.ADCBaseLine) / s.ADCGain;
    }
    rows.push_back(frame);
  }
  return rows;
}

// True when every signal of folder/record has one sample a frame.
bool OneSampleAFrame(const std::string& folder, const std::string& record) {
  std::string path = folder + "/" + record + ".hea";
  ParsedHeader header(WFDBReadHeader(path.data()));
  if (header == nullptr) return false;
  for (long i = 0; i < header->NumberOfSignals; ++i)
    if (header->Signal[i].SamplesPerFrame != 1) return false;
  return true;
}

long HeaderFrames(const std::string& folder, const std::string& record) {
  std::string path = folder + "/" + record + ".hea";
  ParsedHeader header(WFDBReadHeader(path.data()));
  return header == nullptr ? -1 : header->NumberOfSamplesPerSignal;
}

// Success when got has the rows and values of expected, each within tolerance (relative above 1).
::testing::AssertionResult SameRows(const Rows& got, const Rows& expected, double tolerance) {
  if (got.size() != expected.size())
    return ::testing::AssertionFailure() << got.size() << " rows, expected " << expected.size();
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i].size() != expected[i].size())
      return ::testing::AssertionFailure() << "row " << i << " has " << got[i].size()
                                           << " values, expected " << expected[i].size();
    for (size_t j = 0; j < got[i].size(); ++j) {
      const double a = got[i][j], b = expected[i][j];
      if (std::isnan(a) && std::isnan(b)) continue;
      if (!(std::fabs(a - b) <= tolerance * std::max(1.0, std::fabs(b))))
        return ::testing::AssertionFailure() << "row " << i << " signal " << j << ": " << a
                                             << ", expected " << b;
    }
  }
  return ::testing::AssertionSuccess();
}

// rdsamp -P prints 8 decimals; the Python reader's values are doubles.
constexpr double kRdsampTolerance = 0.6e-8;
constexpr double kPythonTolerance = 1e-12;

// Both peers read folder/record cleanly and every frame its header gives. A record of one sample
// a frame reads as the library reads it. (With several, a frame's value is a mean that each
// reader rounds its own way, the two peers differing by a code: there the samples are compared.)
// With everySample, each sample (at the fastest signal's rate, slower ones repeated) has its
// values.
void ExpectPeersRead(const std::string& folder, const std::string& record,
                     const Rows* everySample = nullptr) {
  SCOPED_TRACE(folder + "/" + record);
  const long frames = HeaderFrames(folder, record);
  ASSERT_GT(frames, 0);
  const bool sameAsLibrary = OneSampleAFrame(folder, record);
  const Rows library = sameAsLibrary ? LibraryFrames(folder, record) : Rows();
  if (sameAsLibrary) {
    ASSERT_EQ(static_cast<long>(library.size()), frames);
  }
  for (bool every : {false, true}) {
    if (every && everySample == nullptr) continue;
    SCOPED_TRACE(every ? "every sample" : "frames");
    const PeerReading rdsamp = RdsampPhysical(folder, record, every);
    EXPECT_TRUE(rdsamp.ran);
    EXPECT_EQ(rdsamp.err, "");
    const PeerReading python = PythonPhysical(folder, record, every);
    EXPECT_TRUE(python.ran) << python.err;
    EXPECT_EQ(python.err, "");
    if (every) {
      EXPECT_TRUE(SameRows(rdsamp.rows, *everySample, kRdsampTolerance)) << "rdsamp";
      EXPECT_TRUE(SameRows(python.rows, *everySample, kPythonTolerance)) << "Python reader";
    } else if (sameAsLibrary) {
      EXPECT_TRUE(SameRows(rdsamp.rows, library, kRdsampTolerance)) << "rdsamp";
      EXPECT_TRUE(SameRows(python.rows, library, kPythonTolerance)) << "Python reader";
    } else {
      EXPECT_EQ(static_cast<long>(rdsamp.rows.size()), frames);
      EXPECT_EQ(static_cast<long>(python.rows.size()), frames);
    }
  }
}

// The Python reader's header fields of folder/record without its comment lines (the source line
// of a conversion is the library's own).
std::string PeerHeaderFields(const std::string& folder, const std::string& record) {
  const PeerRun run = PythonHeader(folder, record);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  std::istringstream lines(run.out);
  std::string fields;
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("comment=", 0) != 0) fields += line + "\n";
  return fields;
}

// The field's edf2mit of edfPath into folder as record.
void PeerEdf2Mit(const std::string& edfPath, const std::string& folder, const std::string& record) {
  fs::create_directories(folder);
  const PeerRun run = RunWfdbTool({"edf2mit", "-i", edfPath, "-r", record}, folder);
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(fs::exists(folder + "/" + record + ".hea")) << run.out << run.err;
}

// The library's and the field's conversions of one EDF file: the same signal file byte for byte
// and the same header fields, as the field's Python reader parses them.
void ExpectSameConversion(const std::string& ours, const std::string& peers,
                          const std::string& record) {
  EXPECT_EQ(FileBytes(ours + "/" + record + ".dat"), FileBytes(peers + "/" + record + ".dat"));
  EXPECT_EQ(PeerHeaderFields(ours, record), PeerHeaderFields(peers, record));
}

std::string Field(const std::string& text, size_t width) {
  std::string field = text.substr(0, width);
  field.resize(width, ' ');
  return field;
}

struct EdfSignal {
  std::string label, unit;
  int samplesPerRecord;
  double physicalMinimum, physicalMaximum;
  int digitalMinimum, digitalMaximum;
};

// An EDF file of one-second data records; sample k of signal j in record r is
// value(j, r * samplesPerRecord + k).
template <typename Value>
std::string EdfBytes(const std::vector<EdfSignal>& signals, int records, Value value) {
  const size_t n = signals.size();
  std::string bytes = Field("0", 8) + Field("X X X X", 80) + Field("Startdate X", 80) +
                      Field("22.12.26", 8) + Field("17.33.37", 8) +
                      Field(std::to_string(256 * (n + 1)), 8) + Field("", 44) +
                      Field(std::to_string(records), 8) + Field("1", 8) +
                      Field(std::to_string(n), 4);
  auto number = [](double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return std::string(text);
  };
  for (const EdfSignal& s : signals) bytes += Field(s.label, 16);
  for (size_t j = 0; j < n; ++j) bytes += Field("AgAgCl electrode", 80);
  for (const EdfSignal& s : signals) bytes += Field(s.unit, 8);
  for (const EdfSignal& s : signals) bytes += Field(number(s.physicalMinimum), 8);
  for (const EdfSignal& s : signals) bytes += Field(number(s.physicalMaximum), 8);
  for (const EdfSignal& s : signals) bytes += Field(std::to_string(s.digitalMinimum), 8);
  for (const EdfSignal& s : signals) bytes += Field(std::to_string(s.digitalMaximum), 8);
  for (size_t j = 0; j < n; ++j) bytes += Field("HP:0.1Hz LP:75Hz", 80);
  for (const EdfSignal& s : signals) bytes += Field(std::to_string(s.samplesPerRecord), 8);
  for (size_t j = 0; j < n; ++j) bytes += Field("", 32);
  for (int r = 0; r < records; ++r) {
    for (size_t j = 0; j < n; ++j) {
      for (int k = 0; k < signals[j].samplesPerRecord; ++k) {
        const int v = value(j, r * signals[j].samplesPerRecord + k);
        bytes += static_cast<char>(v & 0xFF);
        bytes += static_cast<char>((v >> 8) & 0xFF);
      }
    }
  }
  return bytes;
}

TEST(PeersReadWhatTheLibraryWrites, EdfConversionOf100sIsTheFieldsOwn) {
  RHEO_SKIP_WITHOUT_PEERS();
  const std::string edf = kDataDir + "/100s.edf";
  RHEO_SKIP_WITHOUT_RECORDING(edf);
  TempDir dir;
  const std::string ours = dir.File("ours"), peers = dir.File("peers");
  fs::create_directories(ours);
  ASSERT_TRUE(WFDBConvertEDF(edf.c_str(), ours.c_str()));
  PeerEdf2Mit(edf, peers, "100s");
  ExpectSameConversion(ours, peers, "100s");
  ExpectPeersRead(ours, "100s");
}

TEST(PeersReadWhatTheLibraryWrites, EdfConversionOfTwelveSignalsWithSeveralSamplesPerFrame) {
  RHEO_SKIP_WITHOUT_PEERS();
  // Ten signals at 200 samples a second and two at 50: frames of 50 a second, four samples of
  // each fast signal to a frame; 3 records of 1 s are 150 frames (not 600).
  std::vector<EdfSignal> signals;
  const char* labels[] = {"I", "II", "III", "aVR", "aVL", "aVF", "V1", "V2", "V3", "V4"};
  for (const char* label : labels) signals.push_back({label, "mV", 200, -5, 5, -2048, 2047});
  // -32768 would be format 16's "no sample" code.
  signals.push_back({"V5", "uV", 50, -3276.7, 3276.7, -32767, 32767});
  signals.push_back({"Temp", "degC", 50, 30, 42, 0, 1199});
  auto value = [&](size_t j, int k) {
    const EdfSignal& s = signals[j];
    const int span = s.digitalMaximum - s.digitalMinimum + 1;
    return s.digitalMinimum + (k * 37 + static_cast<int>(j) * 500) % span;
  };
  TempDir dir;
  const std::string edf = dir.File("twelve_leads_test.edf");
  std::ofstream(edf, std::ios::binary) << EdfBytes(signals, 3, value);
  const std::string ours = dir.File("ours"), peers = dir.File("peers");
  fs::create_directories(ours);
  ASSERT_TRUE(WFDBConvertEDF(edf.c_str(), ours.c_str()));
  const std::string record = "twelve_leads_te";  // the name cut to 15 characters
  EXPECT_EQ(HeaderFrames(ours, record), 150);
  PeerEdf2Mit(edf, peers, record);
  ExpectSameConversion(ours, peers, record);

  // Every sample as the EDF holds it, at 200 a second, in the scale of the header written.
  std::string headerPath = ours + "/" + record + ".hea";
  ParsedHeader header(WFDBReadHeader(headerPath.data()));
  ASSERT_NE(header, nullptr);
  ASSERT_EQ(long{header->NumberOfSignals}, 12);  // packed: copied, not referenced
  Rows everySample(600, std::vector<double>(signals.size()));
  for (size_t j = 0; j < signals.size(); ++j) {
    const WFDB_SIGNAL& s = header->Signal[j];
    EXPECT_EQ(s.SamplesPerFrame, signals[j].samplesPerRecord / 50);
    const int repeat = 4 / s.SamplesPerFrame;
    for (int i = 0; i < 600; ++i)
      everySample[static_cast<size_t>(i)][j] = (value(j, i / repeat) - s.ADCBaseLine) / s.ADCGain;
  }
  ExpectPeersRead(ours, record, &everySample);
}

TEST(PeersReadWhatTheLibraryWrites, AhaConversion) {
  RHEO_SKIP_WITHOUT_PEERS();
  TempDir dir;
  Rows expected;
  {
    std::ofstream text(dir.File("1201.txt"), std::ios::binary);
    for (int i = 0; i < 1000; ++i) {
      // -2048 would be format 212's "no sample" code.
      const int a = (i * 13) % 4095 - 2047, b = 2047 - (i * 7) % 4095;
      text << a << "," << b << ",\"N\"\n";
      expected.push_back({a / 400.0, b / 400.0});
    }
  }
  ASSERT_TRUE(WFDBConvertAHA(dir.File("1201.txt").c_str(), dir.Path().c_str()));
  ExpectPeersRead(dir.Path(), "1201", &expected);
  // 400 units per mV, baseline 0: the gain an earlier header form made the Python reader miss.
  const std::string fields = PeerHeaderFields(dir.Path(), "1201");
  EXPECT_NE(fields.find("0.adc_gain=400.0\n0.baseline=0\n0.units='mV'\n"), std::string::npos)
      << fields;
}

// Writes folder/name.hea and .dat through the library's record writer.
void WriteWithLibrary(const std::string& folder, const std::string& name, long rate, int format,
                      const std::vector<SignalLine>& lineForms, const std::vector<int>& perFrame,
                      const std::vector<int>& stream, long frames) {
  std::vector<SignalLine> lines = lineForms;
  for (size_t j = 0; j < lines.size(); ++j) {
    lines[j].fileName = name + ".dat";
    lines[j].format = format;
    lines[j].samplesPerFrame = perFrame[j];
  }
  SignalFileWriter writer(*GetSampleWriter(format), perFrame);
  COutputFile data, header;
  ASSERT_TRUE(data.Open(folder + "/" + name + ".dat", WriteRule::Replace, kUserFileMode));
  ASSERT_TRUE(header.Open(folder + "/" + name + ".hea", WriteRule::Replace, kUserFileMode));
  ASSERT_TRUE(writer.Start(data.Stream()));
  writer.Put(stream.data(), stream.size());
  ASSERT_TRUE(writer.Close());
  writer.Sign(lines);
  ASSERT_TRUE(WriteRecordHeader(header.Stream(), RecordLine{name, static_cast<long>(lines.size()),
                                                            rate, frames},
                                lines, {"a comment line"}));
  ASSERT_TRUE(data.Commit() && header.Commit());
}

SignalLine Line(double gain, int baseline, const char* unit, int resolution, int zero,
                const char* description) {
  SignalLine line;
  line.gain = gain;
  line.baseline = baseline;
  line.baselinePlace = baseline != zero ? BaselinePlace::AfterGain : BaselinePlace::None;
  line.hasUnit = unit != nullptr;
  line.unit = unit != nullptr ? unit : "";
  line.resolution = resolution;
  line.zero = zero;
  line.description = description;
  return line;
}

TEST(PeersReadWhatTheLibraryWrites, NoiseStressTestMix) {
  RHEO_SKIP_WITHOUT_PEERS();
  TempDir dir;
  // 310 s at 100 frames a second, so that 10 s of it get noise; a noise record of 30 s.
  const long frames = 31000, noiseFrames = 3000;
  std::vector<int> signal, noise;
  for (long i = 0; i < frames; ++i) {
    signal.push_back(static_cast<int>(600 * std::sin(i * 0.07)));
    signal.push_back(static_cast<int>(-400 * std::cos(i * 0.05)) + 20);
  }
  for (long i = 0; i < noiseFrames; ++i) {
    noise.push_back(static_cast<int>((i * 7919) % 201) - 100);
    noise.push_back(static_cast<int>((i * 104729) % 151) - 75);
  }
  const std::vector<SignalLine> lines = {Line(200, 0, nullptr, 12, 0, "MLII"),
                                         Line(200, 0, nullptr, 12, 0, "V5")};
  WriteWithLibrary(dir.Path(), "sig", 100, 212, lines, {1, 1}, signal, frames);
  WriteWithLibrary(dir.Path(), "noise", 100, 212, lines, {1, 1}, noise, noiseFrames);
  std::string s = dir.File("sig"), n = dir.File("noise"), out = dir.File("mix");
  ASSERT_TRUE(WFDBNoiseTest(s.data(), n.data(), out.data(), 6));
  EXPECT_EQ(HeaderFrames(dir.Path(), "mix"), frames);
  // The mix, and its inputs as the library wrote them, which its amplitude measurement reads.
  for (const char* record : {"mix", "sig", "noise"}) ExpectPeersRead(dir.Path(), record);
}

TEST(PeersReadWhatTheLibraryWrites, RecordWriterForms) {
  RHEO_SKIP_WITHOUT_PEERS();
  TempDir dir;
  // Format 16 with three samples of its second signal to a frame and a baseline after the gain;
  // format 212 with two of its first; units given, empty and absent.
  struct Form {
    const char* name;
    int format;
    std::vector<int> perFrame;
    std::vector<SignalLine> lines;
  } forms[] = {
      {"f16", 16, {1, 3},
       {Line(409.5, -7, "mV", 16, 0, "ECG I"), Line(1, 0, "uV", 16, 0, "ECG II")}},
      {"f212", 212, {2, 1},
       {Line(200, 1024, nullptr, 11, 1024, "MLII"), Line(100, 3, "mmHg", 12, 0, "ABP")}},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    const long frames = 2000;
    const int top = std::max(form.perFrame[0], form.perFrame[1]);
    const int limit = form.format == 16 ? 32768 : 2048;
    std::vector<int> stream;
    Rows everySample(static_cast<size_t>(frames * top), std::vector<double>(2));
    for (long f = 0; f < frames; ++f) {
      for (size_t j = 0; j < 2; ++j) {
        for (int k = 0; k < form.perFrame[j]; ++k) {
          const long i = f * form.perFrame[j] + k;
          // The format's lowest code means "no sample": not among the values.
          const int v =
              static_cast<int>((i * 173 + static_cast<long>(j) * 999) % (2 * limit - 1)) - limit + 1;
          stream.push_back(v);
          const SignalLine& line = form.lines[j];
          const int repeat = top / form.perFrame[j];
          for (int r = 0; r < repeat; ++r)
            everySample[static_cast<size_t>(i * repeat + r)][j] = (v - line.baseline) / line.gain;
        }
      }
    }
    WriteWithLibrary(dir.Path(), form.name, 250, form.format, form.lines, form.perFrame, stream,
                     frames);
    ExpectPeersRead(dir.Path(), form.name, &everySample);
  }
}

}  // namespace
