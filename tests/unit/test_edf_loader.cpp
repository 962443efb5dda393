// Tests of the EDF loader: the real file 100s.edf under both EDF types with its samples loaded
// by the MIT sample step, the converted records cached in the repository folder of the working
// directory (reused for the file they were made of, converted again for another or a changed
// file, or when a file is missing), and the inputs that give null. Each test runs in its own temporary working directory.
#include <gtest/gtest.h>
#include <rheo/extra.h>
#include <rheo/rheo.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "PlaybackState.h"
#include "TempDir.h"
#include "loaders/EdfLoader.h"
#include "loaders/MitLoader.h"
#include "platform/Refusal.h"
#include "playback/SampleStream.h"
#include "playback/WaveformState.h"
#include "Recordings.h"
#include "wfdb/ToolRefusal.h"

namespace {

namespace fs = std::filesystem;

const std::string kDataDir = RHEO_DATA_DIR;

std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

ino_t InodeOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

std::string Field(const std::string& text, size_t width) {
  std::string field = text.substr(0, width);
  field.resize(width, ' ');
  return field;
}

// An EDF file of one-second records at 100 samples per second, digital -2048..2047 for -5..5 mV,
// every sample of signal j equal to value + j.
void WriteEdf(const std::string& path, const std::vector<std::string>& labels, int value) {
  const size_t n = labels.size();
  std::string bytes = Field("0", 8) + Field("p", 80) + Field("r", 80) + Field("01.01.26", 8) +
                      Field("00.00.00", 8) + Field(std::to_string(256 * (n + 1)), 8) +
                      Field("", 44) + Field("2", 8) + Field("1", 8) + Field(std::to_string(n), 4);
  const std::vector<std::pair<std::string, size_t>> fields = {
      {"", 16}, {"t", 80}, {"mV", 8}, {"-5", 8}, {"5", 8}, {"-2048", 8}, {"2047", 8},
      {"f", 80}, {"100", 8}, {"", 32}};
  for (size_t f = 0; f < fields.size(); ++f) {
    for (size_t j = 0; j < n; ++j) bytes += Field(f == 0 ? labels[j] : fields[f].first, fields[f].second);
  }
  for (int record = 0; record < 2; ++record) {
    for (size_t j = 0; j < n; ++j) {
      for (int s = 0; s < 100; ++s) {
        const int v = value + static_cast<int>(j);
        bytes += static_cast<char>(v & 0xFF);
        bytes += static_cast<char>((v >> 8) & 0xFF);
      }
    }
  }
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

class EdfLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetPlaybackState();
    m_previous = fs::current_path();
    fs::current_path(m_dir.Path());
  }
  void TearDown() override {
    for (ECG_HEADER* header : m_headers) RHEOFreeECGHeader(header);
    fs::current_path(m_previous);
    ResetPlaybackState();
  }
  ECG_HEADER* Load(const std::string& path, WaveformType type) {
    ECG_HEADER* header = LoadDatabaseEDF(path.c_str(), type);
    if (header != nullptr) m_headers.push_back(header);
    return header;
  }
  std::string Repository(const std::string& file) const {
    return m_dir.Path() + "/c:\\Physionet/" + file;
  }

  TempDir m_dir;
  fs::path m_previous;
  std::vector<ECG_HEADER*> m_headers;
};

