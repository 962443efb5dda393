// The library's reading of records against the field's own readers (rdsamp of the WFDB package
// and the Python reader's rdrecord), frame by frame: every shared recording, and records written
// here over 100s with a byte offset, skewed signals, signals in two files (one of them missing),
// several samples a frame and "no sample" codes. The loader's buffers follow the same frames.
//
// Where the readers differ, the library keeps its own rules, and the comparison says so:
// - several samples a frame: the library's physical value is the mean of the samples' physical
//   values; rdsamp -P prints the mean of the ADC values rounded to an integer, the Python reader
//   rounds it down. Both are compared through their samples (rdsamp -H, the Python reader's
//   unsmoothed samples), averaged here.
// - the integer reader gives the format's "no sample" code (-2048 in format 212); rdsamp prints
//   -32768 for every format.
// - skew: the record ends where its most skewed signal ends, as rdsamp ends it; the Python reader
//   gives the header's frame count and pads the skewed signals with no sample.
// - a missing signal file: rdsamp reads the signals present, the Python reader refuses the record
//   (it is read here with the channels that are present).
#include <gtest/gtest.h>
#include <rheo/wfdb.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Peers.h"
#include "Recordings.h"
#include "TempDir.h"
#include "loaders/MitLoader.h"
#include "platform/Refusal.h"
#include "playback/RecordHeader.h"
#include "playback/WaveformState.h"
#include "wfdb/Record.h"

