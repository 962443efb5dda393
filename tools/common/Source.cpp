// Parsing of SOURCE arguments.
#include "Source.h"

#include <rheo/error.h>
#include <rheo/extra.h>
#include <strings.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// A decimal number as a person writes one ("-0.5", "1e3"): strtod alone would also take hex
// ("0x10"), "inf", "nan" and leading blanks.
bool ParseNumber(const std::string& text, double& value) {
  if (text.empty() || text.find_first_not_of("0123456789+-.eE") != std::string::npos) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  return errno == 0 && *end == '\0' && std::isfinite(value);
}

bool ParseWholeNumber(const std::string& text, int& value) {
  double number = 0;
  if (!ParseNumber(text, number) || number != std::floor(number) || std::fabs(number) > 1e9)
    return false;
  value = static_cast<int>(number);
  return true;
}

// Endings are matched without regard to case: 100S.HEA is a header too.
bool EndsWith(const std::string& text, const char* suffix) {
  const size_t n = strlen(suffix);
  return text.size() > n && strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

// A record named as the PhysioNet tools name one: a path whose last part has no '.' ("100s",
// "mitdb/100").
bool IsRecordName(const std::string& text) {
  if (text.empty() || text.back() == '/') return false;
  const size_t slash = text.rfind('/');
  return text.find('.', slash == std::string::npos ? 0 : slash + 1) == std::string::npos;
}

struct Generator {
  const char* prefix;
  Source::Kind kind;
  bool pulse;         // MS:HZ:MV rather than HZ:MV
  WaveformType type;  // what the library calls it
};
constexpr Generator kGenerators[] = {
    {"sine", Source::Kind::Sine, false, WT_SINE},
    {"triangle", Source::Kind::Triangle, false, WT_TRIANGLE},
    {"square", Source::Kind::Square, false, WT_SQUARE},
    {"cal", Source::Kind::Cal, false, WT_CALIBRATION},
    {"rect", Source::Kind::Rect, true, WT_RECTANGLE_PULSE},
    {"tripulse", Source::Kind::TriPulse, true, WT_TRIANGLE_PULSE},
};

struct RecordPrefix {
  const char* prefix;
  Source::Kind kind;
};
constexpr RecordPrefix kRecords[] = {
    {"mit", Source::Kind::Mit}, {"aha", Source::Kind::Aha},       {"cse", Source::Kind::Cse},
    {"native", Source::Kind::Native}, {"edf", Source::Kind::Edf},
};

}  // namespace

bool ParseSource(const std::string& text, Source& source, std::string& error) {
  source = Source{};
  const size_t colon = text.find(':');
  const std::string prefix = colon == std::string::npos ? text : text.substr(0, colon);
  const std::string rest = colon == std::string::npos ? "" : text.substr(colon + 1);

  for (const RecordPrefix& record : kRecords) {
    if (colon == std::string::npos || prefix != record.prefix) continue;
    if (rest.empty()) {
      error = "source '" + text + "' names no file after '" + record.prefix + ":'.";
      return false;
    }
    source.kind = record.kind;
    source.path = rest;
    return true;
  }
  if (colon != std::string::npos && prefix == "builtin") {
    // The library compares names as C strings: a NUL would cut "builtin:ANE20000\0x" short.
    // (File paths meet the path checks, and numbers the number grammar.)
    if (rest.find('\0') != std::string::npos) {
      std::string shown;
      for (char c : text) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
      error = "source '" + shown + "' holds a NUL character.";
      return false;
    }
    const size_t plus = rest.find('+');
    source.kind = Source::Kind::Builtin;
    source.name = rest.substr(0, plus);
    if (plus != std::string::npos) source.noise = rest.substr(plus + 1);
    if (source.name.empty() || (plus != std::string::npos && source.noise.empty())) {
      error = "source '" + text + "' is not of the form builtin:NAME or builtin:NAME+NOISE.";
      return false;
    }
    return true;
  }
  for (const Generator& generator : kGenerators) {
    if (prefix != generator.prefix) continue;
    const std::vector<std::string> fields = colon == std::string::npos ? std::vector<std::string>{}
                                                                        : Split(rest, ':');
    source.kind = generator.kind;
    const bool ok = generator.pulse
                        ? fields.size() == 3 && ParseWholeNumber(fields[0], source.ms) &&
                              ParseNumber(fields[1], source.hz) &&
                              ParseNumber(fields[2], source.mv)
                        : fields.size() == 2 && ParseNumber(fields[0], source.hz) &&
                              ParseNumber(fields[1], source.mv);
    if (!ok) {
      error = "source '" + text + "' is not of the form " + generator.prefix +
              (generator.pulse ? ":MS:HZ:MV" : ":HZ:MV") + " with numbers.";
      return false;
    }
    // The library would round and clamp these quietly; a test signal must be what was asked for.
    // Its own check says so, in its words.
    if (!CheckWaveformArguments(generator.type, source.ms, source.hz, source.mv)) {
      error = "source '" + text + "': " + RHEOGetLastError() + ".";
      return false;
    }
    return true;
  }
  if (text == "autocal") {
    source.kind = Source::Kind::AutoCal;
    return true;
  }
  if (prefix == "fixed" && colon != std::string::npos) {
    source.kind = Source::Kind::Fixed;
    if (!ParseNumber(rest, source.mv)) {
      error = "source '" + text + "' is not of the form fixed:MV with a number.";
      return false;
    }
    return true;
  }
  // A bare path whose ending says what it is.
  const struct {
    const char* ending;
    Source::Kind kind;
  } endings[] = {{".hea", Source::Kind::Mit}, {".edf", Source::Kind::Edf},
                 {".dcd", Source::Kind::Cse}, {".ecg", Source::Kind::Aha}};
  for (const auto& ending : endings) {
    if (EndsWith(text, ending.ending)) {
      source.kind = ending.kind;
      source.path = text;
      return true;
    }
  }
  if (colon == std::string::npos && IsRecordName(text)) {
    source.kind = Source::Kind::Mit;
    source.path = text;
    source.byName = true;
    return true;
  }
  error = "source '" + text +
          "' is neither a known kind (mit:, aha:, cse:, native:, edf:, builtin:, sine:, "
          "triangle:, square:, rect:, tripulse:, cal:, autocal, fixed:) nor a path ending in "
          ".hea, .edf, .dcd or .ecg, nor a record name.";
  return false;
}
