// Tests of the temporary name, directory creation and whole-file helpers, the safe ways to open
// files (regular files only for reading, new files only for writing), and of CInstance.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/FileHelpers.h"
#include "platform/Instance.h"
#include "platform/Refusal.h"
#include "TemporaryNamesLock.h"

namespace {

namespace fs = std::filesystem;

// A private directory under /tmp, removed with everything in it after each test.
class FileHelpersTest : public ::testing::Test {
 protected:
  // mkdtemp rewrites the X's in place, so the pattern has to be a writable array. When it fails,
  // the assertion leaves SetUp with dir_ still empty, and TearDown then removes nothing.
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
  // A file that can't be opened reads as an empty string, so comparing with non-empty text also
  // proves that the file is there. Links are followed to their target.
  std::string Text(const std::string& name) const {
    std::ifstream file(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }
  void Write(const std::string& name, const std::string& text) const {
    // The unnamed stream is destroyed at the end of the statement, so the text is flushed and the
    // file closed before the caller goes on.
    std::ofstream(Path(name), std::ios::binary) << text;
  }
  // Puts one kind of file that is not a regular file of its own at name; "victim" is the file a
  // link points to.
  void Plant(const std::string& kind, const std::string& name) const {
    // The kinds are compared as plain strings, and one that matches no branch plants nothing.
    // "nowhere" is never created here, so if it appears later, something has written through the
    // dangling link.
    if (kind == "link") fs::create_symlink(Path("victim"), Path(name));
    if (kind == "dangling link") fs::create_symlink(Path("nowhere"), Path(name));
    if (kind == "FIFO") {
      ASSERT_EQ(mkfifo(Path(name).c_str(), 0600), 0);
    }
    if (kind == "directory") fs::create_directory(Path(name));
    if (kind == "device") fs::create_symlink("/dev/null", Path(name));
    // bind is what creates the socket's file, and closing the descriptor leaves that name in
    // place. The path must fit in sun_path, since snprintf would cut a longer one and bind would
    // then use another name.
    if (kind == "socket") {
      const int s = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::snprintf(address.sun_path, sizeof address.sun_path, "%s", Path(name).c_str());
      ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      close(s);
    }
  }
  // Gives the permission bits only, so they compare directly with values such as 0600. A failed
  // stat gives 0, which matches none of the modes expected by the callers.
  static mode_t Mode(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? status.st_mode & 0777 : 0;
  }

  // Has no slash at its end, since Path adds one. Empty until the directory has been made.
  std::string dir_;
};

// Each string serves both as the kind given to Plant and as the name of the planted file. A kind
// added here needs a branch in Plant and a row in the case tables; the count of directory entries
// follows by itself.
const char* const kPlantedKinds[] = {"link", "dangling link", "FIFO", "directory", "device",
                                     "socket"};

TEST(GetTempPath, WritesTmpAndZeroPadsTheBuffer) {
  char buffer[260];
  // Filled with a non-zero byte first, so that any byte the call fails to clear shows up in the
  // loop below.
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(GetTempPath(sizeof buffer, buffer), 4u);
  EXPECT_STREQ(buffer, "/tmp");
  for (size_t i = 4; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], '\0') << "byte " << i;
}

// With room for 3 bytes the result is "/tm" without a terminator, and the fourth byte keeps its
// 'x'. The string is therefore built with an explicit length of 4.
TEST(GetTempPath, WritesAtMostSizeBytes) {
  char buffer[8];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(GetTempPath(3, buffer), 3u);
  EXPECT_EQ(std::string(buffer, 4), "/tmx");
}

// The length is 9 for "/tmp/rheo" plus 6 characters that make the name unique. The file is created
// in /tmp itself, where TearDown of the fixture doesn't reach, so the test removes it.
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

// Both calls pass the same number, 7, and must still give different names, each six characters
// longer than the stem. The files must already exist on return, which keeps the name taken for the
// caller.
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

// True means that this call made the directory, so an existing one gives false. Parents are not
// created: "missing/sub" fails and leaves no "missing" behind.
TEST_F(FileHelpersTest, CreateDirectoryOnlyReportsNewDirectories) {
  const std::string path = Path("sub");
  EXPECT_TRUE(CreateDirectory(path.c_str(), nullptr));
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_FALSE(CreateDirectory(path.c_str(), nullptr)) << "already exists";
  EXPECT_FALSE(CreateDirectory(Path("missing/sub").c_str(), nullptr));
  EXPECT_FALSE(fs::exists(Path("missing")));
}

// Both outputs start with recognisable values, the address of a local and 1234, so even a reset to
// null or 0 on failure would be noticed.
TEST_F(FileHelpersTest, ReadingAMissingFileLeavesOutputsUntouched) {
  unsigned char marker = 0;
  unsigned char* data = &marker;
  unsigned int size = 1234;
  EXPECT_FALSE(ReadFileBinaryData(Path("absent.bin").c_str(), &data, &size));
  EXPECT_EQ(data, &marker);
  EXPECT_EQ(size, 1234u);
}

// Linux lets a directory be opened read-only and fails only when it is read, so an open that
// succeeds is not enough to accept the path.
TEST_F(FileHelpersTest, ReadingADirectoryFails) {
  unsigned char* data = nullptr;
  unsigned int size = 1234;
  EXPECT_FALSE(ReadFileBinaryData(dir_.c_str(), &data, &size));
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 1234u);
}

