// Reading and changing a record's lead mapping.
#include "LeadMap.h"

#include <strings.h>

#include <algorithm>

#include <vector>

namespace {

// The index is the output number a signal's Mapping holds, so the order has to follow the ECG_Lead
// values: ApplyLeadMap writes an index found here back into the header.
constexpr const char* kOutputNames[kOutputCount] = {"I", "II", "V1", "V2", "V3", "V4", "V5", "V6"};

std::string Trimmed(const char* text) {
  std::string label(text);
  while (!label.empty() && (label.back() == ' ' || label.back() == '\t')) label.pop_back();
  return label;
}

// The buffer is zeroed and one character longer than the field, so a label that fills the field
// still ends in a null. The caller keeps signal below NumberOfSignals.
std::string LabelOf(const ECG_HEADER& header, long signal) {
  char label[sizeof header.Leads[0].Label + 1] = {};
  std::copy(header.Leads[signal].Label, header.Leads[signal].Label + sizeof header.Leads[0].Label,
            label);
  return Trimmed(label);
}

std::string SignalList(const ECG_HEADER& header) {
  std::string list;
  for (long n = 0; n < header.NumberOfSignals; ++n)
    list += (n == 0 ? "'" : ", '") + LabelOf(header, n) + "'";
  return list.empty() ? "none" : list;
}

}  // namespace

const char* OutputName(int lead) { return lead >= 0 && lead < kOutputCount ? kOutputNames[lead] : ""; }

std::array<bool, kOutputCount> DrivenOutputs(const ECG_HEADER& header) {
  std::array<bool, kOutputCount> driven{};
  for (long n = 0; n < header.NumberOfSignals; ++n) {
    const int lead = header.Leads[n].Mapping;
    if (lead >= 0 && lead < kOutputCount) driven[lead] = true;
  }
  return driven;
}

std::string DescribeMapping(const ECG_HEADER& header) {
  std::string text;
  for (long n = 0; n < header.NumberOfSignals; ++n) {
    const int lead = header.Leads[n].Mapping;
    if (lead < 0 || lead >= kOutputCount) continue;
    text += (text.empty() ? "" : ", ") + LabelOf(header, n) + " -> " + kOutputNames[lead];
  }
  const std::array<bool, kOutputCount> driven = DrivenOutputs(header);
  const LeadCoverage coverage = CoverageOfOutputs(driven);
  std::string unmapped;
  // A lead that has a signal is still listed when its derivation is not empty, since it then only
  // repeats another lead.
  for (int lead = 0; lead < kLeadCount; ++lead)
    if (!coverage.signal[lead] || !coverage.derivation[lead].empty())
      unmapped += std::string(unmapped.empty() ? "" : " ") + kLeadNames[lead];
  if (text.empty()) text = "no signal drives an output";
  if (!unmapped.empty()) text += ", unmapped: " + unmapped;
  return text;
}

bool ApplyLeadMap(const std::string& text, ECG_HEADER& header, std::string& error) {
  // Every pair is checked and collected here before the first Mapping changes, so a bad last pair
  // cannot leave the header half changed.
  std::vector<std::pair<int, long>> pairs;  // output, signal
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? comma : comma - start);
    // Splits at the first '='. Blanks are kept, so in "II=MLII, V1=V5" the second output is " V1"
    // and is refused; a trailing comma leaves an empty item, refused as well.
    const size_t equals = item.find('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 == item.size()) {
      error = "--map expects LEAD=SIGNAL pairs separated by commas, such as II=MLII,V1=V5, not '" +
              text + "'.";
      return false;
    }
    const std::string output = item.substr(0, equals), signal = item.substr(equals + 1);
    int lead = -1;
    for (int n = 0; n < kOutputCount; ++n)
      if (strcasecmp(output.c_str(), kOutputNames[n]) == 0) lead = n;
    if (lead < 0) {
      error = "--map: '" + output + "' is not an output of the simulator; the outputs are I, II, "
              "V1, V2, V3, V4, V5 and V6 (III, aVR, aVL and aVF follow from I and II).";
      return false;
    }
    long found = -1;
    // An exact match wins over one that ignores case, so labels differing only in case can both be
    // named. Of equal labels the first signal is taken.
    for (long n = 0; n < header.NumberOfSignals && found < 0; ++n)
      if (LabelOf(header, n) == signal) found = n;
    for (long n = 0; n < header.NumberOfSignals && found < 0; ++n)
      if (strcasecmp(LabelOf(header, n).c_str(), signal.c_str()) == 0) found = n;
    if (found < 0) {
      error = "--map: '" + signal + "' is not a signal of the record; its signals are " +
              SignalList(header) + ".";
      return false;
    }
    // Compares the numbers found, not the words typed, so "II=MLII,ii=V5" counts as naming II
    // twice.
    for (const auto& [earlierLead, earlierSignal] : pairs) {
      if (earlierLead == lead || earlierSignal == found) {
        error = "--map names " + std::string(earlierLead == lead ? "the output '" + output
                                                                  : "the signal '" + signal) +
                "' twice; each output takes one signal and each signal drives one output.";
        return false;
      }
    }
    pairs.emplace_back(lead, found);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // The output is freed before its new signal takes it. With MLII on II and V5 on V5,
  // "II=V5,V5=MLII" first unmaps MLII and moves V5 to II, then puts MLII on V5: a swap. No pair
  // undoes an earlier one, as outputs and signals are unique in the list.
  for (const auto& [lead, signal] : pairs) {
    for (long n = 0; n < header.NumberOfSignals; ++n)
      if (header.Leads[n].Mapping == lead) header.Leads[n].Mapping = LEAD_NONE;
    header.Leads[signal].Mapping = static_cast<ECG_Lead>(lead);
  }
  return true;
}
