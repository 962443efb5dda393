// Layout of the records and values of the enumerations that the host shares with the library, on
// each architecture the library is built for. The builds differ only where the platform's long
// sets the layout (ECG_HEADER, WFDB_HEADER); everything else is the same on all of them.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <rheo/error.h>
#include <rheo/extra.h>
#include <rheo/rheo.h>
#include <rheo/wfdb.h>

#include <cstddef>
#include <type_traits>
#include <initializer_list>

#include "playback/RecordHeader.h"

namespace {

// ByLong chooses by the size of long alone. A target with 32-bit long and 64-bit pointers would
// fit neither column of expected values, so it stops here at compile time.
static_assert(sizeof(long) == sizeof(void*), "built for an LP64 or ILP32 Linux target");
constexpr bool kLong64 = sizeof(long) == 8;

// The expected value on 64-bit builds (x86-64, aarch64), or on 32-bit ARM.
constexpr size_t ByLong(size_t long64, size_t long32) { return kLong64 ? long64 : long32; }

struct Field {
  const char* name;
  size_t offset;    // offsetof as compiled
  size_t expected;
};

// Uses EXPECT throughout, so one run reports every field that moved, by name, and not just the
// first.
void ExpectLayout(size_t size, size_t expectedSize, std::initializer_list<Field> fields) {
  EXPECT_EQ(size, expectedSize) << "size";
  for (const Field& field : fields) EXPECT_EQ(field.offset, field.expected) << field.name;
}

// offsetof is evaluated by the compiler for the current target, while expected is the number
// written in the test; #member supplies the name for the failure message.
#define RHEO_FIELD(type, member, expected) Field{#member, offsetof(type, member), expected}

// The size includes one Leads entry of 20 bytes: 56 + 20 = 76 with a 64-bit long, 44 + 20 = 64
// with a 32-bit one. The difference of 12 comes from NumberOfSignals, SamplingFrequency and
// NumberOfSamples, which take 8 bytes each in one build and 4 in the other.
TEST(Abi, RecordHeaderFollowsThePlatformsLong) {
  ExpectLayout(sizeof(ECG_HEADER), ByLong(76, 64),
               {RHEO_FIELD(ECG_HEADER, RecordName, 0),
                RHEO_FIELD(ECG_HEADER, NumberOfSignals, 16),
                RHEO_FIELD(ECG_HEADER, SamplingFrequency, ByLong(24, 20)),
                RHEO_FIELD(ECG_HEADER, NumberOfSamples, ByLong(32, 24)),
                RHEO_FIELD(ECG_HEADER, WFDBHeader, ByLong(40, 28)),
                RHEO_FIELD(ECG_HEADER, Leads, ByLong(56, 44))});
  ExpectLayout(sizeof(ECG_LEAD_MAPPING), 20,
               {RHEO_FIELD(ECG_LEAD_MAPPING, Label, 0),
                RHEO_FIELD(ECG_LEAD_MAPPING, Mapping, 16)});
  // Packed to 4: hosts index Leads[] of a block the library allocated for eight signals.
  EXPECT_EQ(alignof(ECG_HEADER), 4u);
  // The whole struct, with its own Leads entry, plus eight further entries: 76 + 8 * 20 = 236, or
  // 64 + 8 * 20 = 224.
  EXPECT_EQ(CalcECGHeaderSize(8), ByLong(236, 224));
}

TEST(Abi, WfdbRecordsFollowThePlatformsLong) {
  // One WFDB_SIGNAL of 324 bytes is part of the size: 356 + 324 = 680, or 344 + 324 = 668.
  // NumberOfSignals spans 8 bytes from offset 260 in the 64-bit build, with no padding before it.
  // Padding it to a multiple of 8 would shift every later field.
  ExpectLayout(sizeof(WFDB_HEADER), ByLong(680, 668),
               {RHEO_FIELD(WFDB_HEADER, RecordName, 0),
                RHEO_FIELD(WFDB_HEADER, NumberOfSetments, 256),
                RHEO_FIELD(WFDB_HEADER, NumberOfSignals, 260),
                RHEO_FIELD(WFDB_HEADER, SamplingFrequency, ByLong(268, 264)),
                RHEO_FIELD(WFDB_HEADER, CounterFrequency, ByLong(276, 268)),
                RHEO_FIELD(WFDB_HEADER, BaseCounter, ByLong(280, 272)),
                RHEO_FIELD(WFDB_HEADER, NumberOfSamplesPerSignal, ByLong(284, 276)),
                RHEO_FIELD(WFDB_HEADER, BaseTime, ByLong(292, 280)),
                RHEO_FIELD(WFDB_HEADER, BaseDate, ByLong(308, 296)),
                RHEO_FIELD(WFDB_HEADER, Reserved, ByLong(324, 312)),
                RHEO_FIELD(WFDB_HEADER, Signal, ByLong(356, 344))});
  // The same numbers serve both builds, so no field here may become a long. Reserved fills bytes
  // 285 to 287 after the one-byte ADCUnit, which puts ADCResolution on a multiple of 4.
  ExpectLayout(sizeof(WFDB_SIGNAL), 324,
               {RHEO_FIELD(WFDB_SIGNAL, FileName, 0),
                RHEO_FIELD(WFDB_SIGNAL, Format, 256),
                RHEO_FIELD(WFDB_SIGNAL, SamplesPerFrame, 260),
                RHEO_FIELD(WFDB_SIGNAL, Skew, 264),
                RHEO_FIELD(WFDB_SIGNAL, ByteOffset, 268),
                RHEO_FIELD(WFDB_SIGNAL, ADCGain, 272),
                RHEO_FIELD(WFDB_SIGNAL, ADCBaseLine, 280),
                RHEO_FIELD(WFDB_SIGNAL, ADCUnit, 284),
                RHEO_FIELD(WFDB_SIGNAL, Reserved, 285),
                RHEO_FIELD(WFDB_SIGNAL, ADCResolution, 288),
                RHEO_FIELD(WFDB_SIGNAL, ADCZero, 292),
                RHEO_FIELD(WFDB_SIGNAL, InitialValue, 296),
                RHEO_FIELD(WFDB_SIGNAL, Checksum, 300),
                RHEO_FIELD(WFDB_SIGNAL, BlockSize, 304),
                RHEO_FIELD(WFDB_SIGNAL, Description, 308)});
  // Time takes four bytes on every target, unlike the long fields of the header; widening it would
  // move all the fields after it.
  ExpectLayout(sizeof(WFDB_ANNOTATION), 44,
               {RHEO_FIELD(WFDB_ANNOTATION, Time, 0),
                RHEO_FIELD(WFDB_ANNOTATION, Type, 4),
                RHEO_FIELD(WFDB_ANNOTATION, Reserved, 5),
                RHEO_FIELD(WFDB_ANNOTATION, SubType, 6),
                RHEO_FIELD(WFDB_ANNOTATION, Channel, 8),
                RHEO_FIELD(WFDB_ANNOTATION, Number, 10),
                RHEO_FIELD(WFDB_ANNOTATION, AuxText, 12)});
}

// None of these records may gain a field whose size follows the platform. In OUTPUT_SIGNAL_DATA,
// Value covers 96 bytes, from 16 to 112, and the total of 120 is a multiple of 8, so the doubles
// stay aligned in an array of records.
TEST(Abi, DeviceAndOutputRecordsAreTheSameEverywhere) {
  ExpectLayout(sizeof(MODEL_INFORMATION), 32,
               {RHEO_FIELD(MODEL_INFORMATION, szModel, 0),
                RHEO_FIELD(MODEL_INFORMATION, szSerialNumber, 16)});
  ExpectLayout(sizeof(MODEL_INFORMATION_EX), 12,
               {RHEO_FIELD(MODEL_INFORMATION_EX, szModelCode, 0),
                RHEO_FIELD(MODEL_INFORMATION_EX, nSerialNumber, 4),
                RHEO_FIELD(MODEL_INFORMATION_EX, nSerialGroup, 8)});
  ExpectLayout(sizeof(HW_INFORMATION_EX), 12,
               {RHEO_FIELD(HW_INFORMATION_EX, nHWInfo1, 0),
                RHEO_FIELD(HW_INFORMATION_EX, nHWInfo2, 4),
                RHEO_FIELD(HW_INFORMATION_EX, nHWInfo3, 8)});
  // Natural alignment; doubles are 8-aligned on all three targets, so no build differs.
  ExpectLayout(sizeof(OUTPUT_SIGNAL_DATA), 120,
               {RHEO_FIELD(OUTPUT_SIGNAL_DATA, OutputTime, 0),
                RHEO_FIELD(OUTPUT_SIGNAL_DATA, RecordTime, 8),
                RHEO_FIELD(OUTPUT_SIGNAL_DATA, Value, 16),
                RHEO_FIELD(OUTPUT_SIGNAL_DATA, IsLast, 112)});
}

TEST(Abi, EnumerationsAre32BitWithTheirFixedValues) {
  // The largest value below is 133, which would fit in one byte. A build that shrinks enumerations
  // to fit would change the size of the records that hold them, so the width is checked apart from
  // the values.
  EXPECT_EQ(sizeof(ECG_Lead), 4u);
  EXPECT_EQ(sizeof(WaveformType), 4u);
  EXPECT_EQ(sizeof(WAVEFORM_TYPE), 4u);
  struct Value {
    const char* name;
    int actual;
    int expected;
  };
#define RHEO_VALUE(name, expected) Value{#name, static_cast<int>(name), expected}
  // The two waveform enumerations are not a constant apart. Adding 129 takes WAVEFORM_SINE (0) to
  // WT_SINE, but WAVEFORM_SQUARE (2) to 131, which is WT_RECTANGLE_PULSE and not WT_SQUARE (132).
  const Value values[] = {
      RHEO_VALUE(LEAD_I, 0),          RHEO_VALUE(LEAD_II, 1),
      RHEO_VALUE(LEAD_V1, 2),         RHEO_VALUE(LEAD_V2, 3),
      RHEO_VALUE(LEAD_V3, 4),         RHEO_VALUE(LEAD_V4, 5),
      RHEO_VALUE(LEAD_V5, 6),         RHEO_VALUE(LEAD_V6, 7),
      RHEO_VALUE(LEAD_NONE, 8),

      RHEO_VALUE(WT_NONE, 0),         RHEO_VALUE(WT_CSE, 1),
      RHEO_VALUE(WT_AHA, 2),          RHEO_VALUE(WT_MIT, 3),
      RHEO_VALUE(WT_TARNWELL, 4),     RHEO_VALUE(WT_CALIBRATION, 5),
      RHEO_VALUE(WT_EDF_6LEAD, 6),    RHEO_VALUE(WT_EDF_8LEAD, 7),
      RHEO_VALUE(WT_SINE, 129),       RHEO_VALUE(WT_TRIANGLE, 130),
      RHEO_VALUE(WT_RECTANGLE_PULSE, 131), RHEO_VALUE(WT_SQUARE, 132),
      RHEO_VALUE(WT_TRIANGLE_PULSE, 133),

      RHEO_VALUE(WAVEFORM_SINE, 0),   RHEO_VALUE(WAVEFORM_TRIANGLE, 1),
      RHEO_VALUE(WAVEFORM_SQUARE, 2),
  };
#undef RHEO_VALUE
  for (const Value& value : values) EXPECT_EQ(value.actual, value.expected) << value.name;
}

#undef RHEO_FIELD

// RHEOGetLastError has C linkage and the declared type in the shipped library: a host written in C
// finds it by its plain name, and it never gives null.
TEST(Abi, LastErrorIsAPlainCFunction) {
  // Checks the declared type at compile time; the linkage shows only in the lookup by name below.
  static_assert(std::is_same_v<decltype(&RHEOGetLastError), const char* (*)()>);
  // RTLD_NOW resolves the library's undefined functions during loading, so an unmet one fails here
  // with a dlerror text and not at some later call.
  void* library = dlopen(RHEO_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto lastError = reinterpret_cast<const char* (*)()>(dlsym(library, "RHEOGetLastError"));
  // With C++ linkage the exported name would be mangled, and this lookup would give null.
  ASSERT_NE(lastError, nullptr);
  // dlsym returns an untyped pointer, so this cast must be kept in step with the declaration by
  // hand.
  auto version = reinterpret_cast<unsigned int (*)()>(dlsym(library, "RHEOGetVersion"));
  ASSERT_NE(version, nullptr);
  (void)version();
  const char* text = lastError();
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "");
  // Comes after the last use of text and of both function pointers, since they may point into the
  // library that this unloads.
  dlclose(library);
}

}  // namespace
