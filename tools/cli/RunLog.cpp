// Writing and reading the run log, and the ISO-8601 times it and the monitors' beat logs use.
#include "RunLog.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "CommandLine.h"
#include "JsonText.h"

namespace {

// The text after "key": in text (first occurrence), up to the next ',' or '}' (a string value
// keeps its quotes). Empty when the key is absent.
std::string RawValue(const std::string& text, const std::string& key) {
  // The colon must follow the key directly, as in the text RunLogJson writes; spaces are allowed
  // only after it.
  const std::string quoted = JsonQuoted(key) + ":";
  const size_t at = text.find(quoted);
  if (at == std::string::npos) return "";
  size_t begin = at + quoted.size();
  while (begin < text.size() && text[begin] == ' ') ++begin;
  if (begin < text.size() && text[begin] == '"') {
    // A backslash skips the character after it, so an escaped quote does not end the value. A
    // string that is never closed gives the empty result.
    size_t end = begin + 1;
    while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
    return end < text.size() ? text.substr(begin, end - begin + 1) : "";
  }
  // For "rate":500, this returns 500. A number with no delimiter after it counts as cut off and
  // gives nothing.
  const size_t end = text.find_first_of(",}]", begin);
  return end == std::string::npos ? "" : text.substr(begin, end - begin);
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
long DaysFromCivil(long y, unsigned m, unsigned d) {
  // January and February are counted to the year before, which puts the leap day at the end of the
  // counted year.
  y -= m <= 2;
  // Rounds down for negative years too, so yoe stays within 0 to 399.
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Days since 1 March. For 1970-01-01 the year is 1969, era 4, yoe 369 and doy 306; doe is then
  // 135080, and 4 * 146097 + 135080 - 719468 is 0.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long>(doe) - 719468;
}

}  // namespace

// "record" must stay the first key of each output, because ReadRunLog cuts the text into outputs
// there.
std::string RunLogJson(const std::vector<RunLogOutput>& outputs) {
  JsonText json;
  json.BeginObject().BeginArray("outputs");
  for (const RunLogOutput& o : outputs)
    json.BeginObject()
        .String("record", o.record)
        .Number("start", o.start)
        .Number("rate", o.rate)
        .String("first_sample_time", IsoTime(o.firstSampleUnix))
        .Number("first_sample_unix", o.firstSampleUnix)
        .Integer("samples_played", o.samplesPlayed)
        .End();
  json.End().End();
  return json.Text() + "\n";
}

void FirstSampleClock::Report(double secondsSinceFirstSample) {
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  const double first = now - secondsSinceFirstSample;
  // A report can come late but hardly early, so the smallest estimate is the nearest. Samples at 0
  // s and 1 s reported at 100.030 and 101.010 give 100.030 and 100.010, and the second is kept. 0
  // means no report yet.
  if (unixSeconds == 0 || first < unixSeconds) unixSeconds = first;
}

bool ReadRunLog(const std::string& text, RunLogOutput& output, std::string& error,
                size_t index) {
  // Each output begins with its record (a key that an escaped string cannot contain).
  const std::string key = JsonQuoted("record") + ":";
  size_t at = text.find("\"outputs\"");
  // Finds the key index + 1 times, each search starting just past the last match.
  for (size_t k = 0; at != std::string::npos && k <= index; ++k)
    at = text.find(key, at + 1);
  if (at == std::string::npos) {
    error = index == 0 ? "the run log has no output."
                       : "the run log has no output " + std::to_string(index + 1) + ".";
    return false;
  }
  // Ends before the next output, so a number missing here is not taken from there. For the last
  // output the length wraps to a huge value and substr stops at the text's end.
  const std::string first = text.substr(at, text.find(key, at + 1) - at);
  const std::string which = index == 0 ? "first" : "number " + std::to_string(index + 1);
  auto number = [&](const char* name, double& value) {
    if (ReadNumber(RawValue(first, name), value)) return true;
    error = std::string("the run log has no number \"") + name + "\" in its " + which +
            " output.";
    return false;
  };
  double samples = 0;
  if (!number("start", output.start) || !number("rate", output.rate) ||
      !number("first_sample_unix", output.firstSampleUnix) || !number("samples_played", samples))
    return false;
  // Written as a negation so that NaN is refused too.
  if (!(output.rate > 0)) {
    error = "the run log gives no sampling rate above 0.";
    return false;
  }
  output.samplesPlayed = static_cast<long>(samples);
  const std::string record = RawValue(first, "record");
  output.record = record.size() >= 2 ? record.substr(1, record.size() - 2) : "";
  return true;
}

std::string IsoTime(double unixSeconds) {
  // Rounding down keeps the fraction positive before 1970: -0.25 becomes second -1 and 750000
  // microseconds.
  const double whole = std::floor(unixSeconds);
  const time_t seconds = static_cast<time_t>(whole);
  long micro = std::lround((unixSeconds - whole) * 1e6);
  tm parts{};
  gmtime_r(&seconds, &parts);
  // A fraction such as 0.9999997 rounds to a full second; holding it avoids a carry and keeps six
  // digits.
  if (micro >= 1000000) micro = 999999;
  char text[96];
  snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", parts.tm_year + 1900,
           parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, micro);
  return text;
}

bool ReadIsoTime(const std::string& text, double& unixSeconds) {
  int year, month, day, hour, minute, used = 0;
  char separator;
  // Requiring 16 characters read means each field has its full width, as in 2024-01-02T03:04.
  if (sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d%n", &year, &month, &day, &separator, &hour,
             &minute, &used) != 6 ||
      (separator != 'T' && separator != ' ') || month < 1 || month > 12 || day < 1 || day > 31 ||
      hour > 23 || minute > 59 || used != 16)
    return false;
  size_t at = 16;
  if (at >= text.size() || text[at] != ':') return false;
  const size_t secondsEnd = text.find_first_of("Z+-", at + 1);
  double second;
  // Allows 60 and its fractions, for a leap second.
  if (!ReadNumber(text.substr(at + 1, secondsEnd - at - 1), second) || second < 0 ||
      second >= 61)
    return false;
  // A time without a zone is taken as UTC.
  double zone = 0;
  if (secondsEnd != std::string::npos) {
    const std::string rest = text.substr(secondsEnd);
    int zh, zm, zoneUsed = 0;
    if (rest == "Z") {
      zone = 0;
    } else if (sscanf(rest.c_str() + 1, "%2d:%2d%n", &zh, &zm, &zoneUsed) == 2 &&
               zoneUsed == 5 && rest.size() == 6 && zh <= 23 && zm <= 59) {
      // The offset is subtracted below: 12:00+02:00 gives 7200 here and becomes 10:00 UTC.
      zone = (rest[0] == '-' ? -1 : 1) * (zh * 3600.0 + zm * 60.0);
    } else {
      return false;
    }
  }
  unixSeconds = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) *
                    86400.0 + hour * 3600.0 + minute * 60.0 + second - zone;
  return true;
}