// Success with no bytes still hands over a non-null array, which the caller must release with
// delete[]. A null pointer therefore can't be used to recognise an empty file.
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
  // 7 is odd, so 256 consecutive indices give 256 different values: index 0 gives 3, 36 gives 255
  // and 37 wraps to 6. 700 bytes thus cover the whole range, zero and line breaks included.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 3);
  const std::string path = Path("data.bin");
  ASSERT_TRUE(WriteFileBinaryData(path.c_str(), bytes.data(), bytes.size()));

  unsigned char* data = nullptr;
  unsigned int size = 0;
  ASSERT_TRUE(ReadFileBinaryData(path.c_str(), &data, &size));
  EXPECT_EQ(std::vector<unsigned char>(data, data + size), bytes);
  // The array belongs to the caller and has to go before data is reused, because the next read
  // stores a new pointer there.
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

// Nothing but a regular file is opened for reading, and none of the others can make it wait.
TEST_F(FileHelpersTest, OnlyRegularFilesAreOpenedForReading) {
  Write("victim", "secret");
  Write("plain", "text");
  for (const char* kind : kPlantedKinds) Plant(kind, kind);
  // With Follow the target is judged: "link" opens the victim, "dangling link" is missing and
  // "device" ends at /dev/null, which is not regular. With Refuse the link itself is the reason,
  // whether or not its target exists.
  const struct {
    const char* name;
    LinkRule links;
    Refusal why;  // None: opened
  } cases[] = {
      {"plain", LinkRule::Refuse, Refusal::None},
      {"link", LinkRule::Follow, Refusal::None},
      {"link", LinkRule::Refuse, Refusal::FileIsLink},
      {"dangling link", LinkRule::Follow, Refusal::FileMissing},
      {"dangling link", LinkRule::Refuse, Refusal::FileIsLink},
      {"FIFO", LinkRule::Follow, Refusal::FileNotRegular},
      {"directory", LinkRule::Follow, Refusal::FileNotRegular},
      {"device", LinkRule::Follow, Refusal::FileNotRegular},
      {"socket", LinkRule::Follow, Refusal::FileNotRegular},
      {"absent", LinkRule::Follow, Refusal::FileMissing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.links == LinkRule::Follow ? ", followed" : ""));
    // The last refusal outlives the call that set it, so it is cleared for each row; otherwise a
    // row that opens its file could see the reason of the row before.
    SetRefusal(Refusal::None);
    // Nobody writes to the FIFO, so an ordinary blocking open for reading would wait here forever
    // instead of returning a refusal.
    std::FILE* file = OpenRegularStream(Path(c.name).c_str(), c.links);
    EXPECT_EQ(file != nullptr, c.why == Refusal::None);
    EXPECT_EQ(LastRefusal(), c.why);
    if (file != nullptr) std::fclose(file);

    unsigned char* data = nullptr;
    unsigned int size = 99;
    // ReadFileBinaryData takes no link rule, so only the rows that follow links and fail apply to
    // it. The size must keep its 99.
    if (c.links == LinkRule::Follow && c.why != Refusal::None) {
      EXPECT_FALSE(ReadFileBinaryData(Path(c.name).c_str(), &data, &size));
      EXPECT_EQ(size, 99u);
    }
  }
}

