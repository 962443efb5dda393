// WFDB (MIT) record loading: the two PhysioNet recordings against their own signal files, and
// small records written by the tests for the offset rule, units, samples per frame, names,
// paths, short signal files, bad headers, the allocation retry and the EDF type.
#include <gtest/gtest.h>
#include <rheo/error.h>
#include <rheo/rheo.h>
#include <rheo/wfdb.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "PlaybackState.h"
#include "TempDir.h"
#include "api/ApiLock.h"
#include "loaders/LoadRefusal.h"
#include "loaders/MitLoader.h"
#include "loaders/RecordCodes.h"
#include "platform/Refusal.h"
#include "playback/RecordHeader.h"
#include "playback/WaveformState.h"
#include "Recordings.h"

namespace {

struct HeaderDeleter {
  void operator()(ECG_HEADER* header) const { FreeECGHeader(header); }
};
using HeaderPtr = std::unique_ptr<ECG_HEADER, HeaderDeleter>;
// The long fields of the packed header may be misaligned and the test macros take references:
// they are handed copies (long{...}).

const std::string kDataDir = RHEO_DATA_DIR;

struct SignalLine {
  std::string format = "16";     // format field, with an "x<n>" suffix for samples per frame
  std::string gain = "1000/mV";  // ADC units per physical unit, and the unit
  std::string label = "II";
};

// Writes <name>.hea and its format-16 signal file <name>.dat, which holds `stored` as written
// (frame after frame, signal order). Returns the header path.
std::string WriteRecord(const TempDir& dir, const std::string& name, long rate, long declared,
                        const std::vector<SignalLine>& signals,
                        const std::vector<int16_t>& stored) {
  std::ofstream header(dir.File(name + ".hea"));
  header << name << ' ' << signals.size() << ' ' << rate << ' ' << declared << '\n';
  for (const SignalLine& s : signals)
    header << name << ".dat " << s.format << ' ' << s.gain << " 16 0 0 0 0 " << s.label << '\n';
  std::ofstream data(dir.File(name + ".dat"), std::ios::binary);
  for (int16_t v : stored) {
    const auto u = static_cast<uint16_t>(v);
    data.put(static_cast<char>(u & 0xFF)).put(static_cast<char>(u >> 8));
  }
  return dir.File(name + ".hea");
}

std::vector<double> Buffer(int signal) {
  std::vector<double> values(g_nSampleCount);
  for (uint64_t i = 0; i < g_nSampleCount; ++i) values[i] = SampleValue(signal, i);
  return values;
}

std::vector<int> Mapping() {
  std::vector<int> mapping;
  for (const auto& lead : g_ECGMappingLead) mapping.push_back(lead.load());
  return mapping;
}

class MitLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetPlaybackState(); }
  void TearDown() override {
    free(g_pECGHeader);  // the module's copy; its WFDB header went with the host's copy
    g_pECGHeader = nullptr;
    ResetPlaybackState();
  }
  // Both steps; the host's header is returned for its fields.
  static HeaderPtr Load(const std::string& path) {
    HeaderPtr header(LoadMITHeader(path.c_str()));
    EXPECT_NE(header, nullptr) << path;
    if (header != nullptr) {
      EXPECT_TRUE(LoadMITDatabase(header.get())) << path;
    }
    return header;
  }
  TempDir m_dir{"rheo-mit"};
};

// ---- The PhysioNet recordings -------------------------------------------------------------

std::vector<unsigned char> ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(file), {});
}
int Raw212(const std::vector<unsigned char>& dat, long frame, int signal) {
  const unsigned char* p = &dat[3 * frame];
  const int v = signal == 0 ? p[0] | ((p[1] & 0x0F) << 8) : p[2] | ((p[1] & 0xF0) << 4);
  return v >= 2048 ? v - 4096 : v;
}
int Raw16Of12(const std::vector<unsigned char>& dat, long frame, int signal) {
  const unsigned char* p = &dat[2 * (12 * frame + signal)];
  return static_cast<int16_t>(p[0] | (p[1] << 8));
}

