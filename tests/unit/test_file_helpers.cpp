// Tests of the temporary name, directory creation and whole-file helpers, and of CInstance.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/FileHelpers.h"
#include "platform/Instance.h"
#include "TemporaryNamesLock.h"

namespace {

namespace fs = std::filesystem;

// A private directory under /tmp, removed with everything in it after each test.
class FileHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/rheo-file-helpers-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
};

TEST(GetTempPath, WritesTmpAndZeroPadsTheBuffer) {
  char buffer[260];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(GetTempPath(sizeof buffer, buffer), 4u);
  EXPECT_STREQ(buffer, "/tmp");
  for (size_t i = 4; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], '\0') << "byte " << i;
}

TEST(GetTempPath, WritesAtMostSizeBytes) {
  char buffer[8];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(GetTempPath(3, buffer), 3u);
  EXPECT_EQ(std::string(buffer, 4), "/tmx");
}

TEST(GetTempFileName, InTmpGivesFifteenCharacterName) {
  const TemporaryNamesLock lock;
  char name[260] = {};
  EXPECT_EQ(GetTempFileName("/tmp", "rheo", 0, name), 15u);
  ASSERT_EQ(std::strlen(name), 15u);
  EXPECT_EQ(std::string(name, 9), "/tmp/rheo");
  std::error_code ignored;
  EXPECT_TRUE(fs::is_regular_file(name, ignored));
  fs::remove(name, ignored);
}

TEST_F(FileHelpersTest, TempFileNameCreatesDistinctEmptyPrivateFiles) {
  char first[260] = {};
  char second[260] = {};
  const std::string stem = dir_ + "/rheo";
  ASSERT_EQ(GetTempFileName(dir_.c_str(), "rheo", 7, first), stem.size() + 6);
  ASSERT_EQ(GetTempFileName(dir_.c_str(), "rheo", 7, second), stem.size() + 6);
  EXPECT_STRNE(first, second);

  for (const char* name : {first, second}) {
    const std::string text = name;
    EXPECT_EQ(text.substr(0, stem.size()), stem);
    const std::string suffix = text.substr(stem.size());
    EXPECT_EQ(suffix.find_first_of("/."), std::string::npos) << suffix;
    struct stat status {};
    ASSERT_EQ(stat(name, &status), 0) << name;
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_size, 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
  }
}

TEST_F(FileHelpersTest, CreateDirectoryOnlyReportsNewDirectories) {
  const std::string path = Path("sub");
  EXPECT_TRUE(CreateDirectory(path.c_str(), nullptr));
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_FALSE(CreateDirectory(path.c_str(), nullptr)) << "already exists";
  EXPECT_FALSE(CreateDirectory(Path("missing/sub").c_str(), nullptr));
  EXPECT_FALSE(fs::exists(Path("missing")));
}

TEST_F(FileHelpersTest, ReadingAMissingFileLeavesOutputsUntouched) {
  unsigned char marker = 0;
  unsigned char* data = &marker;
  unsigned int size = 1234;
  EXPECT_FALSE(ReadFileBinaryData(Path("absent.bin").c_str(), &data, &size));
  EXPECT_EQ(data, &marker);
  EXPECT_EQ(size, 1234u);
}

TEST_F(FileHelpersTest, ReadingADirectoryFails) {
  unsigned char* data = nullptr;
  unsigned int size = 1234;
  EXPECT_FALSE(ReadFileBinaryData(dir_.c_str(), &data, &size));
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 1234u);
}

TEST_F(FileHelpersTest, EmptyFileGivesZeroLengthArray) {
  const std::string path = Path("empty.bin");
  ASSERT_TRUE(WriteFileBinaryData(path.c_str(), nullptr, 0));
  unsigned char* data = nullptr;
  unsigned int size = 99;
  ASSERT_TRUE(ReadFileBinaryData(path.c_str(), &data, &size));
  EXPECT_EQ(size, 0u);
  EXPECT_NE(data, nullptr);
  delete[] data;
}

TEST_F(FileHelpersTest, WriteThenReadRoundTripsEveryByteValue) {
  std::vector<unsigned char> bytes(700);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 3);
  const std::string path = Path("data.bin");
  ASSERT_TRUE(WriteFileBinaryData(path.c_str(), bytes.data(), bytes.size()));

  unsigned char* data = nullptr;
  unsigned int size = 0;
  ASSERT_TRUE(ReadFileBinaryData(path.c_str(), &data, &size));
  EXPECT_EQ(std::vector<unsigned char>(data, data + size), bytes);
  delete[] data;

  // Writing again truncates the old content.
  ASSERT_TRUE(WriteFileBinaryData(path.c_str(), bytes.data(), 3));
  ASSERT_TRUE(ReadFileBinaryData(path.c_str(), &data, &size));
  EXPECT_EQ(std::vector<unsigned char>(data, data + size),
            std::vector<unsigned char>(bytes.begin(), bytes.begin() + 3));
  delete[] data;
}

TEST_F(FileHelpersTest, WritingIntoAMissingDirectoryFails) {
  unsigned char byte = 1;
  EXPECT_FALSE(WriteFileBinaryData(Path("missing/data.bin").c_str(), &byte, 1));
}

TEST(CInstance, WorkingDirectoryIsTheCurrentDirectory) {
  EXPECT_EQ(g_Instance.GetWorkingDirectory(), "./");
  EXPECT_EQ(CInstance().GetWorkingDirectory(), "./");
}

}  // namespace
