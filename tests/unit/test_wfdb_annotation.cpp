// Tests of the annotation reader on small files built word by word: times, modifier words
// before and after an annotation, auxiliary texts, truncated files and rewinding.
#include <gtest/gtest.h>
#include <rheo/wfdb.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "TempDir.h"
#include "platform/Refusal.h"
#include "wfdb/Annotation.h"

namespace {

// Builds small annotation files from 16-bit words, loads them through a header and compares every
// annotation read with an expected one. Word makes one word, Skip and Aux put a body after theirs,
// and Join strings the pieces together. The fixture owns a temporary directory and a header; a
// test writes a file, attaches it with WFDBLoadAnnotation, then reads with ExpectNext and
// ExpectNoMore. Each successful read moves the stream on, so the order of these calls is part of
// what is tested.
struct HeaderDeleter {
  // unique_ptr does not call its deleter on null, so a header that failed to parse needs no
  // special handling.
  void operator()(WFDB_HEADER* header) const { WFDBFreeHeader(header); }
};
using HeaderPtr = std::unique_ptr<WFDB_HEADER, HeaderDeleter>;
using Bytes = std::vector<unsigned char>;

// ---- building annotation files ------------------------------------------------------------

Bytes Word(unsigned code, unsigned data) {
  // The code takes the top 6 bits and the data the low 10, so data must stay below 1024 or it
  // spills into the code. Word(1, 100) is 1024 + 100 = 0x0464, stored low byte first as 64 04.
  const unsigned word = (code << 10) | data;
  return {static_cast<unsigned char>(word & 0xFF), static_cast<unsigned char>(word >> 8)};
}

// Two zero bytes. Code 0 ends the file only when its data is 0 too; Word(0, 5) is read as an
// annotation.
const Bytes kEnd = Word(0, 0);

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes bytes;
  for (const Bytes& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
  return bytes;
}

// A SKIP word and its interval: two 16-bit words, high word first, each low byte first.
Bytes Skip(uint32_t interval) {
  // For 0x01020304 the high half 0x0102 goes out as 02 01, then the low half 0x0304 as 04 03.
  const unsigned high = interval >> 16, low = interval & 0xFFFF;
  return Join({Word(59, 0), Bytes{static_cast<unsigned char>(high & 0xFF),
                                  static_cast<unsigned char>(high >> 8),
                                  static_cast<unsigned char>(low & 0xFF),
                                  static_cast<unsigned char>(low >> 8)}});
}

// An AUX word for the given bytes, padded to an even length with pad.
Bytes Aux(const std::string& text, unsigned char pad = 0) {
  // The word's data is the length without the padding: "HELLO" is stored with the count 5 followed
  // by six bytes, so that the next word starts on an even offset.
  Bytes body(text.begin(), text.end());
  if (text.size() % 2 != 0) body.push_back(pad);
  return Join({Word(63, static_cast<unsigned>(text.size())), body});
}

struct Expected {
  // Type and time have no defaults; a row that gives just these two expects the other numbers to
  // be 0 and the text to be empty.
  unsigned type, time;
  unsigned subType = 0, channel = 0, number = 0;
  std::string aux = "";
};

class AnnotationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // NewHeader reads it. No signals are declared, since these tests need the header merely to
    // carry an annotation file.
    std::ofstream(m_dir.File("rec.hea")) << "rec 0 360 0\n";
    m_header = NewHeader();
    ASSERT_NE(m_header, nullptr);
  }

  HeaderPtr NewHeader() {
    std::string path = m_dir.File("rec.hea");
    return HeaderPtr(WFDBReadHeader(path.data()));
  }

  std::string Write(const std::string& name, const Bytes& bytes) {
    const std::string path = m_dir.File(name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // Checks the next annotation of the header's stream against expected.
  void ExpectNext(WFDB_HEADER* header, const Expected& e, const std::string& what) {
    WFDB_ANNOTATION a;
    // The filler makes a field that the reader forgets to set show up as a mismatch, Reserved
    // included.
    std::memset(&a, 0x5A, sizeof a);
    // A fatal failure here leaves this helper alone; the calling test goes on with its next check.
    ASSERT_TRUE(WFDBNextAnnotation(header, &a)) << what;
    EXPECT_EQ(a.Type, e.type) << what;
    EXPECT_EQ(a.Time, e.time) << what;
    EXPECT_EQ(a.SubType, e.subType) << what;
    EXPECT_EQ(a.Channel, e.channel) << what;
    EXPECT_EQ(a.Number, e.number) << what;
    EXPECT_EQ(a.Reserved, 0) << what;
    EXPECT_STREQ(a.AuxText, e.aux.c_str()) << what;
  }

  // At the end, or on a failed read, nothing is reported and the output is left alone.
  void ExpectNoMore(WFDB_HEADER* header, const std::string& what) {
    // The second read shows that the end is lasting: asking again must not bring up another
    // annotation.
    for (int i = 0; i < 2; ++i) {
      WFDB_ANNOTATION a;
      std::memset(&a, 0x5A, sizeof a);
      EXPECT_FALSE(WFDBNextAnnotation(header, &a)) << what;
      EXPECT_EQ(a.Type, 0x5A) << what;
    }
  }

  // Declared before the header, so the header is freed before the directory object is destroyed.
  TempDir m_dir;
  HeaderPtr m_header;
};

// ---- decoding -----------------------------------------------------------------------------

TEST_F(AnnotationTest, DecodesWordsModifiersAndTexts) {
  // An annotation is reported once the next annotation or the end word has been reached, because
  // modifiers after it still belong to it. A file ending straight after Word(1, 100) therefore
  // loads but yields nothing, and one ending after 5, 5 and a NUM word yields just the first.
  const struct {
    const char* what;
    Bytes file;
    std::vector<Expected> annotations;
  } cases[] = {
      {"times add up", Join({Word(1, 100), Word(1, 200), kEnd}), {{1, 100}, {1, 300}}},
      {"NUM stays for later annotations",
       Join({Word(1, 100), Word(60, 5), Word(5, 10), kEnd}),
       {{1, 100, 0, 0, 5}, {5, 110, 0, 0, 5}}},
      {"CHN stays for later annotations",
       Join({Word(1, 100), Word(62, 1), Word(1, 10), kEnd}),
       {{1, 100, 0, 1}, {1, 110, 0, 1}}},
      {"SUB belongs to one annotation",
       Join({Word(1, 100), Word(61, 3), Word(1, 10), kEnd}),
       {{1, 100, 3}, {1, 110, 0}}},
      {"SKIP before the first", Join({Skip(10000), Word(1, 5), kEnd}), {{1, 10005}}},
      {"SKIP between, byte order",
       Join({Word(1, 5), Skip(0x01020304), Word(2, 7), kEnd}),
       {{1, 5}, {2, 5 + 0x01020304 + 7}}},
      {"AUX with padding", Join({Word(28, 18), Aux(std::string("AB\0", 3)), kEnd}),
       {{28, 18, 0, 0, 0, "AB"}}},
      {"AUX without a zero byte, odd length, nonzero padding",
       Join({Word(28, 18), Aux("HELLO", 'X'), kEnd}), {{28, 18, 0, 0, 0, "HELLO"}}},
      {"long AUX cut at 31 characters", Join({Word(1, 1), Aux(std::string(255, 'q')), kEnd}),
       {{1, 1, 0, 0, 0, std::string(31, 'q')}}},
      {"a later AUX replaces the text",
       Join({Word(1, 1), Aux("first"), Aux("second"), Word(1, 1), kEnd}),
       {{1, 1, 0, 0, 0, "second"}, {1, 2}}},
      {"empty AUX", Join({Word(1, 1), Aux(""), kEnd}), {{1, 1}}},
      {"code 0 with data is an annotation", Join({Word(0, 5), kEnd}), {{0, 5}}},
      {"codes above 49 come as they are", Join({Word(58, 3), Word(55, 1), kEnd}),
       {{58, 3}, {55, 4}}},
      {"largest increment", Join({Word(1, 1023), Word(1, 1023), kEnd}), {{1, 1023}, {1, 2046}}},
      {"modifiers before the first annotation apply to it",
       Join({Word(60, 7), Word(62, 2), Word(61, 4), Aux("pre"), Skip(1000), Word(1, 10),
             Word(1, 10), kEnd}),
       {{1, 1010, 4, 2, 7, "pre"}, {1, 1020, 0, 2, 7}}},
      {"only the end word", kEnd, {}},
      {"no end word", Word(1, 100), {}},
      {"end of file inside a SKIP",
       Join({Word(1, 5), Word(59, 0), Bytes{0, 0}}), {}},
      {"end of file inside an AUX text", Join({Word(1, 5), Word(63, 10), Bytes{'a', 'b'}}), {}},
      {"end of file after an annotation's modifiers",
       Join({Word(1, 5), Word(1, 5), Word(60, 3)}), {{1, 5}}},
  };
  for (const auto& c : cases) {
    const std::string path = Write("case.atr", c.file);
    // One header serves all rows, so loading must also reset what the previous file left: the NUM
    // row ends with number 5, and the CHN row after it expects number 0.
    ASSERT_TRUE(WFDBLoadAnnotation(path.c_str(), m_header.get())) << c.what;
    for (const Expected& e : c.annotations) ExpectNext(m_header.get(), e, c.what);
    ExpectNoMore(m_header.get(), c.what);
  }
}

// Loading has to reach a word that is not a modifier. The end word alone is enough, while SKIP,
// NUM, CHN or AUX words followed by the end of the file are not.
TEST_F(AnnotationTest, FilesWithoutAFirstWordAreRefused) {
  const struct {
    const char* what;
    Bytes file;
  } cases[] = {
      {"empty", {}},
      {"one byte", {0x12}},
      {"only a SKIP", Skip(5)},
      {"a SKIP cut short", Join({Word(59, 0), Bytes{1, 2, 3}})},
      {"only modifiers", Join({Word(60, 7), Word(62, 1)})},
      {"an AUX text cut short", Join({Word(63, 4), Bytes{'a'}})},
  };
  for (const auto& c : cases) {
    // A new header for each row, so a null annotation file shows that this very load attached
    // nothing.
    HeaderPtr header = NewHeader();
    ASSERT_NE(header, nullptr);
    const std::string path = Write("bad.atr", c.file);
    EXPECT_FALSE(WFDBLoadAnnotation(path.c_str(), header.get())) << c.what;
    EXPECT_EQ(GetAnnotationFile(header.get()), nullptr) << c.what;
  }
  const std::string missing = m_dir.File("missing.atr");
  EXPECT_FALSE(WFDBLoadAnnotation(missing.c_str(), m_header.get()));
  // Only a regular file is read: a FIFO or a directory is refused without waiting on it.
  const std::string fifo = m_dir.File("fifo.atr");
  // Nobody opens the writing end, so an ordinary blocking open for reading would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, m_dir.Path()}) {
    // Cleared on each pass; otherwise the refusal left by the FIFO would satisfy the check for the
    // directory.
    SetRefusal(Refusal::None);
    EXPECT_FALSE(WFDBLoadAnnotation(path.c_str(), m_header.get())) << path;
    EXPECT_EQ(LastRefusal(), Refusal::FileNotRegular) << path;
  }
  EXPECT_FALSE(WFDBLoadAnnotation(nullptr, m_header.get()));
  EXPECT_FALSE(WFDBLoadAnnotation(Write("ok.atr", kEnd).c_str(), nullptr));
  EXPECT_EQ(GetAnnotationFile(m_header.get()), nullptr);
  EXPECT_EQ(GetAnnotationFile(nullptr), nullptr);
}