TEST_F(MitLoaderTest, PhysioNetRecordsLoadInMillivolts) {
  const struct {
    const char* name;
    long signals, rate, samples;
    std::vector<std::string> labels;
    std::vector<int> mapping;
    int baseline;
    double gain;
    int (*raw)(const std::vector<unsigned char>&, long, int);
  } records[] = {
      {"100s", 2, 360, 21600, {"MLII", "V5"}, {-1, 0, -1, -1, -1, -1, 1, -1}, 1024, 200, Raw212},
      // The three Frank leads in s0010_re.xyz are not part of the record.
      {"s0010_re", 12, 1000, 38400,
       {"i", "ii", "iii", "avr", "avl", "avf", "v1", "v2", "v3", "v4", "v5", "v6"},
       {0, 1, 6, 7, 8, 9, 10, 11}, 0, 2000, Raw16Of12},
  };
  for (const auto& r : records) {
    SCOPED_TRACE(r.name);
    const std::string path = kDataDir + "/" + r.name + ".hea";
    RHEO_SKIP_WITHOUT_RECORDING(path);
    g_nSampleRate = 123;

    HeaderPtr header(LoadMITHeader(path.c_str()));
    ASSERT_NE(header, nullptr);
    EXPECT_STREQ(header->RecordName, r.name);
    ASSERT_EQ(long{header->NumberOfSignals}, r.signals);
    EXPECT_EQ(long{header->SamplingFrequency}, r.rate);
    EXPECT_EQ(long{header->NumberOfSamples}, r.samples);
    for (long j = 0; j < r.signals; ++j) EXPECT_EQ(header->Leads[j].Label, r.labels[j]);
    EXPECT_EQ(Mapping(), r.mapping);
    EXPECT_NE(GetWFDBHeader(header.get()), nullptr);
    // The module keeps its own block with the same bytes.
    ASSERT_NE(g_pECGHeader, header.get());
    EXPECT_EQ(memcmp(g_pECGHeader, header.get(), CalcECGHeaderSize(r.signals)), 0);
    // Loaded but silent: zeroed buffers of the final size; the earlier rate still in force.
    EXPECT_EQ(g_WaveformType, WT_MIT);
    EXPECT_EQ(g_nSampleCount, static_cast<uint64_t>(r.samples));
    EXPECT_EQ(g_nSampleRate, 123);
    EXPECT_EQ(Buffer(0), std::vector<double>(r.samples, 0.0));

    ASSERT_TRUE(LoadMITDatabase(header.get()));
    EXPECT_EQ(g_nSampleRate, r.rate);
    ASSERT_EQ(g_iECGSignalNumber, r.signals);
    const std::vector<unsigned char> dat = ReadAll(kDataDir + "/" + r.name + ".dat");
    for (long frame : {0L, 1L, 4321L, r.samples / 2, r.samples - 1})
      for (int j = 0; j < r.signals; ++j)
        ASSERT_NEAR(SampleValue(j, frame), (r.raw(dat, frame, j) - r.baseline) / r.gain, 1e-12)
            << "frame " << frame << " signal " << j;
  }
}

// What the loader's rules make of the reader's values (WFDBNextSample), bit for bit: microvolts
// over 1000, a first-minute mean of 5 mV or more subtracted.
std::vector<std::vector<double>> ReaderValues(const std::string& headerPath) {
  std::string path = headerPath;
  WFDB_HEADER* wfdb = WFDBReadHeader(path.data());
  if (wfdb == nullptr) return {};
  const std::string dir = std::filesystem::path(headerPath).parent_path().string();
  const long n = wfdb->NumberOfSignals;
  std::vector<std::vector<double>> signals(static_cast<size_t>(n));
  std::vector<double> frame(static_cast<size_t>(n));
  if (WFDBLoadSignal(dir.c_str(), wfdb)) {
    while (WFDBNextSample(wfdb, frame.data(), 1) == 1)
      for (long j = 0; j < n; ++j)
        signals[j].push_back(wfdb->Signal[j].ADCUnit == 'u' ? frame[j] / 1000.0 : frame[j]);
  }
  const long window = 60 * wfdb->SamplingFrequency;
  WFDBFreeHeader(wfdb);
  for (auto& values : signals) {
    const size_t w = std::min(values.size(), static_cast<size_t>(window));
    double sum = 0.0;
    for (size_t i = 0; i < w; ++i) sum += values[i];
    const double mean = w > 0 ? sum / static_cast<double>(w) : 0.0;
    if (mean <= -5.0 || mean >= 5.0)
      for (double& v : values) v -= mean;
  }
  return signals;
}

// Records of one sample a frame are held as their 16-bit codes and converted as frames are
// built; what a frame reads must be exactly what the reader gives. Records of several samples a
// frame hold the frame means as values.
TEST_F(MitLoaderTest, SamplesAreHeldAsCodesThatGiveTheReadersValues) {
  std::vector<int16_t> mixed;
  for (int f = 0; f < 900; ++f) {
    mixed.push_back(static_cast<int16_t>(f * 37 % 4001 - 2000));    // microvolts
    mixed.push_back(static_cast<int16_t>(2400 + f % 13));           // a 12 mV offset, removed
    // Most of the range under a negative gain, in pairs of opposite sign so that no offset is
    // removed; its zeros are +0, not -0.
    const int v = f % 10 < 2 ? 0 : (f / 2) * 71 % 32000;
    mixed.push_back(static_cast<int16_t>(f % 2 != 0 ? -v : v));
  }
  std::vector<int16_t> perFrame;
  for (int f = 0; f < 50; ++f) perFrame.insert(perFrame.end(), {int16_t(f), int16_t(f + 3), 7});
  const struct {
    const char* what;
    std::string path;
    bool needsRecording;
    size_t bytesPerSample;
  } cases[] = {
      {"format 212", kDataDir + "/100s.hea", true, 2},
      {"format 16, twelve leads", kDataDir + "/s0010_re.hea", true, 2},
      {"units, offset and gain",
       WriteRecord(m_dir, "mixed", 10, 900,
                   {{"16", "7/uV", "II"}, {"16", "200(-3)/mV", "V1"}, {"16", "-3.3/mV", "V2"}},
                   mixed),
       false, 2},
      {"two samples a frame",
       WriteRecord(m_dir, "frames", 10, 100, {{"16x2", "1000/mV", "II"}, {"16", "1/mV", "V1"}},
                   perFrame),
       false, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRecording) RHEO_SKIP_WITHOUT_RECORDING(c.path);
    const std::vector<std::vector<double>> expected = ReaderValues(c.path);
    HeaderPtr header = Load(c.path);
    ASSERT_NE(header, nullptr);
    const long signals = long{header->NumberOfSignals};
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(g_nSampleCount, expected[0].size());
    EXPECT_EQ(SampleBufferBytes(), c.bytesPerSample * g_nSampleCount * uint64_t(signals));
    for (long j = 0; j < signals; ++j) {
      const std::vector<double> loaded = Buffer(static_cast<int>(j));
      for (size_t i = 0; i < loaded.size(); ++i)
        ASSERT_EQ(std::memcmp(&loaded[i], &expected[j][i], sizeof(double)), 0)
            << "signal " << j << " sample " << i << ": " << loaded[i] << " vs " << expected[j][i];
    }
  }
}