namespace {

const std::string kDataDir = RHEO_DATA_DIR;

// Rows of physical values, one per frame; NaN for no sample.
using PeerFrames = std::vector<std::vector<double>>;

struct WfdbDeleter {
  void operator()(WFDB_HEADER* header) const { WFDBFreeHeader(header); }
};
using WfdbPtr = std::unique_ptr<WFDB_HEADER, WfdbDeleter>;

WfdbPtr Open(const std::string& folder, const std::string& record) {
  std::string path = folder + "/" + record + ".hea";
  WfdbPtr header(WFDBReadHeader(path.data()));
  if (header != nullptr && !WFDBLoadSignal(folder.c_str(), header.get())) header.reset();
  return header;
}

// Every frame the library's physical reader gives, to the end of the stream.
PeerFrames ReadAll(WFDB_HEADER* header) {
  PeerFrames frames;
  const auto signals = static_cast<size_t>(header->NumberOfSignals);
  std::vector<double> block(signals * 333);
  int got;
  while ((got = WFDBNextSample(header, block.data(), 333)) > 0) {
    for (int f = 0; f < got; ++f)
      frames.emplace_back(block.begin() + f * signals, block.begin() + (f + 1) * signals);
  }
  return frames;
}

std::vector<std::vector<int>> ReadAllIntegers(WFDB_HEADER* header) {
  std::vector<std::vector<int>> frames;
  const auto signals = static_cast<size_t>(header->NumberOfSignals);
  std::vector<int> frame(signals);
  while (GetSignalHandler(header)->NextSampleEx(header, frame.data(), 1) == 1) frames.push_back(frame);
  return frames;
}

// rdsamp's integer values (its "-" for no sample read as -32768, as it prints them otherwise).
std::vector<std::vector<long>> RdsampIntegers(const std::string& folder, const std::string& record) {
  std::vector<std::vector<long>> rows;
  std::istringstream lines(RunWfdbTool({"rdsamp", "-r", record}, folder).out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::vector<long> row;
    long sample;
    if (!(fields >> sample)) continue;  // the sample number
    for (std::string field; fields >> field;) row.push_back(field == "-" ? -32768 : std::stol(field));
    rows.push_back(row);
  }
  return rows;
}

// Frame for frame, NaN where the other gives NaN; tolerance for the printed precision.
void ExpectSameFrames(const PeerFrames& library, const PeerFrames& peer, double tolerance,
                      const std::string& where) {
  ASSERT_EQ(library.size(), peer.size()) << where << ": frames";
  for (size_t f = 0; f < library.size(); ++f) {
    ASSERT_EQ(library[f].size(), peer[f].size()) << where << ": signals of frame " << f;
    for (size_t i = 0; i < library[f].size(); ++i) {
      const double a = library[f][i], b = peer[f][i];
      if (std::isnan(a) || std::isnan(b)) {
        ASSERT_TRUE(std::isnan(a) && std::isnan(b))
            << where << ": frame " << f << " signal " << i << ": " << a << " vs " << b;
      } else {
        ASSERT_NEAR(a, b, tolerance) << where << ": frame " << f << " signal " << i;
      }
    }
  }
}

// rdsamp -P prints eight decimals; the Python reader's values are printed in full.
constexpr double kRdsampTolerance = 1e-8;
constexpr double kPythonTolerance = 1e-12;

// The loader plays the library's frames in mV, a missing sample holding the last value.
void ExpectLoaderPlaysFrames(const std::string& headerPath, const PeerFrames& frames) {
  ECG_HEADER* header = LoadMITHeader(headerPath.c_str());
  ASSERT_NE(header, nullptr) << headerPath;
  ASSERT_TRUE(LoadMITDatabase(header));
  EXPECT_EQ(g_nSampleCount, frames.size()) << headerPath;
  for (int j = 0; j < header->NumberOfSignals && g_nSampleCount == frames.size(); ++j) {
    double held = 0;
    for (size_t f = 0; f < frames.size(); ++f) {
      if (!std::isnan(frames[f][j])) held = frames[f][j];
      ASSERT_DOUBLE_EQ(SampleValue(j, f), held) << headerPath << " signal " << j << " frame " << f;
    }
  }
  FreeECGHeader(header);
}

TEST(PeerReaders, EverySharedRecordingReadsAsTheFieldsReadersReadIt) {
  RHEO_SKIP_WITHOUT_PEERS();
  RHEO_SKIP_WITHOUT_RECORDING(kDataDir + "/100s.hea");
  int records = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kDataDir)) {
    if (entry.path().extension() != ".hea") continue;
    const std::string record = entry.path().stem();
    SCOPED_TRACE(record);
    ++records;
    WfdbPtr header = Open(kDataDir, record);
    ASSERT_NE(header, nullptr);
    const PeerFrames library = ReadAll(header.get());
    ASSERT_FALSE(library.empty());

    const PeerReading rdsamp = RdsampPhysical(kDataDir, record, false);
    ASSERT_TRUE(rdsamp.ran) << rdsamp.err;
    EXPECT_EQ(rdsamp.err, "");
    ExpectSameFrames(library, rdsamp.rows, kRdsampTolerance, "rdsamp");

    // The Python reader refuses a record with a missing file; it reads the signals present.
    std::vector<int> channels;
    const long declared = header->NumberOfSignals;
    std::ifstream text(entry.path());
    std::string line;
    std::getline(text, line);
    for (int i = 0; std::getline(text, line) && channels.size() < 64;) {
      if (line.empty() || line[0] == '#') continue;
      const std::string file = line.substr(0, line.find(' '));
      if (std::filesystem::exists(kDataDir + "/" + file)) channels.push_back(i);
      ++i;
    }
    ASSERT_EQ(static_cast<long>(channels.size()), declared);
    const PeerReading python = PythonPhysical(kDataDir, record, false, channels);
    ASSERT_TRUE(python.ran) << python.err;
    ExpectSameFrames(library, python.rows, kPythonTolerance, "Python");

    ExpectLoaderPlaysFrames(entry.path(), library);
  }
  EXPECT_GE(records, 2);
}

// ---- Records written over 100s ---------------------------------------------------------------

void Put16(std::string& bytes, int value) {
  const auto u = static_cast<uint16_t>(value);
  bytes.push_back(static_cast<char>(u & 0xFF));
  bytes.push_back(static_cast<char>(u >> 8));
}

std::string Pack16(const std::vector<int>& samples) {
  std::string bytes;
  for (int v : samples) Put16(bytes, v);
  return bytes;
}