TEST_F(EdfLoaderTest, RealFilePlaysUnderTheTypeAskedFor) {
  const std::string edfPath = kDataDir + "/100s.edf";
  RHEO_SKIP_WITHOUT_RECORDING(edfPath);
  const std::string edf = ReadText(edfPath);
  for (WaveformType type : {WT_EDF_6LEAD, WT_EDF_8LEAD}) {
    SCOPED_TRACE(type);
    ECG_HEADER* header = Load(edfPath, type);
    ASSERT_NE(header, nullptr);
    EXPECT_STREQ(header->RecordName, "100s");
    EXPECT_EQ(long{header->NumberOfSignals}, 2);
    EXPECT_EQ(long{header->SamplingFrequency}, 360);
    EXPECT_EQ(long{header->NumberOfSamples}, 7 * 3600);
    EXPECT_STREQ(header->Leads[0].Label, "MLII");
    EXPECT_STREQ(header->Leads[1].Label, "V5");
    EXPECT_EQ(header->Leads[0].Mapping, LEAD_II);
    EXPECT_EQ(header->Leads[1].Mapping, LEAD_V5);
    EXPECT_EQ(g_WaveformType, type);
    EXPECT_TRUE(fs::exists(Repository("100s.hea")));
    EXPECT_TRUE(fs::exists(Repository("100s.dat")));

    // The host's sample step keeps the EDF type and fills the buffers with the EDF's values in
    // millivolts: (digital - baseline 1025) / gain 200. The last data record is padded with
    // -32768, format 16's "no sample": it holds the last value instead of a -169 mV spike.
    ASSERT_TRUE(RHEOLoadMITDatabase(header));
    EXPECT_EQ(g_WaveformType, type);
    EXPECT_EQ(g_nSampleRate, 360);
    ASSERT_EQ(g_nSampleCount, 7u * 3600);
    for (size_t record = 0; record < 7; ++record) {
      for (size_t s = 0; s < 3600; s += 7) {
        for (size_t j = 0; j < 2; ++j) {
          const size_t at = 768 + record * 14400 + j * 7200 + s * 2;
          const int digital = static_cast<short>(static_cast<unsigned char>(edf[at]) |
                                                 (static_cast<unsigned char>(edf[at + 1]) << 8));
          const size_t i = record * 3600 + s;
          const double expected = digital == -32768 ? SampleValue(j, i - 1) : (digital - 1025) / 200.0;
          ASSERT_NEAR(SampleValue(j, i), expected, 1e-9) << "sample " << i;
        }
      }
    }

    // Streamed, the record keeps the type and gives the same values, the held-over padding
    // included.
    std::vector<double> buffered;
    for (uint64_t i = 0; i < g_nSampleCount; ++i)
      for (int j = 0; j < 2; ++j) buffered.push_back(SampleValue(j, i));
    ECG_HEADER* again = Load(edfPath, type);
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(RHEOStreamMITDatabase(again));
    EXPECT_EQ(g_WaveformType, type);
    ASSERT_NE(g_pSampleStream, nullptr);
    CSampleCursor cursor(g_pSampleStream.get(), nullptr);
    std::vector<double> streamed;
    for (uint64_t i = 0; i < g_nSampleCount; ++i)
      for (int j = 0; j < 2; ++j) streamed.push_back(SampleValue(j, i));
    EXPECT_EQ(streamed, buffered);
  }
}

