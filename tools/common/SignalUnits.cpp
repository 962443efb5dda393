/*
 * Walks the header text line by line, splits each signal line into fields and cuts the unit out of
 * the third. A line without a unit still adds an empty entry, so positions in the result keep
 * matching the signal lines.
 */
#include "SignalUnits.h"

#include <sstream>

namespace {

// Holds '\r' because getline leaves it on CRLF lines, where it would otherwise end up in the unit.
constexpr const char* kSeparators = " \t\r\n";

// The fields of a line as the record library splits it.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  for (size_t start = line.find_first_not_of(kSeparators); start != std::string::npos;) {
    const size_t end = line.find_first_of(kSeparators, start);
    fields.push_back(line.substr(start, end == std::string::npos ? end : end - start));
    start = end == std::string::npos ? end : line.find_first_not_of(kSeparators, end);
  }
  return fields;
}

}  // namespace

std::vector<std::string> SignalUnits(const std::string& headerText, long signals) {
  std::vector<std::string> units;
  std::istringstream text(headerText);
  std::string line;
  std::getline(text, line);  // the record line
  while (static_cast<long>(units.size()) < signals && std::getline(text, line)) {
    if (!line.empty() && line[0] == '#') continue;
    const std::vector<std::string> fields = Fields(line);
    if (fields.empty() || fields[0].find(".dat") == std::string::npos) continue;
    // "a.dat 212 200/mV" gives "mV"; with fewer than three fields the entry is empty.
    const size_t slash = fields.size() > 2 ? fields[2].find('/') : std::string::npos;
    units.push_back(slash == std::string::npos ? std::string() : fields[2].substr(slash + 1));
  }
  return units;
}
