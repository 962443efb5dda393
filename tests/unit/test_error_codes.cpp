// RHEOGetLastErrorCode: the kind of a refusal beside its text, for refusals brought about
// through the exports (a missing, planted or damaged file, a missing argument), and none after
// a call that succeeds.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <rheo/error.h>
#include <rheo/extra.h>
#include <rheo/rheo.h>
#include <rheo/wfdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include "TempDir.h"

namespace {

// The stream is a temporary, so the file is flushed and closed when the statement ends, before any
// call under test opens it.
void Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// One row of the refusal table. The directory is handed to the call as an argument, so the lambdas
// need no captures.
struct Case {
  const char* what;
  std::function<bool(const TempDir&)> refusedCall;  // true when the call was refused
  RHEOErrorCode kind;
};

TEST(ErrorCodes, EachRefusalCarriesItsKind) {
  TempDir dir;
  Write(dir.File("garbage.hea"), "this is not a header\n");
  // A well-formed header for one signal at 360 Hz with 10 samples. The nosig.dat it names is never
  // created, so the refusal comes from the signal file and not from the header text.
  Write(dir.File("nosig.hea"), "nosig 1 360 10\nnosig.dat 212 200 11 1024 0 0 0 MLII\n");
  Write(dir.File("plain.txt"), "not an EDF file at all, just text long enough to be read\n");
  // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang the test
  // instead of failing it.
  ASSERT_EQ(mkfifo(dir.File("fifo.hea").c_str(), 0600), 0);
  ASSERT_EQ(symlink(dir.File("garbage.hea").c_str(), dir.File("link.hea").c_str()), 0);

  const Case cases[] = {
      {"no header named", [](const TempDir&) { return RHEOLoadMITHeader(nullptr) == nullptr; },
       RHEO_ERROR_ARGUMENT},
      {"missing header",
       [](const TempDir& d) { return RHEOLoadMITHeader(d.File("none.hea").c_str()) == nullptr; },
       RHEO_ERROR_FILE_NOT_FOUND},
      {"FIFO as header",
       [](const TempDir& d) { return RHEOLoadMITHeader(d.File("fifo.hea").c_str()) == nullptr; },
       RHEO_ERROR_FILE_TYPE},
      {"text that is no header",
       [](const TempDir& d) { return RHEOLoadMITHeader(d.File("garbage.hea").c_str()) == nullptr; },
       RHEO_ERROR_FORMAT},
      {"header whose signal file is missing",
       [](const TempDir& d) { return RHEOLoadMITHeader(d.File("nosig.hea").c_str()) == nullptr; },
       RHEO_ERROR_FILE_NOT_FOUND},
      {"EDF conversion of no file",
       [](const TempDir& d) { return !WFDBConvertEDF(nullptr, d.Path().c_str()); },
       RHEO_ERROR_ARGUMENT},
      {"EDF conversion of a text file",
       [](const TempDir& d) { return !WFDBConvertEDF(d.File("plain.txt").c_str(), d.Path().c_str()); },
       RHEO_ERROR_FORMAT},
      {"EDF conversion of a missing file",
       [](const TempDir& d) { return !WFDBConvertEDF(d.File("none.edf").c_str(), d.Path().c_str()); },
       RHEO_ERROR_FILE_NOT_FOUND},
      {"amplitude of a missing record",
       [](const TempDir& d) {
         // A local, non-const string, so that data() gives a writable buffer that outlives the
         // call.
         std::string path = d.File("none.hea");
         int count = 0;
         double* amplitudes = WFDBSignalAmplitudeEx(path.data(), &count);
         // Matters only if the call unexpectedly succeeds; on the expected refusal the pointer is
         // null.
         WFDBMemFree(amplitudes);
         return amplitudes == nullptr;
       },
       RHEO_ERROR_FILE_NOT_FOUND},
      {"fixed voltage beyond the limit",
       [](const TempDir&) { return !LoadWaveformFixedVoltage(20); }, RHEO_ERROR_ARGUMENT},
      {"preview from a negative start",
       [](const TempDir&) {
         // The sine is loaded first so that the start of -5 is what gets refused. If the load
         // itself failed, && would make the row false and the loop would stop at it.
         return RHEOLoadWaveform(WAVEFORM_SINE, 1, 1) &&
                !RHEOGetWaveformSignal(-5, 1, [](double, double*, bool) {});
       },
       RHEO_ERROR_ARGUMENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Fatal, because without a refusal the code and text checked next would not belong to this
    // row.
    ASSERT_TRUE(c.refusedCall(dir));
    EXPECT_EQ(RHEOGetLastErrorCode(), c.kind) << RHEOGetLastError();
    EXPECT_STRNE(RHEOGetLastError(), "");
  }
}

// A call that succeeds leaves no kind, as it leaves no text.
TEST(ErrorCodes, SuccessClearsTheKind) {
  // Sets a kind first; otherwise finding none after the successful load would prove nothing.
  ASSERT_EQ(RHEOLoadMITHeader(nullptr), nullptr);
  ASSERT_NE(RHEOGetLastErrorCode(), RHEO_ERROR_NONE);
  ASSERT_TRUE(RHEOLoadWaveform(WAVEFORM_SINE, 1.0, 1.0));
  EXPECT_EQ(RHEOGetLastErrorCode(), RHEO_ERROR_NONE);
  EXPECT_STREQ(RHEOGetLastError(), "");
}

// A host written in C finds it by its plain name in the shipped library.
TEST(ErrorCodes, IsAPlainCFunctionOfTheSharedLibrary) {
  // Pins the exact signature, which the cast of the looked-up address below relies on, since dlsym
  // gives an untyped pointer.
  static_assert(std::is_same_v<decltype(&RHEOGetLastErrorCode), RHEOErrorCode (*)()>);
  // RTLD_NOW resolves undefined functions at once, so a library with a missing dependency fails
  // here and not at a later call.
  void* library = dlopen(RHEO_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  // The lookup matches the exact string, so a C++-mangled export would give null.
  auto code = reinterpret_cast<RHEOErrorCode (*)()>(dlsym(library, "RHEOGetLastErrorCode"));
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code(), RHEO_ERROR_NONE);
  // The pointer in code must not be called after this, as the library may be unmapped.
  dlclose(library);
}

}  // namespace
