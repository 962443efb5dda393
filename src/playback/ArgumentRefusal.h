// Why a generator, preview or export refused a number it was given: the argument checks' reason,
// recorded with its text as the calling thread's last refusal (platform/Refusal.h). The limits
// themselves are stated once, in rheo/rheo.h (RHEO_..._MIN/MAX), for the library and its tools.
#ifndef RHEO_PLAYBACK_ARGUMENT_REFUSAL_H
#define RHEO_PLAYBACK_ARGUMENT_REFUSAL_H

#include <string>

#include "platform/Refusal.h"

enum class ArgumentRefusal {
  None,
  NotFinite,   // NaN or an infinity
  OutOfRange,  // finite, but beyond the documented limits
  NoPeriod,    // a frequency of 0 Hz (after rounding): no period to generate
  Replaced,    // the waveform was replaced while a preview was delivered between batches
};

inline void SetArgumentRefusal(ArgumentRefusal reason, const std::string& text) {
  SetAreaRefusal(RefusalArea::Arguments, static_cast<int>(reason), text);
}

inline ArgumentRefusal LastArgumentRefusal() {
  return static_cast<ArgumentRefusal>(LastAreaRefusal(RefusalArea::Arguments));
}

// "12.5", "nan", "inf": a number as a refusal text shows it.
std::string ArgumentText(double value);

// False, with NotFinite recorded as "WHAT VALUE UNIT is not a finite number", for NaN or an
// infinity.
bool RefuseUnlessFinite(const char* what, double value, const char* unit);
// The same, and OutOfRange as "WHAT VALUE UNIT is outside LOW..HIGH UNIT" beyond the limits.
bool RefuseUnlessWithin(const char* what, double value, double low, double high, const char* unit);

#endif  // RHEO_PLAYBACK_ARGUMENT_REFUSAL_H
