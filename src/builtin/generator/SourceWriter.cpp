// C++ text of the tables. Sample values are written as exact decimals of three places at most
// (whole microvolts), which every compiler turns into the same nearest double.
#include "SourceWriter.h"

#include <cstdio>
#include <string>

namespace tablegen {
namespace {

const char* const kBanner =
    "// Generated at build time by rheo-table-gen (src/builtin/generator). Do not edit: the\n"
    "// values are synthetic signals, see docs/builtin.md.\n";

constexpr int kValuesPerLine = 16;
constexpr const char* kNamespace = "ctscse_records";

// Microvolts as millivolts: "0", "1.5", "-0.013".
void AppendMillivolts(std::string& text, int32_t microvolts) {
  if (microvolts < 0) text += '-';
  const uint32_t magnitude =
      microvolts < 0 ? 0u - static_cast<uint32_t>(microvolts) : static_cast<uint32_t>(microvolts);
  text += std::to_string(magnitude / 1000);
  uint32_t fraction = magnitude % 1000;
  if (fraction == 0) return;
  char digits[4];
  snprintf(digits, sizeof digits, "%03u", fraction);
  std::string decimals = digits;
  while (decimals.back() == '0') decimals.pop_back();
  text += '.';
  text += decimals;
}

void AppendRecord(std::string& text, const Record& record) {
  const std::string size = std::to_string(record.microvolts.size());
  text += "extern const double " + record.name + "[" + size + "];\n";
  text += "const double " + record.name + "[" + size + "] = {";
  for (size_t i = 0; i < record.microvolts.size(); ++i) {
    text += i % kValuesPerLine == 0 ? "\n    " : " ";
    AppendMillivolts(text, record.microvolts[i]);
    text += ',';
  }
  text += "\n};\n";
}

bool WriteFile(const std::string& path, const std::string& text, std::string& error) {
  const std::string temporary = path + ".tmp";
  FILE* file = fopen(temporary.c_str(), "wb");
  if (file == nullptr) {
    error = "cannot create " + temporary;
    return false;
  }
  const bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
  const bool closed = fclose(file) == 0;
  if (!written || !closed || rename(temporary.c_str(), path.c_str()) != 0) {
    remove(temporary.c_str());
    error = "cannot write " + path;
    return false;
  }
  return true;
}

// Contiguous runs of records of about equal size; run k starts at first[k].
std::vector<size_t> Partition(const std::vector<Record>& records, int chunks) {
  size_t total = 0;
  for (const Record& record : records) total += record.microvolts.size();
  std::vector<size_t> first(chunks + 1, records.size());
  first[0] = 0;
  size_t done = 0, index = 0;
  for (int k = 1; k < chunks; ++k) {
    const size_t target = total * k / chunks;
    while (index < records.size() && done < target) done += records[index++].microvolts.size();
    first[k] = index;
  }
  return first;
}

std::string IndexSource(const std::vector<Record>& records) {
  std::string text = kBanner;
  text += "#include <rheo/rheo.h>\n\n#include \"builtin/CTSCSE.h\"\n\n";
  text += "static_assert(kCTSCSERecords == " + std::to_string(records.size()) + ");\n";
  // The enumeration in rheo.h and this list name the same records in the same order.
  for (size_t i = 0; i < records.size(); ++i)
    text += "static_assert(" + records[i].name + " == " + std::to_string(i) + ");\n";
  text += std::string("\nnamespace ") + kNamespace + " {\n";
  for (const Record& record : records)
    text += "extern const double " + record.name + "[" + std::to_string(record.microvolts.size()) +
            "];\n";
  text += "}  // namespace " + std::string(kNamespace) + "\n\n";

  text += "const double* const g_Database_CTSCSE[kCTSCSERecords] = {\n";
  for (const Record& record : records)
    text += "    " + std::string(kNamespace) + "::" + record.name + ",\n";
  text += "};\n\nconst char* const g_Database_CTSCSE_Name[kCTSCSERecords] = {\n";
  for (const Record& record : records) text += "    \"" + record.name + "\",\n";
  text += "};\n\nconst int32_t g_Database_CTSCSE_SampleCount[kCTSCSERecords] = {";
  for (size_t i = 0; i < records.size(); ++i)
    text += (i % 10 == 0 ? "\n    " : " ") + std::to_string(records[i].samples) + ",";
  text += "\n};\n";
  return text;
}

std::string NoiseSource(const std::vector<std::vector<int32_t>>& noise) {
  std::string text = kBanner;
  text += "#include <iterator>\n\n#include \"builtin/CTSCSE.h\"\n\nnamespace {\n";
  for (size_t t = 0; t < noise.size(); ++t) {
    const std::string name = "kTable" + std::to_string(t);
    text += "const int32_t " + name + "[] = {";
    for (size_t i = 0; i < noise[t].size(); ++i)
      text += (i % kValuesPerLine == 0 ? "\n    " : " ") + std::to_string(noise[t][i]) + ",";
    text += "\n};\nstatic_assert(std::size(" + name + ") == kCTSCSENoiseSamples);\n";
  }
  text += "}  // namespace\n\n";
  text += "static_assert(kCTSCSENoiseTables == " + std::to_string(noise.size()) + ");\n";
  text += "const int32_t* const g_Database_CTSCSE_Noise[kCTSCSENoiseTables] = {\n";
  for (size_t t = 0; t < noise.size(); ++t) text += "    kTable" + std::to_string(t) + ",\n";
  text += "};\n";
  return text;
}

}  // namespace

bool WriteSources(const std::string& directory, int chunks, const std::vector<Record>& records,
                  const std::vector<std::vector<int32_t>>& noise, std::string& error) {
  const std::vector<size_t> first = Partition(records, chunks);
  for (int k = 0; k < chunks; ++k) {
    std::string text = kBanner;
    text += std::string("\nnamespace ") + kNamespace + " {\n\n";
    for (size_t i = first[k]; i < first[k + 1]; ++i) AppendRecord(text, records[i]);
    text += "\n}  // namespace " + std::string(kNamespace) + "\n";
    if (!WriteFile(directory + "/CTSCSE_Database_" + std::to_string(k) + ".cpp", text, error))
      return false;
  }
  return WriteFile(directory + "/CTSCSE_Noise.cpp", NoiseSource(noise), error) &&
         WriteFile(directory + "/CTSCSE.cpp", IndexSource(records), error);
}

}  // namespace tablegen