// ---- rewinding and the one stream of the process ---------------------------------------------

TEST_F(AnnotationTest, SeekBeginRestartsTimeChannelAndNumber) {
  const Bytes file =
      Join({Word(1, 100), Word(1, 50), Word(62, 3), Word(60, 9), Word(1, 50), kEnd});
  ASSERT_TRUE(WFDBLoadAnnotation(Write("rec.atr", file).c_str(), m_header.get()));
  // The first pass ends with channel 3 and number 9, yet the second expects 0 for both at time
  // 100, so rewinding has to reset them along with the time.
  for (int pass = 0; pass < 2; ++pass) {
    const std::string what = "pass " + std::to_string(pass);
    ExpectNext(m_header.get(), {1, 100}, what);
    ExpectNext(m_header.get(), {1, 150, 0, 3, 9}, what);
    ExpectNext(m_header.get(), {1, 200, 0, 3, 9}, what);
    ExpectNoMore(m_header.get(), what);
    // Runs after the second pass as well, which puts the part-way check below at the first
    // annotation again.
    WFDBAnnotationSeekBegin(m_header.get());
  }
  // Rewinding part-way gives the first annotation again too.
  ExpectNext(m_header.get(), {1, 100}, "part-way");
  WFDBAnnotationSeekBegin(m_header.get());
  ExpectNext(m_header.get(), {1, 100}, "after rewinding part-way");
}

