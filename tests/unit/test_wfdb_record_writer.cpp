// Tests of the record writer: records written in formats 212 and 16 read back through the
// library's own reader with the values, checksums and initial values of what was stored; the
// bytes of the 212 packing and of its final two-byte group; the header text of every field form;
// and files that cannot be created or written.
#include <gtest/gtest.h>
#include <rheo/wfdb.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "TempDir.h"
#include "platform/FileHelpers.h"
#include "wfdb/Record.h"
#include "wfdb/RecordWriter.h"

namespace {

struct HeaderDeleter {
  void operator()(WFDB_HEADER* header) const { WFDBFreeHeader(header); }
};
using HeaderPtr = std::unique_ptr<WFDB_HEADER, HeaderDeleter>;

std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::vector<SignalLine> Lines(int format, const std::vector<int>& samplesPerFrame) {
  std::vector<SignalLine> lines;
  for (size_t i = 0; i < samplesPerFrame.size(); ++i) {
    SignalLine line;
    line.fileName = "rec.dat";
    line.format = format;
    line.samplesPerFrame = samplesPerFrame[i];
    line.gain = 200;
    line.resolution = format == 212 ? 12 : 16;
    line.description = std::string(1, static_cast<char>('a' + i));
    lines.push_back(line);
  }
  return lines;
}

// A header file made as the record tools make theirs.
bool WriteHeaderFile(const std::string& path, const RecordLine& record,
                     const std::vector<SignalLine>& lines,
                     const std::vector<std::string>& comments = {}) {
  COutputFile file;
  return file.Open(path, WriteRule::Replace, kUserFileMode) &&
         WriteRecordHeader(file.Stream(), record, lines, comments) && file.Commit();
}

// Writes dir/rec.dat and dir/rec.hea from stream (the samples in stream order) and returns the
// header as the library reads it, signal file open.
HeaderPtr WriteAndOpen(const TempDir& dir, int format, const std::vector<int>& samplesPerFrame,
                       const std::vector<int>& stream, long frames) {
  SignalFileWriter writer(*GetSampleWriter(format), samplesPerFrame);
  COutputFile data, headerFile;
  EXPECT_TRUE(data.Open(dir.File("rec.dat"), WriteRule::Replace, kUserFileMode));
  EXPECT_TRUE(writer.Start(data.Stream()));
  for (int value : stream) writer.Put(value);
  EXPECT_TRUE(writer.Close());
  EXPECT_TRUE(data.Commit());
  std::vector<SignalLine> lines = Lines(format, samplesPerFrame);
  writer.Sign(lines);
  const RecordLine record{"rec", static_cast<long>(samplesPerFrame.size()), 360, frames};
  EXPECT_TRUE(WriteHeaderFile(dir.File("rec.hea"), record, lines));
  std::string path = dir.File("rec.hea");
  HeaderPtr header(WFDBReadHeader(path.data()));
  if (header != nullptr && !WFDBLoadSignal(dir.Path().c_str(), header.get())) header.reset();
  return header;
}

std::vector<int> ReadAllEx(WFDB_HEADER* header) {
  std::vector<int> values;
  std::vector<int> frame(static_cast<size_t>(header->NumberOfSignals));
  while (GetSignalHandler(header)->NextSampleEx(header, frame.data(), 1) == 1) {
    values.insert(values.end(), frame.begin(), frame.end());
  }
  return values;
}

TEST(RecordWriter, RecordsReadBackWithTheirChecksumsAndInitialValues) {
  const struct {
    const char* what;
    int format;
    std::vector<int> samplesPerFrame;
    std::vector<int> stream;      // as put
    std::vector<int> frames;      // as the reader gives them back, frame after frame
    std::vector<int> checksums;   // worked out by hand from the stored values
    std::vector<int> initials;
    size_t bytes;
  } cases[] = {
      // 2048 and -2049 keep their low 12 bits: -2048 and 2047.
      {"212, two signals", 212, {1, 1}, {2047, -2048, 2048, -2049, -1, 5},
       {2047, -2048, -2048, 2047, -1, 5}, {-2, 4}, {2047, -2048}, 9},
      // Nine samples: the last one ends the file in two bytes.
      {"212, three signals, odd sample count", 212, {1, 1, 1}, {1, 2, 3, 4, 5, 6, 7, 8, 9},
       {1, 2, 3, 4, 5, 6, 7, 8, 9}, {12, 15, 18}, {1, 2, 3}, 14},
      // 65535 is stored as -1; the sums 70000 and -32770 wrap modulo 65536 to 4464 and 32766.
      {"16, wrapping checksums", 16, {1, 1}, {30000, -32768, 30000, -1, 10000, 65535},
       {30000, -32768, 30000, -1, 10000, -1}, {4464, 32766}, {30000, -32768}, 12},
      // Signal 0 has two samples per frame: the reader gives their mean, the checksum takes both.
      {"16, two samples per frame", 16, {2, 1}, {10, 21, 7, -10, -21, 9},
       {15, 7, -15, 9}, {0, 16}, {10, 7}, 12},
      {"no samples", 212, {1, 1}, {}, {}, {0, 0}, {0, 0}, 0},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const long frames = static_cast<long>(c.frames.size() / c.samplesPerFrame.size());
    HeaderPtr header = WriteAndOpen(dir, c.format, c.samplesPerFrame, c.stream, frames);
    ASSERT_NE(header, nullptr) << c.what;
    EXPECT_EQ(ReadAllEx(header.get()), c.frames) << c.what;
    EXPECT_EQ(std::filesystem::file_size(dir.File("rec.dat")), c.bytes) << c.what;
    for (size_t i = 0; i < c.samplesPerFrame.size(); ++i) {
      EXPECT_EQ(header->Signal[i].Checksum, c.checksums[i]) << c.what << ", signal " << i;
      EXPECT_EQ(header->Signal[i].InitialValue, c.initials[i]) << c.what << ", signal " << i;
    }
  }
}

TEST(RecordWriter, Format212PacksPairsAndEndsAnOddStreamInTwoBytes) {
  TempDir dir;
  SignalFileWriter writer(g_SampleWriter212, {1});
  COutputFile data;
  ASSERT_TRUE(data.Open(dir.File("rec.dat"), WriteRule::Replace, kUserFileMode));
  ASSERT_TRUE(writer.Start(data.Stream()));
  for (int value : {0x234, 0x156, -2048, 0, 0xABC}) writer.Put(value);
  ASSERT_TRUE(writer.Close());
  ASSERT_TRUE(data.Commit());
  // The first sample's high nibble in the low half of the middle byte, the second's in the high.
  EXPECT_EQ(ReadText(dir.File("rec.dat")),
            std::string("\x34\x12\x56\x00\x08\x00\xBC\x0A", 8));
}

// A pair may span two calls of the format writer: however a stream is cut into calls, the bytes
// and the stored values are those of one call.
TEST(RecordWriter, Format212PairsSpanTheWritersCalls) {
  std::vector<int> values;
  for (int k = 0; k < 2100; ++k) values.push_back((k * 2654435761u) >> 19 & 0x1FFF);  // 13 bits
  const auto pack = [&values](const std::vector<size_t>& pieces, std::vector<int>* stored) {
    TempDir dir;
    FILE* file = std::fopen(dir.File("rec.dat").c_str(), "w+b");
    SAMPLE_WRITER_STATE state;
    state.pFile = file;
    stored->assign(values.size(), 0);
    size_t done = 0;
    for (size_t piece : pieces) {
      g_SampleWriter212.Put(state, values.data() + done, stored->data() + done, piece);
      done += piece;
    }
    g_SampleWriter212.Finish(state);
    std::fclose(file);
    return ReadText(dir.File("rec.dat"));
  };
  std::vector<int> expectedStored;
  const std::string expected = pack({values.size()}, &expectedStored);
  ASSERT_EQ(expected.size(), values.size() / 2 * 3);
  for (size_t k = 0; k < values.size(); ++k) {
    ASSERT_EQ(expectedStored[k], ((values[k] & 0xFFF) ^ 0x800) - 0x800) << k;  // low 12 bits, signed
  }
  const std::vector<std::vector<size_t>> cuts = {
      {1, 2099}, {3, 1024, 1, 1072}, {1025, 1075}, {1, 1, 1, 2097}, {2099, 1}};
  for (const auto& cut : cuts) {
    std::vector<int> stored;
    EXPECT_EQ(pack(cut, &stored), expected) << cut.front();
    EXPECT_EQ(stored, expectedStored) << cut.front();
  }
}

// The checksums and initial values follow each sample to its signal for frames of every width:
// up to 64 samples the writer sums each place of the frame apart, wider ones sample by sample;
// frames that straddle the 1024-sample chunks the format packs, whether the samples come one by
// one or in pieces. The expectation is the plain sum, sample by sample, of what was stored.
TEST(RecordWriter, ChecksumsFollowEverySampleToItsSignalInFramesOfAnyWidth) {
  const struct {
    const char* what;
    std::vector<int> samplesPerFrame;
  } cases[] = {
      {"6 wide", {2, 1, 3}},
      {"64 wide", std::vector<int>(64, 1)},
      {"65 wide", std::vector<int>(65, 1)},
      {"67 wide, one signal of 40 samples a frame", {1, 40, 1, 25}},
      {"130 wide, one signal", {130}},
  };
  for (const auto& c : cases) {
    std::vector<size_t> signalOf;
    for (size_t s = 0; s < c.samplesPerFrame.size(); ++s)
      signalOf.insert(signalOf.end(), c.samplesPerFrame[s], s);
    const size_t width = signalOf.size();
    // Over three chunks, and a frame cut short at the end.
    std::vector<int> stream;
    for (size_t k = 0; k < 3 * kSampleWriterChunk + width / 2 + 7; ++k)
      stream.push_back(static_cast<int>((k * 2654435761u) >> 18 & 0x3FFF) - 0x2000);  // 14 bits
    std::vector<uint32_t> sums(c.samplesPerFrame.size(), 0);
    std::vector<int> firsts(c.samplesPerFrame.size(), 0);
    for (size_t k = 0; k < stream.size(); ++k) {
      const int stored = ((stream[k] & 0xFFF) ^ 0x800) - 0x800;
      const size_t signal = signalOf[k % width];
      sums[signal] += static_cast<uint32_t>(stored);
      if (k < width && (k == 0 || signalOf[k - 1] != signal)) firsts[signal] = stored;
    }
    for (const bool oneByOne : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (oneByOne ? ", one by one" : ", in pieces"));
      SignalFileWriter writer(g_SampleWriter212, c.samplesPerFrame);
      FILE* file = std::tmpfile();
      ASSERT_NE(file, nullptr);
      ASSERT_TRUE(writer.Start(file));
      if (oneByOne) {
        for (int value : stream) writer.Put(value);
      } else {
        for (size_t done = 0, piece = 1; done < stream.size(); done += piece, piece = piece * 3 + 1)
          writer.Put(stream.data() + done, std::min(piece, stream.size() - done));
      }
      EXPECT_TRUE(writer.Close());
      std::fclose(file);
      std::vector<SignalLine> lines = Lines(212, c.samplesPerFrame);
      writer.Sign(lines);
      for (size_t s = 0; s < lines.size(); ++s) {
        EXPECT_EQ(lines[s].checksum, static_cast<int16_t>(sums[s] & 0xFFFF)) << "signal " << s;
        EXPECT_EQ(lines[s].initialValue, firsts[s]) << "signal " << s;
      }
    }
  }
}

