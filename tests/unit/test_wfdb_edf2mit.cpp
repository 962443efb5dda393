// Tests of the EDF to WFDB conversion: the real file 100s.edf (written by another program)
// against its own bytes and the original record, header lines for the scale, rate and
// samples-per-frame rules, the frame layout of the signal file, checksums and initial values,
// records cut short, and the files that are refused without writing anything.
#include <gtest/gtest.h>
#include <rheo/error.h>
#include <rheo/wfdb.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "RecordSums.h"
#include "TempDir.h"
#include "wfdb/Record.h"
#include "Recordings.h"
#include "wfdb/ToolRefusal.h"

namespace {

// The converted headers are read back through WFDBReadHeader and must be released by the library's
// own call; unique_ptr skips the deleter when a read fails and gives null.
struct HeaderDeleter {
  void operator()(WFDB_HEADER* header) const { WFDBFreeHeader(header); }
};
using HeaderPtr = std::unique_ptr<WFDB_HEADER, HeaderDeleter>;

const std::string kDataDir = RHEO_DATA_DIR;

// Binary mode matters for the .dat bytes, where 0x0A or 0x0D is sample data and no line end.
std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

size_t FileCount(const std::string& directory) {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    (void)entry;
    ++count;
  }
  return count;
}

// The fields are text, not numbers, so that a test controls the exact characters in the header.
// The braces in the tables fill the members in this order, and since their types are the same, a
// reordering would swap values without a compile error.
struct EdfSignal {
  std::string label, dimension, physicalMinimum, physicalMaximum, digitalMinimum,
      digitalMaximum, samplesPerRecord;
};

// date and time stand last so that a short initialiser such as {"0", "2", "1", {kEcg}} keeps their
// defaults, which the converted record line shows as 00:00:00 01/01/2026.
struct EdfFile {
  std::string version = "0";
  std::string records = "2";
  std::string duration = "1";
  std::vector<EdfSignal> signals;
  std::string date = "01.01.26";
  std::string time = "00.00.00";
};

// A fixed-width ASCII field: the text padded with spaces (or cut) to width.
std::string Field(const std::string& text, size_t width) {
  std::string field = text.substr(0, width);
  field.resize(width, ' ');
  return field;
}

// The EDF header as the format lays it out: the fixed part, then each signal field for all
// signals in turn.
std::string HeaderBytes(const EdfFile& edf) {
  // The fixed fields add up to 256 bytes and the fields of one signal to another 256, hence the
  // announced size 256 * (signals + 1): 512 for one signal, 768 for two. RefusedFilesWriteNothing
  // relies on this multiple to tell a whole header from a cut one.
  std::string bytes = Field(edf.version, 8) + Field("patient", 80) + Field("recording", 80) +
                      Field(edf.date, 8) + Field(edf.time, 8) +
                      Field(std::to_string(256 * (edf.signals.size() + 1)), 8) + Field("", 44) +
                      Field(edf.records, 8) + Field(edf.duration, 8) +
                      Field(std::to_string(edf.signals.size()), 4);
  // Takes a pointer to member and appends that field for the signals one after another, since EDF
  // stores the labels together, then the next field, and not one block per signal.
  auto each = [&](auto member, size_t width) {
    for (const EdfSignal& s : edf.signals) bytes += Field(s.*member, width);
  };
  each(&EdfSignal::label, 16);
  for (size_t i = 0; i < edf.signals.size(); ++i) bytes += Field("transducer", 80);
  each(&EdfSignal::dimension, 8);
  each(&EdfSignal::physicalMinimum, 8);
  each(&EdfSignal::physicalMaximum, 8);
  each(&EdfSignal::digitalMinimum, 8);
  each(&EdfSignal::digitalMaximum, 8);
  for (size_t i = 0; i < edf.signals.size(); ++i) bytes += Field("prefiltering", 80);
  each(&EdfSignal::samplesPerRecord, 8);
  for (size_t i = 0; i < edf.signals.size(); ++i) bytes += Field("", 32);
  return bytes;
}