TEST_F(AnnotationTest, FailedLoadKeepsTheStreamInHand) {
  const std::string good = Write("good.atr", Join({Word(1, 10), Word(2, 10), kEnd}));
  ASSERT_TRUE(WFDBLoadAnnotation(good.c_str(), m_header.get()));
  ExpectNext(m_header.get(), {1, 10}, "before");
  // Kept to compare the stream itself. The time must survive too: the next annotation is expected
  // at 10 + 10 = 20.
  FILE* file = GetAnnotationFile(m_header.get());
  EXPECT_FALSE(WFDBLoadAnnotation(Write("empty.atr", {}).c_str(), m_header.get()));
  EXPECT_EQ(GetAnnotationFile(m_header.get()), file);
  ExpectNext(m_header.get(), {2, 20}, "after the failed load");
}

TEST_F(AnnotationTest, OnlyHeadersWithAnAnnotationFileRead) {
  ASSERT_TRUE(
      WFDBLoadAnnotation(Write("rec.atr", Join({Word(1, 10), Word(2, 10), kEnd})).c_str(),
                         m_header.get()));
  HeaderPtr other = NewHeader();
  ASSERT_NE(other, nullptr);
  // The other header has no file: it neither reads nor rewinds the stream.
  WFDB_ANNOTATION a;
  EXPECT_FALSE(WFDBNextAnnotation(other.get(), &a));
  EXPECT_FALSE(WFDBNextAnnotation(nullptr, &a));
  // A null output must not use up an annotation, since the first one is still expected next.
  EXPECT_FALSE(WFDBNextAnnotation(m_header.get(), nullptr));
  ExpectNext(m_header.get(), {1, 10}, "first");
  // Had either call rewound the stream, the next read would give time 10 again instead of 20.
  WFDBAnnotationSeekBegin(other.get());
  WFDBAnnotationSeekBegin(nullptr);
  ExpectNext(m_header.get(), {2, 20}, "second");
}

}  // namespace
