// Tests on real PhysioNet recordings: every sample of a format-212 and a format-16 record must
// reproduce the checksums and initial values their headers carry, and the reference annotations
// of 100s must decode. Skipped where the recordings are not present.
#include <gtest/gtest.h>
#include <rheo/wfdb.h>

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "wfdb/Annotation.h"
#include "wfdb/Record.h"
#include "Recordings.h"

namespace {

struct HeaderDeleter {
  void operator()(WFDB_HEADER* header) const { WFDBFreeHeader(header); }
};
using HeaderPtr = std::unique_ptr<WFDB_HEADER, HeaderDeleter>;
// The long and double fields of the packed records may be misaligned, and the test macros
// take references: they are handed copies (long{...}, double{...}).

const std::string kDataDir = RHEO_DATA_DIR;

std::string RecordHeader(const std::string& name) { return kDataDir + "/" + name + ".hea"; }

HeaderPtr OpenRecord(const std::string& name) {
  std::string path = kDataDir + "/" + name + ".hea";
  HeaderPtr header(WFDBReadHeader(path.data()));
  if (header != nullptr && !WFDBLoadSignal(kDataDir.c_str(), header.get())) header.reset();
  return header;
}

TEST(PhysioNetRecords, SamplesMatchTheirHeaders) {
  const struct {
    const char* name;
    long signals;
    long frames;
    int format;
    std::vector<std::string> labels;
    int seekSeconds;
  } records[] = {
      {"100s", 2, 21600, 212, {"MLII", "V5"}, 30},
      // 15 signals declared; the three in s0010_re.xyz are dropped.
      {"s0010_re", 12, 38400, 16,
       {"i", "ii", "iii", "avr", "avl", "avf", "v1", "v2", "v3", "v4", "v5", "v6"}, 17},
  };
  for (const auto& r : records) {
    RHEO_SKIP_WITHOUT_RECORDING(RecordHeader(r.name));
    HeaderPtr header = OpenRecord(r.name);
    ASSERT_NE(header, nullptr) << r.name;
    ASSERT_EQ(long{header->NumberOfSignals}, r.signals) << r.name;
    ASSERT_EQ(long{header->NumberOfSamplesPerSignal}, r.frames) << r.name;
    for (long i = 0; i < r.signals; ++i) {
      EXPECT_EQ(header->Signal[i].Format, r.format) << r.name;
      EXPECT_EQ(header->Signal[i].Description, r.labels[static_cast<size_t>(i)]) << r.name;
    }

    // Every sample in ADC units: the checksum of each signal (sum modulo 65536 as a signed 16-bit
    // value) and its first sample must be what the header says.
    const SIGNAL_HANDLER* handler = GetSignalHandler(header.get());
    ASSERT_NE(handler, nullptr);
    std::vector<int> adc;
    std::vector<int> frame(static_cast<size_t>(r.signals));
    while (handler->NextSampleEx(header.get(), frame.data(), 1) == 1) {
      adc.insert(adc.end(), frame.begin(), frame.end());
    }
    ASSERT_EQ(adc.size(), static_cast<size_t>(r.frames * r.signals)) << r.name;
    for (long i = 0; i < r.signals; ++i) {
      const WFDB_SIGNAL& signal = header->Signal[i];
      long sum = 0;
      for (long f = 0; f < r.frames; ++f) sum += adc[static_cast<size_t>(f * r.signals + i)];
      EXPECT_EQ(static_cast<int16_t>(static_cast<uint16_t>(sum & 0xFFFF)), signal.Checksum)
          << r.name << " signal " << i;
      EXPECT_EQ(adc[static_cast<size_t>(i)], signal.InitialValue) << r.name << " signal " << i;
    }

    // The same frames in physical units, read in blocks.
    ASSERT_TRUE(WFDBSeek(header.get(), 0));
    std::vector<double> physical, block(static_cast<size_t>(1000 * r.signals));
    int got;
    while ((got = WFDBNextSample(header.get(), block.data(), 1000)) > 0) {
      physical.insert(physical.end(), block.begin(), block.begin() + got * r.signals);
    }
    ASSERT_EQ(physical.size(), adc.size()) << r.name;
    int mismatches = 0;
    for (long f = 0; f < r.frames; ++f) {
      for (long i = 0; i < r.signals; ++i) {
        const size_t at = static_cast<size_t>(f * r.signals + i);
        const WFDB_SIGNAL& s = header->Signal[i];
        if (physical[at] != (adc[at] - s.ADCBaseLine) / s.ADCGain) ++mismatches;
      }
    }
    EXPECT_EQ(mismatches, 0) << r.name;
    double extra[16];
    EXPECT_EQ(WFDBNextSample(header.get(), extra, 1), 0) << r.name;

    // Positioning into the middle by seconds and by frame.
    ASSERT_TRUE(WFDBSeek(header.get(), r.seekSeconds));
    ASSERT_EQ(handler->NextSampleEx(header.get(), frame.data(), 1), 1);
    const size_t second = static_cast<size_t>(r.seekSeconds * header->SamplingFrequency);
    for (long i = 0; i < r.signals; ++i) {
      EXPECT_EQ(frame[static_cast<size_t>(i)], adc[second * r.signals + i]) << r.name;
    }
    ASSERT_TRUE(handler->SeekEx(header.get(), 12345));
    ASSERT_EQ(handler->NextSampleEx(header.get(), frame.data(), 1), 1);
    for (long i = 0; i < r.signals; ++i) {
      EXPECT_EQ(frame[static_cast<size_t>(i)], adc[12345u * r.signals + i]) << r.name;
    }
  }
}

TEST(PhysioNetRecords, PhysicalValuesOf100s) {
  RHEO_SKIP_WITHOUT_RECORDING(RecordHeader("100s"));
  HeaderPtr header = OpenRecord("100s");
  ASSERT_NE(header, nullptr);
  // First frame: MLII 995 and V5 1011 against the baseline 1024 at 200 units per mV.
  double values[2];
  ASSERT_EQ(WFDBNextSample(header.get(), values, 1), 1);
  EXPECT_DOUBLE_EQ(values[0], (995 - 1024) / 200.0);
  EXPECT_DOUBLE_EQ(values[1], (1011 - 1024) / 200.0);
  ASSERT_TRUE(WFDBSeek(header.get(), 0));
  ASSERT_TRUE(GetNextSampleWithoutDAC(header.get(), values));
  EXPECT_DOUBLE_EQ(values[0], 995);
  EXPECT_DOUBLE_EQ(values[1], 1011);
}

TEST(PhysioNetRecords, ReferenceAnnotationsOf100s) {
  RHEO_SKIP_WITHOUT_RECORDING(RecordHeader("100s"));
  HeaderPtr header = OpenRecord("100s");
  ASSERT_NE(header, nullptr);
  ASSERT_TRUE(WFDBLoadAnnotation((kDataDir + "/100s.atr").c_str(), header.get()));
  ASSERT_NE(GetAnnotationFile(header.get()), nullptr);

  std::vector<WFDB_ANNOTATION> annotations;
  WFDB_ANNOTATION a;
  while (WFDBNextAnnotation(header.get(), &a)) annotations.push_back(a);
  // The first minute of record 100: a rhythm label, 73 normal beats and one atrial premature beat.
  ASSERT_EQ(annotations.size(), 75u);
  EXPECT_EQ(annotations[0].Type, 28);
  EXPECT_EQ(annotations[0].Time, 18u);
  EXPECT_STREQ(annotations[0].AuxText, "(N");
  const unsigned beats[] = {77, 370, 662, 946, 1231};
  for (size_t i = 0; i < std::size(beats); ++i) {
    EXPECT_EQ(annotations[i + 1].Type, 1) << i;
    EXPECT_EQ(annotations[i + 1].Time, beats[i]) << i;
    EXPECT_STREQ(annotations[i + 1].AuxText, "") << i;
  }
  int normal = 0, premature = 0;
  for (const auto& annotation : annotations) {
    normal += annotation.Type == 1;
    premature += annotation.Type == 8;
    EXPECT_LT(annotation.Time, static_cast<unsigned>(header->NumberOfSamplesPerSignal));
  }
  EXPECT_EQ(normal, 73);
  EXPECT_EQ(premature, 1);
  EXPECT_EQ(annotations.back().Time, 21423u);

  WFDBAnnotationSeekBegin(header.get());
  ASSERT_TRUE(WFDBNextAnnotation(header.get(), &a));
  EXPECT_EQ(a.Type, 28);
  EXPECT_EQ(a.Time, 18u);
  ASSERT_TRUE(WFDBNextAnnotation(header.get(), &a));
  EXPECT_EQ(a.Time, 77u);
}

}  // namespace
