// The real recordings of ../shared/data/physionet and what a test does without them: on a
// developer's machine it is skipped with a message naming the file; with RHEO_REQUIRE_RECORDINGS=1
// (CI) it fails, so a missing data folder cannot pass as green.
#ifndef RHEO_TESTS_RECORDINGS_H
#define RHEO_TESTS_RECORDINGS_H

#include <gtest/gtest.h>

#include <string>

// True when path exists. When it does not and the recordings are required, the running test gets
// a failure naming it.
bool HaveRecording(const std::string& path);

// Ends the running test (as skipped, or failed when the recordings are required) unless path exists.
#define RHEO_SKIP_WITHOUT_RECORDING(path)                                          \
  do {                                                                             \
    const std::string rheoRecording_ = (path);                                     \
    if (!HaveRecording(rheoRecording_))                                            \
      GTEST_SKIP() << "recording " << rheoRecording_ << " not found";              \
  } while (0)

#endif  // RHEO_TESTS_RECORDINGS_H