// ---- Records written by the tests ---------------------------------------------------------

TEST_F(MitLoaderTest, LargeFirstMinuteMeansAreRemoved) {
  // 10 samples/s: the first minute is 600 samples. Values in ADC units at 1000 per mV.
  const std::vector<int16_t> fiveThenZero = [] {
    std::vector<int16_t> v(600, 5000);
    v.insert(v.end(), 100, 0);
    return v;
  }();
  const std::vector<int16_t> zeroThenLarge = [] {
    std::vector<int16_t> v(600, 0);
    v.insert(v.end(), 100, 30000);
    return v;
  }();
  const struct {
    const char* what;
    std::vector<int16_t> stored;
    double removed;  // mV subtracted from every sample
  } cases[] = {
      {"a mean of exactly 5 mV is removed", std::vector<int16_t>(700, 5000), 5.0},
      {"a mean of 4.99 mV is left", std::vector<int16_t>(700, 4990), 0.0},
      {"a mean of -5 mV is removed", std::vector<int16_t>(700, -5000), -5.0},
      {"only the mean counts, not the samples", {4000, 6000, 4000, 6000}, 5.0},
      {"the mean is taken over the first minute only", fiveThenZero, 5.0},
      {"later samples do not count", zeroThenLarge, 0.0},
      {"a record shorter than a minute uses all its samples", std::vector<int16_t>(30, -7000),
       -7.0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "offset" + std::to_string(n++);
    HeaderPtr header = Load(WriteRecord(m_dir, name, 10, static_cast<long>(c.stored.size()),
                                        {SignalLine{}}, c.stored));
    ASSERT_NE(header, nullptr);
    std::vector<double> expected;
    for (int16_t v : c.stored) expected.push_back(v / 1000.0 - c.removed);
    const std::vector<double> loaded = Buffer(0);
    ASSERT_EQ(loaded.size(), expected.size());
    for (size_t i = 0; i < loaded.size(); ++i) ASSERT_NEAR(loaded[i], expected[i], 1e-9) << i;
  }
}

TEST_F(MitLoaderTest, MicrovoltsAreConvertedAndFramesAveraged) {
  // Signal 0 has two samples per frame. The header counts frames: 5000 are played, not 5000
  // divided by the samples a frame. A header that counted samples (as converters of earlier
  // versions wrote) still plays the 5000 frames the file holds.
  std::vector<int16_t> stored;
  for (int f = 0; f < 5000; ++f) {
    stored.push_back(static_cast<int16_t>(f));      // signal 0, first sample
    stored.push_back(static_cast<int16_t>(f + 2));  // signal 0, second sample
    stored.push_back(1500);                         // signal 1: 1500 uV
    stored.push_back(-3);                           // signal 2: no unit, taken as mV
  }
  for (long declared : {5000L, 10000L}) {
    SCOPED_TRACE(declared);
    HeaderPtr header = Load(WriteRecord(
        m_dir, "frames", 500, declared,
        {{"16x2", "1000/mV", "MLII"}, {"16", "1/uV", "V5"}, {"16", "1", "V1"}}, stored));
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(long{header->NumberOfSamples}, 5000);
    ASSERT_EQ(g_nSampleCount, 5000u);
    for (int f = 0; f < 5000; ++f) {
      ASSERT_NEAR(SampleValue(0, f), (f + 1) / 1000.0, 1e-12) << "frame " << f;
      ASSERT_DOUBLE_EQ(SampleValue(1, f), 1.5) << "frame " << f;
      ASSERT_DOUBLE_EQ(SampleValue(2, f), -3.0) << "frame " << f;
    }
  }
}

// The format's "no sample" code holds the signal's last value (0 mV before the first), in both
// ways samples are held: as codes (one sample a frame) and as values (frame means).
TEST_F(MitLoaderTest, MissingSamplesHoldTheLastValue) {
  const int16_t kNone = -32768;
  const struct {
    const char* what;
    std::string format;
    std::vector<int16_t> stored;
    std::vector<double> expected;
  } cases[] = {
      {"codes", "16", {kNone, 1000, 2000, kNone, kNone, -500}, {0, 1, 2, 2, 2, -0.5}},
      {"frame means", "16x2", {kNone, 0, 1000, 3000, 2000, kNone, 0, -1000},
       {0, 2, 2, -0.5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HeaderPtr header = Load(WriteRecord(m_dir, "gaps", 500, static_cast<long>(c.expected.size()),
                                        {{c.format, "1000(0)/mV", "II"}}, c.stored));
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(Buffer(0), c.expected);
  }
}

TEST_F(MitLoaderTest, NamesLabelsAndMapping) {
  const struct {
    std::string name, expected;
  } names[] = {{"abcdefghijklmno", "abcdefghijklmno"}, {"abcdefghijklmnop", ""}};
  for (const auto& n : names) {
    HeaderPtr header(LoadMITHeader(
        WriteRecord(m_dir, n.name, 250, 4,
                    {{"16", "1000/mV", "not a lead"}, {"16", "1000/mV", "V2"},
                     {"16", "1000/mV", "V2"}},
                    std::vector<int16_t>(12, 1))
            .c_str()));
    ASSERT_NE(header, nullptr) << n.name;
    EXPECT_EQ(std::string(header->RecordName), n.expected)
        << "a name of 16 characters is not copied";
    EXPECT_STREQ(header->Leads[0].Label, "not a lead");
    EXPECT_EQ(header->Leads[0].Mapping, LEAD_NONE);
    EXPECT_EQ(header->Leads[2].Mapping, LEAD_V2);
    EXPECT_EQ(Mapping(), (std::vector<int>{-1, -1, -1, 1, -1, -1, -1, -1}))
        << "the lower of two V2 signals feeds the output; unmapped outputs have no signal";
  }
}

TEST_F(MitLoaderTest, HeaderPathWithoutDirectory) {
  WriteRecord(m_dir, "here", 100, 3, {SignalLine{}}, {1000, 2000, 3000});
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(m_dir.Path());
  HeaderPtr header = Load("here.hea");
  std::filesystem::current_path(previous);
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(Buffer(0), (std::vector<double>{1.0, 2.0, 3.0}));
}

TEST_F(MitLoaderTest, SignalFileShorterThanTheHeaderSays) {
  // 60 of 100 frames: the header step sizes the record from what the file holds.
  const std::string path =
      WriteRecord(m_dir, "short", 100, 100, {SignalLine{}}, std::vector<int16_t>(60, 10000));
  HeaderPtr header(LoadMITHeader(path.c_str()));
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(long{header->NumberOfSamples}, 60);
  EXPECT_EQ(g_nSampleCount, 60u);
  // A host header that asks for more gets them as 0, and they take part in the mean of 6 mV.
  header->NumberOfSamples = 100;
  ASSERT_TRUE(LoadMITDatabase(header.get()));
  std::vector<double> expected(60, 4.0);
  expected.resize(100, -6.0);
  const std::vector<double> loaded = Buffer(0);
  ASSERT_EQ(loaded.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_NEAR(loaded[i], expected[i], 1e-9) << i;
}

// Resident memory of this process.
size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

TEST_F(MitLoaderTest, BuffersHoldNoMoreThanTheSignalFileCan) {
  // 49 bytes that declare 268,435,456 samples: 2 GiB of buffers for an empty signal file.
  const std::string header = "big 1 1000 268435456\nbig.dat 16 200 12 0 0 0 0 I\n";
  ASSERT_EQ(header.size(), 49u);
  const struct {
    const char* what;
    std::string header;
    size_t datBytes;
    long samples;
  } cases[] = {
      {"an empty signal file", header, 0, 0},
      {"six format-16 samples", header, 12, 6},
      {"half a sample more", header, 13, 6},
      {"two samples a frame", "big 1 1000 268435456\nbig.dat 16x2 200 12 0 0 0 0 I\n", 12, 3},
      {"format 212, a last two-byte group", "big 1 1000 268435456\nbig.dat 212 200 12 0 0 0 0 I\n",
       8, 5},
      {"no more than the header says", "big 1 1000 4\nbig.dat 16 200 12 0 0 0 0 I\n", 12, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(m_dir.File("big.hea")) << c.header;
    std::ofstream(m_dir.File("big.dat"), std::ios::binary) << std::string(c.datBytes, '\1');
    const size_t before = ResidentBytes();
    HeaderPtr loaded(LoadMITHeader(m_dir.File("big.hea").c_str()));
    ASSERT_NE(loaded, nullptr);
    ASSERT_TRUE(LoadMITDatabase(loaded.get()));
    EXPECT_EQ(long{loaded->NumberOfSamples}, c.samples);
    EXPECT_EQ(g_nSampleCount, static_cast<uint64_t>(c.samples));
    EXPECT_LT(ResidentBytes(), before + (size_t{64} << 20)) << "buffers were committed";
  }
}

TEST_F(MitLoaderTest, Format212RecordWhoseLastGroupHoldsOneSample) {
  // Three signals, three frames: nine samples, the last one alone in the file's final two bytes.
  // Samples 1..9 at 200 units per mV.
  std::ofstream(m_dir.File("odd.hea")) << "odd 3 250 3\nodd.dat 212 200 12 0 0 0 0 I\n"
                                          "odd.dat 212 200 12 0 0 0 0 II\nodd.dat 212 200 12 0 0 0 0 V1\n";
  const unsigned char bytes[] = {1, 0x00, 2, 3, 0x00, 4, 5, 0x00, 6, 7, 0x00, 8, 9, 0x00};
  std::ofstream(m_dir.File("odd.dat"), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes), sizeof bytes);
  HeaderPtr header = Load(m_dir.File("odd.hea"));
  ASSERT_NE(header, nullptr);
  ASSERT_EQ(g_nSampleCount, 3u);
  for (int signal = 0; signal < 3; ++signal) {
    EXPECT_EQ(Buffer(signal), (std::vector<double>{(1 + signal) / 200.0, (4 + signal) / 200.0,
                                                   (7 + signal) / 200.0}))
        << "signal " << signal;
  }
}

// Writes a format-212 record of frames frames at 250/s, 200 units per mV: signal j of frame f
// holds a pattern about 0 mV, or the "no sample" code where missing(f, j). Returns the header path.
std::string Write212Record(const TempDir& dir, const std::string& name, int signals, long frames,
                           long declared, const std::function<bool(long, int)>& missing) {
  std::ofstream header(dir.File(name + ".hea"));
  header << name << ' ' << signals << " 250 " << declared << '\n';
  for (int j = 0; j < signals; ++j) header << name << ".dat 212 200 12 0 0 0 0 V" << j + 1 << '\n';
  std::vector<int> codes;
  for (long f = 0; f < frames; ++f)
    for (int j = 0; j < signals; ++j)
      codes.push_back(missing(f, j) ? -2048
                                    : static_cast<int>((f * (7 + j) + j * 331) % 3001) - 1500);
  std::string bytes;
  for (size_t k = 0; k < codes.size(); k += 2) {
    const unsigned a = static_cast<unsigned>(codes[k]) & 0xFFF;
    const unsigned b = k + 1 < codes.size() ? static_cast<unsigned>(codes[k + 1]) & 0xFFF : 0;
    bytes += {static_cast<char>(a & 0xFF), static_cast<char>((a >> 8) | ((b >> 4) & 0xF0))};
    if (k + 1 < codes.size()) bytes += static_cast<char>(b & 0xFF);
  }
  std::ofstream(dir.File(name + ".dat"), std::ios::binary) << bytes;
  return dir.File(name + ".hea");
}

// The whole-record load decodes the signal file's bytes into the buffers a chunk at a time, a
// large record in ranges of frames on several threads: it must give what the reader gives frame
// by frame (missing samples held over, 0 mV before the first), for each way format 212 lays
// signals out (a pair within a frame, a pair across two, a last group of two bytes), across
// chunks and ranges (missing samples on their edges), for a host header that keeps fewer signals
// or asks for more frames than the file holds, and must leave the reader where it stopped,
// within a group.
TEST_F(MitLoaderTest, WholeRecordsLoadAsTheReaderReadsThem) {
  // Runs of missing samples of signal 1 from the start of the loader's chunks of 4 and 3 signals
  // (24576 and 32768 frames), across the end of one of 2 and across the edges of 2 and 4 ranges
  // (50002, and 25002 and 50004), and signal 0's first three.
  const auto missing = [](long f, int j) {
    if (j == 0) return f < 3;
    return j == 1 && ((f >= 24576 && f < 24580) || (f >= 32768 && f < 32772) ||
                      (f >= 49150 && f < 49160) || (f >= 25000 && f < 25010) ||
                      (f >= 50000 && f < 50010));
  };
  const long kFrames = 100001;
  const struct {
    const char* what;
    int signals;
    long declared;
    long hostSignals;  // the host header's signal count, 0: as loaded
    long hostFrames;   // the frames the host header asks for, 0: as loaded
  } cases[] = {
      {"two signals", 2, kFrames, 0, 0},
      {"three signals", 3, kFrames, 0, 0},
      {"four signals", 4, kFrames, 0, 0},
      {"a host header keeping two of three signals", 3, kFrames, 2, 0},
      {"a host header asking for more frames than the file holds", 2, kFrames, 0, 150001},
      {"a header declaring fewer frames, ending within a group", 3, 60001, 0, 0},
  };
  const uint64_t parallel = g_nParallelLoadBytes;
  for (const uint64_t threshold : {parallel, uint64_t{0}}) {
    SCOPED_TRACE(threshold == 0 ? "in ranges on several threads" : "on one thread");
    g_nParallelLoadBytes = threshold;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      const std::string path =
          Write212Record(m_dir, "chunks", c.signals, kFrames, c.declared, missing);
      std::vector<std::vector<double>> expected = ReaderValues(path);
      ASSERT_EQ(expected.size(), static_cast<size_t>(c.signals));
      for (auto& values : expected) {
        double last = 0.0;
        for (double& v : values) v = std::isnan(v) ? last : (last = v);
        if (c.hostFrames > 0) values.resize(static_cast<size_t>(c.hostFrames), 0.0);
      }
      HeaderPtr header(LoadMITHeader(path.c_str()));
      ASSERT_NE(header, nullptr);
      if (c.hostSignals > 0) header->NumberOfSignals = c.hostSignals;
      if (c.hostFrames > 0) header->NumberOfSamples = c.hostFrames;
      ASSERT_TRUE(LoadMITDatabase(header.get()));
      const long signals = long{header->NumberOfSignals};
      const long frames = c.hostFrames > 0 ? c.hostFrames : c.declared;
      ASSERT_EQ(g_nSampleCount, static_cast<uint64_t>(frames));
      for (long j = 0; j < signals; ++j) {
        const std::vector<double> loaded = Buffer(static_cast<int>(j));
        for (size_t i = 0; i < loaded.size(); ++i)
          ASSERT_EQ(std::memcmp(&loaded[i], &expected[j][i], sizeof(double)), 0)
              << "signal " << j << " frame " << i << ": " << loaded[i] << " vs " << expected[j][i];
      }
      // The record's header reads on from the first frame not loaded.
      std::vector<double> next(static_cast<size_t>(c.signals));
      ASSERT_EQ(WFDBNextSample(GetWFDBHeader(header.get()), next.data(), 1), c.declared < kFrames);
      for (int j = 0; j < c.signals && c.declared < kFrames; ++j)
        EXPECT_EQ(next[j], expected[j][c.declared]) << "signal " << j;
      // A second samples step finds the file read to its end: fresh buffers, silent, not the
      // first step's samples kept.
      if (c.declared == kFrames && c.hostFrames == 0) {
        ASSERT_TRUE(LoadMITDatabase(header.get()));
        EXPECT_EQ(Buffer(0), std::vector<double>(static_cast<size_t>(kFrames), 0.0));
      }
    }
  }
  g_nParallelLoadBytes = parallel;
}

// A failed header load changes nothing but the stopped output: the earlier waveform, the module's
// header copy of the last record and its mapping stay.
TEST_F(MitLoaderTest, UnloadableHeadersLeaveTheEarlierWaveform) {
  HeaderPtr earlier = Load(WriteRecord(m_dir, "earlier", 50, 2, {SignalLine{}}, {1500, 2500}));
  ASSERT_NE(earlier, nullptr);
  const ECG_HEADER* moduleCopy = g_pECGHeader;
  const std::vector<int> mapping = Mapping();
  LoadConstantSignals(WT_CALIBRATION, 360, 4, 1.25);

  auto writeText = [&](const std::string& file, const std::string& text) {
    std::ofstream(m_dir.File(file)) << text;
    return m_dir.File(file);
  };
  const std::string dat = " 16 1000/mV 16 0 0 0 0 II\n";
  std::ofstream(m_dir.File("x.dat"), std::ios::binary) << std::string(8, '\0');
  // A sparse signal file that does hold a length no buffer may take: 2^33 samples, 16 GiB of
  // codes.
  std::ofstream(m_dir.File("huge.dat"), std::ios::binary).put('\0');
  std::filesystem::resize_file(m_dir.File("huge.dat"), uint64_t{1} << 34);
  const std::string huge = writeText("huge.hea", "huge 1 250 4000000000000000000\nhuge.dat" + dat);
  // Files of the wrong kind are refused at once: none of them may make the load wait.
  auto special = [&](const std::string& name, const std::function<void(const std::string&)>& make) {
    make(m_dir.File(name + ".dat"));
    return writeText(name + ".hea", name + " 1 250 4\n" + name + ".dat" + dat);
  };
  auto fifo = [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); };
  const std::string fifoHeader = m_dir.File("fifohea.hea");
  ASSERT_EQ(mkfifo(fifoHeader.c_str(), 0600), 0);
  const struct {
    const char* what;
    std::string path;
    LoadRefusal load;  // the loader's reason
    Refusal why;       // the file's reason; None: refused by the parser or the loader's checks
  } cases[] = {
      {"no such file", m_dir.File("missing.hea"), LoadRefusal::HeaderFile, Refusal::FileMissing},
      {"empty header", writeText("empty.hea", ""), LoadRefusal::HeaderText, Refusal::None},
      {"record line cut short", writeText("cut.hea", "cut 1 250\n"), LoadRefusal::HeaderText,
       Refusal::None},
      {"signal file missing", writeText("nodat.hea", "nodat 1 250 10\nnodat.dat" + dat),
       LoadRefusal::SignalFile, Refusal::FileMissing},
      {"no signal line", writeText("nosig.hea", "nosig 1 250 10\n"), LoadRefusal::NoSignalFile,
       Refusal::None},
      {"rate 0", writeText("rate0.hea", "rate0 1 0 4\nx.dat" + dat), LoadRefusal::BadRate,
       Refusal::None},
      {"negative rate", writeText("rateneg.hea", "rateneg 1 -360 4\nx.dat" + dat),
       LoadRefusal::BadRate, Refusal::None},
      {"negative length", writeText("neg.hea", "neg 1 250 -4\nx.dat" + dat),
       LoadRefusal::BadLength, Refusal::None},
      {"buffers beyond the limit", huge, LoadRefusal::TooLarge, Refusal::RecordTooLarge},
      {"too many signals", writeText("many.hea", "many 100000 250 4\nx.dat" + dat),
       LoadRefusal::HeaderText, Refusal::None},
      {"header file a FIFO", fifoHeader, LoadRefusal::HeaderFile, Refusal::FileNotRegular},
      {"signal file a FIFO", special("fifo", fifo), LoadRefusal::SignalFile,
       Refusal::FileNotRegular},
      {"signal file a directory",
       special("dir", [](const std::string& p) { std::filesystem::create_directory(p); }),
       LoadRefusal::SignalFile, Refusal::FileNotRegular},
      {"signal file a device",
       special("dev",
               [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); }),
       LoadRefusal::SignalFile, Refusal::FileNotRegular},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetRefusal(Refusal::None);
    EXPECT_EQ(LoadMITHeader(c.path.c_str()), nullptr);
    EXPECT_EQ(LastLoadRefusal(), c.load);
    EXPECT_EQ(LastRefusal(), c.why);
    EXPECT_EQ(g_pECGHeader, moduleCopy);
    EXPECT_EQ(Mapping(), mapping);
    EXPECT_EQ(g_WaveformType, WT_CALIBRATION);
    EXPECT_EQ(g_nSampleRate, 360);
    EXPECT_EQ(Buffer(7), std::vector<double>(4, 1.25));
  }
  EXPECT_EQ(LoadMITHeader(nullptr), nullptr);
  EXPECT_EQ(LastLoadRefusal(), LoadRefusal::NoPath);
}

TEST_F(MitLoaderTest, SampleLoadRefusals) {
  LoadConstantSignals(WT_CALIBRATION, 360, 4, 1.25);
  ECG_HEADER* noRecord = NewECGHeaderAHA(4, "aha");  // a header without a WFDB record
  const struct {
    const char* what;
    ECG_HEADER* header;
    LoadRefusal why;
  } cases[] = {{"null header", nullptr, LoadRefusal::None},
               {"header without a WFDB record", noRecord, LoadRefusal::NotThisFormat}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ClearRefusal();
    EXPECT_FALSE(LoadMITDatabase(c.header));
    EXPECT_EQ(LastLoadRefusal(), c.why);
    EXPECT_EQ(g_WaveformType, WT_CALIBRATION);
    EXPECT_EQ(Buffer(7), std::vector<double>(4, 1.25));
  }
  FreeECGHeader(noRecord);
}

// The exports give the reason as text, and an export that refuses nothing leaves none.
TEST_F(MitLoaderTest, TheLastErrorNamesTheFileAndIsEmptyAfterASuccess) {
  std::ofstream(m_dir.File("nodat.hea")) << "nodat 1 250 10\nnodat.dat 16 1000/mV 16 0 0 0 0 II\n";
  EXPECT_EQ(RHEOLoadMITHeader(m_dir.File("nodat.hea").c_str()), nullptr);
  EXPECT_EQ(std::string(RHEOGetLastError()),
            "signal file " + m_dir.File("nodat.dat") + ": not found");
  HeaderPtr loaded(
      RHEOLoadMITHeader(WriteRecord(m_dir, "fine", 50, 2, {SignalLine{}}, {1500, 2500}).c_str()));
  ASSERT_NE(loaded, nullptr);
  EXPECT_STREQ(RHEOGetLastError(), "");
}

// Signals stored in two files are joined frame by frame; without one of the files the record
// plays the signals present, and the last error (a notice, the load succeeded) names the others.
TEST_F(MitLoaderTest, SignalsOfSeveralFilesAndAMissingOneAreNamed) {
  WriteRecord(m_dir, "limb", 50, 3, {SignalLine{"16", "1000/mV", "II"}}, {1000, 2000, 3000});
  const auto record = [&](const std::string& second) {
    std::ofstream(m_dir.File("two.hea"))
        << "two 3 50 3\nlimb.dat 16 1000/mV 16 0 0 0 0 II\n" << second
        << " 16 1000/mV 16 0 0 0 0 V1\n" << second << " 16 1000/mV 16 0 0 0 0 V2\n";
    return m_dir.File("two.hea");
  };
  WriteRecord(m_dir, "chest", 50, 3, {SignalLine{}, SignalLine{}},
              {-1000, 500, -2000, 600, -3000, 700});
  HeaderPtr joined(RHEOLoadMITHeader(record("chest.dat").c_str()));
  ASSERT_NE(joined, nullptr);
  EXPECT_STREQ(RHEOGetLastError(), "");
  EXPECT_EQ(RHEOGetLastErrorCode(), RHEO_ERROR_NONE);
  ASSERT_TRUE(LoadMITDatabase(joined.get()));
  ASSERT_EQ(long{joined->NumberOfSignals}, 3);
  EXPECT_EQ(Buffer(0), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(Buffer(1), (std::vector<double>{-1, -2, -3}));
  EXPECT_EQ(Buffer(2), (std::vector<double>{0.5, 0.6, 0.7}));

  HeaderPtr partial(RHEOLoadMITHeader(record("gone.dat").c_str()));
  ASSERT_NE(partial, nullptr);
  EXPECT_EQ(std::string(RHEOGetLastError()), "two: signals V1, V2 not read (signal file " +
                                                  m_dir.File("gone.dat") + ": not found)");
  EXPECT_EQ(RHEOGetLastErrorCode(), RHEO_ERROR_SIGNALS_MISSING);
  ASSERT_EQ(long{partial->NumberOfSignals}, 1);
  EXPECT_STREQ(partial->Leads[0].Label, "II");
  ASSERT_TRUE(LoadMITDatabase(partial.get()));
  EXPECT_EQ(Buffer(0), (std::vector<double>{1, 2, 3}));
}

// The reason belongs to the thread that was refused: another thread's refusal leaves it alone.
TEST_F(MitLoaderTest, TheLastErrorIsTheCallingThreadsOwn) {
  const std::string missing = m_dir.File("missing.hea");
  EXPECT_EQ(RHEOLoadMITHeader(missing.c_str()), nullptr);
  const std::string mine = RHEOGetLastError();
  EXPECT_EQ(mine, "header file " + missing + ": not found");
  std::string other;
  std::async(std::launch::async, [&] {
    EXPECT_STREQ(RHEOGetLastError(), "") << "a new thread starts without a reason";
    EXPECT_EQ(RHEOLoadMITHeader(m_dir.File("other.hea").c_str()), nullptr);
    other = RHEOGetLastError();
  }).get();
  EXPECT_EQ(other, "header file " + m_dir.File("other.hea") + ": not found");
  EXPECT_EQ(std::string(RHEOGetLastError()), mine);
}

TEST_F(MitLoaderTest, NullHeaderIsRefusedWithoutTheApiLock) {
  // Held here: an export that took the lock would wait for it.
  CAutoCriticalSection held(g_APICriticalSection);
  auto result = std::async(std::launch::async, [] { return RHEOLoadMITDatabase(nullptr); });
  ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(result.get());
}

TEST_F(MitLoaderTest, TheEdfTypeIsKeptForTheCurrentRecordOnly) {
  const std::string first = WriteRecord(m_dir, "first", 100, 2, {SignalLine{}}, {1000, 2000});
  const std::string second = WriteRecord(m_dir, "second", 100, 2, {SignalLine{}}, {3000, 4000});
  for (WaveformType edf : {WT_EDF_6LEAD, WT_EDF_8LEAD}) {
    HeaderPtr header(LoadMITHeader(first.c_str()));
    ASSERT_NE(header, nullptr);
    g_WaveformType = edf;  // what the EDF loader does after the header load
    ASSERT_TRUE(LoadMITDatabase(header.get()));
    EXPECT_EQ(g_WaveformType, edf);
    EXPECT_EQ(Buffer(0), (std::vector<double>{1.0, 2.0}));

    // The first host header stays usable after the module's copy is replaced, but it is no
    // longer the current record: its samples load as a plain WFDB record.
    HeaderPtr stale(LoadMITHeader(first.c_str()));
    HeaderPtr current(LoadMITHeader(second.c_str()));
    ASSERT_NE(stale, nullptr);
    ASSERT_NE(current, nullptr);
    g_WaveformType = edf;
    ASSERT_TRUE(LoadMITDatabase(stale.get()));
    EXPECT_EQ(g_WaveformType, WT_MIT);
    EXPECT_EQ(Buffer(0), (std::vector<double>{1.0, 2.0}));
  }
}

// ---- Buffers that cannot be allocated -------------------------------------------------------

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Caps this process's address space at what it uses now plus headroom.
void LimitAddressSpace(size_t headroom) {
  std::ifstream status("/proc/self/status");
  std::string line;
  size_t usedKiB = 0;
  while (std::getline(status, line))
    if (line.rfind("VmSize:", 0) == 0) usedKiB = std::stoul(line.substr(7));
  const rlimit limit{usedKiB * 1024 + headroom, usedKiB * 1024 + headroom};
  setrlimit(RLIMIT_AS, &limit);
}

TEST_F(MitLoaderTest, BuffersThatCannotBeAllocatedShortenTheRecord) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' allocators abort instead of failing";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Sparse signal files, so that the file holds what the header says.
  auto sparse = [&](const std::string& name, long rate, long samples) {
    const std::string path = WriteRecord(m_dir, name, rate, samples, {SignalLine{}}, {1});
    std::filesystem::resize_file(m_dir.File(name + ".dat"), uint64_t(samples) * 2);
    return path;
  };
  // 100 s at 2 MHz (400 MB of codes) in an address space with 256 MB to spare: shortened in 5 s
  // steps.
  const std::string longer = sparse("long", 2000000, 200000000);
  EXPECT_EXIT(
      {
        LimitAddressSpace(256u << 20);
        HeaderPtr header(LoadMITHeader(longer.c_str()));
        const long n = header != nullptr ? long{header->NumberOfSamples} : -1;
        fprintf(stderr, "samples %ld\n", n);
        const bool ok = n > 0 && n < 200000000 && (200000000 - n) % 10000000 == 0 &&
                        g_nSampleCount == static_cast<uint64_t>(n) && SignalHeld(0) &&
                        SampleValue(0, n - 1) == 0.0;
        std::filesystem::remove_all(m_dir.Path());  // _Exit skips the destructor
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // 1 s at 200 MHz (400 MB): one step would go below zero, so the load fails.
  const std::string shorter = sparse("short", 200000000, 200000000);
  EXPECT_EXIT(
      {
        LimitAddressSpace(256u << 20);
        ECG_HEADER* header = LoadMITHeader(shorter.c_str());
        const bool ok = header == nullptr && g_pECGHeader == nullptr && g_iECGSignalNumber == 0 &&
                        !ValidateECGData();
        std::filesystem::remove_all(m_dir.Path());  // _Exit skips the destructor
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
