// The tools' parts (ToolPart.h) as one process loads them: each part loaded is its own object,
// whatever was loaded before it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "ToolPart.h"

namespace {

// Each part is opened by its descriptor's name, /proc/self/fd/N; a part loaded once under a
// number was handed back for the next part opened on the same number (rheo run's PDF report got
// the run part's table and ran the plan a second time).
TEST(ToolPart, EachPartLoadedInOneProcessGivesItsOwnTable) {
  std::vector<std::string> built;
  for (const char* name : {"run", "pdf", "serve"})
    if (access(ToolPartPath(name).c_str(), F_OK) == 0) built.push_back(name);
  if (built.size() < 2) GTEST_SKIP() << "fewer than two parts built: nothing to tell apart";
  std::set<const void*> tables;
  for (const std::string& name : built) {
    std::string error;
    const void* table = LoadToolPart(name, RHEO_TOOL_VERSION, error);
    ASSERT_NE(table, nullptr) << name << ": " << error;
    EXPECT_TRUE(tables.insert(table).second) << name << " gave the table of a part loaded before";
  }
}

}  // namespace