std::string Pack212(const std::vector<int>& samples) {
  std::string bytes;
  for (size_t k = 0; k < samples.size(); k += 2) {
    const unsigned a = static_cast<unsigned>(samples[k]) & 0xFFF;
    const unsigned b = k + 1 < samples.size() ? static_cast<unsigned>(samples[k + 1]) & 0xFFF : 0;
    bytes.push_back(static_cast<char>(a & 0xFF));
    bytes.push_back(static_cast<char>(((a >> 8) & 0x0F) | ((b >> 4) & 0xF0)));
    if (k + 1 < samples.size()) bytes.push_back(static_cast<char>(b & 0xFF));
  }
  return bytes;
}

// The 16-bit checksum and first sample the header line carries, so that rdsamp reads the record
// without a complaint.
std::string Tail(const std::vector<int>& samples, const std::string& label) {
  int sum = 0;
  for (int v : samples) sum += v;
  return std::to_string(samples.empty() ? 0 : samples[0]) + " " +
         std::to_string(static_cast<int16_t>(sum & 0xFFFF)) + " 0 " + label;
}

// One signal line: file, format field, then gain, resolution and zero of 100s.
std::string Line(const std::string& file, const std::string& format,
                 const std::vector<int>& samples, const std::string& label) {
  return file + " " + format + " 200 11 1024 " + Tail(samples, label) + "\n";
}

std::vector<int> Interleave(const std::vector<int>& a, const std::vector<int>& b) {
  std::vector<int> out;
  for (size_t k = 0; k < a.size(); ++k) out.insert(out.end(), {a[k], b[k]});
  return out;
}

class WrittenRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    RHEO_SKIP_WITHOUT_PEERS();
    RHEO_SKIP_WITHOUT_RECORDING(kDataDir + "/100s.hea");
    WfdbPtr header = Open(kDataDir, "100s");
    ASSERT_NE(header, nullptr);
    int frame[2];
    for (int f = 0; f < kFrames; ++f) {
      ASSERT_EQ(GetSignalHandler(header.get())->NextSampleEx(header.get(), frame, 1), 1);
      m_mlii.push_back(frame[0]);
      m_v5.push_back(frame[1]);
    }
  }

  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(m_dir.File(name), std::ios::binary) << bytes;
  }
  void WriteHeader(const std::string& record, long frames, const std::string& lines, int signals) {
    std::ofstream(m_dir.File(record + ".hea"))
        << record << " " << signals << " 360 " << frames << "\n" << lines;
  }

  // The library against rdsamp (frames, integers) and the Python reader; seeks, and the loader.
  void Compare(const std::string& record, size_t pythonFrames = 0) {
    SCOPED_TRACE(record);
    WfdbPtr header = Open(m_dir.Path(), record);
    ASSERT_NE(header, nullptr);
    const PeerFrames library = ReadAll(header.get());
    ASSERT_FALSE(library.empty());
    const PeerReading rdsamp = RdsampPhysical(m_dir.Path(), record, false);
    ASSERT_TRUE(rdsamp.ran) << rdsamp.err;
    EXPECT_EQ(rdsamp.err, "");
    ExpectSameFrames(library, rdsamp.rows, kRdsampTolerance, "rdsamp");

    ASSERT_TRUE(WFDBSeek(header.get(), 0));
    auto integers = ReadAllIntegers(header.get());
    for (long j = 0; j < header->NumberOfSignals; ++j) {
      const int invalid = header->Signal[j].Format == 212 ? -2048 : -32768;
      for (auto& frame : integers) frame[j] = frame[j] == invalid ? -32768 : frame[j];
    }
    const auto peerIntegers = RdsampIntegers(m_dir.Path(), record);
    ASSERT_EQ(integers.size(), peerIntegers.size());
    for (size_t f = 0; f < integers.size(); ++f)
      ASSERT_EQ(std::vector<long>(integers[f].begin(), integers[f].end()), peerIntegers[f])
          << "integer frame " << f;

    const PeerReading python = PythonPhysical(m_dir.Path(), record, false);
    ASSERT_TRUE(python.ran) << python.err;
    PeerFrames pythonHead = python.rows;
    if (pythonFrames != 0) {
      // The frames every signal has a stored sample for.
      ASSERT_EQ(pythonHead.size(), pythonFrames);
      pythonHead.resize(library.size());
    }
    ExpectSameFrames(library, pythonHead, kPythonTolerance, "Python");

    ExpectSeeksAgree(header.get(), library);
    ExpectLoaderPlaysFrames(m_dir.File(record + ".hea"), library);
  }

  // A seek by frame and by second starts the reading where the full reading has that frame.
  static void ExpectSeeksAgree(WFDB_HEADER* header, const PeerFrames& library) {
    const auto signals = static_cast<size_t>(header->NumberOfSignals);
    std::vector<double> frames(signals * 5);
    for (int target : {777, 1, 0}) {
      ASSERT_TRUE(GetSignalHandler(header)->SeekEx(header, target));
      ASSERT_EQ(WFDBNextSample(header, frames.data(), 5), 5);
      PeerFrames got;
      for (size_t f = 0; f < 5; ++f)
        got.emplace_back(frames.begin() + f * signals, frames.begin() + (f + 1) * signals);
      ExpectSameFrames(got, PeerFrames(library.begin() + target, library.begin() + target + 5), 0,
                       "seek to frame " + std::to_string(target));
    }
    ASSERT_TRUE(WFDBSeek(header, 1));
    ASSERT_EQ(WFDBNextSample(header, frames.data(), 1), 1);
    ExpectSameFrames({std::vector<double>(frames.begin(), frames.begin() + signals)},
                     {library[360]}, 0, "seek to 1 s");
  }

  static constexpr int kFrames = 2000;
  TempDir m_dir{"rheo-peers"};
  std::vector<int> m_mlii, m_v5;
};