// Two bytes a sample, low byte first, in two's complement: -2048 is 0xF800 and is written as 00
// F8.
std::string Samples(const std::vector<int>& values) {
  std::string bytes;
  for (int v : values) {
    bytes += static_cast<char>(v & 0xFF);
    bytes += static_cast<char>((v >> 8) & 0xFF);
  }
  return bytes;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The data records an EDF header announces, every sample 0.
std::string ZeroRecords(const EdfFile& edf) {
  // Samples per record summed over the signals, times the records: 500 and 250 in 2 records give
  // 1500 samples, 3000 bytes. std::stoul throws on text that is no number, so this fits
  // well-formed headers.
  size_t samples = 0;
  for (const EdfSignal& s : edf.signals) samples += std::stoul(s.samplesPerRecord);
  return Samples(std::vector<int>(samples * std::stoul(edf.records), 0));
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The header at headerPath without its last line, which must name edfPath as its source: its
// size and full path (the modification time is the file system's).
std::string WithoutSource(const std::string& headerPath, const std::string& edfPath) {
  const std::string text = ReadText(headerPath);
  const std::string start =
      "# converted from EDF: size=" + std::to_string(std::filesystem::file_size(edfPath)) +
      " mtime=";
  const std::string end = " path=" + std::filesystem::canonical(edfPath).string() + "\n";
  const size_t at = text.rfind(start);
  // The size is compared first, because text.size() - end.size() would wrap around for a shorter
  // text. The last test allows no line end between the start of the source line and the file's
  // final one, so nothing may follow that line.
  if (at == std::string::npos || text.size() < end.size() ||
      text.compare(text.size() - end.size(), end.size(), end) != 0 ||
      text.find('\n', at) != text.size() - 1) {
    ADD_FAILURE() << "no source line naming " << edfPath << " at the end of:\n" << text;
    return text;
  }
  return text.substr(0, at);
}

// The scale behind 409.5/mV in the tables: 4095 digital steps over 10 mV. The baseline is trunc(1
// + 2047 - 5 * 409.5) = trunc(0.5) = 0.
const EdfSignal kEcg = {"ECG I", "mV", "-5", "5", "-2048", "2047", "250"};

TEST(EdfConversion, RealFileKeepsItsDigitalValuesAndScale) {
  const std::string edfPath = kDataDir + "/100s.edf";
  RHEO_SKIP_WITHOUT_RECORDING(edfPath);
  TempDir dir;
  ASSERT_TRUE(WFDBConvertEDF(edfPath.c_str(), dir.Path().c_str()));

  // 7 data records of 10 s, 3600 samples per record on each of the two signals; digital range
  // 0..2047 for -5.12..5.115 mV.
  std::string headerPath = dir.File("100s.hea");
  HeaderPtr header(WFDBReadHeader(headerPath.data()));
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(long{header->NumberOfSignals}, 2);
  EXPECT_EQ(long{header->SamplingFrequency}, 360);
  EXPECT_EQ(long{header->NumberOfSamplesPerSignal}, 7 * 3600);
  const double gain = 2047 / (5.115 - -5.12);
  const char* labels[] = {"MLII", "V5"};
  for (int i = 0; i < 2; ++i) {
    const WFDB_SIGNAL& s = header->Signal[i];
    EXPECT_EQ(s.Format, 16);
    EXPECT_EQ(s.SamplesPerFrame, 1);
    EXPECT_NEAR(s.ADCGain, gain, 1e-9);
    EXPECT_EQ(s.ADCZero, 1024);
    // The gain is 2047 / 10.235 = 200, so in exact arithmetic this is 2048 - 1023 = 1025, a whole
    // number. There a tiny rounding error decides what trunc gives, so the expectation is computed
    // from the same gain instead of written as a literal.
    EXPECT_EQ(s.ADCBaseLine, static_cast<int>(std::trunc(1.0 + 2047 - 5.115 * gain)));
    EXPECT_EQ(s.ADCResolution, 10);
    EXPECT_EQ(s.ADCUnit, 'm');
    EXPECT_STREQ(s.Description, labels[i]);
  }

  // The signal file holds the EDF's samples frame by frame, byte for byte.
  const std::string edf = ReadText(edfPath);
  const std::string dat = ReadText(dir.File("100s.dat"));
  // The header of two signals is 3 * 256 = 768 bytes, then come 7 records of two blocks of 3600
  // samples, 2 bytes a sample.
  ASSERT_EQ(edf.size(), 768u + 7 * 2 * 3600 * 2);
  ASSERT_EQ(dat.size(), 7u * 3600 * 2 * 2);
  for (size_t record = 0; record < 7; ++record) {
    for (size_t f = 0; f < 3600; ++f) {
      for (size_t i = 0; i < 2; ++i) {
        // In the EDF a record holds the 3600 samples of one signal, 7200 bytes, before those of
        // the other; the .dat alternates the signals. Record 1, frame 2, signal 1 is at 768 +
        // 14400 + 7200 + 4 = 22372 there and at ((3600 + 2) * 2 + 1) * 2 = 14410 here.
        const size_t in = 768 + record * 14400 + i * 7200 + f * 2;
        const size_t out = ((record * 3600 + f) * 2 + i) * 2;
        ASSERT_EQ(dat.compare(out, 2, edf, in, 2), 0) << "record " << record << " frame " << f;
      }
    }
  }

  // And those are the original recording's ADC values, with the checksums and initial values
  // that its header gives.
  std::string originalPath = kDataDir + "/100s.hea";
  HeaderPtr original(WFDBReadHeader(originalPath.data()));
  ASSERT_NE(original, nullptr);
  EXPECT_TRUE(HeaderMatchesData(headerPath));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(header->Signal[i].Checksum, original->Signal[i].Checksum) << "signal " << i;
    EXPECT_EQ(header->Signal[i].InitialValue, original->Signal[i].InitialValue) << "signal " << i;
  }
  ASSERT_TRUE(WFDBLoadSignal(kDataDir.c_str(), original.get()));
  ASSERT_TRUE(WFDBLoadSignal(dir.Path().c_str(), header.get()));
  int a[2], b[2];
  for (int f = 0; f < 21600; ++f) {
    ASSERT_EQ(GetSignalHandler(original.get())->NextSampleEx(original.get(), a, 1), 1);
    ASSERT_EQ(GetSignalHandler(header.get())->NextSampleEx(header.get(), b, 1), 1);
    ASSERT_EQ(a[0], b[0]) << "frame " << f;
    ASSERT_EQ(a[1], b[1]) << "frame " << f;
  }
}

TEST(EdfConversion, HeaderLinesFollowTheScaleAndRates) {
  const struct {
    const char* what;
    // With two rates the sampling frequency is their gcd, and xN is the number of samples a signal
    // has in one frame: 200 and 300 a second have the gcd 100, so one record gives 100 frames with
    // x2 and x3. A longer record divides the rate: 3600 samples in 10 s are 360 a second.
    EdfFile edf;
    // The baseline stands in brackets where it differs from the ADC zero. Range -32768..32767
    // gives gain 1 and trunc(1 + 32767 - 32767) = 1 against zero 0, hence 1(1); for kEcg both are
    // 0 and it is left out. The number after the gain is the whole part of log2 of the digital
    // range: 11 for 4095, 10 for 2047, 15 for 65535.
    std::string header;
  } cases[] = {
      {"the reference example", {"0", "2", "1", {kEcg}},
       "r01 1 250 500 00:00:00 01/01/2026\nr01.dat 16 409.5/mV 11 0 0 0 0 ECG I\n"},
      {"16-bit full range",
       {"0", "3", "1", {{"lead", "uV", "-32768", "32767", "-32768", "32767", "100"}}},
       "r01 1 100 300 00:00:00 01/01/2026\nr01.dat 16 1(1)/uV 15 0 0 0 0 lead\n"},
      {"a baseline away from the zero",
       {"0", "1", "10", {{"MLII", "mV", "-5.12", "5.115", "0", "2047", "3600"}}},
       "r01 1 360 3600 00:00:00 01/01/2026\nr01.dat 16 200(1025)/mV 10 1024 0 0 0 MLII\n"},
      // The count is of frames: 250 a record, each with two samples of a.
      {"two rates", {"0", "2", "1", {{"a", "mV", "-5", "5", "-2048", "2047", "500"}, kEcg}},
       "r01 2 250 500 00:00:00 01/01/2026\nr01.dat 16x2 409.5/mV 11 0 0 0 0 a\n"
       "r01.dat 16 409.5/mV 11 0 0 0 0 ECG I\n"},
      {"rates reduced by their gcd",
       {"0", "1", "1", {{"a", "", "-5", "5", "-2048", "2047", "200"},
                        {"b", "mV", "-5", "5", "-2048", "2047", "300"}}},
       "r01 2 100 100 00:00:00 01/01/2026\nr01.dat 16x2 409.5/ 11 0 0 0 0 a\nr01.dat 16x3 409.5/mV 11 0 0 0 0 b\n"},
      {"a label of 16 characters with inner spaces",
       {"0", "1", "2", {{"Lead II  (chest)", "mV", "-5", "5", "-2048", "2047", "500"}}},
       "r01 1 250 500 00:00:00 01/01/2026\nr01.dat 16 409.5/mV 11 0 0 0 0 Lead II  (chest)\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // The samples are 0 so that the initial values and checksums in the expected lines stay 0 and
    // the cases differ by their header fields.
    WriteFile(dir.File("r01.edf"), HeaderBytes(c.edf) + ZeroRecords(c.edf));
    ASSERT_TRUE(WFDBConvertEDF(dir.File("r01.edf").c_str(), dir.Path().c_str())) << c.what;
    EXPECT_EQ(WithoutSource(dir.File("r01.hea"), dir.File("r01.edf")), c.header) << c.what;
  }
}

TEST(EdfConversion, RecordLineCountsTheFramesWrittenAndCarriesTheStart) {
  const EdfSignal ecg500 = {"a", "mV", "-5", "5", "-2048", "2047", "500"};
  const struct {
    const char* what;
    EdfFile edf;
    // Empty means that the announced records are there in full. 750 zeros are one record of 500 +
    // 250 samples, so 250 frames although 3 records are announced.
    std::string data;
    // The two-digit years split at 85: 85 becomes 1985, 84 becomes 2084. The date comes after the
    // time in the record line, so with an unusable time it is dropped too, while an unusable date
    // leaves the time.
    std::string line;
  } cases[] = {
      {"the start as EDF writes it", {"0", "2", "1", {kEcg}, "22.12.26", "17.33.37"}, "",
       "r01 1 250 500 17:33:37 22/12/2026"},
      {"a two-digit year from 1985", {"0", "2", "1", {kEcg}, "31.01.85", "23.59.59"}, "",
       "r01 1 250 500 23:59:59 31/01/1985"},
      {"a year up to 2084", {"0", "2", "1", {kEcg}, "01.06.84", "00.00.01"}, "",
       "r01 1 250 500 00:00:01 01/06/2084"},
      {"a date not in its form keeps the time", {"0", "2", "1", {kEcg}, "yesterday", "12.00.00"},
       "", "r01 1 250 500 12:00:00"},
      {"a month 13", {"0", "2", "1", {kEcg}, "01.13.26", "12.00.00"}, "", "r01 1 250 500 12:00:00"},
      {"a time not in its form drops both", {"0", "2", "1", {kEcg}, "01.01.26", "12:00:00"}, "",
       "r01 1 250 500"},
      {"an hour 24", {"0", "2", "1", {kEcg}, "01.01.26", "24.00.00"}, "", "r01 1 250 500"},
      // Two samples of a to each frame of b's rate: 250 frames a record, not 500.
      {"several samples per frame", {"0", "3", "1", {ecg500, kEcg}}, "",
       "r01 2 250 750 00:00:00 01/01/2026"},
      // The header announces 3 records and the file holds 1.
      {"fewer data records than announced", {"0", "3", "1", {ecg500, kEcg}},
       Samples(std::vector<int>(750, 0)), "r01 2 250 250 00:00:00 01/01/2026"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteFile(dir.File("r01.edf"), HeaderBytes(c.edf) + (c.data.empty() ? ZeroRecords(c.edf)
                                                                          : c.data));
    ASSERT_TRUE(WFDBConvertEDF(dir.File("r01.edf").c_str(), dir.Path().c_str())) << c.what;
    EXPECT_EQ(FirstLine(ReadText(dir.File("r01.hea"))), c.line) << c.what;
    std::string headerPath = dir.File("r01.hea");
    HeaderPtr header(WFDBReadHeader(headerPath.data()));
    ASSERT_NE(header, nullptr) << c.what;
    // The frames the header gives are those of the signal file: 2 bytes a sample.
    size_t frameBytes = 0;
    // With x2 and x1 a frame has 2 * 2 + 2 * 1 = 6 bytes; 3 records make 750 frames and 4500
    // bytes.
    for (long i = 0; i < header->NumberOfSignals; ++i)
      frameBytes += 2 * static_cast<size_t>(header->Signal[i].SamplesPerFrame);
    EXPECT_EQ(static_cast<size_t>(header->NumberOfSamplesPerSignal) * frameBytes,
              ReadText(dir.File("r01.dat")).size()) << c.what;
  }
}

TEST(EdfConversion, FramesInterleaveTheSignalsSamples) {
  // 4 and 2 samples per 1 s record: frames of two samples of a, then one of b.
  EdfFile edf{"0", "2", "1",
              {{"a", "mV", "-5", "5", "-2048", "2047", "4"},
               {"b", "mV", "-5", "5", "-2048", "2047", "2"}}};
  // The header announces 2 records in every case, so the differing frame counts in the expected
  // lines come from the data found.
  const std::string header = HeaderBytes(edf);
  const struct {
    const char* what;
    std::string data;
    // Samples 1 2 3 4 of a with 10 20 of b become 1 2 10, then 3 4 20. A lone byte at the end is
    // no sample: the 0x01 doesn't turn into a value, and that place stays 0.
    std::vector<int> frames;
    const char* line;
  } cases[] = {
      {"two whole records", Samples({1, 2, 3, 4, 10, 20, 5, 6, 7, 8, 30, 40}),
       {1, 2, 10, 3, 4, 20, 5, 6, 30, 7, 8, 40}, "rec 2 2 4 00:00:00 01/01/2026"},
      // The last record ends inside its last signal: the missing samples are 0.
      {"last record cut in its last signal", Samples({1, 2, 3, 4, 10, 20, 5, 6, 7, 8, 30}),
       {1, 2, 10, 3, 4, 20, 5, 6, 30, 7, 8, 0}, "rec 2 2 4 00:00:00 01/01/2026"},
      {"last record cut after an odd byte", Samples({1, 2, 3, 4, 10, 20, 5, 6, 7, 8, 30}) + "\x01",
       {1, 2, 10, 3, 4, 20, 5, 6, 30, 7, 8, 0}, "rec 2 2 4 00:00:00 01/01/2026"},
      // A record whose last signal got no sample ends the input.
      {"last record cut in its first signal", Samples({1, 2, 3, 4, 10, 20, 5, 6}),
       {1, 2, 10, 3, 4, 20}, "rec 2 2 2 00:00:00 01/01/2026"},
      {"negative values", Samples({-1, -2048, 2047, -32768, 32767, 0}),
       {-1, -2048, 32767, 2047, -32768, 0}, "rec 2 2 2 00:00:00 01/01/2026"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteFile(dir.File("rec.edf"), header + c.data);
    ASSERT_TRUE(WFDBConvertEDF(dir.File("rec.edf").c_str(), dir.Path().c_str())) << c.what;
    EXPECT_EQ(ReadText(dir.File("rec.dat")), Samples(c.frames)) << c.what;
    EXPECT_EQ(FirstLine(ReadText(dir.File("rec.hea"))), c.line) << c.what;
    EXPECT_TRUE(HeaderMatchesData(dir.File("rec.hea"))) << c.what;
  }
  // The checksum of a takes both of its samples in every frame: 1 + 2 + ... + 8.
  TempDir dir;
  WriteFile(dir.File("rec.edf"), header + cases[0].data);
  ASSERT_TRUE(WFDBConvertEDF(dir.File("rec.edf").c_str(), dir.Path().c_str()));
  EXPECT_EQ(WithoutSource(dir.File("rec.hea"), dir.File("rec.edf")),
            "rec 2 2 4 00:00:00 01/01/2026\nrec.dat 16x2 409.5/mV 11 0 1 36 0 a\n"
            "rec.dat 16 409.5/mV 11 0 10 100 0 b\n");
}

TEST(EdfConversion, RefusedFilesWriteNothing) {
  EdfSignal longRecord = kEcg;
  // Eight digits fill the field. At 2 bytes a sample, two such signals come to about 400 MB in one
  // data record.
  longRecord.samplesPerRecord = "99999999";
  const struct {
    const char* what;
    std::string name;
    // The cuts fall inside the header: 200 is less than the fixed 256, 500 less than 512 for one
    // signal, 700 less than 768 for two. The rate case has 5 samples in 10 s, 0.5 a second, which
    // truncates to 0.
    std::string bytes;
  } cases[] = {
      {"upper-case extension", "rec.EDF", HeaderBytes({"0", "1", "1", {kEcg}})},
      {"no extension", "rec", HeaderBytes({"0", "1", "1", {kEcg}})},
      {"version 1", "rec.edf", HeaderBytes({"1", "1", "1", {kEcg}})},
      {"version 00", "rec.edf", HeaderBytes({"00", "1", "1", {kEcg}})},
      {"a short fixed header", "rec.edf", HeaderBytes({"0", "1", "1", {kEcg}}).substr(0, 200)},
      {"short signal headers", "rec.edf", HeaderBytes({"0", "1", "1", {kEcg}}).substr(0, 500)},
      {"short signal headers of two signals", "rec.edf",
       HeaderBytes({"0", "1", "1", {kEcg, kEcg}}).substr(0, 700)},
      {"a duration below one second", "rec.edf", HeaderBytes({"0", "1", "0.5", {kEcg}})},
      {"a rate that truncates to 0", "rec.edf",
       HeaderBytes({"0", "1", "10", {{"a", "mV", "-5", "5", "-2048", "2047", "5"}}})},
      {"no samples per record", "rec.edf",
       HeaderBytes({"0", "1", "1", {kEcg, {"a", "mV", "-5", "5", "-2048", "2047", "0"}}})},
      {"no signals", "rec.edf", HeaderBytes({"0", "1", "1", {}})},
      {"a zero physical range", "rec.edf",
       HeaderBytes({"0", "1", "1", {{"a", "mV", "5", "5", "-2048", "2047", "250"}}})},
      {"a zero digital range", "rec.edf",
       HeaderBytes({"0", "1", "1", {{"a", "mV", "-5", "5", "7", "7", "250"}}})},
      {"a negative record count", "rec.edf", HeaderBytes({"0", "-1", "1", {kEcg}})},
      {"data records of hundreds of megabytes", "rec.edf",
       HeaderBytes({"0", "1", "1", {longRecord, longRecord}})},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // Data follow only a complete header, so that a cut header stays cut.
    const bool complete = c.bytes.size() % 256 == 0;
    // 600 samples cover a whole record of 250, so for signals of that size the refusal isn't
    // caused by missing data.
    WriteFile(dir.File(c.name), c.bytes + (complete ? Samples(std::vector<int>(600, 1)) : ""));
    EXPECT_FALSE(WFDBConvertEDF(dir.File(c.name).c_str(), dir.Path().c_str())) << c.what;
    EXPECT_EQ(LastConvertRefusal(), ConvertRefusal::NotThisFormat) << c.what;
    EXPECT_EQ(FileCount(dir.Path()), 1u) << c.what << ": only the input is left";
  }
  TempDir dir;
  EXPECT_FALSE(WFDBConvertEDF(dir.File("missing.edf").c_str(), dir.Path().c_str()));
  EXPECT_EQ(LastConvertRefusal(), ConvertRefusal::InputFile);
  EXPECT_EQ(std::string(RHEOGetLastError()),
            "input file " + dir.File("missing.edf") + ": not found");
  WriteFile(dir.File("rec.edf"), HeaderBytes({"0", "1", "1", {kEcg}}));
  EXPECT_FALSE(WFDBConvertEDF(dir.File("rec.edf").c_str(), dir.File("no/such").c_str()));
  EXPECT_EQ(LastConvertRefusal(), ConvertRefusal::OutputFile);
  EXPECT_FALSE(WFDBConvertEDF(nullptr, dir.Path().c_str()));
  EXPECT_EQ(LastConvertRefusal(), ConvertRefusal::NoPath);
  EXPECT_EQ(FileCount(dir.Path()), 1u);
}

// The old rec.dat has 1000 bytes and the new one 2 * 250 = 500, so old bytes left after the new
// end would show in the comparison. 250 samples of 3 give the checksum 750.
TEST(EdfConversion, ExistingRecordIsOverwritten) {
  TempDir dir;
  WriteFile(dir.File("rec.hea"), std::string(1000, 'x'));
  WriteFile(dir.File("rec.dat"), std::string(1000, 'x'));
  WriteFile(dir.File("rec.edf"), HeaderBytes({"0", "1", "1", {kEcg}}) + Samples(std::vector<int>(250, 3)));
  ASSERT_TRUE(WFDBConvertEDF(dir.File("rec.edf").c_str(), dir.Path().c_str()));
  EXPECT_EQ(WithoutSource(dir.File("rec.hea"), dir.File("rec.edf")),
            "rec 1 250 250 00:00:00 01/01/2026\nrec.dat 16 409.5/mV 11 0 3 750 0 ECG I\n");
  EXPECT_EQ(ReadText(dir.File("rec.dat")), Samples(std::vector<int>(250, 3)));
}

}  // namespace
