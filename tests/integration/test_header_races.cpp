// The module's record header between threads: a host thread loading EDF records (a loader with
// no export, so no API lock) and freeing them while another remaps the leads of its own header
// through the export. Run under AddressSanitizer and ThreadSanitizer: a remap that read the
// module's header without the playback lock would read blocks the loader frees.
#include <gtest/gtest.h>
#include <rheo/extra.h>
#include <rheo/rheo.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "PlaybackState.h"
#include "TempDir.h"
#include "playback/WaveformState.h"
#include "Recordings.h"

namespace {

namespace fs = std::filesystem;

const std::string kDataDir = RHEO_DATA_DIR;

TEST(HeaderRaces, LoadingAndFreeingWhileAnotherThreadRemapsTheLeads) {
  const std::string edf = kDataDir + "/100s.edf";
  RHEO_SKIP_WITHOUT_RECORDING(edf);
  ResetPlaybackState();
  TempDir dir("rheo-races");
  const fs::path previous = fs::current_path();
  fs::current_path(dir.Path());  // the repository folder goes there

  ECG_HEADER* own = LoadDatabaseEDF(edf.c_str(), WT_EDF_8LEAD);
  ASSERT_NE(own, nullptr);
  own->Leads[0].Mapping = LEAD_V3;  // signal 0 (MLII) onto V3
  constexpr int kRounds = 1000;
  std::atomic<int> loads{0};
  std::atomic<bool> started{false}, done{false};
  std::thread loader([&] {
    started = true;
    for (int i = 0; i < kRounds; ++i) {
      ECG_HEADER* header = LoadDatabaseEDF(edf.c_str(), WT_EDF_6LEAD);
      if (header != nullptr) ++loads;
      RHEOFreeECGHeader(header);
    }
    done = true;
  });
  while (!started) std::this_thread::yield();
  int remaps = 0;
  for (; !done; ++remaps) RHEOUpdateECGHeaderMappingLead(own);
  loader.join();
  EXPECT_EQ(loads.load(), kRounds);
  EXPECT_GT(remaps, 0);

  // The module's header is the last one loaded; remapping it from the host's header still works.
  RHEOUpdateECGHeaderMappingLead(own);
  EXPECT_EQ(g_ECGMappingLead[LEAD_V3].load(), 0);
  RHEOFreeECGHeader(own);
  fs::current_path(previous);
  ResetPlaybackState();
}

}  // namespace