TEST_F(WrittenRecords, ByteOffsetIsSkippedInEveryReader) {
  const std::vector<int> both = Interleave(m_mlii, m_v5);
  Write("off.dat", "prefix of 11" + Pack212(both));
  Write("off16.dat", std::string(7, '\x7F') + Pack16(both));
  WriteHeader("off", kFrames, Line("off.dat", "212+12", m_mlii, "MLII") +
                                  Line("off.dat", "212+12", m_v5, "V5"), 2);
  WriteHeader("off16", kFrames, Line("off16.dat", "16+7", m_mlii, "MLII") +
                                    Line("off16.dat", "16+7", m_v5, "V5"), 2);
  Compare("off");
  Compare("off16");
}

TEST_F(WrittenRecords, SkewedSignalLagsAsTheFieldsReadersShiftIt) {
  Write("plain.dat", Pack212(Interleave(m_mlii, m_v5)));
  WriteHeader("skew", kFrames, Line("plain.dat", "212", m_mlii, "MLII") +
                                   Line("plain.dat", "212:3", m_v5, "V5"), 2);
  // The Python reader gives all 2000 frames, the last three without V5.
  Compare("skew", kFrames);
  // Both signals skewed, compared with rdsamp (the Python reader cannot read this one).
  WriteHeader("skew2", kFrames, Line("plain.dat", "212:2", m_mlii, "MLII") +
                                    Line("plain.dat", "212:5", m_v5, "V5"), 2);
  WfdbPtr header = Open(m_dir.Path(), "skew2");
  ASSERT_NE(header, nullptr);
  const PeerFrames library = ReadAll(header.get());
  EXPECT_EQ(library.size(), static_cast<size_t>(kFrames - 5));
  ExpectSameFrames(library, RdsampPhysical(m_dir.Path(), "skew2", false).rows, kRdsampTolerance,
                   "rdsamp");
  ExpectSeeksAgree(header.get(), library);
}

