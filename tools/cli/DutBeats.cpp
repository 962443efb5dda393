// Reading a monitor's beat log and fitting its clock.
#include "DutBeats.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <sstream>

#include "AnnotationCodes.h"
#include "BeatComparison.h"
#include "CommandLine.h"

namespace {

// Parses the beat log into times and annotation codes, and relates the monitor's clock to the
// record's samples in both directions. ReadDutBeats accepts only non-decreasing times. SampleOf
// applies a known ClockFit, while FitClock estimates one from a histogram of time differences
// followed by repeated line fits. Both must keep to the same clock equation, or a printed fit
// would not place beats correctly when applied.
constexpr double kSearch = 10;     // s of offset searched either way
constexpr double kBin = 0.005;     // s of a histogram bin
constexpr double kMatch = 0.075;   // s within which a beat counts as matched for the fit

std::string Trim(const std::string& text) {
  // The carriage return is in the set so that files with CRLF line ends read the same.
  const size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

int LabelCode(std::string label) {
  if (label.empty()) return 1;
  // Mnemonics are tried before lowercasing because their case matters: A and a are different
  // beats. A known mnemonic that is no beat is refused here and not looked up as a word.
  const int code = AnnotationCode(label);
  if (code > 0) return AamiClass(code) >= 0 ? code : -1;
  std::transform(label.begin(), label.end(), label.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static const std::map<std::string, int> kWords = {
      {"normal", 1},  {"n", 1},         {"pvc", 5},     {"ventricular", 5}, {"veb", 5},
      {"apc", 8},     {"pac", 8},       {"sveb", 8},    {"supraventricular", 8},
      {"fusion", 6},  {"paced", 12},    {"unknown", 13}, {"unclassifiable", 13}};
  const auto found = kWords.find(label);
  return found == kWords.end() ? -1 : found->second;
}

}  // namespace

bool ReadDutBeats(const std::string& text, std::vector<DutBeat>& beats, std::string& error) {
  beats.clear();
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    line = Trim(line);
    if (line.empty()) continue;
    const size_t comma = line.find(',');
    // Without a comma, substr takes the whole line as the time and the label stays empty, which
    // LabelCode reads as code 1.
    const std::string timeText = Trim(line.substr(0, comma));
    const std::string label = comma == std::string::npos ? "" : Trim(line.substr(comma + 1));
    double time;
    const bool numeric = ReadNumber(timeText, time);
    if (!numeric && !ReadIsoTime(timeText, time)) {
      // Only the first physical line can be a heading; after a leading blank line it would be an
      // error, as number counts blank lines too.
      if (number == 1 && beats.empty()) continue;  // the column names
      error = "line " + std::to_string(number) + ": '" + timeText +
              "' is neither seconds nor an ISO-8601 time.";
      return false;
    }
    const int code = LabelCode(label);
    if (code < 0) {
      error = "line " + std::to_string(number) + ": '" + label + "' is not a beat label (N, V, "
              "A, F, Q, ... or normal, pvc, apc, fusion, paced, unknown).";
      return false;
    }
    // Equal times pass; only a step backwards is refused.
    if (!beats.empty() && time < beats.back().time) {
      error = "line " + std::to_string(number) + ": the time " + timeText +
              " comes before the one above it; the beats must be in time order.";
      return false;
    }
    beats.push_back({time, code});
  }
  if (beats.empty()) {
    error = "it holds no beats.";
    return false;
  }
  return true;
}

long SampleOf(double dutTime, const RunLogOutput& run, const ClockFit& clock) {
  // Solves the clock equation for wall time. With first sample 1000, offset 2 and no drift, DUT
  // time 1005 gives wall 1003; at start 10 and 360 Hz that is (10 + 3) * 360 = sample 4680.
  const double wall =
      run.firstSampleUnix + (dutTime - run.firstSampleUnix - clock.offset) / (1 + clock.drift * 1e-6);
  return std::lround((run.start + (wall - run.firstSampleUnix)) * run.rate);
}

bool FitClock(const std::vector<DutBeat>& beats, const std::vector<long>& reference,
              const RunLogOutput& run, ClockFit& fit, int& matched) {
  // In record seconds: x, what the DUT says (no correction); r, the reference.
  std::vector<double> x, r;
  for (const DutBeat& beat : beats) x.push_back(beat.time - run.firstSampleUnix + run.start);
  for (long sample : reference) r.push_back(sample / run.rate);
  std::map<long, int> histogram;
  for (double xi : x) {
    auto low = std::lower_bound(r.begin(), r.end(), xi - kSearch);
    for (auto it = low; it != r.end() && *it <= xi + kSearch; ++it)
      ++histogram[std::lround((xi - *it) / kBin)];
  }
  long best = 0;
  int bestCount = -1;
  for (const auto& [bin, count] : histogram) {
    // Adding both neighbours keeps a peak that straddles a bin edge. The count checks matter: a
    // bare histogram[bin + 1] would insert the next key during the walk, which would then insert
    // another, without end.
    const int around = count + (histogram.count(bin - 1) ? histogram[bin - 1] : 0) +
                       (histogram.count(bin + 1) ? histogram[bin + 1] : 0);
    if (around > bestCount) {
      bestCount = around;
      best = bin;
    }
  }
  double a = best * kBin, b = 1;  // x = a + b r
  // Each pass pairs beats again using the last fit, so beats that drift had moved beyond 75 ms can
  // join once the slope is better.
  for (int pass = 0; pass < 3; ++pass) {
    double sr = 0, sx = 0, srr = 0, srx = 0;
    matched = 0;
    for (double xi : x) {
      const double guess = (xi - a) / b;
      auto it = std::lower_bound(r.begin(), r.end(), guess);
      double nearest = 1e300;
      if (it != r.end()) nearest = *it;
      if (it != r.begin() && std::fabs(*(it - 1) - guess) < std::fabs(nearest - guess))
        nearest = *(it - 1);
      if (std::fabs(nearest - guess) > kMatch) continue;
      sr += nearest;
      sx += xi;
      srr += nearest * nearest;
      srx += nearest * xi;
      ++matched;
    }
    if (matched < 3) return false;
    const double n = matched, spread = srr - sr * sr / n;
    // Spread is 0 when the matched beats all share one reference time; the slope then stays as it
    // was.
    if (spread > 0) b = (srx - sr * sx / n) / spread;
    a = (sx - b * sr) / n;
  }
  fit.drift = (b - 1) * 1e6;
  // The line's intercept lies at record time 0, but ClockFit counts from the first sample played.
  // With start 100, a = 1.995 and 50 ppm, the offset is 1.995 + 0.005 = 2.
  fit.offset = a + run.start * (b - 1);
  return true;
}
