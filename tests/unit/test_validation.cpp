// Normalisation of frequency and amplitude arguments, and version numbers.
#include <gtest/gtest.h>
#include <rheo/rheo.h>

#include <cmath>
#include <limits>

#include "api/Validation.h"

namespace {

// The result says whether the input was finite, not whether it was changed: 250 becomes 100 and
// still returns true, while infinity also becomes 100 but returns false.
TEST(ValidateFrequency, RoundsToTwoDecimalsAndClamps) {
  const struct {
    double in, out;
  } cases[] = {
      {1.234, 1.23}, {1.235, 1.24}, {-1.5, 0}, {250, 100}, {1.0e12, 100}, {0, 0},
      {99.999, 100}, {100, 100},    {0.004, 0}, {-0.004, 0},
      {std::numeric_limits<double>::infinity(), 100},
      {-std::numeric_limits<double>::infinity(), 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) {
    double f = c.in;
    EXPECT_EQ(ValidateFrequency(f), std::isfinite(c.in)) << "input " << c.in;
    EXPECT_DOUBLE_EQ(f, c.out) << "input " << c.in;
  }
}

// Held to -10 through 10 without rounding: 3.3 stays as it is.
TEST(ValidateAmplitude, Clamps) {
  const struct {
    double in, out;
  } cases[] = {{12, 10}, {-10.5, -10}, {3.3, 3.3}, {10, 10}, {-10, -10}};
  for (const auto& c : cases) {
    double a = c.in;
    ValidateAmplitude(a);
    EXPECT_DOUBLE_EQ(a, c.out) << "input " << c.in;
  }
}

// One byte a field, the first highest: 2, 10, 0, 255 give 02 0A 00 FF.
TEST(ConvertVersion, PacksFourFields) {
  EXPECT_EQ(ConvertVersion("2.10.0.255"), 0x020A00FFu);
  EXPECT_EQ(ConvertVersion(nullptr), 0u);
  EXPECT_EQ(ConvertVersion("1.2"), 0x01020000u);  // missing fields count 0
  EXPECT_EQ(ConvertVersion("x.1.1.1"), 0u);
  EXPECT_EQ(RHEOGetVersion(), 16778500u);
}

}  // namespace
