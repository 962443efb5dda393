// The files the record tools write for the user (AHA and EDF conversion, the noise stress test):
// nothing planted at a record's names is written through or waited on, a refused or failed run
// leaves an earlier record of that name whole and no new file, and a record written replaces the
// earlier one with files of mode 0666 less the umask.
#include <gtest/gtest.h>
#include <rheo/wfdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "TempDir.h"
#include "platform/Refusal.h"
#include "Recordings.h"

namespace {

namespace fs = std::filesystem;

const std::string kDataDir = RHEO_DATA_DIR;

std::string Text(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

struct Writer {
  const char* name;
  bool needsRecordings;
  // Writes the record "rec" into folder; true when the tool reports it written.
  std::function<bool(const TempDir& dir, const std::string& folder)> write;
};

const Writer kWriters[] = {
    {"AHA conversion", false,
     [](const TempDir& dir, const std::string& folder) {
       std::ofstream(dir.File("rec.txt")) << "1,2,\"N\n3,4,\"N\n";
       return WFDBConvertAHA(dir.File("rec.txt").c_str(), folder.c_str());
     }},
    {"EDF conversion", true,
     [](const TempDir& dir, const std::string& folder) {
       fs::copy_file(kDataDir + "/100s.edf", dir.File("rec.edf"),
                     fs::copy_options::overwrite_existing);
       return WFDBConvertEDF(dir.File("rec.edf").c_str(), folder.c_str());
     }},
    {"noise stress test", true,
     [](const TempDir&, const std::string& folder) {
       std::string record = kDataDir + "/100s", output = folder + "/rec";
       return WFDBNoiseTest(record.data(), record.data(), output.data(), 6);
     }},
};

class RecordOutputTest : public ::testing::TestWithParam<Writer> {
 protected:
  void SetUp() override {
    if (GetParam().needsRecordings) RHEO_SKIP_WITHOUT_RECORDING(kDataDir + "/100s.hea");
    fs::create_directory(m_folder);
    std::ofstream(m_dir.File("victim")) << "root's file";
  }
  bool Write() const { return GetParam().write(m_dir, m_folder); }
  std::string Out(const std::string& name) const { return m_folder + "/" + name; }
  long Entries() const {
    return std::distance(fs::directory_iterator(m_folder), fs::directory_iterator());
  }

  TempDir m_dir;
  std::string m_folder = m_dir.File("out");
};

TEST_P(RecordOutputTest, NothingPlantedAtARecordsNamesIsWrittenThroughOrWaitedOn) {
  const struct {
    const char* kind;
    std::function<void(const std::string&)> plant;
    Refusal why;
  } kinds[] = {
      {"a link", [&](const std::string& p) { fs::create_symlink(m_dir.File("victim"), p); },
       Refusal::FileIsLink},
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
       Refusal::FileNotRegular},
      {"a directory", [](const std::string& p) { fs::create_directory(p); },
       Refusal::FileNotRegular},
  };
  for (const char* planted : {"rec.dat", "rec.hea"}) {
    for (const auto& k : kinds) {
      SCOPED_TRACE(std::string(k.kind) + " at " + planted);
      fs::remove_all(m_folder);
      fs::create_directory(m_folder);
      // An earlier record's file at the other name must stay as it was.
      const std::string other = std::string(planted) == "rec.dat" ? "rec.hea" : "rec.dat";
      std::ofstream(Out(other)) << "earlier";
      k.plant(Out(planted));
      SetRefusal(Refusal::None);
      EXPECT_FALSE(Write());
      EXPECT_EQ(LastRefusal(), k.why);
      EXPECT_EQ(Text(m_dir.File("victim")), "root's file");
      EXPECT_EQ(Text(Out(other)), "earlier");
      EXPECT_EQ(Entries(), 2) << "a new file was left";
    }
  }
}

TEST_P(RecordOutputTest, AWrittenRecordReplacesTheEarlierOne) {
  std::ofstream(Out("rec.hea")) << "earlier";
  std::ofstream(Out("rec.dat")) << "earlier";
  const mode_t previous = umask(027);
  const bool written = Write();
  umask(previous);
  ASSERT_TRUE(written);
  EXPECT_EQ(Entries(), 2);
  for (const char* name : {"rec.hea", "rec.dat"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(Text(Out(name)), "earlier");
    struct stat status {};
    ASSERT_EQ(stat(Out(name).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u) << "0666 less the umask";
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, RecordOutputTest, ::testing::ValuesIn(kWriters),
                         [](const ::testing::TestParamInfo<Writer>& info) {
                           std::string name = info.param.name;
                           for (char& c : name)
                             if (c == ' ') c = '_';
                           return name;
                         });

}  // namespace