TEST(RecordWriter, HeaderFieldForms) {
  SignalLine plain;
  plain.fileName = "r.dat";
  plain.format = 212;
  plain.gain = 200;
  plain.resolution = 11;
  plain.zero = 1024;
  plain.initialValue = -5;
  plain.checksum = 321;
  plain.description = "MLII";
  SignalLine full = plain;
  full.format = 16;
  full.samplesPerFrame = 2;
  full.gain = 409.5;
  full.baselinePlace = BaselinePlace::AfterGain;
  full.baseline = -7;
  full.hasUnit = true;
  full.unit = "mmHg";
  full.blockSize = 3;
  full.description = "ECG I";
  SignalLine emptyUnit = plain;
  emptyUnit.format = 16;
  emptyUnit.gain = 1.0 / 3;
  emptyUnit.hasUnit = true;
  emptyUnit.description = "";

  TempDir dir;
  ASSERT_TRUE(WriteHeaderFile(dir.File("r.hea"), RecordLine{"r", 3, 250, 5000000000},
                              {plain, full, emptyUnit}));
  EXPECT_EQ(ReadText(dir.File("r.hea")),
            "r 3 250 5000000000\n"
            "r.dat 212 200 11 1024 -5 321 0 MLII\n"
            "r.dat 16x2 409.5(-7)/mmHg 11 1024 -5 321 3 ECG I\n"
            "r.dat 16 0.333333333333/ 11 1024 -5 321 0 \n");

  // The start time, the date only after it, and comment lines after the signals, each one line.
  RecordLine timed{"r", 1, 250, 10};
  timed.baseTime = "17:33:37";
  timed.baseDate = "22/12/2026";
  RecordLine dateOnly{"r", 1, 250, 10};
  dateOnly.baseDate = "22/12/2026";
  ASSERT_TRUE(WriteHeaderFile(dir.File("t.hea"), timed, {plain}, {"from x.edf", "a\nb"}));
  EXPECT_EQ(ReadText(dir.File("t.hea")),
            "r 1 250 10 17:33:37 22/12/2026\nr.dat 212 200 11 1024 -5 321 0 MLII\n"
            "# from x.edf\n# a b\n");
  ASSERT_TRUE(WriteHeaderFile(dir.File("d.hea"), dateOnly, {plain}));
  EXPECT_EQ(ReadText(dir.File("d.hea")), "r 1 250 10\nr.dat 212 200 11 1024 -5 321 0 MLII\n");
}

TEST(RecordWriter, FilesThatCannotBeCreatedOrWritten) {
  SignalFileWriter noFile(g_SampleWriter16, {1});
  EXPECT_FALSE(noFile.Start(nullptr)) << "no stream to write to";
  EXPECT_FALSE(noFile.Close());
  EXPECT_EQ(GetSampleWriter(80), nullptr);

  // A device that takes no byte: the loss shows when the stream is flushed.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "/dev/full not found";
  FILE* device = std::fopen("/dev/full", "wb");
  ASSERT_NE(device, nullptr);
  SignalFileWriter full(g_SampleWriter16, {1});
  ASSERT_TRUE(full.Start(device));
  for (int k = 0; k < 10; ++k) full.Put(k);
  EXPECT_FALSE(full.Close());
  std::fclose(device);
}

}  // namespace