TEST_F(WrittenRecords, SignalsInTwoFilesAreJoinedFrameByFrame) {
  Write("mlii.dat", Pack16(m_mlii));
  Write("v5.dat", Pack212(m_v5));
  WriteHeader("two", kFrames, Line("mlii.dat", "16", m_mlii, "MLII") +
                                  Line("v5.dat", "212", m_v5, "V5"), 2);
  Compare("two");
}

TEST_F(WrittenRecords, AMissingSignalFileLeavesTheOthersAndIsNamed) {
  Write("mlii.dat", Pack16(m_mlii));
  WriteHeader("lost", kFrames, Line("gone.dat", "212", m_v5, "V5") +
                                   Line("mlii.dat", "16", m_mlii, "MLII"), 2);
  SetRefusal(Refusal::None);
  WfdbPtr header = Open(m_dir.Path(), "lost");
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(LastAreaRefusal(RefusalArea::Files), static_cast<int>(Refusal::SignalFilesMissing));
  EXPECT_NE(std::string(LastRefusalText()).find("signals V5 not read"), std::string::npos)
      << LastRefusalText();
  EXPECT_NE(std::string(LastRefusalText()).find("gone.dat: not found"), std::string::npos)
      << LastRefusalText();
  ASSERT_EQ(long{header->NumberOfSignals}, 1);
  EXPECT_STREQ(header->Signal[0].Description, "MLII");
  const PeerFrames library = ReadAll(header.get());
  ExpectSameFrames(library, RdsampPhysical(m_dir.Path(), "lost", false).rows, kRdsampTolerance,
                   "rdsamp");
  ExpectSameFrames(library, PythonPhysical(m_dir.Path(), "lost", false, {1}).rows,
                   kPythonTolerance, "Python");
}

TEST_F(WrittenRecords, NoSampleCodesReadAsNoValue) {
  std::vector<int> mlii = m_mlii, v5 = m_v5;
  for (int f : {0, 10, 11, 12, 500, kFrames - 1}) mlii[static_cast<size_t>(f)] = -2048;
  for (int f : {3, 1999}) v5[static_cast<size_t>(f)] = -2048;
  Write("gaps.dat", Pack212(Interleave(mlii, v5)));
  WriteHeader("gaps", kFrames, Line("gaps.dat", "212", mlii, "MLII") +
                                   Line("gaps.dat", "212", v5, "V5"), 2);
  Compare("gaps");
  for (int f : {0, 10, 500}) mlii[static_cast<size_t>(f)] = -32768;
  Write("gaps16.dat", Pack16(Interleave(mlii, v5)));
  WriteHeader("gaps16", kFrames, Line("gaps16.dat", "16", mlii, "MLII") +
                                     Line("gaps16.dat", "16", v5, "V5"), 2);
  Compare("gaps16");
}

