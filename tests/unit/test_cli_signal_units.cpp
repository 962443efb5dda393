// Tests of the unit texts the `rheo` host reads from a header: the signal lines the record
// library keeps, in its order, and the text after the gain field's first '/'.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SignalUnits.h"

namespace {

TEST(CliSignalUnits, UnitsOfTheLinesTheLibraryKeeps) {
  const struct {
    const char* what;
    std::string text;
    long signals;
    std::vector<std::string> units;
  } cases[] = {
      {"units, none and a baseline", "r 3 360 10\nr.dat 16 100/mmHg\nr.dat 16 200 11\n"
                                     "r.dat 212 200(1024)/mV 11 1024 0 0 0 II\n",
       3, {"mmHg", "", "mV"}},
      {"no gain field, an empty unit", "r 2 360 10\nr.dat 16\nr.dat 16 50/\n", 2, {"", ""}},
      {"comments and lines without .dat skipped",
       "r 2 360 10\n# r.dat 16 1/no\nr.xyz 16 1/no\n\nr.dat\t16\t5/uV\r\nr.dat 16 5/kPa\n", 2,
       {"uV", "kPa"}},
      {"no more than the library keeps", "r 1 360 10\nr.dat 16 1/mV\nr.dat 16 1/uV\n", 1, {"mV"}},
      {"the record line is never a signal line", "r.dat 16 1/no\nr.dat 16 1/mV\n", 2, {"mV"}},
      {"only a record line", "r 1 360 10", 1, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SignalUnits(c.text, c.signals), c.units) << c.what;
}

}  // namespace