TEST_F(EdfLoaderTest, ConvertedRecordsAreCachedForTheFileTheyWereMadeOf) {
  // A conversion replaces the header by renaming a new file over it: a new inode.
  auto headerInode = [&] { return InodeOf(Repository("rec.hea")); };
  WriteEdf(m_dir.File("in/rec.edf"), {"I", "II"}, 100);
  ECG_HEADER* first = Load(m_dir.File("in/rec.edf"), WT_EDF_8LEAD);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(long{first->NumberOfSignals}, 2);
  const ino_t converted = headerInode();
  // The header names its source after the signal lines.
  const std::string text = ReadText(Repository("rec.hea"));
  EXPECT_NE(text.find("\n# converted from EDF: size=1568 mtime="), std::string::npos) << text;
  EXPECT_NE(text.find(" path=" + fs::canonical(m_dir.File("in/rec.edf")).string() + "\n"),
            std::string::npos) << text;

  // The same file again, also named another way, is not converted again.
  for (const std::string& path : {m_dir.File("in/rec.edf"), m_dir.File("in/../in/rec.edf")}) {
    ECG_HEADER* again = Load(path, WT_EDF_6LEAD);
    ASSERT_NE(again, nullptr) << path;
    EXPECT_EQ(headerInode(), converted) << path;
  }

  // Another file of the same record name, the first one changed, or a file that is not EDF:
  // converted again, never played as the record there.
  const struct {
    const char* what;
    const char* path;
    std::function<void()> change;
    long signals;  // 0: null, the conversion refused
  } cases[] = {
      {"another folder's file of the same name", "other/rec.edf",
       [&] { WriteEdf(m_dir.File("other/rec.edf"), {"V1"}, 7); }, 1},
      {"back to the first file", "in/rec.edf", [] {}, 2},
      {"the first file rewritten", "in/rec.edf",
       [&] { WriteEdf(m_dir.File("in/rec.edf"), {"V1", "V2", "V3"}, 7); }, 3},
      {"the same size, a later modification time", "in/rec.edf",
       [&] {
         fs::last_write_time(m_dir.File("in/rec.edf"),
                             fs::last_write_time(m_dir.File("in/rec.edf")) + std::chrono::hours(1));
       },
       3},
      {"an input that is not an EDF file", "in/rec.txt", [] {}, 0},
      {"a missing input", "gone/rec.edf", [] {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    const ino_t before = headerInode();
    ECG_HEADER* header = Load(m_dir.File(c.path), WT_EDF_8LEAD);
    if (c.signals == 0) {
      EXPECT_EQ(header, nullptr);
      EXPECT_NE(LastConvertRefusal(), ConvertRefusal::None);
      EXPECT_EQ(headerInode(), before) << "the record there stays";
      continue;
    }
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(long{header->NumberOfSignals}, c.signals);
    EXPECT_NE(headerInode(), before);
  }

  // Without its signal file the record is converted again, both files overwritten.
  fs::remove(Repository("rec.dat"));
  ECG_HEADER* reconverted = Load(m_dir.File("in/rec.edf"), WT_EDF_8LEAD);
  ASSERT_NE(reconverted, nullptr);
  EXPECT_EQ(long{reconverted->NumberOfSignals}, 3);
  EXPECT_STREQ(reconverted->Leads[0].Label, "V1");
  ASSERT_TRUE(RHEOLoadMITDatabase(reconverted));
  EXPECT_EQ(g_WaveformType, WT_EDF_8LEAD);
  EXPECT_NEAR(SampleValue(0, 150), 7 / 409.5, 1e-12);
}

// The repository folder may be shared: what another user puts at a record's names there is never
// written through, waited on or read through a link.
TEST_F(EdfLoaderTest, FilesPlantedInTheRepositoryAreNeverUsed) {
  WriteEdf(m_dir.File("rec.edf"), {"I"}, 1);
  std::ofstream(m_dir.File("victim")) << "root's file";
  auto link = [&](const std::string& p) { fs::create_symlink(m_dir.File("victim"), p); };
  auto fifo = [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); };
  auto earlier = [](const std::string& p) { std::ofstream(p) << "earlier"; };
  auto header = [](const std::string& p) {
    std::ofstream(p) << "rec 1 100 200\nrec.dat 16 409.5/mV 11 0 0 0 0 I\n";
  };
  const struct {
    const char* what;
    std::function<void(const std::string&)> header, signal;  // null: nothing there
    Refusal why;
  } cases[] = {
      {"a link as signal file, no header", nullptr, link, Refusal::FileIsLink},
      {"a FIFO as header, no signal file", fifo, nullptr, Refusal::FileNotRegular},
      {"a FIFO as header beside a signal file", fifo, earlier, Refusal::FileNotRegular},
      {"a link as header beside a signal file", link, earlier, Refusal::FileIsLink},
      {"a header beside a link as signal file", header, link, Refusal::FileIsLink},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(m_dir.File("c:\\Physionet"));
    fs::create_directory(m_dir.File("c:\\Physionet"));
    if (c.header) c.header(Repository("rec.hea"));
    if (c.signal) c.signal(Repository("rec.dat"));
    SetRefusal(Refusal::None);
    EXPECT_EQ(Load(m_dir.File("rec.edf"), WT_EDF_8LEAD), nullptr);
    EXPECT_EQ(LastRefusal(), c.why);
    EXPECT_EQ(ReadText(m_dir.File("victim")), "root's file");
  }
}

TEST_F(EdfLoaderTest, InputsThatGiveNull) {
  WriteEdf(m_dir.File("good.edf"), {"I"}, 1);
  std::ofstream(m_dir.File("bad.edf")) << "not an EDF file";
  ASSERT_TRUE(LoadWaveformFixedVoltage(1.0));
  const WaveformType before = g_WaveformType;

  // Another waveform type is refused before anything is done.
  EXPECT_EQ(Load(m_dir.File("good.edf"), WT_MIT), nullptr);
  EXPECT_EQ(Load(m_dir.File("good.edf"), WT_AHA), nullptr);
  EXPECT_FALSE(fs::exists(m_dir.File("c:\\Physionet")));

  EXPECT_EQ(Load(m_dir.File("bad.edf"), WT_EDF_8LEAD), nullptr);
  EXPECT_EQ(Load(m_dir.File("good.EDF"), WT_EDF_8LEAD), nullptr);
  EXPECT_EQ(Load(m_dir.File("missing.edf"), WT_EDF_8LEAD), nullptr);
  EXPECT_EQ(LoadDatabaseEDF(nullptr, WT_EDF_8LEAD), nullptr);
  EXPECT_EQ(g_WaveformType, before);
  EXPECT_FALSE(fs::exists(Repository("bad.hea")));
  // The folder is made even when nothing could be converted into it.
  EXPECT_TRUE(fs::is_directory(m_dir.File("c:\\Physionet")));
}

}  // namespace
