// Checks that a written record's header states the checksum and initial value of its data: each
// signal's sums are worked out here from the bytes of the signal file (formats 16 and 212, the
// samples per frame that the library's parser reads from the header).
#ifndef RHEO_TESTS_RECORD_SUMS_H
#define RHEO_TESTS_RECORD_SUMS_H

#include <gtest/gtest.h>

#include <string>

// Success when the header at headerPath parses, names a signal file beside it, and every
// signal's checksum (its samples' sum modulo 65536, signed) and initial value (its first sample,
// 0 for a record of no frames) are the ones the header gives. Only whole frames count.
::testing::AssertionResult HeaderMatchesData(const std::string& headerPath);

#endif  // RHEO_TESTS_RECORD_SUMS_H