// A new file is created only where nothing is: whatever is planted at the name stays as it was.
TEST_F(FileHelpersTest, NewFilesAreMadeOnlyUnderFreeNames) {
  Write("victim", "secret");
  Write("taken", "someone's");
  for (const char* kind : kPlantedKinds) Plant(kind, kind);
  std::vector<std::string> names(std::begin(kPlantedKinds), std::end(kPlantedKinds));
  names.push_back("taken");
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    COutputFile file;
    SetRefusal(Refusal::None);
    EXPECT_FALSE(file.Open(Path(name), WriteRule::CreateNew, kTemporaryFileMode));
    // The reason is the same for each kind, unlike with Replace, which tells links from other
    // files. Even the dangling link counts as a taken name, although its target is missing.
    EXPECT_EQ(LastRefusal(), Refusal::FileExists);
  }
  EXPECT_EQ(Text("victim"), "secret");
  EXPECT_EQ(Text("taken"), "someone's");

  // A free name gets a private file; one that is not committed goes again.
  {
    COutputFile file;
    ASSERT_TRUE(file.Open(Path("new"), WriteRule::CreateNew, kTemporaryFileMode));
    std::fputs("abc", file.Stream());
    // With CreateNew the file stands under its final name before the commit, already with its
    // private mode.
    EXPECT_EQ(Mode(Path("new")), 0600u);
  }
  EXPECT_FALSE(fs::exists(Path("new")));
  COutputFile file;
  ASSERT_TRUE(file.Open(Path("new"), WriteRule::CreateNew, kTemporaryFileMode));
  std::fputs("abc", file.Stream());
  ASSERT_TRUE(file.Commit());
  // The object is still alive here, so Commit itself must have written out the buffered text.
  EXPECT_EQ(Text("new"), "abc");
}

// A replaced file stays whole until the new one is committed over it; anything but a regular file
// at the name is refused and never written through.
TEST_F(FileHelpersTest, ReplacedFilesChangeOnlyOnCommit) {
  Write("victim", "secret");
  for (const char* kind : kPlantedKinds) Plant(kind, kind);
  // "device" is planted as a link to /dev/null, so it is refused as a link here, whereas the
  // reading test follows it and finds a file that is not regular.
  const struct {
    const char* name;
    Refusal why;
  } refused[] = {{"link", Refusal::FileIsLink},           {"dangling link", Refusal::FileIsLink},
                 {"FIFO", Refusal::FileNotRegular},       {"directory", Refusal::FileNotRegular},
                 {"device", Refusal::FileIsLink},         {"socket", Refusal::FileNotRegular}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    COutputFile file;
    SetRefusal(Refusal::None);
    EXPECT_FALSE(file.Open(Path(c.name), WriteRule::Replace, kUserFileMode));
    EXPECT_EQ(LastRefusal(), c.why);
  }
  EXPECT_EQ(Text("victim"), "secret");
  EXPECT_FALSE(fs::exists(Path("nowhere")));

  // Fixed so that the mode checked below is known: 0666 without the bits of 022 is 0644. The umask
  // belongs to the whole process, hence the restore after the loop.
  const mode_t previous = umask(022);
  Write("record", "earlier");
  // The uncommitted pass comes first. The second pass then finds "earlier" again, which shows that
  // dropping the first object left the record alone.
  for (bool commit : {false, true}) {
    COutputFile file;
    ASSERT_TRUE(file.Open(Path("record"), WriteRule::Replace, kUserFileMode));
    std::fputs("new", file.Stream());
    // Without the flush the text could still sit in the stream's buffer, and the next check would
    // pass even if the stream wrote straight into the record.
    std::fflush(file.Stream());
    EXPECT_EQ(Text("record"), "earlier") << "before the commit";
    if (commit) {
      ASSERT_TRUE(file.Commit());
    }
  }
  umask(previous);
  EXPECT_EQ(Text("record"), "new");
  EXPECT_EQ(Mode(Path("record")), 0644u) << "0666 less the umask";
  // The 2 are "victim" and "record"; with the six planted names that makes 8. A leftover from
  // either pass would raise the count.
  const auto entries = std::distance(fs::directory_iterator(dir_), fs::directory_iterator());
  EXPECT_EQ(entries, 2 + std::ssize(kPlantedKinds)) << "no new file was left beside it";

  // WriteFileBinaryData replaces the same way.
  unsigned char byte = 'x';
  SetRefusal(Refusal::None);
  EXPECT_FALSE(WriteFileBinaryData(Path("link").c_str(), &byte, 1));
  EXPECT_EQ(LastRefusal(), Refusal::FileIsLink);
  EXPECT_EQ(Text("victim"), "secret");
}

// The path is relative and ends in a slash, so a file name can be appended directly. A fresh
// instance gives the same answer as the global one.
TEST(CInstance, WorkingDirectoryIsTheCurrentDirectory) {
  EXPECT_EQ(g_Instance.GetWorkingDirectory(), "./");
  EXPECT_EQ(CInstance().GetWorkingDirectory(), "./");
}

}  // namespace