// The record tools skip missing samples: the amplitude is the one the field's sigamp measures
// (peak-to-peak around the beats of 100s), and the noise stress test leaves a gap where the
// signal has one (the mix of a missing noise sample adds nothing), read as no sample.
TEST_F(WrittenRecords, RecordToolsSkipNoSampleCodes) {
  std::vector<int> mlii, v5;
  WfdbPtr header = Open(kDataDir, "100s");
  ASSERT_NE(header, nullptr);
  std::vector<int> frame(2);
  while (GetSignalHandler(header.get())->NextSampleEx(header.get(), frame.data(), 1) == 1) {
    mlii.push_back(mlii.size() % 50 < 3 ? -2048 : frame[0]);
    v5.push_back(frame[1]);
  }
  const long frames = static_cast<long>(mlii.size());
  Write("gaps.dat", Pack212(Interleave(mlii, v5)));
  WriteHeader("gaps", frames, Line("gaps.dat", "212", mlii, "MLII") +
                                  Line("gaps.dat", "212", v5, "V5"), 2);
  std::filesystem::create_symlink(kDataDir + "/100s.atr", m_dir.File("gaps.atr"));

  std::string record = m_dir.File("gaps");
  int signals = 0;
  std::unique_ptr<double, decltype(&WFDBMemFree)> amplitude(
      WFDBSignalAmplitudeEx(record.data(), &signals), &WFDBMemFree);
  ASSERT_NE(amplitude, nullptr);
  ASSERT_EQ(signals, 2);
  const PeerRun sigamp = RunWfdbTool({"sigamp", "-r", "gaps", "-a", "atr"}, m_dir.Path());
  std::istringstream printed(sigamp.out);
  double measured[2] = {0, 0};
  ASSERT_TRUE(printed >> measured[0] >> measured[1]) << sigamp.err;
  for (int i = 0; i < 2; ++i) EXPECT_NEAR(amplitude.get()[i], measured[i], 1e-3 * measured[i]) << i;

  std::string output = m_dir.File("mixed");
  ASSERT_TRUE(WFDBNoiseTest(record.data(), record.data(), output.data(), 6));
  const PeerReading mixed = RdsampPhysical(m_dir.Path(), "mixed", false);
  ASSERT_TRUE(mixed.ran) << mixed.err;
  EXPECT_EQ(mixed.err, "");
  ASSERT_EQ(mixed.rows.size(), static_cast<size_t>(frames));
  for (size_t f = 0; f < mixed.rows.size(); ++f)
    ASSERT_EQ(std::isnan(mixed.rows[f][0]), f % 50 < 3) << "frame " << f;
  ExpectSameFrames(ReadAll(Open(m_dir.Path(), "mixed").get()), mixed.rows, kRdsampTolerance,
                   "mixed record");
}

// Several samples a frame: the library's frame mean equals the mean of the samples that rdsamp -H
// and the Python reader give (a frame with a "no sample" among them has none).
TEST_F(WrittenRecords, SeveralSamplesAFrameAverageTheReadersSamples) {
  std::vector<int> stored, fast;
  for (int f = 0; f < kFrames; ++f) {
    const int second = f % 97 == 5 ? -32768 : (m_mlii[static_cast<size_t>(f)] + f % 7);
    fast.insert(fast.end(), {m_mlii[static_cast<size_t>(f)], second});
    stored.insert(stored.end(), {m_mlii[static_cast<size_t>(f)], second, m_v5[static_cast<size_t>(f)]});
  }
  Write("rates.dat", Pack16(stored));
  WriteHeader("rates", kFrames, Line("rates.dat", "16x2", fast, "MLII") +
                                    Line("rates.dat", "16", m_v5, "V5"), 2);
  WfdbPtr header = Open(m_dir.Path(), "rates");
  ASSERT_NE(header, nullptr);
  const PeerFrames library = ReadAll(header.get());
  ASSERT_EQ(library.size(), static_cast<size_t>(kFrames));

  const auto mean = [](double a, double b) {
    return std::isnan(a) || std::isnan(b) ? NAN : (a + b) / 2;
  };
  // rdsamp -H: two rows a frame, V5 repeated.
  // Both give two rows a frame, V5 repeated.
  const auto frameMeans = [&](const PeerReading& high, const char* who) {
    EXPECT_TRUE(high.ran) << who << ": " << high.err;
    EXPECT_EQ(high.rows.size(), 2u * kFrames) << who;
    PeerFrames means;
    for (size_t f = 0; f < kFrames && high.rows.size() == 2u * kFrames; ++f) {
      means.push_back({mean(high.rows[2 * f][0], high.rows[2 * f + 1][0]),
                       mean(high.rows[2 * f][1], high.rows[2 * f + 1][1])});
    }
    return means;
  };
  ExpectSameFrames(library, frameMeans(RdsampPhysical(m_dir.Path(), "rates", true), "rdsamp -H"),
                   kRdsampTolerance, "rdsamp -H");
  ExpectSameFrames(library, frameMeans(PythonPhysical(m_dir.Path(), "rates", true), "Python"),
                   kPythonTolerance, "Python samples");
  ExpectSeeksAgree(header.get(), library);
  ExpectLoaderPlaysFrames(m_dir.File("rates.hea"), library);
}

}  // namespace
