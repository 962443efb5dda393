// SOURCE arguments of the `rheo` commands: what to load, parsed on its own so that every command
// reads sources the same way and errors name the input.
//
//   mit:PATH aha:PATH cse:PATH native:PATH edf:PATH builtin:NAME[+NOISE]
//   sine:HZ:MV triangle:HZ:MV square:HZ:MV rect:MS:HZ:MV tripulse:MS:HZ:MV cal:HZ:MV
//   autocal fixed:MV
// A bare path ending in .hea, .edf, .dcd or .ecg (any case) needs no prefix; a bare name whose last
// part has no '.' is a WFDB record name, looked up as the PhysioNet tools look it up.
#ifndef RHEO_CLI_SOURCE_H
#define RHEO_CLI_SOURCE_H

#include <string>

struct Source {
  enum class Kind { Mit, Aha, Cse, Native, Edf, Builtin, Sine, Triangle, Square, Rect, TriPulse,
                    Cal, AutoCal, Fixed };
  Kind kind = Kind::Sine;
  std::string path;   // record sources
  std::string name;   // builtin record name
  std::string noise;  // builtin noise name, empty for none
  double hz = 0, mv = 0;
  int ms = 0;         // pulse width
  bool byName = false;  // a WFDB record given by its name alone

  bool IsRecord() const { return kind <= Kind::Builtin; }
};

// Parses text into source; on failure false with one sentence in error naming the input.
bool ParseSource(const std::string& text, Source& source, std::string& error);

#endif  // RHEO_CLI_SOURCE_H
