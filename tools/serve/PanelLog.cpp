// The run log's two forms.
#include "PanelLog.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "RunLog.h"
#include "ShownText.h"

namespace {

// An entry's own count wins once it is 0 or more; the live count stands in only for the last
// entry. With three entries still at -1 and a live count of 4, entry 2 gives 4 while entries 0 and
// 1 stay -1, which both forms show as unknown.
long long Underruns(const std::deque<LoggedOutput>& log, size_t n, long long live) {
  return log[n].underruns >= 0 || n + 1 != log.size() ? log[n].underruns : live;
}

// A rate of 0 gives 0 s instead of a division by zero; 5000 samples at rate 500 give 10 s.
double Seconds(const LoggedOutput& logged) {
  return logged.rate > 0 ? static_cast<double>(logged.samples) / logged.rate : 0;
}

// A text field of the CSV, quoted; one a spreadsheet would take for a formula starts with '.
std::string CsvText(const std::string& text) {
  std::string field = "\"";
  if (!text.empty() && std::string("=+-@").find(text[0]) != std::string::npos) field += '\'';
  // An embedded quote is doubled, so a"b becomes "a""b" and cannot end the field early.
  for (const char c : text) field += c == '"' ? std::string("\"\"") : std::string(1, c);
  return field + "\"";
}

std::string Number(double value) {
  char text[40];
  snprintf(text, sizeof text, "%.10g", value);
  return text;
}

}  // namespace

std::string PanelLogJson(const std::deque<LoggedOutput>& log, long long liveUnderruns) {
  std::vector<RunLogOutput> outputs;
  for (const LoggedOutput& logged : log) {
    RunLogOutput output;
    output.record = ShownText(logged.source);
    output.start = logged.start;
    output.rate = logged.rate;
    output.firstSampleUnix = logged.firstSampleUnix;
    output.samplesPlayed = static_cast<long>(logged.samples);
    outputs.push_back(output);
  }
  // `rheo play --log`'s fields, then the panel's own beside them in each output.
  nlohmann::ordered_json json = nlohmann::ordered_json::parse(RunLogJson(outputs));
  // Entries are matched by position: outputs was filled in log order, so n names the same output
  // in both.
  for (size_t n = 0; n < log.size(); ++n) {
    nlohmann::ordered_json& output = json["outputs"][n];
    output["seconds"] = Seconds(log[n]);
    const long long underruns = Underruns(log, n, liveUnderruns);
    // null keeps an unknown count apart from a true 0; the CSV leaves the field empty instead.
    output["underruns"] =
        underruns < 0 ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(underruns);
    output["client"] = ShownText(log[n].client);
    output["end"] = log[n].end;
  }
  return json.dump(1) + "\n";
}

std::string PanelLogCsv(const std::deque<LoggedOutput>& log, long long liveUnderruns) {
  std::string csv = "record,start,rate,first_sample_time,first_sample_unix,samples_played,"
                    "seconds,underruns,client,end\n";
  for (size_t n = 0; n < log.size(); ++n) {
    const LoggedOutput& logged = log[n];
    const long long underruns = Underruns(log, n, liveUnderruns);
    // The fields must keep the header's order. Before its first sample an output has
    // firstSampleUnix 0: first_sample_time is then empty and first_sample_unix reads 0.
    csv += CsvText(ShownText(logged.source)) + "," + Number(logged.start) + "," +
           std::to_string(logged.rate) + "," +
           (logged.firstSampleUnix > 0 ? IsoTime(logged.firstSampleUnix) : "") + "," +
           Number(logged.firstSampleUnix) + "," + std::to_string(logged.samples) + "," +
           Number(Seconds(logged)) + "," + (underruns < 0 ? "" : std::to_string(underruns)) +
           "," + CsvText(ShownText(logged.client)) + "," + CsvText(logged.end) + "\n";
  }
  return csv;
}
