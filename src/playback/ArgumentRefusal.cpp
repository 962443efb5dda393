// Texts of the argument refusals.
#include "playback/ArgumentRefusal.h"

#include <cmath>
#include <cstdio>

// Puts numbers into refusal texts and runs the finite and range checks that use them; a check that
// passes records nothing, so an earlier refusal stays in place.
std::string ArgumentText(double value) {
  char text[32];
  // Ten significant digits keep the longest result, such as -1.234567891e-308, at 17 characters.
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

bool RefuseUnlessFinite(const char* what, double value, const char* unit) {
  if (std::isfinite(value)) return true;
  SetArgumentRefusal(ArgumentRefusal::NotFinite,
                     std::string(what) + " " + ArgumentText(value) + " " + unit +
                         " is not a finite number");
  return false;
}

bool RefuseUnlessWithin(const char* what, double value, double low, double high,
                        const char* unit) {
  // Goes first because NaN fails both comparisons below and would be recorded as OutOfRange.
  if (!RefuseUnlessFinite(what, value, unit)) return false;
  if (value >= low && value <= high) return true;
  SetArgumentRefusal(ArgumentRefusal::OutOfRange, std::string(what) + " " + ArgumentText(value) +
                                                      " " + unit + " is outside " +
                                                      ArgumentText(low) + ".." +
                                                      ArgumentText(high) + " " + unit);
  return false;
}
